#pragma once
// The crawl window's review: the results list, the picture or movie of the selected line, and
// the buttons that move and delete files. It shows where a listed file came from (by the
// collection, on the status line and as the line's tool tip) and opens its source page.
//
// Every step that may need a box (a question, an error) continues from the box's answer, so a
// step reports its end through a StepDone callback: at once when no box was needed, later
// otherwise. Boxes belong to the panel, so no continuation runs after its window closed.

#include "shell/AppContext.h"
#include "widgets/Desktop.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QListWidget;
class QScrollArea;
class QSplitter;

namespace vornak::widgets {
class MoviePanel;
class OriginLookup;
class SelectedOrigin;
} // namespace vornak::widgets

namespace vornak::crawl::ui {

class ReviewPanel : public QWidget {
    Q_OBJECT
  public:
    // What the review reaches outside itself; the window wires it.
    struct Surroundings {
        shell::AppContext& context;
        widgets::Desktop* desktop; // opens source pages (null: the command stays disabled)
        std::function<QString()> incomingDir;
        std::function<QString()> transferDir;
        // The window's status line, which an origin shares with the crawl's own status.
        std::function<void(const QString&)> showStatus;
        std::function<QString()> status;
        // A line for the window's log.
        std::function<void(const std::string&)> log;
    };

    ReviewPanel(Surroundings surroundings, QWidget* parent);

    // The user selected a line: shows it, and where its file came from.
    void imageListClick();
    // Sizes the shown picture to the viewing area (when fitting is on).
    void FitImage();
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
    void listIncomingDirectory();
    // "Open source page": the page the selected picture came from, in a browser window, when
    // the collection knows the picture (by its path, or by its contents when it was moved);
    // otherwise the status line says that it is not known.
    void openSourcePage();
    // The window closes: a movie lets go of its file.
    void closeMovie();

    // The results list as the engine fills it.
    void refillResults(const std::vector<std::string>& names);
    void addResult(const std::string& name);
    void selectResult(int index);
    int resultCount() const;
    int selectedResult() const;

  signals:
    // A line came to be selected, or none is any more.
    void selectionChanged();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // How one review step on a line ended.
    enum class LineStep { Removed, Kept, Cancelled };
    using StepDone = std::function<void(LineStep)>;

    void createControls();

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
    void keepNewestInView();
    QString pathOfLine(int row) const;
    QString selectedPath() const;
    // Shows the selected line: a picture in the viewing area, a movie on the movie panel.
    // Returns its file; empty when no line is selected.
    QString showCurrentLine();
    // Selects the line without a selection signal.
    void setCurrentLine(int row);
    bool deleteFile(const QString& path);

    Surroundings m_surroundings;
    QListWidget* m_list = nullptr;
    QSplitter* m_splitter = nullptr;
    QScrollArea* m_pictureScroll = nullptr;
    QLabel* m_pictureView = nullptr;
    widgets::MoviePanel* m_moviePanel = nullptr;
    widgets::OriginLookup* m_origins = nullptr;          // where the listed files came from
    widgets::SelectedOrigin* m_selectedOrigin = nullptr; // on the status line
    QImage m_picture;                                    // the picture shown, at natural size
};

} // namespace vornak::crawl::ui
