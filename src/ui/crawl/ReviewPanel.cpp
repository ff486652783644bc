// The crawl window's review: showing a picture or a movie, fitting a picture to the viewing
// area, deleting and moving files, and listing the incoming directory.
#include "ui/crawl/ReviewPanel.h"
#include "analysis/IncomingListing.h"
#include "crawl/NeededDirectory.h"
#include "ui/crawl/ReviewFiles.h"

#include "ui/crawl/Boxes.h"
#include "ui/crawl/FormBuilder.h"

#include "widgets/MoviePanel.h"
#include "widgets/PictureLoader.h"
#include "widgets/PictureOrigin.h"
#include "widgets/QtText.h"
#include "widgets/RecordedDeletion.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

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

ReviewPanel::ReviewPanel(Surroundings surroundings, QWidget* parent)
    : QWidget(parent), m_surroundings(std::move(surroundings)) {
    createControls();
}

// The list and the viewing area side by side over the row of buttons, in Tab order.
void ReviewPanel::createControls() {
    const FormBuilder form(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_splitter = form.add<QSplitter>(layout, "reviewSplitter", {}, Qt::Horizontal);
    layout->setStretchFactor(m_splitter, 1);
    m_list = form.add<QListWidget>(m_splitter, "imageList",
                                   tr("Click on a filename to view the image or movie"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QListWidget::currentItemChanged, this, [this] { imageListClick(); });
    // Also when the list is changed without its own signals.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &ReviewPanel::selectionChanged);

    m_origins = new widgets::OriginLookup(m_surroundings.context.collection, this);
    // The crawl's own status on the line stays when an origin is taken back.
    m_selectedOrigin = new widgets::SelectedOrigin(
        *m_origins, m_surroundings.desktop, m_surroundings.showStatus,
        [this](const QString& text) { return m_surroundings.status() == text; });
    new widgets::OriginToolTips(m_list, *m_origins, [this](QPoint pos) {
        const QListWidgetItem* item = m_list->itemAt(pos);
        return item ? pathOfLine(m_list->row(item)) : QString();
    });
    auto* openSource = new QAction(tr("Open source page"), m_list);
    openSource->setObjectName(QStringLiteral("actOpenSource"));
    openSource->setEnabled(m_surroundings.desktop && m_surroundings.desktop->browserAvailable());
    connect(openSource, &QAction::triggered, this, &ReviewPanel::openSourcePage);
    m_list->addAction(openSource);
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* viewing = new QWidget(m_splitter);
    auto* viewingLayout = new QVBoxLayout(viewing);
    viewingLayout->setContentsMargins(0, 0, 0, 0);
    m_splitter->addWidget(viewing);
    const FormBuilder inViewing(viewing);
    m_pictureScroll = inViewing.add<QScrollArea>(viewingLayout, "pictureScroll", {});
    m_pictureView = new QLabel;
    m_pictureView->setObjectName(QStringLiteral("pictureView"));
    m_pictureView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pictureScroll->setWidget(m_pictureView);
    m_pictureScroll->setWidgetResizable(false);
    m_moviePanel = inViewing.add<widgets::MoviePanel>(viewingLayout, "moviePanel", {});
    m_moviePanel->setEnabled(false);
    m_moviePanel->hide();
    viewingLayout->setStretch(0, 1);
    viewingLayout->setStretch(1, 1);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({150, 400});
    m_splitter->setChildrenCollapsible(false);
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] { FitImage(); });

    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    auto button = [&](const char* name, const QString& caption, const QString& hint,
                      void (ReviewPanel::*command)()) {
        connect(form.add<QPushButton>(buttons, name, hint, caption), &QPushButton::clicked, this,
                command);
    };
    button("btnMoveImage", tr("&Move Image"),
           tr("Move hilited image from Incoming to Xfer directory"), &ReviewPanel::moveSelected);
    button("btnMoveAll", tr("Move &All Images"),
           tr("Move all images in Incoming directory to Xfer directory"), &ReviewPanel::moveAll);
    button("btnDeleteImage", tr("&Delete Image"), tr("Delete hilited image from disk"),
           &ReviewPanel::deleteSelected);
    button("btnDeleteAll", tr("D&elete All Images"),
           tr("Delete all images in Incoming directory from disk"), &ReviewPanel::deleteAll);
    button("btnDisplay", tr("Dis&play Images in Directory"),
           tr("Read all images in Incoming directory and put in display list"),
           &ReviewPanel::listIncomingDirectory);
    buttons->addStretch(1);
}

void ReviewPanel::closeMovie() {
    m_moviePanel->closeFile();
}

QString ReviewPanel::incoming() const {
    return m_surroundings.incomingDir();
}

QString ReviewPanel::pathOfLine(int row) const {
    return pathIn(incoming(), m_list->item(row)->text());
}

QString ReviewPanel::selectedPath() const {
    const int row = m_list->currentRow();
    return row < 0 ? QString() : pathOfLine(row);
}

// ---------------------------------------------------------------------------------------------
// Showing a line

void ReviewPanel::imageListClick() {
    const QString path = showCurrentLine();
    if (!path.isEmpty()) m_selectedOrigin->select(path);
}

QString ReviewPanel::showCurrentLine() {
    const QListWidgetItem* item = m_list->currentItem();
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

void ReviewPanel::openSourcePage() {
    m_selectedOrigin->openSourcePage(selectedPath());
}

void ReviewPanel::showPicture(const QString& path) {
    if (m_moviePanel->isEnabled()) {
        m_moviePanel->setEnabled(false);
        m_moviePanel->hide();
        m_moviePanel->closeFile();
    }
    m_pictureScroll->show();
    const widgets::PictureLoad load = widgets::loadPicture(bytes(path));
    if (!load.ok()) {
        // The previous picture would pass for this file's: show nothing instead.
        m_picture = QImage();
        m_pictureView->clear();
        m_pictureView->resize(0, 0);
        m_surroundings.log("Invalid graphic format:  " + load.error);
        return;
    }
    m_picture = load.image;
    m_pictureView->setPixmap(QPixmap::fromImage(m_picture));
    FitImage();
}

// The file is opened, not played: the user starts it with the panel's buttons.
void ReviewPanel::showMovie(const QString& path) {
    m_pictureScroll->hide();
    m_moviePanel->show();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_moviePanel->setEnabled(true);
    m_moviePanel->openFile(path);
    QApplication::restoreOverrideCursor();
}

void ReviewPanel::clearPicture() {
    m_picture = QImage();
    m_pictureView->clear();
    m_pictureView->resize(0, 0);
    if (m_moviePanel->isEnabled()) {
        m_moviePanel->setEnabled(false);
        m_moviePanel->closeFile();
        m_moviePanel->hide();
        m_pictureScroll->show();
    }
}

void ReviewPanel::FitImage() {
    if (m_picture.isNull()) return;
    const QSize area = m_pictureScroll->maximumViewportSize();
    const PictureFit fit = fitPicture(m_picture.width(), m_picture.height(), area.width(),
                                      area.height(), m_surroundings.context.settings.fitToScreen);
    m_pictureView->setScaledContents(fit.stretch);
    m_pictureView->resize(fit.width, fit.height);
}

void ReviewPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitImage();
}

void ReviewPanel::setCurrentLine(int row) {
    const QSignalBlocker block(m_list);
    m_list->setCurrentRow(row);
}

void ReviewPanel::selectLine(int row) {
    setCurrentLine(row);
    imageListClick();
}

// Takes the line out; with `showNext`, the line now at its place (or the new last line) is
// selected and shown, or the picture cleared when the list is empty.
void ReviewPanel::removeLine(int row, bool showNext) {
    {
        const QSignalBlocker block(m_list);
        delete m_list->takeItem(row);
    }
    if (!showNext) return;
    if (m_list->count() == 0) {
        clearPicture();
        return;
    }
    selectLine(std::min(row, m_list->count() - 1));
}

// ---------------------------------------------------------------------------------------------
// Keys and buttons

void ReviewPanel::imageListKeyPress(char key) {
    if (isDeleteKey(key))
        deleteSelected();
    else if (isMoveKey(key))
        moveSelected();
}

void ReviewPanel::deleteSelected() {
    const int row = m_list->currentRow();
    if (m_list->count() == 0 || row < 0) return;
    deleteLine(row, true, {});
}

void ReviewPanel::moveSelected() {
    const int row = m_list->currentRow();
    if (m_list->count() == 0 || row < 0) return;
    moveLine(row, true, {});
}

bool ReviewPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == m_list->viewport()) {
        // After the list has taken in its new size.
        QMetaObject::invokeMethod(this, &ReviewPanel::keepNewestInView, Qt::QueuedConnection);
        return QWidget::eventFilter(watched, event);
    }
    if (watched != m_list || event->type() != QEvent::KeyPress)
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
void ReviewPanel::deleteLine(int row, bool showNext, const StepDone& done) {
    const bool deleted = deleteFile(pathOfLine(row));
    removeLine(row, showNext);
    if (deleted) {
        if (done) done(LineStep::Removed);
        return;
    }
    tellBox(this, tr("Delete failed."), [done] {
        if (done) done(LineStep::Removed);
    });
}

// Deletes the file and records the deletion in the collection (a record that fails is logged).
// True when the file is gone.
bool ReviewPanel::deleteFile(const QString& path) {
    return widgets::deleteRecorded(m_surroundings.context.collection, bytes(path), this,
                                   m_surroundings.log);
}

// A missing directory is created, after asking unless the settings say to create it anyway
// (crawl/NeededDirectory). `then` gets false when the user said No, or once the box saying
// why it could not be created is dismissed.
void ReviewPanel::ensureDirectory(const QString& dir, const QString& question,
                                  std::function<void(bool)> then) {
    const std::string path = bytes(dir);
    auto create = [this, path, then] {
        const std::string failure = crawl::MakeDirectory(path);
        if (failure.empty()) return then(true);
        tellBox(this, qs(failure), [then] { then(false); });
    };
    switch (crawl::NeededDirectoryStep(path, m_surroundings.context.settings.AutoCreate)) {
    case crawl::DirectoryStep::Ready:
        return then(true);
    case crawl::DirectoryStep::Create:
        return create();
    case crawl::DirectoryStep::Ask:
        break;
    }
    askBox(this, question, false, [create, then](bool yes) {
        if (yes)
            create();
        else
            then(false);
    });
}

void ReviewPanel::moveLine(int row, bool showNext, const StepDone& done) {
    const QString name = m_list->item(row)->text();
    ensureDirectory(m_surroundings.transferDir(), tr("Xfer directory doesn't exist -- create?"),
                    [this, row, name, showNext, done](bool ok) {
                        if (!ok) {
                            if (done) done(LineStep::Cancelled);
                            return;
                        }
                        // The crawl may have refilled the list while the question was open.
                        if (row >= m_list->count() || m_list->item(row)->text() != name) {
                            if (done) done(LineStep::Kept);
                            return;
                        }
                        moveLineNow(row, name, showNext, done);
                    });
}

void ReviewPanel::moveLineNow(int row, const QString& name, bool showNext, const StepDone& done) {
    auto kept = [done] {
        if (done) done(LineStep::Kept);
    };
    // Without a transfer directory the file would land in the root directory: refuse.
    if (m_surroundings.transferDir().isEmpty())
        return tellBox(this, tr("Move failed -- disk error."), kept);
    const std::string source = bytes(pathIn(incoming(), name));
    const MoveResult result =
        moveWithoutOverwrite(source, bytes(pathIn(m_surroundings.transferDir(), name)));
    // A record that could not follow stays at the old path: the file is still found by its
    // contents.
    if (result.outcome == MoveOutcome::Moved)
        (void)widgets::recordMove(m_surroundings.context.collection, source, result.dest);
    switch (result.outcome) {
    case MoveOutcome::Moved:
    case MoveOutcome::SourceGone:
        removeLine(row, showNext);
        if (done) done(LineStep::Removed);
        return;
    case MoveOutcome::NamesExhausted:
        return tellBox(this, tr("Move failed:  file exists with suffixes 1-99!"), kept);
    case MoveOutcome::DiskError:
        return tellBox(this, tr("Move failed -- disk error."), kept);
    }
}

// Moves every line from `skip` on. A file that cannot move keeps its line and is stepped
// over, so one stubborn file never makes this loop forever; No to the directory question ends
// it. Each move that needs no box goes on in this loop; one that shows a box goes on from it.
void ReviewPanel::moveAllFrom(int skip) {
    while (skip < m_list->count()) {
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
    if (m_list->count() == 0)
        clearPicture();
    else
        selectLine(std::min(skip, m_list->count() - 1));
}

void ReviewPanel::moveAll() {
    moveAllFrom(0);
}

void ReviewPanel::deleteAll() {
    askBox(this, tr("Delete all listed images?"), true, [this](bool yes) {
        // The lines listed when the user said Yes: pictures the crawl adds meanwhile stay.
        if (yes) deleteAllFrom(m_list->count());
    });
}

void ReviewPanel::deleteAllFrom(int remaining) {
    while (remaining > 0 && m_list->count() > 0) {
        const bool deleted = deleteFile(pathOfLine(0));
        removeLine(0, false);
        --remaining;
        if (!deleted)
            return tellBox(this, tr("Delete failed."),
                           [this, remaining] { deleteAllFrom(remaining); });
    }
    clearPicture();
}

void ReviewPanel::listIncomingDirectory() {
    ensureDirectory(incoming(), tr("Incoming directory doesn't exist -- create?"), [this](bool ok) {
        if (!ok) return;
        const std::vector<std::string> names = analysis::ListPictureFiles(bytes(incoming()));
        refillResults(names);
        if (!names.empty()) selectLine(0);
    });
}

// ---------------------------------------------------------------------------------------------
// The results list as the engine fills it

void ReviewPanel::refillResults(const std::vector<std::string>& names) {
    {
        const QSignalBlocker block(m_list);
        m_list->clear();
        for (const std::string& name : names)
            m_list->addItem(qs(name));
    }
    if (names.empty()) clearPicture(); // nothing listed, nothing shown
}

void ReviewPanel::addResult(const std::string& name) {
    const QSignalBlocker block(m_list);
    m_list->addItem(qs(name));
}

// The engine selects every picture it saves while the newest line is the one shown: that line
// is shown, but its origin is not looked up (the engine's status stays on the status line); an
// origin shown for another line goes.
void ReviewPanel::selectResult(int index) {
    if (index < 0 || index >= m_list->count()) return;
    setCurrentLine(index);
    showCurrentLine();
    m_selectedOrigin->clear();
}

// The list shrinks after the newest line was scrolled to when that line's long name brings in
// the sideways scroll bar, or when the window or the splitter makes the list smaller: the
// newest line, while it is the one shown, is kept whole in view.
void ReviewPanel::keepNewestInView() {
    const int last = m_list->count() - 1;
    if (last < 0 || m_list->currentRow() != last) return;
    m_list->scrollToItem(m_list->item(last));
}

int ReviewPanel::resultCount() const {
    return m_list->count();
}

int ReviewPanel::selectedResult() const {
    return m_list->currentRow();
}

} // namespace vornak::crawl::ui
