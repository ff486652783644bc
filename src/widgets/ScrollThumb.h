#pragma once
// Scroll bars whose thumb can be told from its groove. The desktop style drawn without a theme
// paints the thumb lighter than the groove, next to a white page nearly white: a thumb at the
// top of its groove then reads as a dark thumb at the bottom, until the first scroll step shows
// groove above it. A scroll bar given this style draws the thumb darker than its groove, with
// an outline, and is otherwise drawn by the program's style.

class QScrollBar;

namespace vornak::widgets {

// `bar` draws its thumb in a clear shade from now on. The style object belongs to the bar.
void showClearThumb(QScrollBar* bar);

} // namespace vornak::widgets
