/*
 * Shows a window-modal message box over `owner` and hands its outcome to a callback once it
 * finishes: the box returns at once from open(), deletes itself on close, and its connection is
 * context-bound to the box itself.
 */
#include "ui/crawl/Boxes.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace vornak::crawl::ui {

void askBox(QWidget* owner, const QString& question, bool confirmation,
            std::function<void(bool yes)> answer) {
    auto* box =
        new QMessageBox(confirmation ? QMessageBox::Question : QMessageBox::Critical,
                        confirmation ? QMessageBox::tr("Confirm") : QMessageBox::tr("Error"),
                        question, QMessageBox::Yes | QMessageBox::No, owner);
    // With this attribute the box deletes itself once closed, so neither function keeps or returns
    // a pointer to it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Escape, or closing the box from its frame, counts as pressing No, so the answer then
    // receives false.
    box->setEscapeButton(QMessageBox::No);
    // Connected to the box: it never outlives its owner, so no answer reaches a closed window.
    QObject::connect(box, &QMessageBox::finished, box, [box, answer = std::move(answer)](int) {
        // Only the Yes button gives true: a box finished with no clicked button compares a null
        // pointer here and answers No.
        const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
        if (answer) answer(yes);
    });
    // open() shows the box window-modal and returns at once; the caller goes on and the answer
    // arrives later through finished.
    box->open();
}

void tellBox(QWidget* owner, const QString& message, std::function<void()> dismissed) {
    auto* box = new QMessageBox(QMessageBox::Critical, QMessageBox::tr("Error"), message,
                                QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)](int) {
        if (dismissed) dismissed();
    });
    box->open();
}

} // namespace vornak::crawl::ui
