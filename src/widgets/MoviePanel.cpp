/*
 * Builds the movie panel from a MovieScreen that paints the frames a QVideoSink delivers and a row
 * of four buttons that drive a QMediaPlayer. The player is made lazily by player() and joined to
 * the sink when it is created. From then on, each frame goes from player to sink, through
 * videoFrameChanged and movieFrameImage, to a repaint. openFile and closeFile set and clear the
 * source. The button handlers act only when a player exists, and Play also needs a loaded file
 * name. The destructor removes the player before the QObject children, the sink among them, are
 * destroyed.
 */
#include "widgets/MoviePanel.h"

#include "widgets/MovieFrame.h"

#include <QHBoxLayout>
#include <QImage>
#include <QMediaPlayer>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

namespace vornak::widgets {

namespace {

// The movie's picture: the latest frame, as large as the area allows at its own proportions,
// centred on black.
class MovieScreen : public QWidget {
  public:
    MovieScreen(QVideoSink* sink, QWidget* parent) : QWidget(parent) {
        // paintEvent fills every pixel black first, so the toolkit need not clear the background.
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            // Each frame is converted once, on arrival, not at every paint. A frame that cannot be
            // read gives a null image, which paints as plain black.
            m_frame = movieFrameImage(frame);
            update();
        });
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (m_frame.isNull()) return;
        // A 640x480 frame in an 800x300 area scales to 400x300 and is then centred, leaving a
        // black band 200 pixels wide on each side.
        QRect target(QPoint(), m_frame.size().scaled(size(), Qt::KeepAspectRatio));
        target.moveCenter(rect().center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_frame);
    }

  private:
    QImage m_frame;
};

} // namespace

MoviePanel::MoviePanel(QWidget* parent) : QWidget(parent) {
    m_sink = new QVideoSink(this);
    m_screen = new MovieScreen(m_sink, this);

    btnPlay = new QPushButton(tr("Play"), this);
    btnPause = new QPushButton(tr("Pause"), this);
    btnStop = new QPushButton(tr("Stop"), this);
    btnBack = new QPushButton(tr("Back"), this);
    btnPlay->setObjectName(QStringLiteral("btnPlay"));
    btnPause->setObjectName(QStringLiteral("btnPause"));
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnBack->setObjectName(QStringLiteral("btnBack"));
    btnPlay->setToolTip(tr("Play the movie"));
    btnPause->setToolTip(tr("Pause the movie"));
    btnStop->setToolTip(tr("Stop the movie and go back to its beginning"));
    btnBack->setToolTip(tr("Go back to the beginning of the movie"));
    connect(btnPlay, &QPushButton::clicked, this, &MoviePanel::playClick);
    connect(btnPause, &QPushButton::clicked, this, &MoviePanel::pauseClick);
    connect(btnStop, &QPushButton::clicked, this, &MoviePanel::stopClick);
    connect(btnBack, &QPushButton::clicked, this, &MoviePanel::backClick);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {btnPlay, btnPause, btnStop, btnBack})
        buttons->addWidget(button);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_screen, 1);
    layout->addLayout(buttons);
}

// The player goes before the sink it draws into.
MoviePanel::~MoviePanel() {
    // Stopped and deleted here, before the base class destroys the children, so the player never
    // outlives the sink it draws into.
    if (m_player) m_player->stop();
    delete m_player;
}

// The media back end starts with the first movie: a window that never shows one never loads
// it.
QMediaPlayer* MoviePanel::player() {
    if (!m_player) {
        m_player = new QMediaPlayer(this);
        m_player->setVideoSink(m_sink);
    }
    return m_player;
}

void MoviePanel::openFile(const QString& path) {
    player()->stop();
    m_fileName = path;
    // m_player is used directly because the player() call above has just created it if needed.
    m_player->setSource(QUrl::fromLocalFile(path));
}

void MoviePanel::closeFile() {
    m_fileName.clear();
    if (!m_player) return;
    m_player->stop();
    m_player->setSource(QUrl());
    // The invalid frame reaches the screen as a null image, so the last picture is replaced by
    // black.
    m_sink->setVideoFrame(QVideoFrame()); // no picture of the movie left behind
}

void MoviePanel::playClick() {
    // With no file loaded, Play does nothing and creates no player.
    if (!m_fileName.isEmpty()) player()->play();
}

void MoviePanel::pauseClick() {
    if (m_player) m_player->pause();
}

void MoviePanel::stopClick() {
    if (m_player) m_player->stop();
}

void MoviePanel::backClick() {
    // Only the position changes: a playing movie keeps playing, and a paused one stays paused.
    if (m_player) m_player->setPosition(0);
}

} // namespace vornak::widgets
