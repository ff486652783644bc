#pragma once
// MoviePanel: shows one movie file with Play, Pause, Stop and Back buttons under it. The crawl
// window's review and the image viewer use it for AVI and MPEG files.
//
// Opening a file only loads it: playback starts when the user presses Play. Stop halts and
// returns to the beginning; Back returns to the beginning without changing whether it plays.
// When the platform has no media back end the panel still opens and reports nothing; the
// buttons then simply do nothing visible.
//
// The panel paints each frame itself. A video widget of the toolkit would put a native window
// into the child window that holds the panel, and native windows among the frame's child
// windows keep their own stacking: pressing Play could bring another child window over the
// one the user works in.

#include <QString>
#include <QWidget>

class QMediaPlayer;
class QPushButton;
class QVideoSink;

namespace vornak::widgets {

class MoviePanel : public QWidget {
    Q_OBJECT
  public:
    explicit MoviePanel(QWidget* parent = nullptr);
    ~MoviePanel() override;

    // Load `path` (a local file) without starting it.
    void openFile(const QString& path);
    // Stop and let go of the file.
    void closeFile();
    // The file loaded, or empty.
    QString fileName() const { return m_fileName; }

    // The player, created on first use.
    QMediaPlayer* player();

  private:
    void playClick();
    void pauseClick();
    void stopClick();
    void backClick();

    // The buttons, each with its member's name as object name.
    QPushButton* btnPlay = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnStop = nullptr;
    QPushButton* btnBack = nullptr;

    QMediaPlayer* m_player = nullptr;
    QWidget* m_screen = nullptr; // paints the sink's latest frame
    QVideoSink* m_sink = nullptr;
    QString m_fileName;
};

} // namespace vornak::widgets
