/*
 * Builds the options dialog and ties each control to a named setting through three binding tables:
 * texts, flags and numbers. Construction creates the controls, lays them out and fills them, and
 * every showEvent fills them again. Filling goes through changedSince(), which overwrites a
 * control only when the setting's current text differs from the binding's `shown`. OK goes through
 * store(), which writes each control's value and records the setting's text as read back. Both
 * paths read and write settings as text, via the settings-table entry found by value name.
 */
#include "ui/shell/TfrmOptions.h"

#include "shell/SettingsTable.h"
#include "widgets/DialogFrame.h"
#include "widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vornak::shell {

namespace {

// Setting texts are handled as UTF-8 bytes; fromBytes and toBytes convert them to and from
// QString.
QString fromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string toBytes(const QString& text) {
    return text.toUtf8().toStdString();
}

// Every value name in the binding tables must exist in the settings table. Q_ASSERT checks this in
// debug builds.
const SettingInfo& setting(const char* name) {
    const SettingInfo* info = findSetting(name);
    Q_ASSERT(info);
    return *info;
}

// The same hint serves as tool tip and status tip, so it shows both on hover and in a status bar.
QLineEdit* lineEdit(QWidget* parent, const char* name, const QString& hint = {}) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setToolTip(hint);
    edit->setStatusTip(hint);
    return edit;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& caption) {
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

} // namespace

// The order matters. createControls fills the binding tables that fillControls walks, and
// fillControls runs last so that the proxy and save-directory enable states match the loaded check
// marks.
TfrmOptions::TfrmOptions(TSettings& settings, QWidget* parent)
    : QDialog(parent, widgets::dialogWindowFlags()), m_settings(settings) {
    setObjectName(QStringLiteral("frmOptions"));
    setWindowTitle(QStringLiteral("Vornak Options"));
    createControls();
    layOutControls();
    fillControls();
    widgets::fixDialogSize(*this, {463, 322});
}

void TfrmOptions::createControls() {
    chkUseProxy = checkBox(this, "chkUseProxy", QStringLiteral("Use Proxy:"));
    edtProxy = lineEdit(this, "edtProxy",
                        QStringLiteral("If you have a firewall, enter your proxy here."));
    lblProxyPort = new QLabel(QStringLiteral("Proxy Port:"), this);
    edtProxyPort = lineEdit(this, "edtProxyPort",
                            QStringLiteral("If you have a firewall, enter the proxy port here."));
    lblProxyUsername = new QLabel(QStringLiteral("Proxy  Username:"), this);
    edtProxyUsername = lineEdit(this, "edtProxyUsername");
    lblProxyPassword = new QLabel(QStringLiteral("Proxy Password:"), this);
    edtProxyPassword = lineEdit(this, "edtProxyPassword");
    edtProxyPassword->setEchoMode(QLineEdit::Password);
    lblProxyPort->setBuddy(edtProxyPort);
    lblProxyUsername->setBuddy(edtProxyUsername);
    lblProxyPassword->setBuddy(edtProxyPassword);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    edtSaveDir = lineEdit(this, "edtSaveDir");
    // The first fill always replaces this text. `shown` starts empty, so it never equals the
    // setting's text on the first comparison.
    edtSaveDir->setText(QStringLiteral("My Images"));
    chkSaveURL = checkBox(this, "chkSaveURL",
                          QStringLiteral("Automatically add host name to save directory"));
    chkUseDefaultSaveDir =
        checkBox(this, "chkUseDefaultSaveDir", QStringLiteral("Use a default save directory:"));
    chkAutoCreate =
        checkBox(this, "chkAutoCreate",
                 QStringLiteral("Automatically create non-existent directories without asking"));
    chkOpenImageViewer = checkBox(this, "chkOpenImageViewer",
                                  QStringLiteral("Automatically open Image Viewer at startup"));
    chkOpenWebsite = checkBox(this, "chkOpenWebsite",
                              QStringLiteral("Automatically open Website Skarfer at startup"));
    chkOpenBrowser = checkBox(this, "chkOpenBrowser",
                              QStringLiteral("Automatically open Browser window at startup"));
    chkDontRemember =
        checkBox(this, "chkDontRemember", QStringLiteral("Don't remember which sites I visit"));
    chkSecureSites =
        checkBox(this, "chkSecureSites", QStringLiteral("Follow secure (https) sites"));
    const QString secureHint = QStringLiteral(
        "Crawl and browse https:// addresses too, over encrypted connections to servers whose "
        "certificates this computer trusts. Off: https links are skipped.");
    chkSecureSites->setToolTip(secureHint);
    chkSecureSites->setStatusTip(secureHint);
    chkSkipKnown =
        checkBox(this, "chkSkipKnown", QStringLiteral("Skip pictures I already have or deleted"));
    const QString skipHint =
        QStringLiteral("New crawl windows don't fetch a picture your collection holds or you "
                       "deleted, and don't keep one whose contents you already have.");
    chkSkipKnown->setToolTip(skipHint);
    chkSkipKnown->setStatusTip(skipHint);
    lblConnections = new QLabel(QStringLiteral("Re&quests at once per site:"), this);
    spnConnections = new QSpinBox(this);
    spnConnections->setObjectName(QStringLiteral("spnConnections"));
    // The range comes from the crawl limits. QSpinBox::setValue clamps to it, so a stored value
    // outside the range shows as the nearest limit.
    spnConnections->setRange(crawl::kMinConnections, crawl::kMaxConnections);
    lblConnections->setBuddy(spnConnections);
    const QString connectionsHint =
        QStringLiteral("How many requests new crawl windows keep in flight to one site. 1 asks "
                       "for one thing at a time; more fetch the next pages and pictures while one "
                       "is still coming in.");
    for (QWidget* w : std::initializer_list<QWidget*>{lblConnections, spnConnections}) {
        w->setToolTip(connectionsHint);
        w->setStatusTip(connectionsHint);
    }

    // These names must match value names in the settings table. The vectors are not resized after
    // this point, so the references that fill and store take into them stay valid.
    m_texts = {{edtProxy, "Proxy"},
               {edtProxyPort, "ProxyPort"},
               {edtProxyUsername, "ProxyUsername"},
               {edtProxyPassword, "ProxyPassword"},
               {edtSaveDir, "SaveDir"}};
    m_flags = {{chkUseProxy, "UseProxy"},
               {chkSaveURL, "SaveURL"},
               {chkUseDefaultSaveDir, "UseSaveDir"},
               {chkAutoCreate, "AutoCreate"},
               {chkOpenImageViewer, "OpenImageViewer"},
               {chkOpenWebsite, "OpenWebsite"},
               {chkOpenBrowser, "OpenBrowser"},
               {chkDontRemember, "DontRemember"},
               {chkSecureSites, "SecureSites"},
               {chkSkipKnown, "SkipKnown"}};
    m_numbers = {{spnConnections, "Connections"}};

    // The handlers are tied to clicked, not toggled, so they run only on user clicks. A
    // programmatic setChecked does not emit clicked, which is why fillControls calls both handlers
    // itself.
    connect(chkUseProxy, &QCheckBox::clicked, this, &TfrmOptions::chkUseProxyClick);
    connect(chkUseDefaultSaveDir, &QCheckBox::clicked, this,
            &TfrmOptions::chkUseDefaultSaveDirClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmOptions::btnOKClick);
    // reject() touches neither the settings nor `shown`. A Cancelled edit therefore stays in its
    // control until that setting changes elsewhere.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // The tab order of the form: the proxy, the buttons, then the save directory and the
    // start-up choices.
    QWidget* order[] = {
        chkUseProxy,    edtProxy,           edtProxyPort,   edtProxyUsername, edtProxyPassword,
        btnOK,          btnCancel,          edtSaveDir,     chkSaveURL,       chkUseDefaultSaveDir,
        chkAutoCreate,  chkOpenImageViewer, chkOpenWebsite, chkOpenBrowser,   chkDontRemember,
        chkSecureSites, chkSkipKnown,       spnConnections};
    // Chains the controls pairwise: each setTabOrder puts order[i] right after order[i - 1].
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// The proxy grid has two rows of four columns. Stretch 3:2 gives the host and username column more
// spare width than the port and password column.
void TfrmOptions::layOutControls() {
    auto* proxy = new QGridLayout;
    proxy->addWidget(chkUseProxy, 0, 0);
    proxy->addWidget(edtProxy, 0, 1);
    proxy->addWidget(lblProxyPort, 0, 2);
    proxy->addWidget(edtProxyPort, 0, 3);
    proxy->addWidget(lblProxyUsername, 1, 0);
    proxy->addWidget(edtProxyUsername, 1, 1);
    proxy->addWidget(lblProxyPassword, 1, 2);
    proxy->addWidget(edtProxyPassword, 1, 3);
    proxy->setColumnStretch(1, 3);
    proxy->setColumnStretch(3, 2);

    auto* saveDir = new QHBoxLayout;
    saveDir->addWidget(chkUseDefaultSaveDir);
    saveDir->addWidget(edtSaveDir, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    buttons->addStretch(1);

    auto* main = new QVBoxLayout(this);
    main->addLayout(proxy);
    main->addSpacing(8);
    main->addLayout(saveDir);
    // The on-screen order of these boxes differs from the tab order; here chkDontRemember comes
    // before the start-up choices.
    for (QCheckBox* box : {chkSaveURL, chkAutoCreate, chkDontRemember, chkOpenImageViewer,
                           chkOpenWebsite, chkOpenBrowser, chkSecureSites, chkSkipKnown})
        main->addWidget(box);
    auto* connections = new QHBoxLayout;
    connections->addWidget(lblConnections);
    connections->addWidget(spnConnections);
    connections->addStretch(1);
    main->addLayout(connections);
    main->addStretch(1);
    main->addLayout(buttons);
}

void TfrmOptions::fillControls() {
    for (TextBinding& b : m_texts)
        if (const auto text = changedSince(b.shown, b.setting)) b.edit->setText(fromBytes(*text));
    for (FlagBinding& b : m_flags)
        if (const auto text = changedSince(b.shown, b.setting)) b.box->setChecked(*text == "1");
    for (NumberBinding& b : m_numbers)
        if (const auto text = changedSince(b.shown, b.setting)) b.box->setValue(std::stoi(*text));
    // Calling the handlers after the setChecked calls brings the enabled state of the dependent
    // controls in line with the filled check marks.
    chkUseDefaultSaveDirClick();
    chkUseProxyClick();
}

// Example: `shown` is "0" and a crawl window has since set the setting to "1". The call returns
// "1" and `shown` becomes "1". The next call, with no change in between, returns nothing and
// leaves the control as the user left it.
std::optional<std::string> TfrmOptions::changedSince(std::optional<std::string>& shown,
                                                     const char* name) const {
    std::string now = settingText(m_settings, setting(name));
    if (shown == now) return std::nullopt;
    shown = now;
    return now;
}

void TfrmOptions::store(std::optional<std::string>& shown, const char* name,
                        const std::string& text) {
    setSettingText(m_settings, setting(name), text);
    // The text is read back instead of keeping `text`, so `shown` equals what settingText will
    // return at the next fill. That stops the next fill from seeing a change that is not there.
    shown = settingText(m_settings, setting(name));
}

void TfrmOptions::showEvent(QShowEvent* event) {
    // The fill runs before the base showEvent so that the dialog appears with current values.
    // Centring happens once it is shown, and each opening puts the focus on OK.
    fillControls();
    QDialog::showEvent(event);
    widgets::centreOnScreen(*this);
    btnOK->setFocus();
}

// Every control is written, changed or not, so each setting ends up holding what its control
// shows. Flags are written as "1" or "0", numbers as decimal text.
void TfrmOptions::btnOKClick() {
    for (TextBinding& b : m_texts)
        store(b.shown, b.setting, toBytes(b.edit->text()));
    for (FlagBinding& b : m_flags)
        store(b.shown, b.setting, b.box->isChecked() ? "1" : "0");
    for (NumberBinding& b : m_numbers)
        store(b.shown, b.setting, std::to_string(b.box->value()));
    accept();
}

void TfrmOptions::chkUseProxyClick() {
    const bool on = chkUseProxy->isChecked();
    // The labels are disabled along with their edits, so the whole proxy block greys out together.
    for (QWidget* w :
         std::initializer_list<QWidget*>{edtProxy, edtProxyPort, edtProxyUsername, edtProxyPassword,
                                         lblProxyPort, lblProxyUsername, lblProxyPassword})
        w->setEnabled(on);
}

void TfrmOptions::chkUseDefaultSaveDirClick() {
    // With no default save directory, adding the host name has nothing to attach to, so the box is
    // disabled; its check mark is kept.
    chkSaveURL->setEnabled(chkUseDefaultSaveDir->isChecked());
}

} // namespace vornak::shell
