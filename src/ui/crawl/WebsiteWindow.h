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
class QSplitter;
class QStackedWidget;
class QStatusBar;

namespace vornak::widgets {
class MoviePanel;
}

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
    void Button6Click(); // Hide / Show Options
    void Button7Click(); // Show / Hide Log
    void btnVisitClick();
    void BrowseClick();  // incoming directory
    void Button1Click(); // transfer directory

    // --- the results list ---
    // Shows the selected line: a picture in Image1, a movie on the movie panel.
    void imageListClick();
    // Sizes the shown picture to the viewing area (when fitting is on).
    void FitImage();
    // The main window's "Fit Images to Screen" changed.
    void fitToScreenClick();
    // A key on the list: backspace, '.', '2', 'D', 'd' delete the selected file; '1', 'M', 'm'
    // move it to the transfer directory. Other keys do nothing.
    void imageListKeyPress(char key);
    void Button3Click(); // move all
    void Button5Click(); // delete all (asks first)
    // Lists the incoming directory into the results list.
    void ShowAllGraphicsInIncomingDirectory1Click();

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

    // --- controls (named as the crawl window always named them) ---
    QComboBox* urlSelector = nullptr;
    QLineEdit* incomingDir = nullptr;
    QLineEdit* xferDir = nullptr;
    QPushButton* Browse = nullptr;
    QPushButton* Button1 = nullptr;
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
    QPushButton* btnGo = nullptr;
    QPushButton* btnStop = nullptr;
    QPushButton* btnVisit = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    QWidget* optionsPanel = nullptr;
    QStackedWidget* lowerPart = nullptr; // the review area, or the log in its place
    QPlainTextEdit* textLog = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* statusText = nullptr; // the status bar's one part
    QLabel* progressLabel = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

    QListWidget* imageList = nullptr;
    QSplitter* Splitter1 = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    QLabel* Image1 = nullptr;
    widgets::MoviePanel* moviePanel = nullptr;
    QPushButton* Button2 = nullptr; // move image
    QPushButton* Button3 = nullptr; // move all
    QPushButton* Button4 = nullptr; // delete image
    QPushButton* Button5 = nullptr; // delete all
    QPushButton* btnDisplay = nullptr;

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
    void connectOptions();
    void fillFromSettings();
    // The depth radio buttons with their DepthCheck codes.
    std::vector<std::pair<QRadioButton*, int>> depthButtons() const;
    void applyRequest(const widgets::CrawlWindowRequest& request);
    void setTabOrder();

    // Option changes.
    template <typename T> void storeOption(T CrawlOptions::*field, const T& value);
    void bindCheck(QCheckBox* box, bool CrawlOptions::*field, bool hasSetting = true);
    void bindText(QLineEdit* box, std::string CrawlOptions::*field);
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

    void shutDownEngine();

    shell::AppContext& m_context;
    widgets::Desktop* m_desktop;
    shell::SettingsForCrawl m_settingsBridge; // outlives the engine
    std::unique_ptr<Website> m_engine;
    bool m_optionsShown = true;
    QImage m_picture; // the picture shown, at natural size
    std::int64_t m_progressMax = 100;
    int m_progressShift = 0; // a download beyond int range is shown in coarser steps
};

} // namespace vornak::crawl::ui
