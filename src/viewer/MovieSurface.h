#pragma once
// The surface on which the image viewer plays a movie: the picture, and Play, Pause, Stop and
// Back buttons beneath it. Playback errors are reported through `failed` with the media
// service's own message.

#include <QWidget>

#include <functional>

class QMediaPlayer;
class QPushButton;
class QVideoWidget;

namespace vornak::viewer {

class MovieSurface : public QWidget {
  public:
    explicit MovieSurface(QWidget* parent = nullptr);

    // Opens `path` and starts playing it. Returns at once; a file the media service cannot
    // open or play is reported later through `failed`.
    void play(const QString& path);
    // Stops and lets go of the file (so that it can be deleted).
    void unload();
    QString currentFile() const { return m_file; }

    // Fires once per playback error, from the event loop; may open a message box.
    std::function<void(const QString& message)> failed;

    QPushButton* btnPlay;
    QPushButton* btnPause;
    QPushButton* btnStop;
    QPushButton* btnBack;

  private:
    QMediaPlayer* player();

    QMediaPlayer* m_player = nullptr;
    QVideoWidget* m_video;
    QString m_file;
};

} // namespace vornak::viewer
