#pragma once
// The crawl window's message boxes: window-modal, answered through their finished signal (never
// a nested event loop). A box is a child of `owner`: it goes when the owner goes, and no answer
// reaches a closed window.

#include <QString>

#include <functional>

class QWidget;

namespace vornak::crawl::ui {

// A question with Yes and No (Escape is No); `confirmation` shows it as a question, otherwise as
// an error.
void askBox(QWidget* owner, const QString& question, bool confirmation,
            std::function<void(bool yes)> answer);
// An error with OK.
void tellBox(QWidget* owner, const QString& message, std::function<void()> dismissed);

} // namespace vornak::crawl::ui
