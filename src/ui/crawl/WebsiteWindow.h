#pragma once
// TfrmWebsite: the crawl window (the site skarfer). It carries one crawl's rules as controls
// (URL box, incoming and transfer directories, depth choice, check boxes), owns the crawl
// engine that walks the site (crawl::Website) and shows what the engine reports: log, status,
// download progress and the results list, in which the user reviews, deletes and moves the
// pictures and movies the crawl brought in.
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

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QStatusBar;

namespace vornak::widgets {
class MoviePanel;
class OriginLookup;
class SelectedOrigin;
} // namespace vornak::widgets

namespace vornak::crawl::ui {

class TfrmWebsite : public QWidget, public CrawlView {
    Q_OBJECT
  public:
    // `desktop` opens browser windows for Visit (null: Visit stays disabled). `request` says
    // how the window starts (URL, depth, incoming directory, credentials, options hidden, Go).
    TfrmWebsite(shell::AppContext& context, widgets::Desktop* desktop,
                const widgets::CrawlWindowRequest& request, QWidget* parent = nullptr);
    ~TfrmWebsite() override;

    // The engine; null once the window has closed.
    Website* engine() { return m_engine.get(); }

    // --- window commands ---
    void btnGoClick();
    void btnStopClick();
    // Resume: the crawl of the URL box's site that was cut short goes on where it stopped,
    // with the options it was made with (the controls take them); without one, Go.
    void btnResumeClick();
    void toggleOptions(); // Hide / Show Options
    void toggleLog();     // Show / Hide Log
    void btnVisitClick();
    void chooseIncomingDir();
    void chooseTransferDir();
    // The frame's "Clear History of visited URLs": empties the URL box's text and its list.
    void clearUrlBox();
    // The URL box's text (the frame's "Add This Site to Personal Bookmarks").
    QString urlText() const;

    // --- the results list ---
    // The user selected a line: shows it, and where its file came from.
    void imageListClick();
    // Sizes the shown picture to the viewing area (when fitting is on).
    void FitImage();
    // The main window's "Fit Images to Screen" changed.
    void fitToScreenClick();
    // Deletes the selected file and takes its line out ("&Delete Image").
    void deleteSelected();
    // Moves the selected file to the transfer directory ("&Move Image").
    void moveSelected();
    // A key on the list: backspace, '.', '2', 'D', 'd' delete the selected file; '1', 'M', 'm'
    // move it to the transfer directory. Other keys do nothing.
    void imageListKeyPress(char key);
    void moveAll();
    void deleteAll(); // asks first
    // Lists the incoming directory into the results list.
    void ShowAllGraphicsInIncomingDirectory1Click();
    // "Open source page": the page the selected picture came from, in a browser window, when
    // the collection knows the picture (by its path, or by its contents when it was moved);
    // otherwise the status line says that it is not known.
    void openSourcePage();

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
    void askLogin(std::function<void(std::optional<Credentials>)> answer) override;
    void closeSelf() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // How one review step on a line ended.
    enum class LineStep { Removed, Kept, Cancelled };
    using StepDone = std::function<void(LineStep)>;

    // Creation.
    void createOptionControls();
    QWidget* createOptionsPanel();
    QWidget* createReviewArea();
    void layOutWindow(QWidget* options, QWidget* review);
    void setHints();
    void nameControls();
    void connectOptions();
    void fillFromSettings();
    // The depth radio buttons with their DepthCheck codes.
    std::vector<std::pair<QRadioButton*, int>> depthButtons() const;
    // The text boxes, check boxes and number boxes with the value names of their settings.
    std::vector<std::pair<QLineEdit*, const char*>> settingBoxes() const;
    std::vector<std::pair<QCheckBox*, const char*>> settingChecks() const;
    std::vector<std::pair<QSpinBox*, const char*>> settingSpins() const;
    void applyRequest(const widgets::CrawlWindowRequest& request);
    // The controls take the options the kept crawl of the URL box's site was made with.
    void takeKeptOptions();
    void setTabOrder();

    // Option changes.
    void optionChanged(const char* setting, const std::string& text);
    void depthClicked(int code);
    void urlTextEdited(const QString& text);
    void updateCaption();

    // The boxes.
    void ask(const QString& question, bool confirmation, std::function<void(bool)> answer);
    void tell(const QString& message, std::function<void()> dismissed);

    // The review.
    QString incoming() const;
    void showPicture(const QString& path);
    void showMovie(const QString& path);
    void clearPicture();
    void selectLine(int row);
    void removeLine(int row, bool showNext);
    void ensureDirectory(const QString& dir, const QString& question,
                         std::function<void(bool)> then);
    void deleteLine(int row, bool showNext, const StepDone& done);
    void moveLine(int row, bool showNext, const StepDone& done);
    void moveLineNow(int row, const QString& name, bool showNext, const StepDone& done);
    void moveAllFrom(int skip);
    void deleteAllFrom(int remaining);
    void listIncomingDirectory();
    void keepNewestInView();
    QString pathOfLine(int row) const;
    QString selectedPath() const;
    // Shows the selected line: a picture in the viewing area, a movie on the movie panel.
    // Returns its file; empty when no line is selected.
    QString showCurrentLine();
    // Selects the line without a selection signal.
    void setCurrentLine(int row);
    bool deleteFile(const QString& path);

    void shutDownEngine();

    // The controls, each with its member's name as object name (tests find them by it).
    QComboBox* urlSelector = nullptr;
    QLineEdit* incomingDir = nullptr;
    QLineEdit* xferDir = nullptr;
    QPushButton* btnBrowseIncoming = nullptr;
    QPushButton* btnBrowseTransfer = nullptr;
    QRadioButton* radDepth0 = nullptr;
    QRadioButton* radDepth1 = nullptr;
    QRadioButton* radDepthMore = nullptr;
    QRadioButton* radOnlyOneClickAway = nullptr;
    QRadioButton* radOnlyTwoClicksAway = nullptr;
    QRadioButton* radOnlyThreeClicksAway = nullptr;
    QLineEdit* recurseDepth = nullptr;
    QCheckBox* chkJPG = nullptr;
    QCheckBox* chkGIF = nullptr;
    QCheckBox* chkAVI = nullptr;
    QCheckBox* chkMPG = nullptr;
    QCheckBox* walkOffsite = nullptr;
    QCheckBox* chkStayOnFinalDepth = nullptr;
    QCheckBox* chkThumbnails = nullptr;
    QCheckBox* chkExtraLevel = nullptr;
    QCheckBox* chkThorough = nullptr; // "Read pages thoroughly"
    QCheckBox* chkSameName = nullptr;
    QCheckBox* getTwice = nullptr;
    QCheckBox* chkMinSize = nullptr;
    QLineEdit* minSize = nullptr;
    QCheckBox* chkMaxSize = nullptr;
    QLineEdit* maxSize = nullptr;
    QCheckBox* chkMaxCollision = nullptr;
    QCheckBox* chkReverseOrder = nullptr;
    QCheckBox* chkDontExclude = nullptr;
    QCheckBox* chkAutoClose = nullptr;
    QCheckBox* chkSkipPasswordSites = nullptr;
    QCheckBox* chkSkipKnown = nullptr; // "Skip pictures I already have or deleted"
    QLabel* lblConnections = nullptr;
    QSpinBox* spnConnections = nullptr; // "Requests at once per site"
    QPushButton* btnGo = nullptr;
    QPushButton* btnStop = nullptr;
    QPushButton* btnResume = nullptr;
    QPushButton* btnVisit = nullptr;
    QPushButton* btnToggleOptions = nullptr;
    QPushButton* btnToggleLog = nullptr;
    QWidget* optionsPanel = nullptr;
    QStackedWidget* lowerPart = nullptr; // the review area, or the log in its place
    QPlainTextEdit* textLog = nullptr;
    QStatusBar* statusBar = nullptr;
    QLabel* statusText = nullptr; // the status bar's one part
    QLabel* progressLabel = nullptr;
    QProgressBar* progressBar = nullptr;

    QListWidget* imageList = nullptr;
    QSplitter* reviewSplitter = nullptr;
    QScrollArea* pictureScroll = nullptr;
    QLabel* pictureView = nullptr;
    widgets::MoviePanel* moviePanel = nullptr;
    QPushButton* btnMoveImage = nullptr;
    QPushButton* btnMoveAll = nullptr;
    QPushButton* btnDeleteImage = nullptr;
    QPushButton* btnDeleteAll = nullptr;
    QPushButton* btnDisplay = nullptr;
    QAction* actOpenSource = nullptr; // the results list's context menu

    shell::AppContext& m_context;
    widgets::Desktop* m_desktop;
    shell::SettingsForCrawl m_settingsBridge; // outlives the engine
    std::unique_ptr<Website> m_engine;
    widgets::OriginLookup* m_origins = nullptr;          // where the listed files came from
    widgets::SelectedOrigin* m_selectedOrigin = nullptr; // on the status line
    bool m_optionsShown = true;
    QImage m_picture; // the picture shown, at natural size
    std::int64_t m_progressMax = 100;
    int m_progressShift = 0; // a download beyond int range is shown in coarser steps
};

} // namespace vornak::crawl::ui
