#include "viewer/MovieSurface.h"

#include <QHBoxLayout>
#include <QMediaPlayer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace vornak::viewer {

MovieSurface::MovieSurface(QWidget* parent) : QWidget(parent) {
    // Qt's GStreamer media backend crashes while it is set up when GStreamer's own plugins are
    // missing; the FFmpeg backend needs nothing beyond Qt's package. The backend is chosen once
    // per process, by the first media object, so this must come before the video widget. A
    // backend named in the user's environment is kept.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    m_video = new QVideoWidget(this);

    btnPlay = new QPushButton(QStringLiteral("Play"), this);
    btnPause = new QPushButton(QStringLiteral("Pause"), this);
    btnStop = new QPushButton(QStringLiteral("Stop"), this);
    btnBack = new QPushButton(QStringLiteral("Back"), this);
    connect(btnPlay, &QPushButton::clicked, this, [this] {
        if (m_player) m_player->play();
    });
    connect(btnPause, &QPushButton::clicked, this, [this] {
        if (m_player) m_player->pause();
    });
    connect(btnStop, &QPushButton::clicked, this, [this] {
        if (m_player) m_player->stop();
    });
    connect(btnBack, &QPushButton::clicked, this, [this] {
        if (m_player) m_player->setPosition(0);
    });

    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {btnPlay, btnPause, btnStop, btnBack})
        buttons->addWidget(button);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_video, 1);
    layout->addLayout(buttons);
}

QMediaPlayer* MovieSurface::player() {
    // Made on the first movie: a viewer that only shows pictures never loads the media service.
    if (!m_player) {
        // Qt's GStreamer media backend crashes while it is made when GStreamer's own plugins
        // are missing; the FFmpeg backend needs nothing beyond Qt's package. A backend chosen
        // by the user's environment is kept.
        if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        m_player = new QMediaPlayer(this);
        m_player->setVideoOutput(m_video);
        connect(m_player, &QMediaPlayer::errorOccurred, this,
                [this](QMediaPlayer::Error, const QString& message) {
                    if (failed) failed(message);
                });
    }
    return m_player;
}

void MovieSurface::play(const QString& path) {
    m_file = path;
    player();
    m_player->setSource(QUrl::fromLocalFile(path));
    m_player->play();
}

void MovieSurface::unload() {
    m_file.clear();
    if (!m_player) return;
    m_player->stop();
    m_player->setSource(QUrl());
}

} // namespace vornak::viewer
