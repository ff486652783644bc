/*
 * Builds the login prompt: a heading, an optional label that names the asking site, a two-row form
 * for login and password, and OK and Cancel buttons. OK goes through btnOKClick, which sets the
 * accepted flag before closing, so accepted() tells OK apart from Cancel, Escape or the frame.
 * askLogin wraps the prompt for asynchronous use: it makes the prompt delete itself on close,
 * opens it window-modal, and passes the answer to the continuation from the finished signal.
 */
#include "widgets/Authenticate.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vornak::widgets {

TAuthenticate::TAuthenticate(QWidget* parent, const QString& asking) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Enter Site Login"));

    auto* heading = new QLabel(
        QStringLiteral(
            "This site requires authentication.  Please enter your account information:"),
        this);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    QFont larger = heading->font();
    // The heading is 1.3 times the inherited size: a 9-point font becomes 11.7 points, and the
    // fractional setter keeps the fraction.
    larger.setPointSizeF(larger.pointSizeF() * 1.3);
    heading->setFont(larger);

    edtLogin = new QLineEdit(this);
    edtLogin->setObjectName(QStringLiteral("edtLogin"));
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setEchoMode(QLineEdit::Password);
    // Typed characters show as "*", whatever the style's own mask character.
    edtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Your Login to this Site:"), edtLogin);
    form->addRow(QStringLiteral("Your password:"), edtPassword);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("btnCancel"));
    ok->setDefault(true);
    buttons->setCenterButtons(true);
    // OK is routed through btnOKClick rather than straight to accept, so that m_accepted is set
    // first; Cancel rejects directly and leaves it false.
    connect(buttons, &QDialogButtonBox::accepted, this, &TAuthenticate::btnOKClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    if (!asking.isEmpty()) {
        // With several protected sites in one crawl, the user must see which one asks.
        auto* site = new QLabel(asking, this);
        site->setObjectName(QStringLiteral("lblSite"));
        site->setAlignment(Qt::AlignCenter);
        site->setWordWrap(true);
        site->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(site);
    }
    layout->addStretch(1);
    layout->addLayout(form);
    layout->addStretch(1);
    layout->addWidget(buttons);

    setTabOrder(edtLogin, edtPassword);
    // Focus starts in the login box, and Tab moves on to the password.
    edtLogin->setFocus();
    resize(370, 212);
}

QString TAuthenticate::login() const {
    return edtLogin->text();
}
QString TAuthenticate::password() const {
    return edtPassword->text();
}

void TAuthenticate::btnOKClick() {
    // Set before accept(), because accept() emits finished and askLogin's handler reads accepted()
    // from inside that signal.
    m_accepted = true;
    accept();
}

TAuthenticate* askLogin(QWidget* owner, std::function<void(const LoginAnswer&)> done,
                        const QString& asking) {
    auto* prompt = new TAuthenticate(owner, asking);
    // The caller never deletes the prompt, and the returned pointer is good only until the prompt
    // has answered.
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setWindowModality(Qt::WindowModal);
    // Connected to the prompt itself: it lives no longer than its owner, so a closed owner's
    // continuation can never run.
    QObject::connect(prompt, &QDialog::finished, prompt, [prompt, done = std::move(done)](int) {
        // The boxes are read inside the finished handler, while the prompt still exists.
        LoginAnswer answer{prompt->accepted(), prompt->login(), prompt->password()};
        // An empty continuation is skipped, so a caller may pass none.
        if (done) done(answer);
    });
    prompt->open();
    return prompt;
}

} // namespace vornak::widgets
