// The crawl window: its controls, the option bookkeeping, the commands, and what the engine
// reports. The results list and the review of pictures are in WebsiteReview.cpp.
#include "ui/crawl/WebsiteWindow.h"

#include "widgets/Authenticate.h"
#include "widgets/ChooseDir.h"
#include "widgets/MoviePanel.h"
#include "widgets/PictureOrigin.h"
#include "widgets/QtText.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace vornak::crawl::ui {

namespace {

using widgets::bytes;
using widgets::qs;

// The least height the results list and picture get below the options in a new window.
constexpr int kPictureAreaHeight = 180;

void setTip(QWidget* widget, const QString& hint) {
    widget->setToolTip(hint);
    widget->setStatusTip(hint);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Creation

TfrmWebsite::TfrmWebsite(shell::AppContext& context, widgets::Desktop* desktop,
                         const widgets::CrawlWindowRequest& request, QWidget* parent)
    : QWidget(parent), m_context(context), m_desktop(desktop), m_settingsBridge(context.settings) {
    m_engine = std::make_unique<Website>(Website::Services{*this,
                                                           m_settingsBridge,
                                                           context.urlHistory,
                                                           context.excludedList,
                                                           context.cache,
                                                           context.cookies,
                                                           {},
                                                           &context.collection});
    createOptionControls();
    QWidget* options = createOptionsPanel();
    QWidget* review = createReviewArea();
    layOutWindow(options, review);
    setHints();
    nameControls();
    setTabOrder();

    // In this order: the size (the log hidden behind the picture area), the controls from the
    // history and the settings, the caption. Where the options need more room than 550 by 450
    // in the desktop's font, the window grows so that no caption is cut off and the picture
    // area keeps a useful height.
    resize(QSize(550, 450).expandedTo(minimumSizeHint() + QSize(0, kPictureAreaHeight)));
    fillFromSettings();
    updateCaption();
    connectOptions();
    applyRequest(request);
}

TfrmWebsite::~TfrmWebsite() {
    shutDownEngine();
}

void TfrmWebsite::createOptionControls() {
    urlSelector = new QComboBox(this);
    urlSelector->setEditable(true);
    urlSelector->setInsertPolicy(QComboBox::NoInsert); // Go maintains the list
    urlSelector->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    urlSelector->setMinimumContentsLength(20);
    incomingDir = new QLineEdit(this);
    xferDir = new QLineEdit(this);
    btnBrowseIncoming = new QPushButton(tr("Browse"), this);
    btnBrowseTransfer = new QPushButton(tr("Browse"), this);

    radDepth0 =
        new QRadioButton(tr("Get all links/images on just this page ending in .JPG / .GIF"), this);
    radDepth1 =
        new QRadioButton(tr("Get all links/images on all pages up to one click away"), this);
    radDepthMore = new QRadioButton(tr("Up to"), this);
    radOnlyOneClickAway = new QRadioButton(tr("Get only images one click away"), this);
    radOnlyTwoClicksAway = new QRadioButton(tr("Get only images two clicks away"), this);
    radOnlyThreeClicksAway = new QRadioButton(tr("Only 3 clicks away"), this);
    radDepth1->setChecked(true); // the layout's choice when the setting names no button
    recurseDepth = new QLineEdit(this);
    recurseDepth->setMaximumWidth(50);

    chkJPG = new QCheckBox(tr("JPGs"), this);
    chkGIF = new QCheckBox(tr("GIFs"), this);
    chkAVI = new QCheckBox(tr("AVIs"), this);
    chkMPG = new QCheckBox(tr("MPGs"), this);
    walkOffsite = new QCheckBox(tr("Don't walk offsite"), this);
    chkStayOnFinalDepth = new QCheckBox(tr("Don't walk offsite only on next-to-final depth"), this);
    chkThumbnails = new QCheckBox(tr("Don't download clickable pics (e.g. thumbnails)"), this);
    chkExtraLevel =
        new QCheckBox(tr("OK to go one extra click if JPG is linked to onsite HTML"), this);
    chkSameName =
        new QCheckBox(tr("Don't download any pics if name is already in Incoming directory"), this);
    chkThorough = new QCheckBox(tr("Read pages thoroughly"), this);
    getTwice = new QCheckBox(tr("Don't download pics twice during this session"), this);
    getTwice->setChecked(true);
    getTwice->hide(); // stored and shown state only: the duplicate rule always applies
    chkMinSize = new QCheckBox(tr("Minimum picture size (Kb):"), this);
    minSize = new QLineEdit(this);
    minSize->setMaximumWidth(60);
    chkMaxSize = new QCheckBox(tr("Max size:"), this);
    maxSize = new QLineEdit(this);
    maxSize->setMaximumWidth(60);
    chkMaxCollision = new QCheckBox(tr("Use Maximum Filename Collision Avoidance"), this);
    chkReverseOrder = new QCheckBox(tr("Reverse order"), this);
    chkDontExclude = new QCheckBox(tr("Don't follow links to sites in Exclusion List"), this);
    chkAutoClose = new QCheckBox(tr("Automatically close this window when finished"), this);
    chkSkipPasswordSites = new QCheckBox(tr("Skip sites that require password"), this);
    chkSkipPasswordSites->setChecked(true);
    chkSkipKnown = new QCheckBox(tr("Skip pictures I already have or deleted"), this);
    lblConnections = new QLabel(tr("Re&quests at once per site:"), this);
    spnConnections = new QSpinBox(this);
    spnConnections->setRange(kMinConnections, kMaxConnections);
    lblConnections->setBuddy(spnConnections);

    btnGo = new QPushButton(tr("&Go!"), this);
    btnGo->setDefault(true);
    btnStop = new QPushButton(tr("&Stop"), this);
    btnResume = new QPushButton(tr("Resume"), this); // every letter of it is taken
    btnVisit = new QPushButton(tr("Visi&t"), this);
    btnToggleOptions = new QPushButton(tr("Hide &Options"), this);
    btnToggleLog = new QPushButton(tr("Show &Log"), this);
}

QWidget* TfrmWebsite::createOptionsPanel() {
    optionsPanel = new QWidget(this);

    auto* dirs = new QGridLayout;
    auto* incomingLabel = new QLabel(tr("I&ncoming:"), optionsPanel);
    incomingLabel->setBuddy(incomingDir);
    auto* xferLabel = new QLabel(tr("T&ransfer:"), optionsPanel);
    xferLabel->setBuddy(xferDir);
    dirs->addWidget(incomingLabel, 0, 0);
    dirs->addWidget(incomingDir, 0, 1);
    dirs->addWidget(btnBrowseIncoming, 0, 2);
    dirs->addWidget(xferLabel, 1, 0);
    dirs->addWidget(xferDir, 1, 1);
    dirs->addWidget(btnBrowseTransfer, 1, 2);

    auto* upTo = new QHBoxLayout;
    upTo->addWidget(radDepthMore);
    upTo->addWidget(recurseDepth);
    upTo->addWidget(new QLabel(tr("clicks away"), optionsPanel));
    upTo->addStretch(1);
    auto* depth = new QVBoxLayout;
    depth->setSpacing(2);
    depth->addWidget(radDepth0);
    depth->addWidget(radDepth1);
    depth->addLayout(upTo);
    depth->addWidget(radOnlyOneClickAway);
    depth->addWidget(radOnlyTwoClicksAway);
    depth->addWidget(radOnlyThreeClicksAway);
    depth->addStretch(1);

    auto* types = new QHBoxLayout;
    for (QCheckBox* box : {chkJPG, chkGIF, chkAVI, chkMPG})
        types->addWidget(box);
    types->addStretch(1);
    auto* sizes = new QHBoxLayout;
    sizes->addWidget(chkMinSize);
    sizes->addWidget(minSize);
    sizes->addSpacing(12);
    sizes->addWidget(chkMaxSize);
    sizes->addWidget(maxSize);
    sizes->addStretch(1);
    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    right->addLayout(types);
    right->addLayout(sizes);
    for (QCheckBox* box : {walkOffsite, chkStayOnFinalDepth, chkReverseOrder, chkAutoClose})
        right->addWidget(box);
    right->addStretch(1);

    auto* columns = new QHBoxLayout;
    columns->addLayout(depth);
    columns->addSpacing(8);
    columns->addLayout(right);

    auto* more = new QGridLayout;
    more->setVerticalSpacing(2);
    more->addWidget(chkThumbnails, 0, 0);
    more->addWidget(chkExtraLevel, 0, 1);
    more->addWidget(chkSameName, 1, 0, 1, 2);
    more->addWidget(chkMaxCollision, 2, 0);
    more->addWidget(chkDontExclude, 2, 1);
    more->addWidget(chkSkipPasswordSites, 3, 0);
    more->addWidget(chkThorough, 3, 1);
    auto* connections = new QHBoxLayout;
    connections->addWidget(lblConnections);
    connections->addWidget(spnConnections);
    connections->addStretch(1);
    more->addWidget(chkSkipKnown, 4, 0);
    more->addLayout(connections, 4, 1);
    more->addWidget(getTwice, 5, 0);

    auto* layout = new QVBoxLayout(optionsPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(dirs);
    layout->addLayout(columns);
    layout->addLayout(more);
    return optionsPanel;
}

QWidget* TfrmWebsite::createReviewArea() {
    auto* review = new QWidget(this);
    imageList = new QListWidget(review);
    imageList->setSelectionMode(QAbstractItemView::SingleSelection);
    imageList->installEventFilter(this);
    imageList->viewport()->installEventFilter(this);
    m_origins = new widgets::OriginLookup(m_context.collection, this);
    // The crawl's own status on the line stays when an origin is taken back.
    m_selectedOrigin = new widgets::SelectedOrigin(
        *m_origins, m_desktop, [this](const QString& text) { statusText->setText(text); },
        [this](const QString& text) { return statusText->text() == text; });
    new widgets::OriginToolTips(imageList, *m_origins, [this](QPoint pos) {
        const QListWidgetItem* item = imageList->itemAt(pos);
        return item ? pathOfLine(imageList->row(item)) : QString();
    });
    actOpenSource = new QAction(tr("Open source page"), imageList);
    actOpenSource->setObjectName(QStringLiteral("actOpenSource"));
    imageList->addAction(actOpenSource);
    imageList->setContextMenuPolicy(Qt::ActionsContextMenu);

    pictureView = new QLabel;
    pictureView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pictureScroll = new QScrollArea;
    pictureScroll->setWidget(pictureView);
    pictureScroll->setWidgetResizable(false);
    moviePanel = new widgets::MoviePanel;
    moviePanel->setEnabled(false);
    moviePanel->hide();
    auto* viewing = new QWidget;
    auto* viewingLayout = new QVBoxLayout(viewing);
    viewingLayout->setContentsMargins(0, 0, 0, 0);
    viewingLayout->addWidget(pictureScroll, 1);
    viewingLayout->addWidget(moviePanel, 1);

    reviewSplitter = new QSplitter(Qt::Horizontal, review);
    reviewSplitter->addWidget(imageList);
    reviewSplitter->addWidget(viewing);
    reviewSplitter->setStretchFactor(0, 0);
    reviewSplitter->setStretchFactor(1, 1);
    reviewSplitter->setSizes({150, 400});
    reviewSplitter->setChildrenCollapsible(false);

    btnMoveImage = new QPushButton(tr("&Move Image"), review);
    btnMoveAll = new QPushButton(tr("Move &All Images"), review);
    btnDeleteImage = new QPushButton(tr("&Delete Image"), review);
    btnDeleteAll = new QPushButton(tr("D&elete All Images"), review);
    btnDisplay = new QPushButton(tr("Dis&play Images in Directory"), review);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {btnMoveImage, btnMoveAll, btnDeleteImage, btnDeleteAll, btnDisplay})
        buttons->addWidget(button);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(review);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(reviewSplitter, 1);
    layout->addLayout(buttons);
    return review;
}

void TfrmWebsite::layOutWindow(QWidget* options, QWidget* review) {
    auto* urlLabel = new QLabel(tr("&URL:"), this);
    urlLabel->setBuddy(urlSelector);
    auto* top = new QHBoxLayout;
    top->addWidget(urlLabel);
    top->addWidget(urlSelector, 1);
    top->addWidget(btnGo);
    top->addWidget(btnStop);
    top->addWidget(btnResume);
    top->addWidget(btnVisit);

    auto* panelButtons = new QHBoxLayout;
    panelButtons->addWidget(btnToggleOptions);
    panelButtons->addWidget(btnToggleLog);
    panelButtons->addStretch(1);

    textLog = new QPlainTextEdit(this);
    textLog->setReadOnly(true);
    textLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    lowerPart = new QStackedWidget(this);
    lowerPart->addWidget(review);
    lowerPart->addWidget(textLog);
    lowerPart->setCurrentWidget(review);

    statusBar = new QStatusBar(this);
    statusBar->setSizeGripEnabled(false);
    statusText = new QLabel(statusBar);
    statusText->setMinimumWidth(50);
    statusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // long URLs
    progressLabel = new QLabel(statusBar);
    progressBar = new QProgressBar(statusBar);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressBar->setMaximumWidth(120);
    statusBar->addWidget(statusText, 1);
    statusBar->addPermanentWidget(progressLabel);
    statusBar->addPermanentWidget(progressBar);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->setSpacing(4);
    layout->addLayout(top);
    layout->addWidget(options);
    layout->addLayout(panelButtons);
    layout->addWidget(lowerPart, 1);
    layout->addWidget(statusBar);
}

void TfrmWebsite::setHints() {
    setTip(walkOffsite, tr("When following links, OK to move off primary website you gave?"));
    setTip(chkStayOnFinalDepth,
           tr("Allows Vornak to follow links offsite except on deepest page;  useful for sites "
              "that are indexes to other sites"));
    setTip(chkReverseOrder, tr("Traverse links from bottom of pages to top (but images are "
                               "still downloaded top-to-bottom)"));
    setTip(btnResume, tr("Go on with the crawl of this site that was cut short (the window or the "
                         "program closed, a crash), where it stopped"));
    setTip(chkSkipPasswordSites, tr("If not selected, Vornak will prompt you for login info"));
    setTip(chkSkipKnown,
           tr("Don't fetch a picture your collection holds or you deleted, and don't keep one "
              "whose contents you already have; a new picture with a name already taken is saved "
              "under a suffixed name"));
    const QString connectionsHint =
        tr("How many requests the crawl keeps in flight to one site. 1 asks for one thing at a "
           "time; more fetch the next pages and pictures while one is still coming in. Takes "
           "effect at the next Go.");
    setTip(lblConnections, connectionsHint);
    setTip(spnConnections, connectionsHint);
    setTip(chkMaxCollision,
           tr("Generate a unique string prefix from URL, excluding filename, using CRC32"));
    setTip(chkThorough,
           tr("Read each tag's own attributes, skip comments, take BACKGROUND, srcset and "
              "data-src pictures, and don't fetch links to files that are never pages"));
    setTip(recurseDepth, tr("How many links to follow off main URL."));
    setTip(xferDir, tr("Enter the path where you'd like to move images to."));
    setTip(imageList, tr("Click on a filename to view the image or movie"));
    setTip(btnMoveImage, tr("Move hilited image from Incoming to Xfer directory"));
    setTip(btnMoveAll, tr("Move all images in Incoming directory to Xfer directory"));
    setTip(btnDeleteImage, tr("Delete hilited image from disk"));
    setTip(btnDeleteAll, tr("Delete all images in Incoming directory from disk"));
    setTip(btnDisplay, tr("Read all images in Incoming directory and put in display list"));
}

// Each control is found by its member's name: the tests find them so, as a user finds them by
// what they do.
void TfrmWebsite::nameControls() {
    const std::pair<QWidget*, const char*> controls[] = {
        {urlSelector, "urlSelector"},
        {incomingDir, "incomingDir"},
        {xferDir, "xferDir"},
        {btnBrowseIncoming, "btnBrowseIncoming"},
        {btnBrowseTransfer, "btnBrowseTransfer"},
        {radDepth0, "radDepth0"},
        {radDepth1, "radDepth1"},
        {radDepthMore, "radDepthMore"},
        {radOnlyOneClickAway, "radOnlyOneClickAway"},
        {radOnlyTwoClicksAway, "radOnlyTwoClicksAway"},
        {radOnlyThreeClicksAway, "radOnlyThreeClicksAway"},
        {recurseDepth, "recurseDepth"},
        {chkJPG, "chkJPG"},
        {chkGIF, "chkGIF"},
        {chkAVI, "chkAVI"},
        {chkMPG, "chkMPG"},
        {walkOffsite, "walkOffsite"},
        {chkStayOnFinalDepth, "chkStayOnFinalDepth"},
        {chkThumbnails, "chkThumbnails"},
        {chkExtraLevel, "chkExtraLevel"},
        {chkThorough, "chkThorough"},
        {chkSameName, "chkSameName"},
        {getTwice, "getTwice"},
        {chkMinSize, "chkMinSize"},
        {minSize, "minSize"},
        {chkMaxSize, "chkMaxSize"},
        {maxSize, "maxSize"},
        {chkMaxCollision, "chkMaxCollision"},
        {chkReverseOrder, "chkReverseOrder"},
        {chkDontExclude, "chkDontExclude"},
        {chkAutoClose, "chkAutoClose"},
        {chkSkipPasswordSites, "chkSkipPasswordSites"},
        {chkSkipKnown, "chkSkipKnown"},
        {lblConnections, "lblConnections"},
        {spnConnections, "spnConnections"},
        {btnGo, "btnGo"},
        {btnStop, "btnStop"},
        {btnResume, "btnResume"},
        {btnVisit, "btnVisit"},
        {btnToggleOptions, "btnToggleOptions"},
        {btnToggleLog, "btnToggleLog"},
        {optionsPanel, "optionsPanel"},
        {lowerPart, "lowerPart"},
        {textLog, "textLog"},
        {statusBar, "statusBar"},
        {statusText, "statusText"},
        {progressLabel, "progressLabel"},
        {progressBar, "progressBar"},
        {imageList, "imageList"},
        {reviewSplitter, "reviewSplitter"},
        {pictureScroll, "pictureScroll"},
        {pictureView, "pictureView"},
        {moviePanel, "moviePanel"},
        {btnMoveImage, "btnMoveImage"},
        {btnMoveAll, "btnMoveAll"},
        {btnDeleteImage, "btnDeleteImage"},
        {btnDeleteAll, "btnDeleteAll"},
        {btnDisplay, "btnDisplay"},
    };
    for (const auto& [control, name] : controls)
        control->setObjectName(QLatin1String(name));
}

void TfrmWebsite::setTabOrder() {
    QWidget* order[] = {urlSelector,
                        btnGo,
                        btnStop,
                        btnResume,
                        btnVisit,
                        incomingDir,
                        btnBrowseIncoming,
                        xferDir,
                        btnBrowseTransfer,
                        radDepth0,
                        radDepth1,
                        radDepthMore,
                        recurseDepth,
                        radOnlyOneClickAway,
                        radOnlyTwoClicksAway,
                        radOnlyThreeClicksAway,
                        chkJPG,
                        chkGIF,
                        chkAVI,
                        chkMPG,
                        chkMinSize,
                        minSize,
                        chkMaxSize,
                        maxSize,
                        walkOffsite,
                        chkStayOnFinalDepth,
                        chkReverseOrder,
                        chkAutoClose,
                        chkThumbnails,
                        chkExtraLevel,
                        chkSameName,
                        chkMaxCollision,
                        chkDontExclude,
                        chkSkipPasswordSites,
                        chkThorough,
                        chkSkipKnown,
                        spnConnections,
                        btnToggleOptions,
                        btnToggleLog,
                        imageList,
                        btnMoveImage,
                        btnMoveAll,
                        btnDeleteImage,
                        btnDeleteAll,
                        btnDisplay,
                        textLog};
    for (std::size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

// The URL box from the history (or an example site when it is empty), then every control from
// its setting; the option set is read from the same settings.
void TfrmWebsite::fillFromSettings() {
    CrawlOptions& options = m_engine->options();
    options = shell::crawlOptionsFrom(m_context.settings, m_context.urlHistory);

    for (const std::string& item : m_engine->urlList())
        urlSelector->addItem(qs(item));
    if (urlSelector->count() > 0)
        urlSelector->setCurrentIndex(0);
    else
        urlSelector->setEditText(QString::fromLatin1(shell::TSettings::kExampleUrl));
    urlSelector->lineEdit()->selectAll();
    options.urlText = bytes(urlSelector->currentText());

    const shell::TSettings& settings = m_context.settings;
    for (const auto& [box, name] : settingBoxes())
        box->setText(qs(shell::settingText(settings, *shell::findSetting(name))));
    for (const auto& [box, name] : settingChecks())
        box->setChecked(shell::settingText(settings, *shell::findSetting(name)) == "1");
    for (const auto& [box, name] : settingSpins())
        box->setValue(std::stoi(shell::settingText(settings, *shell::findSetting(name))));
    for (const auto& [button, code] : depthButtons())
        if (options.depth.choice == code) button->setChecked(true);
    recurseDepth->setEnabled(radDepthMore->isChecked());
    options.chkSkipPasswordSites = chkSkipPasswordSites->isChecked();
}

// The window's text boxes, check boxes and number boxes with the value names of the settings
// they show.
std::vector<std::pair<QLineEdit*, const char*>> TfrmWebsite::settingBoxes() const {
    return {{incomingDir, "Incoming"},
            {xferDir, "Transfer"},
            {recurseDepth, "Depth"},
            {minSize, "MinSize"},
            {maxSize, "MaxSize"}};
}

std::vector<std::pair<QCheckBox*, const char*>> TfrmWebsite::settingChecks() const {
    return {{chkJPG, "JPGCheck"},
            {chkGIF, "GIFCheck"},
            {chkAVI, "AVICheck"},
            {chkMPG, "MPGCheck"},
            {walkOffsite, "WalkOffsite"},
            {chkStayOnFinalDepth, "FinalOffsite"},
            {chkThumbnails, "GetClickable"},
            {chkExtraLevel, "ExtraLevel"},
            {chkSameName, "GetSame"},
            {getTwice, "GetTwice"},
            {chkMinSize, "MinSizeCheck"},
            {chkMaxSize, "MaxSizeCheck"},
            {chkMaxCollision, "MaxCollision"},
            {chkReverseOrder, "ReverseOrder"},
            {chkDontExclude, "DontExclude"},
            {chkAutoClose, "AutoClose"},
            {chkThorough, "ThoroughReading"},
            {chkSkipKnown, "SkipKnown"}};
}

std::vector<std::pair<QSpinBox*, const char*>> TfrmWebsite::settingSpins() const {
    return {{spnConnections, "Connections"}};
}

std::vector<std::pair<QRadioButton*, int>> TfrmWebsite::depthButtons() const {
    return {{radDepth0, kDepthThisPage},
            {radDepth1, kDepthOneClick},
            {radDepthMore, kDepthUpTo},
            {radOnlyOneClickAway, kDepthOnlyOneClick},
            {radOnlyTwoClicksAway, kDepthOnlyTwoClicks},
            {radOnlyThreeClicksAway, kDepthOnlyThreeClicks}};
}

// How the frame, the browser or a bookmark asked the window to start.
void TfrmWebsite::applyRequest(const widgets::CrawlWindowRequest& request) {
    if (!request.url.empty())
        urlSelector->setEditText(qs(request.url)); // the URL box rule runs as for typing
    if (request.depthCheck) {
        for (const auto& [button, code] : depthButtons())
            if (*request.depthCheck == code) button->click();
    }
    if (request.incomingDir) incomingDir->setText(qs(*request.incomingDir));
    if (!request.username.empty() || !request.password.empty()) {
        m_engine->http().Username = request.username;
        m_engine->http().Password = request.password;
    }
    if (request.hideOptions) toggleOptions();
    if (request.startNow) QTimer::singleShot(0, this, &TfrmWebsite::btnGoClick);
    if (request.resumeNow) QTimer::singleShot(0, this, &TfrmWebsite::btnResumeClick);
}

void TfrmWebsite::takeKeptOptions() {
    const collection::Collection& collection = m_context.collection;
    if (!collection.isOpen()) return;
    const std::string startUrl = Website::startUrlOf(
        bytes(urlSelector->currentText()), m_settingsBridge.programSettings().SecureSites);
    const std::optional<collection::JournalRun> kept = keptCrawl(collection.path(), startUrl);
    if (!kept) return;
    for (const auto& [name, value] : kept->options) {
        for (const auto& [button, code] : depthButtons())
            if (name == "DepthCheck" && value == std::to_string(code)) button->setChecked(true);
        for (const auto& [box, setting] : settingChecks())
            if (name == setting) box->setChecked(value == "1");
        for (const auto& [box, setting] : settingBoxes())
            if (name == setting) box->setText(qs(value));
    }
}

// ---------------------------------------------------------------------------------------------
// Option changes: the engine's option set and the settings record, at once

// A control changed to `text` (its setting's key-file form): its option takes it (read as a
// number here, once, for the depth and size boxes), and its own setting is written, when it
// held another value. Only that one: another crawl window may have changed the others since
// this one was opened, and its choice must stand.
void TfrmWebsite::optionChanged(const char* setting, const std::string& text) {
    if (!m_engine) return;
    shell::changeCrawlSetting(m_context.settings, m_engine->options(), *shell::findSetting(setting),
                              text);
}

void TfrmWebsite::connectOptions() {
    for (const auto& [box, name] : settingChecks())
        connect(box, &QCheckBox::toggled, this,
                [this, setting = name](bool on) { optionChanged(setting, on ? "1" : "0"); });
    for (const auto& [box, name] : settingBoxes())
        connect(box, &QLineEdit::textChanged, this, [this, setting = name](const QString& text) {
            optionChanged(setting, bytes(text));
        });
    for (const auto& [box, name] : settingSpins())
        connect(box, &QSpinBox::valueChanged, this, [this, setting = name](int value) {
            optionChanged(setting, std::to_string(value));
        });
    connect(chkSkipPasswordSites, &QCheckBox::toggled, this, [this](bool on) {
        if (m_engine) m_engine->options().chkSkipPasswordSites = on; // no setting of its own
    });

    for (const auto& [button, code] : depthButtons())
        connect(button, &QRadioButton::toggled, this, [this, c = code](bool on) {
            if (on) // arrow keys choose too, not only clicks
                depthClicked(c);
        });

    connect(urlSelector, &QComboBox::editTextChanged, this, &TfrmWebsite::urlTextEdited);
    connect(btnGo, &QPushButton::clicked, this, &TfrmWebsite::btnGoClick);
    connect(btnStop, &QPushButton::clicked, this, &TfrmWebsite::btnStopClick);
    connect(btnResume, &QPushButton::clicked, this, &TfrmWebsite::btnResumeClick);
    connect(btnVisit, &QPushButton::clicked, this, &TfrmWebsite::btnVisitClick);
    connect(btnToggleOptions, &QPushButton::clicked, this, &TfrmWebsite::toggleOptions);
    connect(btnToggleLog, &QPushButton::clicked, this, &TfrmWebsite::toggleLog);
    connect(btnBrowseIncoming, &QPushButton::clicked, this, &TfrmWebsite::chooseIncomingDir);
    connect(btnBrowseTransfer, &QPushButton::clicked, this, &TfrmWebsite::chooseTransferDir);
    // Enter in any of the window's text boxes presses the default button.
    for (QLineEdit* box :
         {urlSelector->lineEdit(), incomingDir, xferDir, recurseDepth, minSize, maxSize})
        connect(box, &QLineEdit::returnPressed, this, &TfrmWebsite::btnGoClick);
    btnVisit->setEnabled(m_desktop && m_desktop->browserAvailable());

    connect(imageList, &QListWidget::currentItemChanged, this, [this] { imageListClick(); });
    connect(actOpenSource, &QAction::triggered, this, &TfrmWebsite::openSourcePage);
    actOpenSource->setEnabled(m_desktop && m_desktop->browserAvailable());
    connect(btnMoveImage, &QPushButton::clicked, this, &TfrmWebsite::moveSelected);
    connect(btnMoveAll, &QPushButton::clicked, this, &TfrmWebsite::moveAll);
    connect(btnDeleteImage, &QPushButton::clicked, this, &TfrmWebsite::deleteSelected);
    connect(btnDeleteAll, &QPushButton::clicked, this, &TfrmWebsite::deleteAll);
    connect(btnDisplay, &QPushButton::clicked, this,
            &TfrmWebsite::ShowAllGraphicsInIncomingDirectory1Click);
    connect(reviewSplitter, &QSplitter::splitterMoved, this, [this] { FitImage(); });
}

void TfrmWebsite::depthClicked(int code) {
    recurseDepth->setEnabled(code == kDepthUpTo);
    optionChanged("DepthCheck", std::to_string(code));
}

// The engine trims the text (and says so through showUrlText) and applies the save-directory
// rule to the incoming box (showIncomingDir); the caption is the window's own.
void TfrmWebsite::urlTextEdited(const QString& text) {
    if (m_engine) m_engine->urlTextChanged(bytes(text));
    updateCaption();
}

void TfrmWebsite::updateCaption() {
    setWindowTitle(QStringLiteral("Skarfer (") + urlSelector->currentText() + QStringLiteral(")"));
}

// ---------------------------------------------------------------------------------------------
// Commands

void TfrmWebsite::btnGoClick() {
    if (m_engine) m_engine->Go();
}

void TfrmWebsite::btnStopClick() {
    if (m_engine) m_engine->Stop();
}

void TfrmWebsite::btnResumeClick() {
    if (!m_engine) return;
    takeKeptOptions();
    m_engine->Resume();
}

void TfrmWebsite::toggleOptions() {
    m_optionsShown = !m_optionsShown;
    optionsPanel->setVisible(m_optionsShown); // the layout gives it back its height
    btnToggleOptions->setText(m_optionsShown ? tr("Hide &Options") : tr("Show &Options"));
    // The viewing area has its new size only once the layout has run.
    QTimer::singleShot(0, this, &TfrmWebsite::FitImage);
}

void TfrmWebsite::toggleLog() {
    const bool showLog = lowerPart->currentWidget() != textLog;
    lowerPart->setCurrentWidget(showLog ? static_cast<QWidget*>(textLog) : lowerPart->widget(0));
    btnToggleLog->setText(showLog ? tr("Hide &Log") : tr("Show &Log"));
}

void TfrmWebsite::clearUrlBox() {
    urlSelector->clear();
    urlSelector->clearEditText();
}

QString TfrmWebsite::urlText() const {
    return urlSelector->currentText();
}

void TfrmWebsite::btnVisitClick() {
    if (m_desktop && m_desktop->browserAvailable())
        m_desktop->openBrowser(bytes(urlSelector->currentText()));
}

void TfrmWebsite::chooseIncomingDir() {
    auto* chooser = findChild<widgets::TChooseDir*>(QStringLiteral("incomingChooser"));
    if (!chooser) {
        chooser = new widgets::TChooseDir(this, incomingDir);
        chooser->setObjectName(QStringLiteral("incomingChooser"));
    }
    chooser->open();
}

void TfrmWebsite::chooseTransferDir() {
    auto* chooser = findChild<widgets::TChooseDir*>(QStringLiteral("xferChooser"));
    if (!chooser) {
        chooser = new widgets::TChooseDir(this, xferDir);
        chooser->setObjectName(QStringLiteral("xferChooser"));
    }
    chooser->open();
}

void TfrmWebsite::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FitImage();
}

// Closing at any moment: the engine aborts its request and goes; open boxes go with the
// window (their answers are never delivered).
void TfrmWebsite::closeEvent(QCloseEvent* event) {
    shutDownEngine();
    moviePanel->closeFile();
    event->accept();
}

void TfrmWebsite::shutDownEngine() {
    if (!m_engine) return;
    m_engine->closeQuery();
    m_engine.reset();
    for (QDialog* box : findChildren<QDialog*>()) {
        box->hide(); // hiding answers nothing: no continuation of a closed window runs
        box->deleteLater();
    }
}

// ---------------------------------------------------------------------------------------------
// What the engine reports

bool TfrmWebsite::appendLogLine(const std::string& line) {
    textLog->appendPlainText(qs(line));
    return true;
}

void TfrmWebsite::clearLog() {
    textLog->clear();
}

void TfrmWebsite::setStatus(const std::string& text) {
    statusText->setText(qs(text));
}

void TfrmWebsite::setProgressLabel(const std::string& text) {
    progressLabel->setText(qs(text));
}

// QProgressBar counts in int: larger downloads are shown in coarser steps.
void TfrmWebsite::setProgressMax(std::int64_t max) {
    m_progressMax = std::max<std::int64_t>(max, 1); // a maximum of 0 would animate as busy
    m_progressShift = 0;
    while ((m_progressMax >> m_progressShift) > std::numeric_limits<int>::max())
        ++m_progressShift;
    progressBar->setMaximum(static_cast<int>(m_progressMax >> m_progressShift));
}

void TfrmWebsite::setProgressPosition(std::int64_t position) {
    position = std::clamp<std::int64_t>(position, 0, m_progressMax);
    progressBar->setValue(static_cast<int>(position >> m_progressShift));
}

void TfrmWebsite::showUrlText(const std::string& text) {
    const QSignalBlocker block(urlSelector);
    urlSelector->setEditText(qs(text));
    updateCaption();
}

void TfrmWebsite::showUrlList(const std::vector<std::string>& items) {
    const QSignalBlocker block(urlSelector);
    const QString text = urlSelector->currentText();
    urlSelector->clear();
    for (const std::string& item : items)
        urlSelector->addItem(qs(item));
    if (!items.empty())
        urlSelector->setCurrentIndex(0);
    else
        urlSelector->setEditText(text);
    updateCaption();
}

void TfrmWebsite::showIncomingDir(const std::string& dir) {
    const QSignalBlocker block(incomingDir); // the engine has stored it already
    incomingDir->setText(qs(dir));
}

// ---------------------------------------------------------------------------------------------
// Boxes: window-modal, answered through their finished signal

void TfrmWebsite::ask(const QString& question, bool confirmation,
                      std::function<void(bool)> answer) {
    auto* box = new QMessageBox(confirmation ? QMessageBox::Question : QMessageBox::Critical,
                                confirmation ? tr("Confirm") : tr("Error"), question,
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setEscapeButton(QMessageBox::No);
    // Connected to the box: it never outlives the window, so no answer reaches a closed one.
    connect(box, &QMessageBox::finished, box, [box, answer = std::move(answer)](int) {
        const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
        if (answer) answer(yes);
    });
    box->open();
}

void TfrmWebsite::tell(const QString& message, std::function<void()> dismissed) {
    auto* box = new QMessageBox(QMessageBox::Critical, tr("Error"), message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)](int) {
        if (dismissed) dismissed();
    });
    box->open();
}

void TfrmWebsite::askYesNo(const std::string& question, std::function<void(bool yes)> answer) {
    ask(qs(question), false, std::move(answer));
}

void TfrmWebsite::showError(const std::string& message, std::function<void()> dismissed) {
    tell(qs(message), std::move(dismissed));
}

void TfrmWebsite::askLogin(std::function<void(std::optional<Credentials>)> answer) {
    widgets::askLogin(this, [answer = std::move(answer)](const widgets::LoginAnswer& reply) {
        if (!answer) return;
        if (!reply.accepted) return answer(std::nullopt);
        answer(Credentials{bytes(reply.login), bytes(reply.password)});
    });
}

// Never inside the engine's call: the engine is still on the stack.
void TfrmWebsite::closeSelf() {
    QTimer::singleShot(0, this, [this] {
        if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget()))
            frame->close();
        else
            close();
    });
}

} // namespace vornak::crawl::ui
