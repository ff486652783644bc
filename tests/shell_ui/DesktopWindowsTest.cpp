// The main window with the program's own windows: the program-wide commands reach the windows
// as each of them expects. No test here talks to the network: the history holds a loopback
// address, no window is told to load anything, and the about box (which asks the network for
// the latest version whenever it is shown) stays hidden.
#include "PictureFiles.h"
#include "bookmarks/ui/TfrmBookmark.h"
#include "browser/ui/BrowserForm.h"
#include "crawl/ui/WebsiteWindow.h"
#include "shell/ui/TAboutBox.h"
#include "shell/ui/TMainForm.h"
#include "shell/ui/TTEditExcluded.h"
#include "shell/ui/TfrmOptions.h"
#include "viewer/TImageDirectory.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

using vornak::browser::TBrowserForm;
using vornak::crawl::UrlHistory;
using vornak::crawl::ui::TfrmWebsite;
using vornak::shell::TMainForm;
using vornak::shell::TSettings;

namespace {

class DesktopWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_key = m_dir.filePath("settings.reg").toStdString();
        m_incoming = m_dir.filePath("in").toStdString();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_incoming)));
        ::setenv("VORNAK_REGISTRY", m_key.c_str(), 1);

        TSettings settings;
        UrlHistory history;
        settings.load(m_key, history); // creates the key
        settings.Incoming = m_incoming;
        settings.Transfer = m_dir.filePath("keep").toStdString();
        settings.SaveDir = m_dir.filePath("save").toStdString();
        settings.UseSaveDir = false;
        history.items = {"http://127.0.0.1:9/start.html"};
        ASSERT_EQ(settings.save(m_key, history), TSettings::SaveResult::Saved);

        m_frame = std::make_unique<TMainForm>(vornak::shell::builtInWindowKinds(),
                                              TMainForm::Places{m_key, m_dir.path().toStdString()});
        m_frame->startUp();
        m_frame->show();
    }

    template <typename T> std::vector<T*> windows() const {
        std::vector<T*> found;
        for (QMdiSubWindow* sub : m_frame->childWindows())
            if (auto* window = qobject_cast<T*>(sub->widget())) found.push_back(window);
        return found;
    }

    bool commandEnabled(const QString& caption) const {
        for (QAction* action : m_frame->findChildren<QAction*>())
            if (action->text() == caption) return action->isEnabled();
        ADD_FAILURE() << "no command " << caption.toStdString();
        return false;
    }

    QTemporaryDir m_dir;
    std::string m_key;
    std::string m_incoming;
    std::unique_ptr<TMainForm> m_frame;
};

} // namespace

TEST_F(DesktopWindows, TheOptionsDialogAndTheAboutBoxWaitHiddenFromStartUp) {
    auto* options = m_frame->findChild<vornak::shell::TfrmOptions*>();
    auto* about = m_frame->findChild<vornak::shell::TAboutBox*>();
    ASSERT_NE(options, nullptr);
    ASSERT_NE(about, nullptr);
    EXPECT_FALSE(options->isVisible());
    EXPECT_FALSE(about->isVisible());
    for (const char* caption :
         {"&Options...", "&About Vornak", "&Check for newer version of Vornak",
          "&Edit Exclusion List of excluded URLs..."})
        EXPECT_TRUE(commandEnabled(caption)) << caption;

    m_frame->showOptions();
    EXPECT_TRUE(options->isVisible());
    EXPECT_EQ(options->windowModality(), Qt::WindowModal);
    options->reject();
    m_frame->showOptions(); // the same dialog, shown again
    EXPECT_TRUE(options->isVisible());
    EXPECT_EQ(m_frame->findChildren<vornak::shell::TfrmOptions*>().size(), 1);
}

TEST_F(DesktopWindows, EachEditExclusionListOpensAnEditorWindow) {
    m_frame->editExclusionList();
    m_frame->editExclusionList();

    EXPECT_EQ(windows<vornak::shell::TTEditExcluded>().size(), 2u);
}

TEST_F(DesktopWindows, StartUpOpensTheProgramsWindowsAndEnablesTheirCommands) {
    ASSERT_EQ(windows<vornak::viewer::TImageDirectory>().size(), 1u);
    ASSERT_EQ(windows<TfrmWebsite>().size(), 1u);
    ASSERT_EQ(windows<TBrowserForm>().size(), 1u);
    EXPECT_EQ(windows<TfrmWebsite>()[0]->urlSelector->currentText(),
              "http://127.0.0.1:9/start.html");
    for (const char* caption :
         {"New &Browser Window", "&New Website Skarfer", "New &Image Viewer", "Clear &Log",
          "&View Bookmarks", "&View help", "Print" /* the browser is the active child */,
          "&Add This Site to Personal Bookmarks"})
        EXPECT_TRUE(commandEnabled(caption)) << caption;
}

TEST_F(DesktopWindows, ClearHistoryEmptiesTheUrlBoxesOfCrawlAndBrowserWindows) {
    m_frame->newWebsite();
    m_frame->clearHistory();

    for (TfrmWebsite* window : windows<TfrmWebsite>()) {
        EXPECT_EQ(window->urlSelector->count(), 0);
        EXPECT_TRUE(window->urlSelector->currentText().isEmpty());
    }
    for (TBrowserForm* browser : windows<TBrowserForm>()) {
        EXPECT_EQ(browser->urlSelector->count(), 0);
        EXPECT_TRUE(browser->urlText().isEmpty());
    }
    EXPECT_TRUE(m_frame->context().urlHistory.items.empty());
}

TEST_F(DesktopWindows, FitImagesSwitchesTheCrawlWindowsPictureBetweenFittedAndWhole) {
    std::ofstream(m_incoming + "/big.jpg", std::ios::binary) << vornak::test::makeJpeg(2000, 1000);
    TfrmWebsite* window = windows<TfrmWebsite>()[0];
    window->btnDisplay->click();
    window->selectResult(0);
    const QSize fitted = window->Image1->size();
    ASSERT_LT(fitted.width(), 2000);

    m_frame->toggleFitImages();
    EXPECT_EQ(window->Image1->size(), QSize(2000, 1000));
    m_frame->toggleFitImages();
    EXPECT_EQ(window->Image1->size(), fitted);
    EXPECT_TRUE(m_frame->context().settings.fitToScreen);
}

TEST_F(DesktopWindows, DeleteOnTheActiveCrawlWindowDeletesItsSelectedPicture) {
    std::ofstream(m_incoming + "/a.jpg", std::ios::binary) << vornak::test::makeJpeg(20, 10);
    TfrmWebsite* window = windows<TfrmWebsite>()[0];
    window->btnDisplay->click();
    window->selectResult(0);
    m_frame->mdiArea()->setActiveSubWindow(m_frame->childWindows()[1]);

    m_frame->deleteImage();

    EXPECT_FALSE(QFile::exists(QString::fromStdString(m_incoming + "/a.jpg")));
    EXPECT_EQ(window->imageList->count(), 0);
}

TEST_F(DesktopWindows, AddThisSiteOpensANewBookmarkWithTheActiveWindowsUrl) {
    m_frame->mdiArea()->setActiveSubWindow(m_frame->childWindows()[1]); // the crawl window

    m_frame->addBookmark();

    auto* dialog = m_frame->findChild<vornak::bookmarks::TfrmBookmark*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->edtURL->text(), "http://127.0.0.1:9/start.html");
    EXPECT_TRUE(dialog->edtDescription->text().isEmpty());
}
