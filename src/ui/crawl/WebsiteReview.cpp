// The crawl window's results list: showing a picture or a movie, fitting a picture to the
// viewing area, deleting and moving files, and listing the incoming directory.
//
// Every step that may need a box (a question, an error) continues from the box's answer, so
// a step reports its end through a StepDone callback: at once when no box was needed, later
// otherwise. Boxes belong to the window, so no continuation runs after it closed.
#include "analysis/IncomingListing.h"
#include "crawl/NeededDirectory.h"
#include "ui/crawl/ReviewFiles.h"
#include "ui/crawl/WebsiteWindow.h"

#include "widgets/MoviePanel.h"
#include "widgets/PictureLoader.h"
#include "widgets/PictureOrigin.h"
#include "widgets/QtText.h"
#include "widgets/RecordedDeletion.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>

#include <memory>
#include <optional>

namespace vornak::crawl::ui {

namespace {

using widgets::bytes;
using widgets::qs;

// A path in `dir`; an empty directory box means the current directory, as for the crawl.
QString pathIn(const QString& dir, const QString& name) {
    return dir.isEmpty() ? name : dir + QLatin1Char('/') + name;
}

bool isDeleteKey(char key) {
    return key == '\b' || key == '.' || key == '2' || key == 'D' || key == 'd';
}

bool isMoveKey(char key) {
    return key == '1' || key == 'M' || key == 'm';
}

} // namespace

QString TfrmWebsite::incoming() const {
    return incomingDir->text();
}

QString TfrmWebsite::pathOfLine(int row) const {
    return pathIn(incoming(), imageList->item(row)->text());
}

QString TfrmWebsite::selectedPath() const {
    const int row = imageList->currentRow();
    return row < 0 ? QString() : pathOfLine(row);
}

// ---------------------------------------------------------------------------------------------
// Showing a line

void TfrmWebsite::imageListClick() {
    const QString path = showCurrentLine();
    if (!path.isEmpty()) m_selectedOrigin->select(path);
}

QString TfrmWebsite::showCurrentLine() {
    const QListWidgetItem* item = imageList->currentItem();
    if (!item) return {};
    const QString path = pathIn(incoming(), item->text());
    const QString ext = QFileInfo(item->text()).suffix().toUpper();
    if (ext == QLatin1String("JPEG") || ext == QLatin1String("JPG") || ext == QLatin1String("GIF"))
        showPicture(path);
    else if (ext == QLatin1String("AVI") || ext == QLatin1String("MPG") ||
             ext == QLatin1String("MPEG"))
        showMovie(path);
    return path;
}

void TfrmWebsite::openSourcePage() {
    m_selectedOrigin->openSourcePage(selectedPath());
}

void TfrmWebsite::showPicture(const QString& path) {
    if (moviePanel->isEnabled()) {
        moviePanel->setEnabled(false);
        moviePanel->hide();
        moviePanel->closeFile();
    }
    pictureScroll->show();
    const widgets::PictureLoad load = widgets::loadPicture(bytes(path));
    if (!load.ok()) {
        // The previous picture would pass for this file's: show nothing instead.
        m_picture = QImage();
        pictureView->clear();
        pictureView->resize(0, 0);
        if (m_engine) m_engine->LogLine("Invalid graphic format:  " + load.error);
        return;
    }
    m_picture = load.image;
    pictureView->setPixmap(QPixmap::fromImage(m_picture));
    FitImage();
}

// The file is opened, not played: the user starts it with the panel's buttons.
void TfrmWebsite::showMovie(const QString& path) {
    pictureScroll->hide();
    moviePanel->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    moviePanel->setEnabled(true);
    moviePanel->openFile(path);
    QApplication::restoreOverrideCursor();
}

void TfrmWebsite::clearPicture() {
    m_picture = QImage();
    pictureView->clear();
    pictureView->resize(0, 0);
    if (moviePanel->isEnabled()) {
        moviePanel->setEnabled(false);
        moviePanel->closeFile();
        moviePanel->hide();
        pictureScroll->show();
    }
}

void TfrmWebsite::FitImage() {
    if (m_picture.isNull()) return;
    const QSize area = pictureScroll->maximumViewportSize();
    const PictureFit fit = fitPicture(m_picture.width(), m_picture.height(), area.width(),
                                      area.height(), m_context.settings.fitToScreen);
    pictureView->setScaledContents(fit.stretch);
    pictureView->resize(fit.width, fit.height);
}

void TfrmWebsite::fitToScreenClick() {
    FitImage();
}

void TfrmWebsite::setCurrentLine(int row) {
    const QSignalBlocker block(imageList);
    imageList->setCurrentRow(row);
}

void TfrmWebsite::selectLine(int row) {
    setCurrentLine(row);
    imageListClick();
}

// Takes the line out; with `showNext`, the line now at its place (or the new last line) is
// selected and shown, or the picture cleared when the list is empty.
void TfrmWebsite::removeLine(int row, bool showNext) {
    {
        const QSignalBlocker block(imageList);
        delete imageList->takeItem(row);
    }
    if (!showNext) return;
    if (imageList->count() == 0) {
        clearPicture();
        return;
    }
    selectLine(std::min(row, imageList->count() - 1));
}

// ---------------------------------------------------------------------------------------------
// Keys and buttons

void TfrmWebsite::imageListKeyPress(char key) {
    if (isDeleteKey(key))
        deleteSelected();
    else if (isMoveKey(key))
        moveSelected();
}

void TfrmWebsite::deleteSelected() {
    const int row = imageList->currentRow();
    if (imageList->count() == 0 || row < 0) return;
    deleteLine(row, true, {});
}

void TfrmWebsite::moveSelected() {
    const int row = imageList->currentRow();
    if (imageList->count() == 0 || row < 0) return;
    moveLine(row, true, {});
}

bool TfrmWebsite::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == imageList->viewport()) {
        // After the list has taken in its new size.
        QMetaObject::invokeMethod(this, &TfrmWebsite::keepNewestInView, Qt::QueuedConnection);
        return QWidget::eventFilter(watched, event);
    }
    if (watched != imageList || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* press = static_cast<QKeyEvent*>(event);
    char key = 0;
    if (press->key() == Qt::Key_Backspace)
        key = '\b';
    else if (press->text().size() == 1)
        key = press->text().at(0).toLatin1();
    if (!isDeleteKey(key) && !isMoveKey(key))
        return QWidget::eventFilter(watched, event); // arrows and the rest: the list's own
    imageListKeyPress(key);
    return true;
}

// The line goes in every case; a file that is there and cannot be deleted is reported.
void TfrmWebsite::deleteLine(int row, bool showNext, const StepDone& done) {
    const bool deleted = deleteFile(pathOfLine(row));
    removeLine(row, showNext);
    if (deleted) {
        if (done) done(LineStep::Removed);
        return;
    }
    tell(tr("Delete failed."), [done] {
        if (done) done(LineStep::Removed);
    });
}

// Deletes the file and records the deletion in the collection (a record that fails is logged).
// True when the file is gone.
bool TfrmWebsite::deleteFile(const QString& path) {
    return widgets::deleteRecorded(m_context.collection, bytes(path), this,
                                   [this](const std::string& error) {
                                       if (m_engine) m_engine->LogLine(error);
                                   });
}

// A missing directory is created, after asking unless the settings say to create it anyway
// (crawl/NeededDirectory). `then` gets false when the user said No, or once the box saying
// why it could not be created is dismissed.
void TfrmWebsite::ensureDirectory(const QString& dir, const QString& question,
                                  std::function<void(bool)> then) {
    const std::string path = bytes(dir);
    auto create = [this, path, then] {
        const std::string failure = crawl::MakeDirectory(path);
        if (failure.empty()) return then(true);
        tell(qs(failure), [then] { then(false); });
    };
    switch (crawl::NeededDirectoryStep(path, m_context.settings.AutoCreate)) {
    case crawl::DirectoryStep::Ready:
        return then(true);
    case crawl::DirectoryStep::Create:
        return create();
    case crawl::DirectoryStep::Ask:
        break;
    }
    ask(question, false, [create, then](bool yes) {
        if (yes)
            create();
        else
            then(false);
    });
}

void TfrmWebsite::moveLine(int row, bool showNext, const StepDone& done) {
    const QString name = imageList->item(row)->text();
    ensureDirectory(xferDir->text(), tr("Xfer directory doesn't exist -- create?"),
                    [this, row, name, showNext, done](bool ok) {
                        if (!ok) {
                            if (done) done(LineStep::Cancelled);
                            return;
                        }
                        // The crawl may have refilled the list while the question was open.
                        if (row >= imageList->count() || imageList->item(row)->text() != name) {
                            if (done) done(LineStep::Kept);
                            return;
                        }
                        moveLineNow(row, name, showNext, done);
                    });
}

void TfrmWebsite::moveLineNow(int row, const QString& name, bool showNext, const StepDone& done) {
    auto kept = [done] {
        if (done) done(LineStep::Kept);
    };
    // Without a transfer directory the file would land in the root directory: refuse.
    if (xferDir->text().isEmpty()) return tell(tr("Move failed -- disk error."), kept);
    const std::string source = bytes(pathIn(incoming(), name));
    const MoveResult result = moveWithoutOverwrite(source, bytes(pathIn(xferDir->text(), name)));
    // A record that could not follow stays at the old path: the file is still found by its
    // contents.
    if (result.outcome == MoveOutcome::Moved)
        (void)widgets::recordMove(m_context.collection, source, result.dest);
    switch (result.outcome) {
    case MoveOutcome::Moved:
    case MoveOutcome::SourceGone:
        removeLine(row, showNext);
        if (done) done(LineStep::Removed);
        return;
    case MoveOutcome::NamesExhausted:
        return tell(tr("Move failed:  file exists with suffixes 1-99!"), kept);
    case MoveOutcome::DiskError:
        return tell(tr("Move failed -- disk error."), kept);
    }
}

// Moves every line from `skip` on. A file that cannot move keeps its line and is stepped
// over, so one stubborn file never makes this loop forever; No to the directory question ends
// it. Each move that needs no box goes on in this loop; one that shows a box goes on from it.
void TfrmWebsite::moveAllFrom(int skip) {
    while (skip < imageList->count()) {
        struct Step {
            bool returned = false;
            std::optional<LineStep> now;
        };
        auto step = std::make_shared<Step>();
        const int row = skip;
        setCurrentLine(row); // shown once, at the end
        moveLine(row, false, [this, step, row](LineStep result) {
            if (!step->returned) {
                step->now = result;
                return;
            }
            if (result != LineStep::Cancelled)
                moveAllFrom(result == LineStep::Removed ? row : row + 1);
        });
        step->returned = true;
        if (!step->now) return; // a box is open; its answer goes on
        if (*step->now == LineStep::Cancelled) break;
        if (*step->now == LineStep::Kept) ++skip;
    }
    if (imageList->count() == 0)
        clearPicture();
    else
        selectLine(std::min(skip, imageList->count() - 1));
}

void TfrmWebsite::moveAll() {
    moveAllFrom(0);
}

void TfrmWebsite::deleteAll() {
    ask(tr("Delete all listed images?"), true, [this](bool yes) {
        // The lines listed when the user said Yes: pictures the crawl adds meanwhile stay.
        if (yes) deleteAllFrom(imageList->count());
    });
}

void TfrmWebsite::deleteAllFrom(int remaining) {
    while (remaining > 0 && imageList->count() > 0) {
        const bool deleted = deleteFile(pathOfLine(0));
        removeLine(0, false);
        --remaining;
        if (!deleted)
            return tell(tr("Delete failed."), [this, remaining] { deleteAllFrom(remaining); });
    }
    clearPicture();
}

void TfrmWebsite::ShowAllGraphicsInIncomingDirectory1Click() {
    listIncomingDirectory();
}

void TfrmWebsite::listIncomingDirectory() {
    ensureDirectory(incoming(), tr("Incoming directory doesn't exist -- create?"), [this](bool ok) {
        if (!ok) return;
        const std::vector<std::string> names = analysis::ListPictureFiles(bytes(incoming()));
        refillResults(names);
        if (!names.empty()) selectLine(0);
    });
}

// ---------------------------------------------------------------------------------------------
// The results list as the engine fills it

void TfrmWebsite::refillResults(const std::vector<std::string>& names) {
    {
        const QSignalBlocker block(imageList);
        imageList->clear();
        for (const std::string& name : names)
            imageList->addItem(qs(name));
    }
    if (names.empty()) clearPicture(); // nothing listed, nothing shown
}

void TfrmWebsite::addResult(const std::string& name) {
    const QSignalBlocker block(imageList);
    imageList->addItem(qs(name));
}

// The engine selects every picture it saves while the newest line is the one shown: that line
// is shown, but its origin is not looked up (the engine's status stays on the status line); an
// origin shown for another line goes.
void TfrmWebsite::selectResult(int index) {
    if (index < 0 || index >= imageList->count()) return;
    setCurrentLine(index);
    showCurrentLine();
    m_selectedOrigin->clear();
}

// The list shrinks after the newest line was scrolled to when that line's long name brings in
// the sideways scroll bar, or when the window or the splitter makes the list smaller: the
// newest line, while it is the one shown, is kept whole in view.
void TfrmWebsite::keepNewestInView() {
    const int last = imageList->count() - 1;
    if (last < 0 || imageList->currentRow() != last) return;
    imageList->scrollToItem(imageList->item(last));
}

int TfrmWebsite::resultCount() const {
    return imageList->count();
}

int TfrmWebsite::selectedResult() const {
    return imageList->currentRow();
}

} // namespace vornak::crawl::ui
