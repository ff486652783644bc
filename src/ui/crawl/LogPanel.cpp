#include "ui/crawl/LogPanel.h"

#include <QScrollBar>

namespace vornak::crawl::ui {

LogPanel::LogPanel(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("textLog"));
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// Following the newest line may scroll to the text cursor, which can stand at the end of a
// long line: the sideways place stays where it was.
void LogPanel::appendLine(const QString& line) {
    QScrollBar* sideways = horizontalScrollBar();
    const int place = sideways->value();
    appendPlainText(line);
    sideways->setValue(place);
}

// Qt brings the text cursor into view when the log is first shown; the log opens at the start
// of its lines whenever it is shown.
void LogPanel::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    horizontalScrollBar()->setValue(0);
}

} // namespace vornak::crawl::ui
