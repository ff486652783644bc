// Pictures of the crawl window for a person to look at: runs only when VORNAK_SCREENSHOT_DIR
// names a directory (under a real X server: QT_QPA_PLATFORM=xcb xvfb-run ...), and writes
// crawl-window-*.png there.

#include "PictureFiles.h"
#include "WindowFixture.h"

#include <QListWidget>
#include <QPushButton>

#include <filesystem>

using namespace vornak::test;

namespace {

// Each test gets a fresh fixture, so the context, the settings file and the incoming and transfer
// directories all sit in a temporary directory of its own.
class Screenshots : public WindowFixture {};

TEST_F(Screenshots, OfTheCrawlWindow) {
    const QString out = qEnvironmentVariable("VORNAK_SCREENSHOT_DIR");
    // Skipping rather than failing keeps ordinary runs, which do not set the variable, from
    // writing any pictures.
    if (out.isEmpty()) GTEST_SKIP() << "VORNAK_SCREENSHOT_DIR not set";
    std::filesystem::create_directories(incoming);
    // Two small real pictures and a one-byte file give the result list three entries;
    // selectResult(1) later picks the third, saved as the movie picture.
    writeFile(incoming + "/sunset.jpg", makeJpeg(900, 600, 4));
    writeFile(incoming + "/banner.gif", makeGif(300, 80, 2));
    writeFile(incoming + "/clip.mpg", "x");
    context.urlHistory.items = {"http://www.example.com/gallery/index.html"};
    auto window = openWindow();
    child<QPushButton>(window, "btnDisplay")->click();
    window->selectResult(2);
    for (int i = 0; i < 5; ++i)
        window->engine()->LogLine("Fetching link http://www.example.com/gallery/page" +
                                  std::to_string(i) + ".html");
    window->setStatus("FINISHED PROCESSING SITE.");
    // Each grab follows a 300 ms event pump, so layout and queued repaints finish before the
    // window is captured.
    pumpFor(std::chrono::milliseconds(300));
    window->grab().save(out + "/crawl-window-options.png");

    child<QPushButton>(window, "btnToggleOptions")->click();
    pumpFor(std::chrono::milliseconds(300));
    window->grab().save(out + "/crawl-window-review.png");

    window->selectResult(1);
    pumpFor(std::chrono::milliseconds(300));
    window->grab().save(out + "/crawl-window-movie.png");
    // Going back to result 2 makes the log picture show the same selection as the first two.
    window->selectResult(2);

    child<QPushButton>(window, "btnToggleLog")->click();
    pumpFor(std::chrono::milliseconds(300));
    window->grab().save(out + "/crawl-window-log.png");
    SUCCEED();
}

} // namespace
