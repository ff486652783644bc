// The crawl window's options panel: its controls in reading order (which is also their Tab
// order), each bound to its setting where it is made.
#include "ui/crawl/OptionsPanel.h"

#include "crawl/CrawlOptions.h"
#include "shell/CrawlSettingsBridge.h"
#include "ui/crawl/FormBuilder.h"
#include "widgets/ChooseDir.h"
#include "widgets/QtText.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cstdlib>

namespace vornak::crawl::ui {

namespace {

using widgets::bytes;
using widgets::qs;

} // namespace

// Builds the sections top to bottom: directory rows, then the depth and rule columns side by side,
// then the grid of further rules. fillFrom runs last, once every binding is recorded; the
// settingChanged signals its setters raise reach no one, since nothing can connect to the panel
// before its constructor returns.
OptionsPanel::OptionsPanel(const shell::TSettings& settings, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("optionsPanel"));
    const FormBuilder form(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    createDirectoryRows(form, layout);
    auto* columns = new QHBoxLayout;
    layout->addLayout(columns);
    createDepthColumn(form, columns);
    columns->addSpacing(8);
    createRuleColumn(form, columns);
    createMoreRules(form, layout);
    fillFrom(settings);
}

void OptionsPanel::createDirectoryRows(const FormBuilder& form, QBoxLayout* layout) {
    auto* dirs = new QGridLayout;
    layout->addLayout(dirs);
    // The caption takes column 0 and the box column 1, with Alt+N moving to the box; the member
    // keeps the box for incomingDir and showIncomingDir.
    m_incomingDir = bindText(form.addCaptioned<QLineEdit>({dirs, 0, 0}, tr("I&ncoming:"),
                                                          {dirs, 0, 1}, "incomingDir", {}),
                             "Incoming");
    // The Browse button fills column 2 of the same grid line and opens the directory chooser over
    // the incoming box.
    connect(form.add<QPushButton>({dirs, 0, 2}, "btnBrowseIncoming", {}, tr("Browse")),
            &QPushButton::clicked, this, &OptionsPanel::chooseIncomingDir);
    m_transferDir = bindText(
        form.addCaptioned<QLineEdit>({dirs, 1, 0}, tr("T&ransfer:"), {dirs, 1, 1}, "xferDir",
                                     tr("Enter the path where you'd like to move images to.")),
        "Transfer");
    connect(form.add<QPushButton>({dirs, 1, 2}, "btnBrowseTransfer", {}, tr("Browse")),
            &QPushButton::clicked, this, &OptionsPanel::chooseTransferDir);
}

void OptionsPanel::createDepthColumn(const FormBuilder& form, QBoxLayout* columns) {
    auto* depth = new QVBoxLayout;
    depth->setSpacing(2);
    columns->addLayout(depth);
    // Each depth button carries its DepthCheck code; the choices share one parent, so checking one
    // unchecks the others.
    depthChoice(form, depth, "radDepth0", kDepthThisPage,
                tr("Get all links/images on just this page ending in .JPG / .GIF"));
    depthChoice(form, depth, "radDepth1", kDepthOneClick,
                tr("Get all links/images on all pages up to one click away"));
    auto* upTo = new QHBoxLayout;
    depth->addLayout(upTo);
    // m_upTo is kept so fillFrom can enable the depth box only when "Up to" is the checked choice.
    m_upTo = depthChoice(form, upTo, "radDepthMore", kDepthUpTo, tr("Up to"));
    // The depth box sits in the same row between "Up to" and "clicks away" and is bound to the
    // text setting Depth.
    m_depthBox = settingBox(form, upTo, "recurseDepth", "Depth",
                            tr("How many links to follow off main URL."));
    m_depthBox->setMaximumWidth(50);
    form.label(upTo, tr("clicks away"));
    upTo->addStretch(1);
    depthChoice(form, depth, "radOnlyOneClickAway", kDepthOnlyOneClick,
                tr("Get only images one click away"));
    depthChoice(form, depth, "radOnlyTwoClicksAway", kDepthOnlyTwoClicks,
                tr("Get only images two clicks away"));
    depthChoice(form, depth, "radOnlyThreeClicksAway", kDepthOnlyThreeClicks,
                tr("Only 3 clicks away"));
    depth->addStretch(1);
}

void OptionsPanel::createRuleColumn(const FormBuilder& form, QBoxLayout* columns) {
    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    columns->addLayout(right);
    auto* types = new QHBoxLayout;
    right->addLayout(types);
    // Each file-type check box reports "1" or "0" under its own setting name.
    settingCheck(form, types, "chkJPG", "JPGCheck", tr("JPGs"));
    settingCheck(form, types, "chkGIF", "GIFCheck", tr("GIFs"));
    settingCheck(form, types, "chkAVI", "AVICheck", tr("AVIs"));
    settingCheck(form, types, "chkMPG", "MPGCheck", tr("MPGs"));
    types->addStretch(1);
    auto* sizes = new QHBoxLayout;
    right->addLayout(sizes);
    settingCheck(form, sizes, "chkMinSize", "MinSizeCheck", tr("Minimum picture size (Kb):"));
    // The size limits are plain text boxes bound to MinSize and MaxSize, each beside the check box
    // that switches it.
    settingBox(form, sizes, "minSize", "MinSize")->setMaximumWidth(60);
    sizes->addSpacing(12);
    settingCheck(form, sizes, "chkMaxSize", "MaxSizeCheck", tr("Max size:"));
    settingBox(form, sizes, "maxSize", "MaxSize")->setMaximumWidth(60);
    sizes->addStretch(1);
    settingCheck(form, right, "walkOffsite", "WalkOffsite", tr("Don't walk offsite"),
                 tr("When following links, OK to move off primary website you gave?"));
    settingCheck(form, right, "chkStayOnFinalDepth", "FinalOffsite",
                 tr("Don't walk offsite only on next-to-final depth"),
                 tr("Allows Vornak to follow links offsite except on deepest page;  useful for "
                    "sites that are indexes to other sites"));
    settingCheck(form, right, "chkReverseOrder", "ReverseOrder", tr("Reverse order"),
                 tr("Traverse links from bottom of pages to top (but images are still "
                    "downloaded top-to-bottom)"));
    settingCheck(form, right, "chkAutoClose", "AutoClose",
                 tr("Automatically close this window when finished"));
    right->addStretch(1);
}

void OptionsPanel::createMoreRules(const FormBuilder& form, QBoxLayout* layout) {
    auto* more = new QGridLayout;
    more->setVerticalSpacing(2);
    layout->addLayout(more);
    settingCheck(form, {more, 0, 0}, "chkThumbnails", "GetClickable",
                 tr("Don't download clickable pics (e.g. thumbnails)"));
    settingCheck(form, {more, 0, 1}, "chkExtraLevel", "ExtraLevel",
                 tr("OK to go one extra click if JPG is linked to onsite HTML"));
    settingCheck(form, {more, 1, 0, 2}, "chkSameName", "GetSame",
                 tr("Don't download any pics if name is already in Incoming directory"));
    settingCheck(form, {more, 2, 0}, "chkMaxCollision", "MaxCollision",
                 tr("Use Maximum Filename Collision Avoidance"),
                 tr("Generate a unique string prefix from URL, excluding filename, using CRC32"));
    settingCheck(form, {more, 2, 1}, "chkDontExclude", "DontExclude",
                 tr("Don't follow links to sites in Exclusion List"));
    // This check box has no binding: its state leaves the panel only through
    // skipPasswordSitesChanged and skipPasswordSites().
    m_skipPasswordSites =
        form.add<QCheckBox>({more, 3, 0}, "chkSkipPasswordSites",
                            tr("If not selected, Vornak will prompt you for login info"),
                            tr("Skip sites that require password"));
    // Checked before the toggled connection is made, so the default raises no
    // skipPasswordSitesChanged.
    m_skipPasswordSites->setChecked(true); // in every new window: it has no setting
    connect(m_skipPasswordSites, &QCheckBox::toggled, this,
            &OptionsPanel::skipPasswordSitesChanged);
    settingCheck(form, {more, 3, 1}, "chkThorough", "ThoroughReading", tr("Read pages thoroughly"),
                 tr("Read each tag's own attributes, skip comments, take BACKGROUND, srcset and "
                    "data-src pictures, and don't fetch links to files that are never pages"));
    settingCheck(form, {more, 4, 0}, "chkSkipKnown", "SkipKnown",
                 tr("Skip pictures I already have or deleted"),
                 tr("Don't fetch a picture your collection holds or you deleted, and don't keep "
                    "one whose contents you already have; a new picture with a name already "
                    "taken is saved under a suffixed name"));
    // One hint serves the caption and the spin box alike.
    const QString connectionsHint =
        tr("How many requests the crawl keeps in flight to one site. 1 asks for one thing at a "
           "time; more fetch the next pages and pictures while one is still coming in. Takes "
           "effect at the next Go.");
    auto* connections = new QHBoxLayout;
    // The caption and spin box share a nested row in grid cell (4, 1); the caption is made with
    // add so it gets an object name and hint, and its buddy is set once the spin box exists.
    more->addLayout(connections, 4, 1);
    auto* label = form.add<QLabel>(connections, "lblConnections", connectionsHint,
                                   tr("Re&quests at once per site:"));
    QSpinBox* spin =
        settingSpin(form, connections, "spnConnections", "Connections", connectionsHint);
    label->setBuddy(spin);
    connections->addStretch(1);
    // Stored and shown state only: the duplicate rule always applies.
    settingCheck(form, {more, 5, 0}, "getTwice", "GetTwice",
                 tr("Don't download pics twice during this session"))
        ->hide();
}

// ---------------------------------------------------------------------------------------------
// Bound controls

QLineEdit* OptionsPanel::settingBox(const FormBuilder& form, const Place& place, const char* name,
                                    const char* setting, const QString& hint) {
    // Makes the box as add does, then binds it as bindText does.
    return bindText(form.add<QLineEdit>(place, name, hint), setting);
}

// The binding feeds fillFrom and showSetting. Every text change, typed or set in code, is reported
// as the setting's new text, and Enter reports submitted. `setting` is stored and captured as a
// pointer, so it has to outlive the panel; every caller passes a string literal.
QLineEdit* OptionsPanel::bindText(QLineEdit* box, const char* setting) {
    m_texts.push_back({box, setting});
    connect(box, &QLineEdit::textChanged, this,
            [this, setting](const QString& text) { emit settingChanged(setting, bytes(text)); });
    connect(box, &QLineEdit::returnPressed, this, &OptionsPanel::submitted);
    return box;
}

QCheckBox* OptionsPanel::settingCheck(const FormBuilder& form, const Place& place, const char* name,
                                      const char* setting, const QString& caption,
                                      const QString& hint) {
    auto* box = form.add<QCheckBox>(place, name, hint, caption);
    m_flags.push_back({box, setting});
    // The key-file form is "1" or "0"; fillFrom and showSetting check a box only for exactly "1",
    // so any other stored text shows it unchecked.
    connect(box, &QCheckBox::toggled, this,
            [this, setting](bool on) { emit settingChanged(setting, on ? "1" : "0"); });
    return box;
}

QSpinBox* OptionsPanel::settingSpin(const FormBuilder& form, const Place& place, const char* name,
                                    const char* setting, const QString& hint) {
    auto* box = form.add<QSpinBox>(place, name, hint);
    // The range is set before the binding is recorded, so every later setValue is clamped into
    // kMinConnections..kMaxConnections.
    box->setRange(kMinConnections, kMaxConnections);
    m_numbers.push_back({box, setting});
    connect(box, &QSpinBox::valueChanged, this,
            [this, setting](int value) { emit settingChanged(setting, std::to_string(value)); });
    return box;
}

QRadioButton* OptionsPanel::depthChoice(const FormBuilder& form, const Place& place,
                                        const char* name, int code, const QString& caption) {
    auto* button = form.add<QRadioButton>(place, name, {}, caption);
    // Checked before toggled is connected, so the handler, which uses m_depthBox, does not run
    // while that box is not yet made for the first two choices.
    if (code == kDepthOneClick) button->setChecked(true); // when the setting names no button
    m_depths.push_back({button, code});
    connect(button, &QRadioButton::toggled, this, [this, code](bool on) {
        if (!on) return; // arrow keys choose too, not only clicks
        // The depth box is usable only under "Up to". Each newly checked choice reports DepthCheck
        // as its code in decimal; the toggled(false) of the button it replaces is ignored, so one
        // change gives one report.
        m_depthBox->setEnabled(code == kDepthUpTo);
        emit settingChanged("DepthCheck", std::to_string(code));
    });
    return button;
}

// Every bound control from its setting; the depth choice as the crawl's options read it.
void OptionsPanel::fillFrom(const shell::TSettings& settings) {
    // Each binding looks up its setting by value name and takes that setting's text from the
    // record.
    for (const TextBinding& text : m_texts)
        text.box->setText(qs(shell::settingText(settings, *shell::findSetting(text.setting))));
    for (const FlagBinding& flag : m_flags)
        flag.box->setChecked(shell::settingText(settings, *shell::findSetting(flag.setting)) ==
                             "1");
    // The stored text is parsed as an integer; the spin box clamps the result into its range.
    for (const NumberBinding& number : m_numbers)
        number.box->setValue(
            std::stoi(shell::settingText(settings, *shell::findSetting(number.setting))));
    // The depth comes from the crawl options derived from the record, built with an empty URL
    // history, not from the raw DepthCheck text; when no button carries that code, the one-click
    // default stays checked.
    const int depth = shell::crawlOptionsFrom(settings, UrlHistory{}).depth.choice;
    for (const DepthBinding& choice : m_depths)
        if (choice.code == depth) choice.button->setChecked(true);
    // Set explicitly because a button that was already checked raises no toggled, so the handler
    // would leave the box's enabled state unchanged.
    m_depthBox->setEnabled(m_upTo->isChecked());
}

// ---------------------------------------------------------------------------------------------
// What the window asks

QString OptionsPanel::incomingDir() const {
    return m_incomingDir->text();
}

QString OptionsPanel::transferDir() const {
    return m_transferDir->text();
}

void OptionsPanel::showIncomingDir(const QString& dir) {
    // The blocker lasts until return, so only this setText is kept from raising textChanged and
    // with it settingChanged.
    const QSignalBlocker block(m_incomingDir); // the engine has stored it already
    m_incomingDir->setText(dir);
}

void OptionsPanel::setIncomingDir(const QString& dir) {
    // Not blocked: the change is reported as settingChanged for Incoming, as typing it would be.
    m_incomingDir->setText(dir);
}

void OptionsPanel::chooseDepth(int code) {
    // click() acts as the user does, so a change is reported through toggled; clicking the choice
    // already checked leaves it checked and reports nothing.
    for (const DepthBinding& choice : m_depths)
        if (choice.code == code) choice.button->click();
}

void OptionsPanel::showSetting(const std::string& setting, const std::string& value) {
    // A DepthCheck value checks the button carrying that code; its toggled handler then reports
    // the choice and sets the depth box's state.
    if (setting == "DepthCheck") {
        const auto code = std::atoi(value.c_str());
        for (const DepthBinding& choice : m_depths)
            if (choice.code == code) choice.button->setChecked(true);
    }
    // The text, flag and number searches run one after another, so every control bound to
    // `setting` takes the value; a setting none of them binds changes nothing.
    for (const TextBinding& text : m_texts)
        if (setting == text.setting) text.box->setText(QString::fromStdString(value));
    for (const FlagBinding& flag : m_flags)
        if (setting == flag.setting) flag.box->setChecked(value == "1");
    for (const NumberBinding& number : m_numbers)
        if (setting == number.setting) number.box->setValue(std::atoi(value.c_str()));
}

bool OptionsPanel::skipPasswordSites() const {
    return m_skipPasswordSites->isChecked();
}

void OptionsPanel::chooseIncomingDir() {
    chooseDirectory(m_incomingDir, "incomingChooser");
}

void OptionsPanel::chooseTransferDir() {
    chooseDirectory(m_transferDir, "xferChooser");
}

void OptionsPanel::chooseDirectory(QLineEdit* box, const char* chooserName) {
    // Each chooser is found among the panel's children by object name, so one is made per box on
    // its first Browse and reopened on later ones.
    auto* chooser = findChild<widgets::TChooseDir*>(QLatin1String(chooserName));
    if (!chooser) {
        // Made with the panel as its parent and the box it serves, then named so the lookup above
        // finds it next time.
        chooser = new widgets::TChooseDir(this, box);
        chooser->setObjectName(QLatin1String(chooserName));
    }
    chooser->open();
}

} // namespace vornak::crawl::ui
