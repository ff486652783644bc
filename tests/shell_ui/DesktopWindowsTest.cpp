// The main window with the program's own windows: the program-wide commands reach the windows
// as each of them expects. No test here talks to the network: the history holds a loopback
// address, no window is told to load anything, and the about box (which asks the network for
// the latest version whenever it is shown) stays hidden.
#include "shell/ui/TAboutBox.h"
#include "shell/ui/TMainForm.h"
#include "shell/ui/TTEditExcluded.h"
#include "shell/ui/TfrmOptions.h"

#include <QAction>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using vornak::crawl::UrlHistory;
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
