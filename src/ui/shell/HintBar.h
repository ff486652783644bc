#pragma once
// The main window's status bar: one line of text, the hint of the control or command under the
// mouse. A hint longer than the bar is wide ends in "..." instead of being cut off at the bar's
// edge, so the user sees that there is more.

#include <QStatusBar>

namespace vornak::shell {

class HintBar : public QStatusBar {
  public:
    explicit HintBar(QWidget* parent = nullptr);

    // Where the text goes: the bar less its margins and the size grip.
    QRect textRect() const;
    // The text as the bar shows it now: the current message, shortened to the room there is.
    QString shownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace vornak::shell
