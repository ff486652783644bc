#include "ui/shell/HintBar.h"

#include <QPainter>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOption>

namespace vornak::shell {

namespace {

// The margins the bar keeps around its text.
constexpr int kLeftMargin = 6;
constexpr int kRightMargin = 12;

} // namespace

HintBar::HintBar(QWidget* parent) : QStatusBar(parent) {}

QRect HintBar::textRect() const {
    int left = kLeftMargin;
    int right = width() - kRightMargin;
    const auto* grip = findChild<QSizeGrip*>(QString(), Qt::FindDirectChildrenOnly);
    if (grip && grip->isVisible()) {
        if (layoutDirection() == Qt::RightToLeft)
            left = std::max(left, grip->geometry().right() + 1);
        else
            right = std::min(right, grip->x());
    }
    return QRect(left, 0, std::max(0, right - left), height());
}

QString HintBar::shownText() const {
    return fontMetrics().elidedText(currentMessage(), Qt::ElideRight, textRect().width());
}

// The bar holds no widgets of its own, so its face is the panel and the one line of text.
void HintBar::paintEvent(QPaintEvent* event) {
    if (currentMessage().isEmpty()) {
        QStatusBar::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    painter.setPen(palette().windowText().color());
    painter.drawText(textRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine,
                     shownText());
}

} // namespace vornak::shell
