// The crawl window: the panels wired to the engine, the commands, and what the engine reports.
#include "ui/crawl/WebsiteWindow.h"

#include "crawl/ResumeJournal.h"
#include "ui/crawl/Boxes.h"
#include "ui/crawl/FormBuilder.h"
#include "ui/crawl/LogPanel.h"
#include "ui/crawl/OptionsPanel.h"
#include "ui/crawl/ReviewPanel.h"
#include "widgets/Authenticate.h"
#include "widgets/QtText.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace vornak::crawl::ui {

namespace {

using widgets::bytes;
using widgets::qs;

// The least height the results list and picture get below the options in a new window.
constexpr int kPictureAreaHeight = 180;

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
    m_commandNotice = new widgets::CommandNotice(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 4);
    layout->setSpacing(4);
    createUrlRow(layout);
    m_options = new OptionsPanel(context.settings, this);
    layout->addWidget(m_options);
    createPanelRow(layout);
    createLowerPart(layout);
    createStatusLine(layout);

    // In this order: the size (the log hidden behind the picture area), the controls from the
    // history and the settings, the caption. Where the options need more room than 550 by 450
    // in the desktop's font, the window grows so that no caption is cut off and the picture
    // area keeps a useful height.
    resize(QSize(550, 450).expandedTo(minimumSizeHint() + QSize(0, kPictureAreaHeight)));
    fillFromSettings();
    updateCaption();
    connectPanels();
    applyRequest(request);
}

TfrmWebsite::~TfrmWebsite() {
    shutDownEngine();
}

void TfrmWebsite::createUrlRow(QBoxLayout* layout) {
    const FormBuilder form(this);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    m_urlBox = form.addCaptioned<QComboBox>(row, tr("&URL:"), row, "urlSelector", {});
    m_urlBox->setEditable(true);
    m_urlBox->setInsertPolicy(QComboBox::NoInsert); // Go maintains the list
    m_urlBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_urlBox->setMinimumContentsLength(20);
    row->setStretchFactor(m_urlBox, 1);
    auto* goButton = form.add<QPushButton>(row, "btnGo", {}, tr("&Go!"));
    goButton->setDefault(true);
    connect(goButton, &QPushButton::clicked, this, &TfrmWebsite::go);
    connect(form.add<QPushButton>(row, "btnStop", {}, tr("&Stop")), &QPushButton::clicked, this,
            &TfrmWebsite::stop);
    // Every letter of "Resume" is taken by another control of the window: it has no key.
    connect(form.add<QPushButton>(row, "btnResume",
                                  tr("Go on with the crawl of this site that was cut short (the "
                                     "window or the program closed, a crash), where it stopped"),
                                  tr("Resume")),
            &QPushButton::clicked, this, &TfrmWebsite::resume);
    auto* visitButton = form.add<QPushButton>(row, "btnVisit", {}, tr("Visi&t"));
    visitButton->setEnabled(m_desktop && m_desktop->browserAvailable());
    connect(visitButton, &QPushButton::clicked, this, &TfrmWebsite::visit);
}

// The panel buttons, and the progress of the download under way on the same row: the status
// line below keeps the window's whole width.
void TfrmWebsite::createPanelRow(QBoxLayout* layout) {
    const FormBuilder form(this);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    m_optionsButton = form.add<QPushButton>(row, "btnToggleOptions", {}, tr("Hide &Options"));
    connect(m_optionsButton, &QPushButton::clicked, this, &TfrmWebsite::toggleOptions);
    m_logButton = form.add<QPushButton>(row, "btnToggleLog", {}, tr("Show &Log"));
    connect(m_logButton, &QPushButton::clicked, this, &TfrmWebsite::toggleLog);
    row->addStretch(1);
    m_progressLabel = form.add<QLabel>(row, "progressLabel", {});
    m_progressBar = form.add<QProgressBar>(row, "progressBar", {});
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);
    m_progressBar->setMaximumWidth(120);
}

void TfrmWebsite::createLowerPart(QBoxLayout* layout) {
    m_lowerPart = FormBuilder(this).add<QStackedWidget>(layout, "lowerPart", {});
    layout->setStretchFactor(m_lowerPart, 1);
    m_review = new ReviewPanel(
        ReviewPanel::Surroundings{m_context, m_desktop, [this] { return m_options->incomingDir(); },
                                  [this] { return m_options->transferDir(); },
                                  [this](const QString& text) { m_statusText->setText(text); },
                                  [this] { return m_statusText->text(); },
                                  [this](const std::string& line) {
                                      if (m_engine) m_engine->LogLine(line);
                                  }},
        m_lowerPart);
    m_lowerPart->addWidget(m_review);
    m_log = new LogPanel(m_lowerPart);
    m_lowerPart->addWidget(m_log);
    m_lowerPart->setCurrentWidget(m_review);
}

// One line across the window, two when a long text needs them (a picture's source page and
// address): nothing of it is hidden behind the progress.
void TfrmWebsite::createStatusLine(QBoxLayout* layout) {
    m_statusText = FormBuilder(this).add<QLabel>(layout, "statusText", {});
    m_statusText->setWordWrap(true);
    m_statusText->setMinimumWidth(50);
    m_statusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // long URLs
    m_statusText->setMinimumHeight(m_statusText->fontMetrics().height());
}

// The URL box from the history (or an example site when it is empty); the option set is read
// from the settings the option controls show.
void TfrmWebsite::fillFromSettings() {
    CrawlOptions& options = m_engine->options();
    options = shell::crawlOptionsFrom(m_context.settings, m_context.urlHistory);
    for (const std::string& item : m_engine->urlList())
        m_urlBox->addItem(qs(item));
    if (m_urlBox->count() > 0)
        m_urlBox->setCurrentIndex(0);
    else
        m_urlBox->setEditText(QString::fromLatin1(shell::TSettings::kExampleUrl));
    m_urlBox->lineEdit()->selectAll();
    options.urlText = bytes(m_urlBox->currentText());
    options.chkSkipPasswordSites = m_options->skipPasswordSites();
}

void TfrmWebsite::connectPanels() {
    connect(m_options, &OptionsPanel::settingChanged, this, &TfrmWebsite::optionChanged);
    connect(m_options, &OptionsPanel::skipPasswordSitesChanged, this, [this](bool on) {
        if (m_engine) m_engine->options().chkSkipPasswordSites = on; // no setting of its own
    });
    // Enter in any of the window's text boxes presses the default button.
    connect(m_options, &OptionsPanel::submitted, this, &TfrmWebsite::go);
    connect(m_urlBox->lineEdit(), &QLineEdit::returnPressed, this, &TfrmWebsite::go);
    connect(m_urlBox, &QComboBox::editTextChanged, this, &TfrmWebsite::urlTextEdited);
    connect(m_review, &ReviewPanel::selectionChanged, m_commandNotice,
            &widgets::CommandNotice::changed);
}

// How the frame, the browser or a bookmark asked the window to start.
void TfrmWebsite::applyRequest(const widgets::CrawlWindowRequest& request) {
    if (!request.url.empty())
        m_urlBox->setEditText(qs(request.url)); // the URL box rule runs as for typing
    if (request.depthCheck) m_options->chooseDepth(*request.depthCheck);
    if (request.incomingDir) m_options->setIncomingDir(qs(*request.incomingDir));
    if (request.login) m_engine->giveLogin(request.login->site, request.login->credentials);
    if (request.hideOptions) toggleOptions();
    if (request.startNow) QTimer::singleShot(0, this, &TfrmWebsite::go);
    if (request.resumeNow) QTimer::singleShot(0, this, &TfrmWebsite::resume);
}

// The controls take the options the kept crawl of the URL box's site was made with.
void TfrmWebsite::takeKeptOptions() {
    const collection::Collection& collection = m_context.collection;
    if (!collection.isOpen()) return;
    const std::string startUrl = Website::startUrlOf(
        bytes(m_urlBox->currentText()), m_settingsBridge.programSettings().SecureSites);
    const std::optional<collection::JournalRun> kept = keptCrawl(collection.path(), startUrl);
    if (!kept) return;
    for (const auto& [name, value] : kept->options)
        m_options->showSetting(name, value);
}

// ---------------------------------------------------------------------------------------------
// Option changes: the engine's option set and the settings record, at once

// Its option takes the text (read as a number there, once, for the depth and size boxes), and
// its own setting is written, when it held another value. Only that one: another crawl window
// may have changed the others since this one was opened, and its choice must stand.
void TfrmWebsite::optionChanged(const char* setting, const std::string& text) {
    if (!m_engine) return;
    shell::changeCrawlSetting(m_context.settings, m_engine->options(), *shell::findSetting(setting),
                              text);
}

// The engine trims the text (and says so through showUrlText) and applies the save-directory
// rule to the incoming box (showIncomingDir); the caption is the window's own.
void TfrmWebsite::urlTextEdited(const QString& text) {
    if (m_engine) m_engine->urlTextChanged(bytes(text));
    updateCaption();
}

void TfrmWebsite::updateCaption() {
    setWindowTitle(QStringLiteral("Skarfer (") + m_urlBox->currentText() + QStringLiteral(")"));
}

// ---------------------------------------------------------------------------------------------
// Commands

void TfrmWebsite::go() {
    if (m_engine) m_engine->Go();
}

void TfrmWebsite::stop() {
    if (m_engine) m_engine->Stop();
}

void TfrmWebsite::resume() {
    if (!m_engine) return;
    takeKeptOptions();
    m_engine->Resume();
}

void TfrmWebsite::visit() {
    if (m_desktop && m_desktop->browserAvailable())
        m_desktop->openBrowser(bytes(m_urlBox->currentText()));
}

void TfrmWebsite::toggleOptions() {
    const bool show = m_options->isHidden();
    m_options->setVisible(show); // the layout gives it back its height
    m_optionsButton->setText(show ? tr("Hide &Options") : tr("Show &Options"));
    // The viewing area has its new size only once the layout has run.
    QTimer::singleShot(0, m_review, &ReviewPanel::FitImage);
}

void TfrmWebsite::toggleLog() {
    const bool showLog = m_lowerPart->currentWidget() != m_log;
    m_lowerPart->setCurrentWidget(showLog ? static_cast<QWidget*>(m_log) : m_review);
    m_logButton->setText(showLog ? tr("Hide &Log") : tr("Show &Log"));
}

void TfrmWebsite::clearUrlBox() {
    m_urlBox->clear();
    m_urlBox->clearEditText();
}

QString TfrmWebsite::urlText() const {
    return m_urlBox->currentText();
}

void TfrmWebsite::fitToScreenClick() {
    m_review->FitImage();
}

void TfrmWebsite::deleteSelected() {
    m_review->deleteSelected();
}

void TfrmWebsite::moveSelected() {
    m_review->moveSelected();
}

// ---------------------------------------------------------------------------------------------
// The frame's commands

widgets::WindowCommandSet TfrmWebsite::offeredCommands() const {
    using widgets::WindowCommand;
    widgets::WindowCommandSet offered = WindowCommand::ClearUrlBox | WindowCommand::FitImage |
                                        WindowCommand::ClearLog | WindowCommand::Bookmark;
    if (selectedResult() >= 0) offered |= WindowCommand::DeleteImage | WindowCommand::MoveImage;
    return offered;
}

void TfrmWebsite::runCommand(widgets::WindowCommand command) {
    switch (command) {
    case widgets::WindowCommand::ClearUrlBox:
        return clearUrlBox();
    case widgets::WindowCommand::FitImage:
        return fitToScreenClick();
    case widgets::WindowCommand::ClearLog:
        return clearLog();
    case widgets::WindowCommand::DeleteImage:
        return deleteSelected();
    case widgets::WindowCommand::MoveImage:
        return moveSelected();
    case widgets::WindowCommand::Print:
    case widgets::WindowCommand::Bookmark:
        return;
    }
}

std::string TfrmWebsite::bookmarkUrl() const {
    return bytes(urlText());
}

// ---------------------------------------------------------------------------------------------
// Closing at any moment: the engine aborts its request and goes; open boxes go with the
// window (their answers are never delivered).

void TfrmWebsite::closeEvent(QCloseEvent* event) {
    shutDownEngine();
    m_review->closeMovie();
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

// Never inside the engine's call: the engine is still on the stack.
void TfrmWebsite::closeSelf() {
    QTimer::singleShot(0, this, [this] {
        if (auto* frame = qobject_cast<QMdiSubWindow*>(parentWidget()))
            frame->close();
        else
            close();
    });
}

// ---------------------------------------------------------------------------------------------
// What the engine reports

bool TfrmWebsite::appendLogLine(const std::string& line) {
    m_log->appendLine(qs(line));
    return true;
}

void TfrmWebsite::clearLog() {
    m_log->clear();
}

void TfrmWebsite::setStatus(const std::string& text) {
    m_statusText->setText(qs(text));
}

void TfrmWebsite::setProgressLabel(const std::string& text) {
    m_progressLabel->setText(qs(text));
}

// QProgressBar counts in int: larger downloads are shown in coarser steps.
void TfrmWebsite::setProgressMax(std::int64_t max) {
    m_progressMax = std::max<std::int64_t>(max, 1); // a maximum of 0 would animate as busy
    m_progressShift = 0;
    while ((m_progressMax >> m_progressShift) > std::numeric_limits<int>::max())
        ++m_progressShift;
    m_progressBar->setMaximum(static_cast<int>(m_progressMax >> m_progressShift));
}

void TfrmWebsite::setProgressPosition(std::int64_t position) {
    position = std::clamp<std::int64_t>(position, 0, m_progressMax);
    m_progressBar->setValue(static_cast<int>(position >> m_progressShift));
}

void TfrmWebsite::showUrlText(const std::string& text) {
    const QSignalBlocker block(m_urlBox);
    m_urlBox->setEditText(qs(text));
    updateCaption();
}

void TfrmWebsite::showUrlList(const std::vector<std::string>& items) {
    const QSignalBlocker block(m_urlBox);
    const QString text = m_urlBox->currentText();
    m_urlBox->clear();
    for (const std::string& item : items)
        m_urlBox->addItem(qs(item));
    if (!items.empty())
        m_urlBox->setCurrentIndex(0);
    else
        m_urlBox->setEditText(text);
    updateCaption();
}

void TfrmWebsite::showIncomingDir(const std::string& dir) {
    m_options->showIncomingDir(qs(dir));
}

void TfrmWebsite::refillResults(const std::vector<std::string>& names) {
    m_review->refillResults(names);
}

void TfrmWebsite::addResult(const std::string& name) {
    m_review->addResult(name);
}

void TfrmWebsite::selectResult(int index) {
    m_review->selectResult(index);
}

int TfrmWebsite::resultCount() const {
    return m_review->resultCount();
}

int TfrmWebsite::selectedResult() const {
    return m_review->selectedResult();
}

void TfrmWebsite::askYesNo(const std::string& question, std::function<void(bool yes)> answer) {
    askBox(this, qs(question), false, std::move(answer));
}

void TfrmWebsite::showError(const std::string& message, std::function<void()> dismissed) {
    tellBox(this, qs(message), std::move(dismissed));
}

void TfrmWebsite::askLogin(const crawl::LoginQuestion& question,
                           std::function<void(std::optional<Credentials>)> answer) {
    widgets::askLogin(
        this,
        [answer = std::move(answer)](const widgets::LoginAnswer& reply) {
            if (!answer) return;
            if (!reply.accepted) return answer(std::nullopt);
            answer(Credentials{bytes(reply.login), bytes(reply.password)});
        },
        qs(question.text()));
}

} // namespace vornak::crawl::ui
