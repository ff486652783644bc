/*
 * Tests for TfrmOptions, the dialog that shows a TSettings in named controls and writes them back
 * on OK. allSettings snapshots every setting in settingsTable as text, so comparing whole
 * snapshots shows exactly which settings a step changed. The parameterised suite runs once per
 * kBindings entry, changes that one control, and checks that only its setting moves. The other
 * tests cover the proxy and save-directory enabling rules, and how Cancel and reopening treat
 * settings differently from controls.
 */
#include "shell/SettingsTable.h"
#include "ui/ChildByName.h"
#include "ui/shell/TfrmOptions.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <map>

using vornak::shell::SettingInfo;
using vornak::shell::settingsTable;
using vornak::shell::settingText;
using vornak::shell::TfrmOptions;
using vornak::shell::TSettings;
using vornak::test::child;

namespace {

// Every setting as text, to see which ones a dialog changed.
std::map<std::string, std::string> allSettings(const TSettings& s) {
    // A name-keyed map makes the comparison independent of table order, and a failure points at
    // the settings that differ.
    std::map<std::string, std::string> values;
    for (const SettingInfo& info : settingsTable())
        values[info.name] = settingText(s, info);
    return values;
}

// Opens the dialog window-modal and presses a button; returns the result it finished with.
int openAndPress(TfrmOptions& dialog, const char* button) {
    // Each finished signal is recorded; anything other than exactly one returns -1, so a missing
    // or repeated finish fails the caller's comparison.
    std::vector<int> results;
    // The connection's receiver is this local object, so the connection ends when it goes out of
    // scope and later opens of the same dialog do not write into the freed vector.
    QObject context;
    QObject::connect(&dialog, &QDialog::finished, &context,
                     [&](int result) { results.push_back(result); });
    // open() returns at once, unlike exec(), so the click below happens while the dialog is shown,
    // and finished must be emitted within that click.
    dialog.open();
    EXPECT_TRUE(dialog.isVisible());
    child<QPushButton>(dialog, button)->click();
    EXPECT_FALSE(dialog.isVisible()) << "closing only hides the dialog";
    return results.size() == 1 ? results.front() : -1;
}

// A control's object name paired with the name of the setting it edits, as used by settingsTable.
struct Binding {
    const char* control;
    const char* setting;
};

// Lets gtest print a Binding by its control name in failure output.
void PrintTo(const Binding& b, std::ostream* out) {
    *out << b.control;
}

// Which setting each control shows, stated here on its own.
const Binding kBindings[] = {
    {"chkUseProxy", "UseProxy"},
    {"edtProxy", "Proxy"},
    {"edtProxyPort", "ProxyPort"},
    {"edtProxyUsername", "ProxyUsername"},
    {"edtProxyPassword", "ProxyPassword"},
    {"edtSaveDir", "SaveDir"},
    {"chkSaveURL", "SaveURL"},
    {"chkUseDefaultSaveDir", "UseSaveDir"},
    {"chkAutoCreate", "AutoCreate"},
    {"chkOpenImageViewer", "OpenImageViewer"},
    {"chkOpenWebsite", "OpenWebsite"},
    {"chkOpenBrowser", "OpenBrowser"},
    {"chkDontRemember", "DontRemember"},
    {"chkSecureSites", "SecureSites"},
    {"chkSkipKnown", "SkipKnown"},
    {"spnConnections", "Connections"},
};

class OptionsControl : public ::testing::TestWithParam<Binding> {};

} // namespace

// A changed control reaches its own setting on OK, and no other.
TEST_P(OptionsControl, OkStoresItIntoItsOwnSettingOnly) {
    TSettings settings;
    // A non-empty Proxy makes the edtProxy fill-in check compare a real value, not two empty
    // strings.
    settings.Proxy = "proxy.test";
    const auto before = allSettings(settings);
    TfrmOptions dialog(settings);

    QWidget* control = child<QWidget>(dialog, GetParam().control);
    ASSERT_NE(control, nullptr);
    // The expected snapshot is the starting one with only the bound setting changed.
    auto expected = before;
    // Check boxes are stored as "1" or "0".
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        EXPECT_EQ(box->isChecked() ? "1" : "0", before.at(GetParam().setting))
            << "filled from its setting";
        box->setChecked(!box->isChecked());
        expected[GetParam().setting] = box->isChecked() ? "1" : "0";
    } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
        EXPECT_EQ(std::to_string(spin->value()), before.at(GetParam().setting))
            << "filled from its setting";
        // The value always moves: 2 becomes 3, any other value becomes 2.
        spin->setValue(spin->value() == 2 ? 3 : 2);
        expected[GetParam().setting] = std::to_string(spin->value());
    } else {
        auto* edit = qobject_cast<QLineEdit*>(control);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text().toStdString(), before.at(GetParam().setting))
            << "filled from its setting";
        // Non-ASCII text checks that the stored setting is the UTF-8 form of what was typed.
        edit->setText(QStringLiteral("typed \u00e9"));
        expected[GetParam().setting] = "typed \xc3\xa9";
    }
    EXPECT_EQ(openAndPress(dialog, "btnOK"), QDialog::Accepted);
    EXPECT_EQ(allSettings(settings), expected);
}

INSTANTIATE_TEST_SUITE_P(EveryControl, OptionsControl, ::testing::ValuesIn(kBindings),
                         [](const ::testing::TestParamInfo<Binding>& p) {
                             // Each case is named after its control, for example
                             // EveryControl/OptionsControl.OkStoresItIntoItsOwnSettingOnly/chkUseProxy.
                             return std::string(p.param.control);
                         });

TEST(OptionsDialog, ProxyBoxesAndLabelsFollowUseProxy) {
    TSettings settings;
    settings.UseProxy = false;
    settings.Proxy = "kept.test";
    TfrmOptions dialog(settings);
    std::vector<QWidget*> proxyWidgets;
    for (const char* name : {"edtProxy", "edtProxyPort", "edtProxyUsername", "edtProxyPassword"})
        proxyWidgets.push_back(child<QWidget>(dialog, name));
    // Labels are found by caption; with the four boxes the count of seven needs exactly three such
    // labels.
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("Proxy"))) proxyWidgets.push_back(label);
    ASSERT_EQ(proxyWidgets.size(), 7u);
    for (QWidget* w : proxyWidgets)
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();

    // The rule reacts to the toggle at once, not only on OK.
    child<QCheckBox>(dialog, "chkUseProxy")->click();
    for (QWidget* w : proxyWidgets)
        EXPECT_TRUE(w->isEnabled());
    EXPECT_EQ(child<QLineEdit>(dialog, "edtProxy")->text(), QStringLiteral("kept.test"))
        << "text kept";
    EXPECT_EQ(child<QLineEdit>(dialog, "edtProxyPassword")->echoMode(), QLineEdit::Password);
}

// Unchecking the default save directory greys out the host-name box but keeps its mark, and OK
// stores both as shown; an emptied save directory is stored empty.
TEST(OptionsDialog, SaveDirectoryRuleAndOk) {
    TSettings settings;
    settings.UseSaveDir = true;
    settings.SaveURL = true;
    TfrmOptions dialog(settings);
    auto* useSaveDir = child<QCheckBox>(dialog, "chkUseDefaultSaveDir");
    auto* saveUrl = child<QCheckBox>(dialog, "chkSaveURL");
    EXPECT_TRUE(saveUrl->isEnabled());
    // Unchecking greys out the host-name box, but its checked state stays and is still stored.
    useSaveDir->click();
    EXPECT_FALSE(saveUrl->isEnabled());
    EXPECT_TRUE(saveUrl->isChecked());
    // An emptied save directory must be stored as an empty string, not refilled.
    child<QLineEdit>(dialog, "edtSaveDir")->clear();

    EXPECT_EQ(openAndPress(dialog, "btnOK"), QDialog::Accepted);
    EXPECT_FALSE(settings.UseSaveDir);
    EXPECT_TRUE(settings.SaveURL);
    EXPECT_EQ(settings.SaveDir, "");
}

// Cancel changes no setting; the next opening shows the controls as the user left them.
TEST(OptionsDialog, CancelKeepsTheSettingsButNotTheControls) {
    TSettings settings;
    settings.Proxy = "old.test";
    const auto before = allSettings(settings);
    TfrmOptions dialog(settings);
    child<QLineEdit>(dialog, "edtProxy")->setText(QStringLiteral("new.test"));
    child<QCheckBox>(dialog, "chkDontRemember")->click();

    // Rejected, and no setting changed, even though two controls were edited.
    EXPECT_EQ(openAndPress(dialog, "btnCancel"), QDialog::Rejected);
    EXPECT_EQ(allSettings(settings), before);

    int finished = 0;
    // The receiver is the dialog itself, so this connection lives as long as the dialog.
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&] { ++finished; });
    dialog.open();
    // Reopening does not reset a control from its setting when that setting has not changed, so
    // the edit left after Cancel is still there.
    EXPECT_EQ(child<QLineEdit>(dialog, "edtProxy")->text(), QStringLiteral("new.test"));
    EXPECT_EQ(child<QPushButton>(dialog, "btnOK"), dialog.focusWidget()) << "OK has the focus";
    // reject() must emit finished once and still store nothing.
    dialog.reject(); // Escape and the window's close work the same way
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(allSettings(settings), before);
}

// A setting changed elsewhere while the dialog is hidden (a crawl window's boxes write
// SkipKnown and Connections) shows at the next opening, and OK keeps it; a control the user left
// after Cancel whose setting nobody changed keeps the user's edit.
TEST(OptionsDialog, OpeningShowsSettingsChangedElsewhere) {
    TSettings settings;
    settings.SkipKnown = false;
    settings.Proxy = "old.test";
    TfrmOptions dialog(settings);
    child<QLineEdit>(dialog, "edtProxy")->setText(QStringLiteral("typed.test"));
    EXPECT_EQ(openAndPress(dialog, "btnCancel"), QDialog::Rejected);

    // These settings change while the dialog is hidden, as a crawl window's boxes would do.
    settings.SkipKnown = true;
    settings.Connections = 2;
    settings.UseProxy = true;
    dialog.open();
    EXPECT_TRUE(child<QCheckBox>(dialog, "chkSkipKnown")->isChecked());
    EXPECT_EQ(child<QSpinBox>(dialog, "spnConnections")->value(), 2);
    // UseProxy changed too, so reopening reruns the enabling rule and the proxy box is enabled.
    EXPECT_TRUE(child<QLineEdit>(dialog, "edtProxy")->isEnabled()) << "the proxy rule reruns";
    // Proxy did not change elsewhere, so the text typed before Cancel survives the reopening.
    EXPECT_EQ(child<QLineEdit>(dialog, "edtProxy")->text(), QStringLiteral("typed.test"));
    dialog.reject();

    EXPECT_EQ(openAndPress(dialog, "btnOK"), QDialog::Accepted);
    EXPECT_TRUE(settings.SkipKnown);
    EXPECT_EQ(settings.Connections, 2);
    EXPECT_TRUE(settings.UseProxy);
    // OK stores the reopened controls, that is, the outside changes together with the kept edit.
    EXPECT_EQ(settings.Proxy, "typed.test");
}
