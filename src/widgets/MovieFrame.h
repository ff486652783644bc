#pragma once
// The picture of one movie frame, for a panel that paints frames itself.
//
// The usual formats of decoded movies (planar and semi-planar YUV) are converted here, row by
// row through each plane's own line length. The toolkit's conversion would either go through
// an offscreen graphics context, whose textures may hold memory the frame never filled (a
// see-through ghost of other text at the bottom of the movie), or, without one, through a
// conversion that shears a frame whose width is odd. Other formats are left to the toolkit.

#include <QImage>

class QVideoFrame;

namespace vornak::widgets {

// The frame's picture at the frame's size; null for an invalid or unreadable frame.
QImage movieFrameImage(const QVideoFrame& frame);

} // namespace vornak::widgets
