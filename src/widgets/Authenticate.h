#pragma once
// TAuthenticate: the login prompt a window opens when a web server answers that a page needs a
// user name and password. It stores nothing; the caller reads the two boxes once the user has
// answered and retries its request with them.
//
// The prompt is opened window-modal with open() and answers through QDialog::finished, so the
// caller's network work never waits inside a nested event loop. "OK" sets accepted() and
// closes; "Cancel", Escape or the window frame close it with accepted() false.

#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;

namespace vornak::widgets {

class TAuthenticate : public QDialog {
    Q_OBJECT
  public:
    // `asking`: which site and realm want the login ("Login required for http://host:80 ..."),
    // shown under the heading; empty: none is named.
    explicit TAuthenticate(QWidget* parent = nullptr, const QString& asking = {});

    bool accepted() const { return m_accepted; }
    QString login() const;
    QString password() const;

  private:
    void btnOKClick();

    // The controls, each with its member's name as object name (the buttons: btnOK, btnCancel).
    QLineEdit* edtLogin = nullptr;
    QLineEdit* edtPassword = nullptr;

    bool m_accepted = false;
};

// What the user answered: `accepted` false after Cancel or closing; the texts as typed (an
// empty login and password accepted with OK stay empty texts).
struct LoginAnswer {
    bool accepted = false;
    QString login;
    QString password;
};

// Open a login prompt window-modal over `owner` and call `done` once with the answer, later,
// from the event loop. The prompt deletes itself afterwards. When `owner` is destroyed first,
// the prompt goes with it and `done` is never called, so a closed window gets no answer.
// `asking` names the site and realm, as the prompt shows it.
TAuthenticate* askLogin(QWidget* owner, std::function<void(const LoginAnswer&)> done,
                        const QString& asking = {});

} // namespace vornak::widgets
