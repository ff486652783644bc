#include "widgets/MoviePanel.h"

#include <QHBoxLayout>
#include <QMediaPlayer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace vornak::widgets {

MoviePanel::MoviePanel(QWidget* parent) : QWidget(parent) {
    m_video = new QVideoWidget(this);
    QPalette black = m_video->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_video->setPalette(black);
    m_video->setAutoFillBackground(true);

    btnPlay = new QPushButton(tr("Play"), this);
    btnPause = new QPushButton(tr("Pause"), this);
    btnStop = new QPushButton(tr("Stop"), this);
    btnBack = new QPushButton(tr("Back"), this);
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
    layout->addWidget(m_video, 1);
    layout->addLayout(buttons);
}

// The player goes before the video widget it draws on.
MoviePanel::~MoviePanel() {
    if (m_player) m_player->stop();
    delete m_player;
}

// The media back end starts with the first movie: a window that never shows one never loads
// it.
QMediaPlayer* MoviePanel::player() {
    if (!m_player) {
        m_player = new QMediaPlayer(this);
        m_player->setVideoOutput(m_video);
    }
    return m_player;
}

void MoviePanel::openFile(const QString& path) {
    player()->stop();
    m_fileName = path;
    m_player->setSource(QUrl::fromLocalFile(path));
}

void MoviePanel::closeFile() {
    m_fileName.clear();
    if (!m_player) return;
    m_player->stop();
    m_player->setSource(QUrl());
}

void MoviePanel::playClick() {
    if (!m_fileName.isEmpty()) player()->play();
}

void MoviePanel::pauseClick() {
    if (m_player) m_player->pause();
}

void MoviePanel::stopClick() {
    if (m_player) m_player->stop();
}

void MoviePanel::backClick() {
    if (m_player) m_player->setPosition(0);
}

} // namespace vornak::widgets
