// What every window of the program shares: Alt+letter opens the main window's menus from each
// of them, and each dialog has the frame of a dialog.
#include "ui/bookmarks/TfrmBookmark.h"
#include "ui/shell/TMainForm.h"
#include "widgets/Authenticate.h"
#include "widgets/ChooseDir.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using vornak::shell::TMainForm;

namespace {

// The letter after the first single '&' of a caption, upper-cased; none for "&&" or no '&'.
QChar mnemonicOf(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toUpper();
    }
    return {};
}

// Every control of `window` that answers Alt+letter, with its caption: buttons of every kind,
// and labels that hand the focus to a buddy.
std::vector<QString> mnemonicCaptions(const QWidget& window) {
    std::vector<QString> captions;
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>())
        if (!mnemonicOf(button->text()).isNull()) captions.push_back(button->text());
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (label->buddy() && !mnemonicOf(label->text()).isNull())
            captions.push_back(label->text());
    return captions;
}

class EveryWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        const std::string key = m_dir.filePath("settings.reg").toStdString();
        ::setenv("VORNAK_REGISTRY", key.c_str(), 1);
        // Start-up opens the image viewer, a crawl window and a browser, and makes the options
        // dialog and the about box; nothing loads from the network.
        m_frame = std::make_unique<TMainForm>(vornak::shell::builtInWindowKinds(),
                                              TMainForm::Places{key, m_dir.path().toStdString()});
        m_frame->startUp();
        m_frame->viewBookmarks();
        m_frame->editExclusionList();
    }

    // The menus' letters: F, V, I, B, W, H.
    std::set<QChar> menuLetters() const {
        std::set<QChar> letters;
        for (const QAction* menu : m_frame->menuBar()->actions())
            if (!mnemonicOf(menu->text()).isNull()) letters.insert(mnemonicOf(menu->text()));
        return letters;
    }

    // Every window a user meets: each kind of child window and each dialog.
    std::map<std::string, QWidget*> everyWindow() {
        std::map<std::string, QWidget*> windows;
        for (QMdiSubWindow* sub : m_frame->childWindows())
            windows[sub->widget()->metaObject()->className()] = sub->widget();
        for (QDialog* dialog : m_frame->findChildren<QDialog*>())
            windows[dialog->metaObject()->className()] = dialog;
        auto* target = new QLineEdit(m_frame.get());
        target->hide();
        windows["TChooseDir"] = new vornak::widgets::TChooseDir(m_frame.get(), target);
        windows["TAuthenticate"] = new vornak::widgets::TAuthenticate(m_frame.get());
        windows["TfrmBookmark"] =
            new vornak::bookmarks::TfrmBookmark(m_frame->context(), m_frame.get());
        return windows;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TMainForm> m_frame;
};

} // namespace

// No control of a child window or dialog claims a menu's letter for itself (it would take the
// key from the menu), and no two controls of one window share a letter (the key would only
// move the focus between them).
TEST_F(EveryWindow, NoControlTakesAMenuLetterOrAnotherControlsLetter) {
    const std::set<QChar> menus = menuLetters();
    ASSERT_EQ(menus, std::set<QChar>({'F', 'V', 'I', 'B', 'W', 'H'}));

    const std::map<std::string, QWidget*> windows = everyWindow();
    for (const char* kind : {"vornak::crawl::ui::TfrmWebsite", "vornak::browser::TBrowserForm",
                             "vornak::viewer::TImageDirectory", "vornak::bookmarks::TfrmBookmarks",
                             "vornak::shell::TTEditExcluded", "vornak::shell::TfrmOptions",
                             "vornak::shell::TAboutBox"})
        EXPECT_TRUE(windows.count(kind)) << kind << " was not opened";

    for (const auto& [name, window] : windows) {
        std::map<QChar, QString> taken;
        for (const QString& caption : mnemonicCaptions(*window)) {
            const QChar letter = mnemonicOf(caption);
            EXPECT_FALSE(menus.count(letter))
                << name << ": \"" << caption.toStdString() << "\" takes Alt+"
                << QString(letter).toStdString() << " from the menu bar";
            const auto [other, fresh] = taken.emplace(letter, caption);
            EXPECT_TRUE(fresh) << name << ": \"" << caption.toStdString() << "\" and \""
                               << other->second.toStdString() << "\" share Alt+"
                               << QString(letter).toStdString();
        }
    }
}

// A dialog shows a title and a close box (closing it is its Cancel) and nothing to minimise or
// maximise; it belongs to the main window, so it opens in front of it.
TEST_F(EveryWindow, DialogsHaveATitleAndACloseBoxOnly) {
    const std::map<std::string, QWidget*> windows = everyWindow();
    for (const char* name :
         {"vornak::shell::TfrmOptions", "vornak::shell::TAboutBox", "TfrmBookmark", "TChooseDir"}) {
        ASSERT_TRUE(windows.count(name)) << name;
        const QWidget* dialog = windows.at(name);
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_EQ(dialog->windowType(), Qt::Dialog) << name;
        EXPECT_EQ(dialog->parentWidget(), m_frame.get()) << name;
        // Without CustomizeWindowHint the window manager picks the buttons itself.
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint)) << name;
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint)) << name;
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint)) << name;
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint)) << name;
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint)) << name;
        // A window that can be resized gets a maximise button from some window managers.
        EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << name;
    }
}
