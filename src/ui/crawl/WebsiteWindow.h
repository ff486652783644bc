#pragma once
// TfrmWebsite: the crawl window (the site skarfer). A thin window over three panels: the
// options (OptionsPanel), the review of what the crawl brought in (ReviewPanel) and the log
// (LogPanel), which shares the lower part with the review. The window owns the crawl engine
// (crawl::Website), carries the URL box and the commands (Go, Stop, Visit), and wires the
// panels to the engine: it is the engine's view, and the one place that calls the engine.
//
// Options: a new window starts from the settings record; every change of an option control is
// written to the engine's option set and to the one settings record at once, so a box changed
// during a crawl counts for every later decision and the next window starts with it.
//
// Nothing here waits in a nested event loop: questions, error boxes, the login prompt and the
// directory chooser open window-modal and continue from their answer, so several crawl
// windows crawl side by side and any of them may be closed at any moment (its boxes and its
// engine go with it, and no continuation of it runs afterwards).

#include "crawl/CrawlView.h"
#include "crawl/Website.h"
#include "shell/AppContext.h"
#include "shell/CrawlSettingsBridge.h"
#include "widgets/Desktop.h"
#include "widgets/WindowCommands.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QBoxLayout;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace vornak::crawl::ui {

class LogPanel;
class OptionsPanel;
class ReviewPanel;

class TfrmWebsite : public QWidget, public CrawlView, public widgets::WindowCommands {
    Q_OBJECT
    Q_INTERFACES(vornak::widgets::WindowCommands)
  public:
    // `desktop` opens browser windows for Visit (null: Visit stays disabled). `request` says
    // how the window starts (URL, depth, incoming directory, credentials, options hidden, Go).
    TfrmWebsite(shell::AppContext& context, widgets::Desktop* desktop,
                const widgets::CrawlWindowRequest& request, QWidget* parent = nullptr);
    ~TfrmWebsite() override;

    // The engine; null once the window has closed.
    Website* engine() { return m_engine.get(); }

    // --- what the frame's commands do here ---
    // "Clear History of visited URLs": empties the URL box's text and its list.
    void clearUrlBox();
    // The URL box's text ("Add This Site to Personal Bookmarks").
    QString urlText() const;
    // "Fit Images to Screen" changed.
    void fitToScreenClick();
    // The Image menu on the selected line.
    void deleteSelected();
    void moveSelected();

    // widgets::WindowCommands
    widgets::WindowCommandSet offeredCommands() const override;
    void runCommand(widgets::WindowCommand command) override;
    std::string bookmarkUrl() const override;
    widgets::CommandNotice* commandNotice() override { return m_commandNotice; }

    // --- CrawlView ---
    bool appendLogLine(const std::string& line) override;
    void clearLog() override;
    void setStatus(const std::string& text) override;
    void setProgressLabel(const std::string& text) override;
    void setProgressMax(std::int64_t max) override;
    void setProgressPosition(std::int64_t position) override;
    void showUrlText(const std::string& text) override;
    void showUrlList(const std::vector<std::string>& items) override;
    void showIncomingDir(const std::string& dir) override;
    void refillResults(const std::vector<std::string>& names) override;
    void addResult(const std::string& name) override;
    void selectResult(int index) override;
    int resultCount() const override;
    int selectedResult() const override;
    void askYesNo(const std::string& question, std::function<void(bool yes)> answer) override;
    void showError(const std::string& message, std::function<void()> dismissed) override;
    void askLogin(const crawl::LoginQuestion& question,
                  std::function<void(std::optional<Credentials>)> answer) override;
    void closeSelf() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Creation, top to bottom (which is also the Tab order).
    void createUrlRow(QBoxLayout* layout);
    void createPanelRow(QBoxLayout* layout);
    void createLowerPart(QBoxLayout* layout);
    void createStatusLine(QBoxLayout* layout);
    void fillFromSettings();
    void connectPanels();
    void applyRequest(const widgets::CrawlWindowRequest& request);

    // Commands.
    void go();
    void stop();
    // Resume: the crawl of the URL box's site that was cut short goes on where it stopped,
    // with the options it was made with (the controls take them); without one, Go.
    void resume();
    void takeKeptOptions();
    void visit();
    void toggleOptions(); // Hide / Show Options
    void toggleLog();     // Show / Hide Log

    // An option control changed to `text` (its setting's key-file form).
    void optionChanged(const char* setting, const std::string& text);
    void urlTextEdited(const QString& text);
    void updateCaption();
    void shutDownEngine();

    shell::AppContext& m_context;
    widgets::Desktop* m_desktop;
    shell::SettingsForCrawl m_settingsBridge; // outlives the engine
    std::unique_ptr<Website> m_engine;

    QComboBox* m_urlBox = nullptr;
    OptionsPanel* m_options = nullptr;
    QPushButton* m_optionsButton = nullptr;
    QPushButton* m_logButton = nullptr;
    QLabel* m_progressLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QStackedWidget* m_lowerPart = nullptr; // the review, or the log in its place
    ReviewPanel* m_review = nullptr;
    LogPanel* m_log = nullptr;
    QLabel* m_statusText = nullptr;
    widgets::CommandNotice* m_commandNotice = nullptr;

    std::int64_t m_progressMax = 100;
    int m_progressShift = 0; // a download beyond int range is shown in coarser steps
};

} // namespace vornak::crawl::ui
