#include "viewer/TImageDirectory.h"

#include "shell/AppContext.h"
#include "viewer/ViewerRules.h"
#include "widgets/ChildActivation.h"
#include "widgets/ChooseDir.h"
#include "widgets/Desktop.h"
#include "widgets/MoviePanel.h"
#include "widgets/PictureLoader.h"
#include "widgets/PictureOrigin.h"
#include "widgets/QtText.h"
#include "widgets/RecordedDeletion.h"
#include "widgets/WaitCursor.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusTipEvent>
#include <QThreadPool>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace vornak::viewer {

namespace {

constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kImageOffset = 5; // the picture's distance from the display area's edges

const QString kPlaceholder = QStringLiteral("empty");
const QString kReading = QStringLiteral("reading...");

// Qt's GStreamer media backend crashes while it is set up when GStreamer's own plugins are
// missing; the FFmpeg backend needs nothing beyond Qt's package. The backend is chosen once per
// process, by the first media object. A backend named in the user's environment is kept.
void preferSelfContainedMediaBackend() {
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

bool isWithin(const QTreeWidgetItem* item, const QTreeWidgetItem* ancestor) {
    for (; item; item = item->parent())
        if (item == ancestor) return true;
    return false;
}

} // namespace

TImageDirectory::TImageDirectory(shell::AppContext& context, widgets::Desktop* desktop,
                                 QWidget* parent)
    : QWidget(parent), m_context(context), m_desktop(desktop) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Image Viewer"));
    createControls();
    resize(594, 349);
    if (m_context.settings.UseSaveDir)
        incomingDir->setText(QString::fromUtf8(m_context.settings.SaveDir));
    new widgets::ChildActivation(this, [this] { FormActivate(); });
    rebuild();
}

TImageDirectory::~TImageDirectory() = default;

void TImageDirectory::createControls() {
    auto* label = new QLabel(QStringLiteral("Display images in:"), this);
    // The user's desktop folder until a directory is chosen (or the save directory applies).
    incomingDir =
        new QLineEdit(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), this);
    // A path stays readable when the window is made narrow (Tile shares the frame's width).
    incomingDir->setMinimumWidth(incomingDir->fontMetrics().averageCharWidth() * 24);
    incomingDir->setToolTip(
        QStringLiteral("This is the directory from which all images will be read & displayed"));
    label->setBuddy(incomingDir);
    btnBrowse = new QPushButton(QStringLiteral("B&rowse"), this);
    btnBrowse->setToolTip(QStringLiteral("Choose a new incoming directory"));
    btnGo = new QPushButton(QStringLiteral("&Go!"), this);
    btnGo->setToolTip(QStringLiteral("Start collecting images off website"));
    btnGo->setDefault(true);
    btnDelete = new QPushButton(QStringLiteral("&Delete Image"), this);
    btnDelete->setToolTip(QStringLiteral("Delete the selected picture or movie"));
    for (QWidget* w : {static_cast<QWidget*>(incomingDir), static_cast<QWidget*>(btnBrowse),
                       static_cast<QWidget*>(btnGo), static_cast<QWidget*>(btnDelete)})
        w->setStatusTip(w->toolTip());

    folderTree = new QTreeWidget(this);
    folderTree->setHeaderHidden(true);
    folderTree->setIndentation(19);
    folderTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    folderTree->setUniformRowHeights(true); // thousands of entries stay quick to lay out
    // No name is cut short, the root's path least of all: the column is as wide as its widest
    // entry, and a pane narrower than that scrolls sideways.
    folderTree->header()->setStretchLastSection(false);
    folderTree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_origins = new widgets::OriginLookup(m_context.collection, this);
    m_selectedOrigin = new widgets::SelectedOrigin(
        *m_origins, m_desktop, [this](const QString& text) { showStatus(text); });
    new widgets::OriginToolTips(folderTree, *m_origins,
                                [this](QPoint pos) { return fileOf(folderTree->itemAt(pos)); });
    actOpenSource = new QAction(QStringLiteral("Open source page"), folderTree);
    actOpenSource->setObjectName(QStringLiteral("actOpenSource"));
    actOpenSource->setEnabled(m_desktop && m_desktop->browserAvailable());
    folderTree->addAction(actOpenSource);
    folderTree->setContextMenuPolicy(Qt::ActionsContextMenu);

    pictureScroll = new QScrollArea(this);
    m_canvas = new QWidget;
    pictureView = new QLabel(m_canvas);
    pictureView->move(kImageOffset, kImageOffset);
    pictureScroll->setWidget(m_canvas);
    pictureScroll->setWidgetResizable(false);
    pictureScroll->installEventFilter(this);

    preferSelfContainedMediaBackend();
    moviePanel = new widgets::MoviePanel(this);
    m_display = new QStackedWidget(this);
    m_display->addWidget(pictureScroll);
    m_display->addWidget(moviePanel);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setHandleWidth(3);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(folderTree);
    m_splitter->addWidget(m_display);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({177, 594 - 177});

    const std::pair<QWidget*, const char*> names[] = {
        {incomingDir, "incomingDir"}, {btnBrowse, "btnBrowse"},   {btnGo, "btnGo"},
        {btnDelete, "btnDelete"},     {folderTree, "folderTree"}, {pictureScroll, "pictureScroll"},
        {pictureView, "pictureView"}, {moviePanel, "moviePanel"}};
    for (const auto& [control, name] : names)
        control->setObjectName(QLatin1String(name));

    auto* top = new QHBoxLayout;
    top->addWidget(label);
    top->addWidget(incomingDir, 1);
    top->addWidget(btnBrowse);
    top->addWidget(btnGo);
    top->addWidget(btnDelete);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addWidget(m_splitter, 1);

    setTabOrder(incomingDir, btnBrowse);
    setTabOrder(btnBrowse, btnGo);
    setTabOrder(btnGo, btnDelete);
    setTabOrder(btnDelete, folderTree);

    connect(btnGo, &QPushButton::clicked, this, &TImageDirectory::rebuild);
    connect(incomingDir, &QLineEdit::returnPressed, this, &TImageDirectory::rebuild);
    connect(btnBrowse, &QPushButton::clicked, this, &TImageDirectory::chooseDirectory);
    connect(btnDelete, &QPushButton::clicked, this, &TImageDirectory::deleteSelected);
    connect(actOpenSource, &QAction::triggered, this, &TImageDirectory::openSourcePage);
    connect(folderTree, &QTreeWidget::itemExpanded, this, &TImageDirectory::expandEntry);
    connect(folderTree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { selectEntry(current); });
}

void TImageDirectory::chooseDirectory() {
    if (!m_chooser) {
        m_chooser = new widgets::TChooseDir(this, incomingDir);
        connect(m_chooser, &widgets::TChooseDir::chosen, this, &TImageDirectory::rebuild);
    }
    m_chooser->open();
}

// ---------------------------------------------------------------------------------------------
// The tree.

QTreeWidgetItem* TImageDirectory::addEntry(QTreeWidgetItem* parent, const QString& text,
                                           EntryKind kind) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, kKindRole, static_cast<int>(kind));
    if (parent)
        parent->addChild(item);
    else
        folderTree->addTopLevelItem(item);
    if (kind == EntryKind::Folder) addEntry(item, kPlaceholder, EntryKind::Placeholder);
    return item;
}

TImageDirectory::EntryKind TImageDirectory::kindOf(const QTreeWidgetItem* item) {
    return static_cast<EntryKind>(item->data(0, kKindRole).toInt());
}

QString TImageDirectory::pathOf(const QTreeWidgetItem* item) const {
    QStringList texts;
    for (; item; item = item->parent())
        texts.prepend(item->text(0));
    return entryPath(texts);
}

void TImageDirectory::rebuild() {
    const QString dir = incomingDir->text();
    setWindowTitle(QStringLiteral("Viewer (") + dir + QStringLiteral(")"));
    // Made without asking: the viewer shows where pictures will arrive.
    if (!dir.isEmpty()) QDir().mkpath(dir);
    m_listings.clear();
    clearDisplay();
    folderTree->clear();
    QTreeWidgetItem* root = addEntry(nullptr, dir, EntryKind::Folder);
    root->setToolTip(0, dir);
    root->setExpanded(true); // lists it
    m_rootShown = RootShown::Pending;
    if (isVisible()) widenTreeForRoot();
}

void TImageDirectory::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_rootShown == RootShown::Pending) widenTreeForRoot();
}

// The tree's pane grows to show the root's whole path, up to half the window's width. Done
// once per root, with the window laid out: the user may narrow the pane again.
void TImageDirectory::widenTreeForRoot() {
    m_rootShown = RootShown::Done;
    const QList<int> sizes = m_splitter->sizes();
    if (sizes.size() != 2) return;
    const int total = sizes[0] + sizes[1];
    folderTree->resizeColumnToContents(0);
    const int wanted = folderTree->header()->sectionSize(0) + 2 * folderTree->frameWidth() +
                       folderTree->verticalScrollBar()->sizeHint().width();
    if (wanted <= sizes[0] || total <= 0) return;
    const int tree = std::min(wanted, total / 2);
    m_splitter->setSizes({tree, total - tree});
}

void TImageDirectory::expandEntry(QTreeWidgetItem* item) {
    if (kindOf(item) != EntryKind::Folder) return;
    // Every expansion lists the folder afresh, so files that arrived meanwhile show up.
    forgetListingsAt(item);
    QTreeWidgetItem* current = folderTree->currentItem();
    if (current && current != item && isWithin(current, item)) clearDisplay();
    qDeleteAll(item->takeChildren());
    auto* reading = new QTreeWidgetItem(item, QStringList{kReading});
    reading->setData(0, kKindRole, static_cast<int>(EntryKind::Placeholder));
    reading->setFlags(Qt::ItemIsEnabled);

    const quint64 id = ++m_nextListing;
    m_listings.insert(id, item);
    QThreadPool::globalInstance()->start(
        [id, path = pathOf(item), guard = QPointer<TImageDirectory>(this)]() mutable {
            DirectoryListing listing = listMediaDirectory(path);
            // The window may be gone by now; only the GUI thread looks at the guard.
            QCoreApplication* app = QCoreApplication::instance();
            if (!app) return;
            QMetaObject::invokeMethod(
                app,
                [id, listing = std::move(listing), guard = std::move(guard)] {
                    if (guard) guard->listingArrived(id, listing);
                },
                Qt::QueuedConnection);
        });
}

void TImageDirectory::listingArrived(quint64 id, const DirectoryListing& listing) {
    QTreeWidgetItem* item = m_listings.take(id);
    if (!item) return; // the entry was listed again or removed meanwhile
    qDeleteAll(item->takeChildren());
    QList<QTreeWidgetItem*> entries;
    entries.reserve(listing.folders.size() + listing.files.size());
    auto entry = [](const QString& name, EntryKind kind) {
        auto* child = new QTreeWidgetItem(QStringList{name});
        child->setData(0, kKindRole, static_cast<int>(kind));
        return child;
    };
    for (const QString& name : listing.folders) {
        QTreeWidgetItem* folder = entry(name, EntryKind::Folder);
        folder->addChild(entry(kPlaceholder, EntryKind::Placeholder));
        entries << folder;
    }
    for (const QString& name : listing.files)
        entries << entry(name, EntryKind::File);
    item->addChildren(entries); // one insertion: thousands of entries in one layout pass
}

void TImageDirectory::forgetListingsAt(const QTreeWidgetItem* item) {
    for (auto it = m_listings.begin(); it != m_listings.end();)
        it = isWithin(it.value(), item) ? m_listings.erase(it) : std::next(it);
}

void TImageDirectory::FormActivate() {
    int entries = 0;
    for (QTreeWidgetItemIterator it(folderTree); *it && entries < 2; ++it)
        ++entries;
    if (entries == 1) rebuild();
}

// ---------------------------------------------------------------------------------------------
// The display.

void TImageDirectory::selectEntry(QTreeWidgetItem* item) {
    const QString path = fileOf(item);
    if (path.isEmpty()) return;
    if (isPictureName(path))
        showPicture(path);
    else if (isMovieName(path))
        showMovie(path);
    m_selectedOrigin->select(path);
}

QString TImageDirectory::selectedFile() const {
    return fileOf(folderTree->currentItem());
}

QString TImageDirectory::fileOf(const QTreeWidgetItem* item) const {
    if (!item || !item->parent() || kindOf(item) != EntryKind::File) return {};
    return pathOf(item);
}

// The status line is the main window's: the tip travels up to it.
void TImageDirectory::showStatus(const QString& text) {
    QStatusTipEvent tip(text);
    QCoreApplication::sendEvent(this, &tip);
}

void TImageDirectory::openSourcePage() {
    m_selectedOrigin->openSourcePage(selectedFile());
}

void TImageDirectory::showPicture(const QString& path) {
    moviePanel->closeFile();
    m_display->setCurrentWidget(pictureScroll);
    pictureView->show();
    const widgets::PictureLoad load = widgets::loadPicture(path.toUtf8().toStdString());
    if (!load.ok()) {
        // Unreadable pictures are not reported; the area is emptied rather than keep showing
        // a picture that is not the selected one.
        clearDisplay();
        return;
    }
    m_picture = QPixmap::fromImage(load.image);
    m_shownFile = path;
    FitImage();
}

void TImageDirectory::showMovie(const QString& path) {
    clearDisplay();
    pictureView->hide();
    m_display->setCurrentWidget(moviePanel);
    widgets::WaitCursor wait;
    m_shownFile = path;
    QMediaPlayer* player = moviePanel->player();
    if (!m_watchingPlayer) {
        // A movie the media service cannot open or play is reported in its own words (also
        // while it is being opened, so this comes first).
        connect(player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& message) { showError(message); });
        m_watchingPlayer = true;
    }
    moviePanel->openFile(path);
    player->play();
}

void TImageDirectory::clearDisplay() {
    moviePanel->closeFile();
    m_picture = QPixmap();
    m_shownFile.clear();
    pictureView->clear();
    pictureView->resize(0, 0);
    m_canvas->resize(0, 0);
    m_display->setCurrentWidget(pictureScroll);
}

void TImageDirectory::runCommand(widgets::WindowCommand command) {
    if (command == widgets::WindowCommand::FitImage) FitImage();
    if (command == widgets::WindowCommand::DeleteImage) deleteSelected();
}

void TImageDirectory::FitImage() {
    if (m_picture.isNull()) return;
    const PictureFit fit = fitPicture(pictureScroll->maximumViewportSize(), m_picture.size(),
                                      m_context.settings.fitToScreen);
    QPixmap shown = m_picture;
    if (fit.stretched) {
        // The fit is in the screen's logical pixels; the scaling is done for its device pixels,
        // so that a fitted picture stays sharp on a dense screen.
        const qreal ratio = pictureView->devicePixelRatioF();
        shown = m_picture.scaled(fit.size * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        shown.setDevicePixelRatio(ratio);
    }
    pictureView->setPixmap(shown);
    pictureView->resize(fit.size);
    m_canvas->resize(fit.size.width() + 2 * kImageOffset, fit.size.height() + 2 * kImageOffset);
}

void TImageDirectory::closeEvent(QCloseEvent* event) {
    m_selectedOrigin->clear();
    QWidget::closeEvent(event);
}

bool TImageDirectory::eventFilter(QObject* watched, QEvent* event) {
    // The display area changes size with the window and with the splitter.
    if (watched == pictureScroll && event->type() == QEvent::Resize) FitImage();
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Deleting.

void TImageDirectory::deleteSelected() {
    QTreeWidgetItem* item = folderTree->currentItem();
    const QString path = fileOf(item);
    if (!isMediaName(path)) return;
    if (path == m_shownFile) clearDisplay(); // let go of the file first
    const bool gone = widgets::deleteRecorded(
        m_context.collection, widgets::bytes(path), this,
        [this](const std::string& error) { showError(widgets::qs(error)); });
    if (!gone) showError(QStringLiteral("Delete failed."));
    delete item;
}

void TImageDirectory::showError(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Image Viewer"), text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace vornak::viewer
