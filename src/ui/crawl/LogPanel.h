#pragma once
// The crawl window's log: read-only, one engine line per line, unwrapped. It opens at the start
// of its lines, and a line arriving keeps the sideways place the user scrolled to. Its text can
// be selected and copied with the mouse and the keyboard alike.

#include <QPlainTextEdit>

namespace vornak::crawl::ui {

class LogPanel : public QPlainTextEdit {
    Q_OBJECT
  public:
    explicit LogPanel(QWidget* parent);

    void appendLine(const QString& line);

  protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace vornak::crawl::ui
