/*
 * Gives one scroll bar a proxy style that lets the program's style draw the whole bar first and
 * then paints a rounded, outlined thumb over it. The thumb uses the palette's mid shade, darkened
 * while pressed, and the button shade when the bar is disabled. showClearThumb installs a separate
 * style object on each bar.
 */
#include "widgets/ScrollThumb.h"

#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace vornak::widgets {

namespace {

class ClearThumbStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        // Only scroll bars whose slider is part of this drawing get the overlay; every other
        // control keeps the base drawing as it is.
        if (control != CC_ScrollBar || !(option->subControls & SC_ScrollBarSlider)) return;
        const QRect thumb = subControlRect(control, option, SC_ScrollBarSlider, widget);
        // A thumb narrower or shorter than 3 pixels has nothing left once the 1.5-pixel inset is
        // taken off each side.
        if (thumb.width() < 3 || thumb.height() < 3) return;
        const QPalette& colours = option->palette;
        const bool pressed =
            (option->activeSubControls & SC_ScrollBarSlider) && (option->state & State_Sunken);
        QColor fill = colours.color(QPalette::Mid);
        if (pressed) fill = fill.darker(115);
        if (!(option->state & State_Enabled)) fill = colours.color(QPalette::Button);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(colours.color(QPalette::Dark));
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(thumb).adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
        painter->restore();
    }
};

} // namespace

void showClearThumb(QScrollBar* bar) {
    auto* style = new ClearThumbStyle;
    style->setParent(bar);
    bar->setStyle(style);
}

} // namespace vornak::widgets
