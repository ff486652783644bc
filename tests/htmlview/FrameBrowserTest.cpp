/*
 * Drives the HTML frame browser through a scripted owner. The fixture stands in for the owner's
 * callbacks: it records every document request, picture request, link click and right click, and
 * answers document requests from an in-memory site, optionally through a relocation map. A test
 * loads a URL, waits until the requests arrive and nothing is pending, then checks the viewers'
 * QTextDocuments, the recorded requests or grabbed pixels. Helpers send mouse and context-menu
 * events at the screen position of a piece of text, and encode PNG bytes. A Linux inotify watch
 * and a FIFO with a standby writer check that no page makes the component open a local file.
 */
#include "htmlview/FrameBrowser.h"

#include "EventWait.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextObjectInterface>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornak::htmlview {
namespace {

using namespace std::chrono_literals;

// Encodes a solid-colour picture as PNG bytes in memory. The bytes feed the site map, the
// cached-image map and InsertImage.
QByteArray pngBytes(int width, int height, QColor colour = Qt::red) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A page's position of `text` in `viewer`'s viewport (the middle of its second character).
QPoint pointOf(THtmlViewer* viewer, const QString& text) {
    // The failed EXPECT names the missing text, but the function still goes on and returns a
    // point.
    const QTextCursor found = viewer->document()->find(text);
    EXPECT_FALSE(found.isNull()) << text.toStdString();
    QTextCursor at(viewer->document());
    // cursorRect gives a caret rectangle. One position past the start puts that caret just after
    // the first character, so its centre lies on the found text's line, inside the text.
    at.setPosition(found.selectionStart() + 1);
    return viewer->cursorRect(at).center();
}

// Sends the press and the release straight to the viewport, so link handling starts before the
// call returns and no event loop is needed. The release carries NoButton because no button is held
// after it.
void click(THtmlViewer* viewer, QPoint pos) {
    const QPointF global = viewer->viewport()->mapToGlobal(QPointF(pos));
    QMouseEvent press(QEvent::MouseButtonPress, pos, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(viewer->viewport(), &press);
    QApplication::sendEvent(viewer->viewport(), &release);
}

// Only a context-menu event with reason Mouse is sent, with no press or release; the tests expect
// OnRightClick to follow from it alone.
void rightClick(THtmlViewer* viewer, QPoint pos) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewer->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(viewer->viewport(), &event);
}

// The names of the files in a directory that anything opened or read since the watch began.
class OpenWatch {
  public:
    // The descriptor is non-blocking, so touched() can drain the queue and stop instead of
    // waiting. If inotify_init1 fails, m_fd stays negative, no watch is added and watching()
    // reports false. IN_OPEN | IN_ACCESS catches opening and reading a file but not writing it.
    explicit OpenWatch(const QString& dir) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (m_fd >= 0)
            m_watch =
                inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_OPEN | IN_ACCESS);
    }
    // Closing the inotify descriptor also removes its watch.
    ~OpenWatch() {
        if (m_fd >= 0) ::close(m_fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool watching() const { return m_fd >= 0 && m_watch >= 0; }
    // Reads every queued event and keeps each file name once, in the order first seen. Names build
    // up across calls, so a second call also returns what the first call saw.
    QStringList touched() {
        // alignas lets the first header be read through reinterpret_cast. Each read fills the
        // buffer with as many whole events as fit.
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        // With IN_NONBLOCK, read returns -1 once the queue is empty, which ends the loop; it does
        // the same when m_fd is negative.
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Events about the watched directory itself carry len 0 and no name, and are
                // skipped.
                const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
                if (!name.isEmpty() && !m_touched.contains(name)) m_touched.append(name);
                // An event is variable-length: a fixed header, then len bytes of padded name. `at`
                // therefore moves past both to reach the next header.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_touched;
    }

  private:
    int m_fd;
    int m_watch = -1;
    QStringList m_touched;
};

// A FIFO with no data, like /dev/zero a file no reader should open: a reader would wait for a
// writer for ever, so a writer stands by, lets such a reader through and tells of it.
class StandByFifo {
  public:
    // When mkfifo fails, for example because the name already exists, m_writer stays empty. made()
    // is then false and the destructor does nothing.
    explicit StandByFifo(const QString& path) : m_path(QFile::encodeName(path)) {
        if (::mkfifo(m_path.constData(), 0600) != 0) return;
        // A blocking write-only open of a FIFO waits until some reader opens it, so this thread
        // sits in open until a reader or the destructor arrives.
        m_writer = std::thread([this] {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_CLOEXEC);
            // m_releasing still false here means a reader other than the destructor opened the
            // FIFO. The destructor sets m_releasing before its own open, so its release is not
            // counted as a reader.
            if (!m_releasing) m_readerCame = true;
            // Closing at once without writing gives any reader end of file rather than data.
            if (fd >= 0) ::close(fd);
        });
    }
    // A non-blocking read-only open completes the writer's blocking open, so join cannot hang. If
    // the writer already finished, that open still succeeds with no writer present. The read end
    // is closed only after the join.
    ~StandByFifo() {
        if (!m_writer.joinable()) return;
        m_releasing = true;
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_writer.join();
        if (fd >= 0) ::close(fd);
    }
    StandByFifo(const StandByFifo&) = delete;
    StandByFifo& operator=(const StandByFifo&) = delete;

    // The thread is joined only in the destructor, so this stays true from a successful mkfifo
    // until destruction.
    bool made() const { return m_writer.joinable(); }
    bool readerCame() const { return m_readerCame; }

  private:
    QByteArray m_path;
    // Both flags are atomic because the writer thread and the test thread each read or write them.
    std::atomic<bool> m_releasing = false;
    std::atomic<bool> m_readerCame = false;
    std::thread m_writer;
};

// The size the page lays out the first picture of `viewer`'s document at.
QSizeF firstPictureSize(THtmlViewer* viewer) {
    // Walks the fragments of every block in document order. For the first image fragment it asks
    // the layout's image handler for that fragment's intrinsic size; a page with no picture gives
    // an empty QSizeF.
    QTextDocument* doc = viewer->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                return doc->documentLayout()
                    ->handlerForObject(QTextFormat::ImageObject)
                    ->intrinsicSize(doc, it.fragment().position(), it.fragment().charFormat());
    return {};
}

// The component with a scripted owner: documents come from `site` (answered at once unless
// `holdDocuments`), pictures are waited for unless listed in `cachedImages`.
class FrameBrowserTest : public ::testing::Test {
  protected:
    // The four owner callbacks are installed before show(), so every request the browser makes is
    // recorded.
    void SetUp() override {
        browser.resize(900, 700);
        // Documents are answered synchronously from inside the callback unless holdDocuments is
        // set. With it set, the test calls answer() itself, in whatever order it chooses.
        browser.OnGetPostRequest = [this](TFrameBrowser&, const TGetPostRequest& r) {
            requests.push_back(r);
            if (!holdDocuments) answer(r);
        };
        // Every picture request is recorded with its viewer. A cached address gets its bytes at
        // once; any other gets WaitStream, which leaves the picture to a later InsertImage.
        browser.OnImageRequest = [this](TFrameBrowser&, THtmlViewer* viewer, const QString& src) {
            images.push_back({viewer, src});
            const auto cached = cachedImages.find(src);
            return cached == cachedImages.end() ? WaitStream : TImageStream::Bytes(cached->second);
        };
        // The bool& is left as the browser passed it.
        browser.OnHotSpotTargetClick = [this](TFrameBrowser&, THtmlViewer*, const QString& target,
                                              const QString& url, bool&) {
            clicks.push_back({target, url});
        };
        browser.OnRightClick = [this](TFrameBrowser&, THtmlViewer* viewer,
                                      const TRightClickParameters& p) {
            rightClicks.push_back({viewer, p.URL});
        };
        browser.show();
    }

    void answer(const TGetPostRequest& r) {
        const auto relocated = relocations.find(r.URL);
        const QString newUrl = relocated == relocations.end() ? r.URL : relocated->second;
        // std::map::operator[] inserts an empty entry for an address not in site, so such a
        // request is answered with empty bytes.
        browser.DocumentReady(r.Id, newUrl, r.DocType, site[newUrl]);
    }

    // Load `url` and wait until `count` documents were asked for and every picture request of
    // the shown pages has been made.
    void load(const QString& url, std::size_t count = 1) {
        // Counting from the current size lets load run again on a fixture that already has
        // requests. A count above 1 waits for further documents, such as frames, requested after
        // the first.
        const std::size_t before = requests.size();
        browser.LoadURL(url);
        ASSERT_TRUE(test::waitUntil([&] { return requests.size() >= before + count; }));
        settle();
    }

    void settle() {
        // Waits until requestPending() is false, then pumps 30 ms more, so events queued by the
        // last answer are handled before the test checks anything.
        ASSERT_TRUE(test::waitUntil([&] { return !browser.requestPending(); }));
        test::pumpFor(30ms);
    }

    // Returns the first viewer whose frame name matches, or null.
    THtmlViewer* frameNamed(const QString& name) {
        for (THtmlViewer* viewer : browser.viewers())
            if (viewer->frameName() == name) return viewer;
        return nullptr;
    }

    TFrameBrowser browser;
    // Document bytes by URL, as answer() delivers them.
    std::map<QString, QByteArray> site;
    std::map<QString, QString> relocations;
    // Pictures handed back directly from OnImageRequest, so they need no InsertImage.
    std::map<QString, QByteArray> cachedImages;
    bool holdDocuments = false;
    std::vector<TGetPostRequest> requests;
    // Every picture request, in the order the browser made it, together with the viewer that
    // asked.
    std::vector<std::pair<THtmlViewer*, QString>> images;
    std::vector<std::pair<QString, QString>> clicks;
    std::vector<std::pair<THtmlViewer*, QString>> rightClicks;
};

TEST_F(FrameBrowserTest, RelocatedPageResolvesLinksAndPicturesAgainstItsNewURL) {
    relocations["http://h/start"] = "http://h/dir/page.html";
    site["http://h/dir/page.html"] =
        "<html><body><a href=\"next.html#part\">next link</a> <img src=\"pics/a.gif\">"
        "<a href=\"/top.html\">top link</a></body></html>";
    load("http://h/start");

    EXPECT_EQ(browser.GetViewerUrlBase(browser.topViewer()), "http://h/dir/");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].second, "http://h/dir/pics/a.gif");
    EXPECT_EQ(images[0].first, browser.topViewer());

    // The click reports the full URL, fragment included, to OnHotSpotTargetClick, and then leads
    // to a GET with an empty query.
    click(browser.topViewer(), pointOf(browser.topViewer(), "next link"));
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 2; }));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].second, "http://h/dir/next.html#part");
    EXPECT_EQ(requests[1].URL, "http://h/dir/next.html"); // the fragment is not fetched
    EXPECT_TRUE(requests[1].IsGet);
    EXPECT_TRUE(requests[1].Query.isEmpty());
}

TEST_F(FrameBrowserTest, FramesetAsksForEachFrameInTurnWithItsOwnBase) {
    // With documents held, each answer is explicit. That lets the test show the frames are
    // requested one at a time, nav before main, each request sent by its own frame's viewer.
    holdDocuments = true;
    site["http://h/index.html"] = "<html><frameset cols=\"30%,*\"><frame src=\"nav/left.html\" "
                                  "name=\"nav\"><frame src=\"right.html\" name=\"main\">"
                                  "<noframes>no frames here</noframes></frameset></html>";
    site["http://h/nav/left.html"] =
        "<body><a href=\"../gallery/g1.html\" target=\"main\">gallery one</a></body>";
    site["http://h/right.html"] = "<body>welcome</body>";
    site["http://h/gallery/g1.html"] = "<body>pictures</body>";
    browser.LoadURL("http://h/index.html");
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 1; }));
    answer(requests[0]);
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 2; }));
    // Pumping 30 ms gives a premature third request time to appear before the count is checked.
    test::pumpFor(30ms);
    ASSERT_EQ(requests.size(), 2u) << "the second frame waits for the first";
    EXPECT_EQ(requests[1].URL, "http://h/nav/left.html");
    answer(requests[1]);
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 3; }));
    EXPECT_EQ(requests[2].URL, "http://h/right.html");
    answer(requests[2]);
    settle();

    THtmlViewer* nav = frameNamed("nav");
    THtmlViewer* main = frameNamed("main");
    ASSERT_TRUE(nav && main);
    EXPECT_EQ(requests[1].Sender, nav);
    EXPECT_EQ(requests[2].Sender, main);
    // The top viewer is hidden while the frames are shown; after the plain page below it is
    // visible again.
    EXPECT_FALSE(browser.topViewer()->isVisible());
    EXPECT_EQ(browser.GetViewerUrlBase(nav), "http://h/nav/");
    EXPECT_EQ(browser.GetViewerUrlBase(main), "http://h/");

    // A link in nav with target="main" is fetched with main's viewer as Sender and reported with
    // target main. Only main's base changes afterwards.
    click(nav, pointOf(nav, "gallery one"));
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 4; }));
    EXPECT_EQ(requests[3].URL, "http://h/gallery/g1.html");
    EXPECT_EQ(requests[3].Sender, main);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].first, "main");
    answer(requests[3]);
    settle();
    EXPECT_EQ(browser.GetViewerUrlBase(main), "http://h/gallery/");
    EXPECT_EQ(browser.GetViewerUrlBase(nav), "http://h/nav/");

    // A new page for the whole component takes the frames away.
    holdDocuments = false;
    site["http://h/plain.html"] = "<body>plain</body>";
    load("http://h/plain.html");
    EXPECT_TRUE(browser.topViewer()->isVisible());
    EXPECT_EQ(browser.viewers().size(), 1);
}

TEST_F(FrameBrowserTest, WaitedPicturesKeepTheirSizeAndArriveByInsertImage) {
    cachedImages["http://h/cached.png"] = pngBytes(10, 10, Qt::blue);
    // Four IMGs give three requests: big.png appears twice but is asked for once. The cached
    // picture is in place at once. big.png waits as a 200 by 150 box, and missing.png waits with
    // no size given.
    site["http://h/p.html"] = "<body><img src=\"big.png\" width=\"200\" height=\"150\">"
                              "<img src=\"cached.png\"><img src=\"missing.png\">"
                              "<img src=\"big.png\"></body>";
    load("http://h/p.html");
    THtmlViewer* top = browser.topViewer();
    ASSERT_EQ(images.size(), 3u) << "each picture asked for once, in page order";
    EXPECT_EQ(images[0].second, "http://h/big.png");
    EXPECT_EQ(images[1].second, "http://h/cached.png");
    EXPECT_EQ(images[2].second, "http://h/missing.png");

    const QSizeF before = top->document()->documentLayout()->documentSize();
    EXPECT_GE(before.height(), 150) << "the WIDTH and HEIGHT are kept before the picture";
    const QImage waiting = top->document()
                               ->resource(QTextDocument::ImageResource, QUrl("http://h/big.png"))
                               .value<QImage>();
    EXPECT_EQ(waiting.size(), QSize(200, 150)) << "a box of the page's size stands in";
    const QImage cached = top->document()
                              ->resource(QTextDocument::ImageResource, QUrl("http://h/cached.png"))
                              .value<QImage>();
    EXPECT_EQ(cached.size(), QSize(10, 10));

    // InsertImage accepts only bytes that decode as a picture, and only for an address the viewer
    // asked for and has not yet received.
    EXPECT_FALSE(browser.InsertImage(top, "http://h/big.png", "not a picture"));
    EXPECT_TRUE(browser.InsertImage(top, "http://h/missing.png", pngBytes(30, 20)));
    EXPECT_FALSE(browser.InsertImage(top, "http://h/missing.png", pngBytes(30, 20)))
        << "inserted once only";
    EXPECT_FALSE(browser.InsertImage(top, "http://h/never-asked.png", pngBytes(5, 5)));
    const QImage inserted =
        top->document()
            ->resource(QTextDocument::ImageResource, QUrl("http://h/missing.png"))
            .value<QImage>();
    EXPECT_EQ(inserted.size(), QSize(30, 20));

    // A picture of the previous page, arriving after the next page is shown, is refused.
    site["http://h/q.html"] = "<body>next</body>";
    load("http://h/q.html");
    // `top` was taken before the second load, and the page shown in it is now q.html.
    EXPECT_FALSE(browser.InsertImage(top, "http://h/big.png", pngBytes(200, 150)));
}

TEST_F(FrameBrowserTest, BackgroundPicturesAreAskedForAndLaidOutWhenTheyArrive) {
    // The body's and the table's background attributes both lead to picture requests, in page
    // order.
    site["http://h/bg.html"] = "<body background=\"tile.gif\"><p>old page</p>"
                               "<table background=\"cell.gif\"><tr><td>x</td></tr></table></body>";
    load("http://h/bg.html");
    THtmlViewer* top = browser.topViewer();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].second, "http://h/tile.gif");
    EXPECT_EQ(images[1].second, "http://h/cell.gif");
    const auto background = [&] {
        return top->document()->rootFrame()->frameFormat().background().textureImage();
    };
    EXPECT_TRUE(background().isNull()) << "no grey box while the tile is on its way";
    // Inserting the tile sets the root frame's texture, and the text from the first load is still
    // there, so the page is not rebuilt from scratch.
    ASSERT_TRUE(browser.InsertImage(top, "http://h/tile.gif", pngBytes(8, 8, Qt::green)));
    EXPECT_EQ(background().size(), QSize(8, 8));
    EXPECT_EQ(top->toPlainText().trimmed().left(8), "old page");
}

// An address used for an IMG and as the background: the IMG keeps its box while the picture is
// missing, the background is simply not drawn (a refused file: address, never asked for, or a
// picture that failed); one that arrives shows in both places.
TEST_F(FrameBrowserTest, ABackgroundThatDidNotLoadIsNotDrawn) {
    // pic.png serves both as the body background and as a 40 by 30 IMG. The file: address serves
    // as a table background and as a 20 by 20 IMG.
    site["http://h/bg.html"] = "<body background=\"pic.png\"><img src=\"pic.png\" width=40 "
                               "height=30><table background=\"file:///etc/hostname\"><tr><td>"
                               "<img src=\"file:///etc/hostname\" width=20 height=20></td></tr>"
                               "</table><p>text</p></body>";
    load("http://h/bg.html");
    THtmlViewer* top = browser.topViewer();
    ASSERT_EQ(images.size(), 1u) << "only the web address is asked for";
    const auto pageBackground = [&] {
        return top->document()->rootFrame()->frameFormat().background();
    };
    // Samples 20 pixels in from the viewport's bottom-right corner, a spot this short page leaves
    // empty. It shows either the page background or the palette's Base colour.
    const auto emptyCorner = [&] {
        const QImage shown = top->viewport()->grab().toImage();
        return QColor(shown.pixel(shown.width() - 20, shown.height() - 20));
    };
    const auto imgShown = [&] {
        return top->document()
            ->resource(QTextDocument::ImageResource, QUrl("http://h/pic.png"))
            .value<QImage>();
    };
    EXPECT_EQ(pageBackground().style(), Qt::NoBrush);
    EXPECT_EQ(imgShown().size(), QSize(40, 30)) << "the IMG has its box";
    // Text bytes in place of a picture make the insert fail.
    EXPECT_FALSE(browser.InsertImage(top, "http://h/pic.png", "404 Not Found"));
    EXPECT_EQ(pageBackground().style(), Qt::NoBrush) << "a failed picture is no background";
    EXPECT_EQ(emptyCorner(), top->palette().color(QPalette::Base));
    // Every table-cell format is checked, so the file: background is set on no cell either.
    for (QTextBlock b = top->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isTableCellFormat()) {
                EXPECT_EQ(format.background().style(), Qt::NoBrush);
            }
        }

    // The same page again, and this time the picture comes.
    images.clear();
    // Loading the same page again starts with an empty images list, and `top` is read again after
    // the load.
    load("http://h/bg.html");
    top = browser.topViewer();
    ASSERT_TRUE(browser.InsertImage(top, "http://h/pic.png", pngBytes(8, 8, Qt::green)));
    EXPECT_EQ(pageBackground().textureImage().size(), QSize(8, 8));
    EXPECT_EQ(imgShown().size(), QSize(8, 8));
    // A green corner shows the tile is actually painted, not only set in the frame format.
    EXPECT_EQ(emptyCorner(), QColor(Qt::green));
}

// A tile whose halves differ, so that a background drawn out of step with the page shows.
QByteArray stripedTile() {
    // The left eight columns and the right eight differ, so a tile drawn from a shifted origin
    // shows as misplaced stripes.
    QImage tile(16, 16, QImage::Format_RGB32);
    tile.fill(QColor(0x30, 0x90, 0x30));
    QPainter(&tile).fillRect(0, 0, 8, 16, QColor(0xd0, 0xc0, 0x40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    return bytes;
}

// What the viewport paints when only `region` of it is painted again, over a marker colour.
QImage repainted(THtmlViewer* viewer, const QRect& region) {
    // render with a source region paints only that part of the viewport, placed at the image's
    // top-left. Anything the widget leaves unpainted stays magenta and counts as a wrong pixel.
    QImage image(region.size(), QImage::Format_RGB32);
    image.fill(Qt::magenta);
    viewer->viewport()->render(&image, QPoint(), QRegion(region));
    return image;
}

// Another window drawn over part of the page and taken away again repaints only that part: it
// shows the page's background as a whole repaint does, below the text as well as beside it, on
// a page scrolled or not.
TEST_F(FrameBrowserTest, APartialRepaintDrawsTheBackgroundInStep) {
    cachedImages["http://h/tile.png"] = stripedTile();
    struct Case {
        const char* name;
        QByteArray body;
        int scrollTo;
        QRect region;
    };
    // Three cases: the empty area below a short page, a long page scrolled part way, and a tall
    // strip at the right edge.
    const Case cases[] = {
        {"BelowAShortPage", "<p>short page</p>", 0, QRect(100, 400, 203, 117)},
        {"ScrolledLongPage", QByteArray("<p>line</p>").repeated(200), 777,
         QRect(37, 211, 300, 150)},
        {"AtTheRightEdge", "<p>short page</p>", 0, QRect(700, 30, 100, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site["http://h/bg.html"] = "<body background=\"tile.png\">" + c.body + "</body>";
        load("http://h/bg.html");
        THtmlViewer* top = browser.topViewer();
        ASSERT_FALSE(
            top->document()->rootFrame()->frameFormat().background().textureImage().isNull());
        top->verticalScrollBar()->setValue(c.scrollTo);
        // Each region is clipped to the viewport, since the right-edge case reaches past it on a
        // 900-pixel-wide browser.
        const QRect region = c.region.intersected(top->viewport()->rect());
        ASSERT_FALSE(region.isEmpty());

        // The whole-viewport grab is the reference; the partial render must match it pixel for
        // pixel over the region.
        const QImage whole =
            top->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage part = repainted(top, region);
        const QImage expected = whole.copy(region);
        int wrong = 0;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x)
                if (part.pixel(x, y) != expected.pixel(x, y)) ++wrong;
        EXPECT_EQ(wrong, 0) << "pixels of the region that differ from a whole repaint";
        // The region's bottom middle must not be white. This keeps both images from agreeing only
        // because neither draws a background there.
        EXPECT_NE(part.pixel(part.width() / 2, part.height() - 1), QColor(Qt::white).rgb());
    }
}

// A new page opens at its top, and its scroll bar says so: the thumb, at the top of its
// groove, is the darker of the two, so that it cannot be taken for a thumb at the bottom.
TEST_F(FrameBrowserTest, ANewPagesScrollBarShowsItsTop) {
    // Page one is scrolled to its bottom before page two loads. Page two is long enough to scroll,
    // so value 0 shows the position was reset.
    site["http://h/one.html"] = "<body>" + QByteArray("<p>line one</p>").repeated(80) + "</body>";
    site["http://h/two.html"] = "<body>" + QByteArray("<p>line two</p>").repeated(40) + "</body>";
    load("http://h/one.html");
    QScrollBar* bar = browser.topViewer()->verticalScrollBar();
    bar->setValue(bar->maximum());
    load("http://h/two.html");
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);

    // The share of the scroll range the thumb spans. For example, maximum 600 and pageStep 400
    // give 400 / 1000 = 0.4.
    const double thumbShare = double(bar->pageStep()) / (bar->maximum() + bar->pageStep());
    ASSERT_LT(thumbShare, 0.8);
    const QImage shown = bar->grab().toImage();
    const int arrows = bar->width(); // room for the step buttons at either end, at most
    const int groove = shown.height() - 2 * arrows;
    // Samples half way down the thumb at the top, and half way down the groove below it. With
    // height 500, width 16 and share 0.4, the groove is 468, inThumb is 16 + 93 = 109 and
    // belowThumb is 500 - 16 - 140 = 344.
    const int inThumb = arrows + int(groove * thumbShare / 2);
    const int belowThumb = shown.height() - arrows - int(groove * (1 - thumbShare) / 2);
    const int x = shown.width() / 2;
    // The thumb must be darker than the groove by more than 20 lightness.
    EXPECT_LT(QColor(shown.pixel(x, inThumb)).lightness() + 20,
              QColor(shown.pixel(x, belowThumb)).lightness())
        << "the thumb at the top stands out from the groove below it";
}

// Right clicks report the href exactly as written, not resolved, and plain text reports an empty
// URL. The image map is tested once its picture has arrived: the rect area by a right click, the
// circle area by a left click.
TEST_F(FrameBrowserTest, RightClickReportsTheLinkAsWritten) {
    site["http://h/a/b.html"] =
        "<body><p><a href=\"../up/link.html\">far link</a></p><p>plain words</p>"
        "<img src=\"map.png\" usemap=\"#m\" width=\"100\" height=\"100\">"
        "<map name=\"m\"><area shape=\"rect\" coords=\"0,0,50,100\" href=\"left.html\">"
        "<area shape=\"circle\" coords=\"75,50,20\" href=\"http://x/right.html\"></map></body>";
    load("http://h/a/b.html");
    THtmlViewer* top = browser.topViewer();
    ASSERT_TRUE(browser.InsertImage(top, "http://h/a/map.png", pngBytes(100, 100)));
    // The 30 ms pump lets the inserted picture be laid out before the map is clicked.
    test::pumpFor(30ms);

    rightClick(top, pointOf(top, "far link"));
    rightClick(top, pointOf(top, "plain words"));
    ASSERT_EQ(rightClicks.size(), 2u);
    EXPECT_EQ(rightClicks[0].second, "../up/link.html");
    EXPECT_EQ(rightClicks[1].second, "");
    EXPECT_EQ(rightClicks[0].first, top);

    // The image map: find the picture on screen, then click its areas.
    QTextCursor at(top->document());
    // The cursor ends at the last image fragment. The bottom of its caret is taken as the
    // picture's bottom, so the picture's top-left lies 100 pixels above it.
    for (QTextBlock b = top->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                at.setPosition(it.fragment().position());
    const QRect caret = top->cursorRect(at);
    const QPoint picture(caret.left(), caret.bottom() - 100);
    // (10, 60) from the picture's corner falls inside the left rect, which runs from 0,0 to
    // 50,100.
    rightClick(top, picture + QPoint(10, 60));
    ASSERT_EQ(rightClicks.size(), 3u);
    EXPECT_EQ(rightClicks[2].second, "left.html");
    // (75, 55) is 5 pixels from the circle's centre at 75,50, inside its radius of 20.
    click(top, picture + QPoint(75, 55));
    ASSERT_TRUE(test::waitUntil([&] { return !clicks.empty(); }));
    EXPECT_EQ(clicks[0].second, "http://x/right.html");
}

TEST_F(FrameBrowserTest, FormsReportMethodAndEncodedQuery) {
    site["http://h/f/form.html"] =
        "<body><form action=\"search.cgi?a=b\" method=\"get\">Find: <input name=\"q\" size=10>"
        "<input type=hidden name=\"lang\" value=\"en\"><input type=submit name=\"go\" "
        "value=\"Search\"></form><form method=post action=\"/post\"><input name=\"user\" "
        "value=\"x\"><input type=password name=\"pw\"><input type=submit value=\"Send\"></form>"
        "</body>";
    load("http://h/f/form.html");
    THtmlViewer* top = browser.topViewer();
    // Three line edits in page order: q, user and the password pw. Hidden inputs and submit
    // buttons give none.
    const auto edits = top->viewport()->findChildren<QLineEdit*>();
    ASSERT_EQ(edits.size(), 3);
    test::pumpFor(30ms);
    EXPECT_TRUE(edits[0]->isVisible());
    edits[0]->setText("cats & dogs");
    edits[2]->setText("p w");
    QPushButton* search = nullptr;
    QPushButton* send = nullptr;
    // Any button other than Search is taken as Send, so the assert confirms both were found.
    for (QPushButton* b : top->viewport()->findChildren<QPushButton*>())
        (b->text() == "Search" ? search : send) = b;
    ASSERT_TRUE(search && send);

    search->click();
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 2; }));
    EXPECT_TRUE(requests[1].IsGet);
    EXPECT_EQ(requests[1].URL, "http://h/f/search.cgi?a=b");
    // Fields go in page order, with spaces as + and & as %26. The submit button's name and value
    // are included, and the action's own ?a=b stays on the URL.
    EXPECT_EQ(requests[1].Query, "q=cats+%26+dogs&lang=en&go=Search");

    // Waiting for the GET's answer before reloading gives the form page, and its fields, afresh.
    settle();
    load("http://h/f/form.html");
    const auto edits2 = browser.topViewer()->viewport()->findChildren<QLineEdit*>();
    ASSERT_EQ(edits2.size(), 3);
    edits2[2]->setText("p w");
    emit edits2[2]->returnPressed(); // Enter in a field submits its own form
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 4; }));
    // The second form's POST goes to its absolute action, /post resolved against h, and carries
    // the password's value.
    EXPECT_FALSE(requests[3].IsGet);
    EXPECT_EQ(requests[3].URL, "http://h/post");
    EXPECT_EQ(requests[3].Query, "user=x&pw=p+w");
}

TEST_F(FrameBrowserTest, AnObsoleteAnswerIsIgnored) {
    // Both requests are held and then answered oldest first. The answer for a.html comes after
    // b.html was asked for, so it must neither show nor enter the history.
    holdDocuments = true;
    site["http://h/a.html"] = "<body>page A</body>";
    site["http://h/b.html"] = "<body>page B</body>";
    browser.LoadURL("http://h/a.html");
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 1; }));
    browser.LoadURL("http://h/b.html");
    ASSERT_TRUE(test::waitUntil([&] { return requests.size() == 2; }));
    answer(requests[0]);
    answer(requests[1]);
    settle();
    EXPECT_EQ(browser.topViewer()->toPlainText().trimmed(), "page B");
    EXPECT_EQ(browser.History(), QStringList{"http://h/b.html"});
}

TEST_F(FrameBrowserTest, HistoryKeepsTheLastFiftyDocuments) {
    // 55 loads leave the last 50, pages 5 through 54; the oldest five are dropped from the front.
    for (int i = 0; i < 55; ++i) {
        const QString url = QString("http://h/%1.html").arg(i);
        site[url] = "<body>x</body>";
        load(url);
    }
    ASSERT_EQ(browser.History().size(), 50);
    EXPECT_EQ(browser.History().front(), "http://h/5.html");
    EXPECT_EQ(browser.History().back(), "http://h/54.html");
}

TEST_F(FrameBrowserTest, PrintsToAPdfFileWithoutAPrinter) {
    site["http://h/p.html"] = "<body><h1>Print me</h1></body>";
    load("http://h/p.html");
    QTemporaryDir dir;
    browser.PrintFileName = dir.filePath("out.pdf");
    // Print gives no value on failure, and an empty string when a real printer took the job.
    // Otherwise it gives the path of the PDF, which is checked by its leading %PDF bytes.
    const auto written = browser.Print(1, 9999);
    ASSERT_TRUE(written.has_value());
    if (written->isEmpty()) GTEST_SKIP() << "a real printer took the page";
    QFile pdf(*written);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(4) == "%PDF");
}

TEST_F(FrameBrowserTest, TextAndPictureDocumentsFollowTheirDocType) {
    // The request's DocType follows the address. .txt shows markup as plain text. .jpg shows the
    // bytes as the page's only picture, even though they are PNG.
    site["http://h/readme.txt"] = "<b>not bold</b>";
    load("http://h/readme.txt");
    EXPECT_EQ(requests[0].DocType, TextType);
    EXPECT_EQ(browser.topViewer()->toPlainText().trimmed(), "<b>not bold</b>");

    site["http://h/photo.jpg"] = pngBytes(40, 30);
    load("http://h/photo.jpg");
    EXPECT_EQ(requests[1].DocType, ImgType);
    const QImage shown = browser.topViewer()
                             ->document()
                             ->resource(QTextDocument::ImageResource, QUrl("http://h/photo.jpg"))
                             .value<QImage>();
    EXPECT_EQ(shown.size(), QSize(40, 30));
    EXPECT_TRUE(images.empty()) << "a picture document needs no picture request";
    EXPECT_FALSE(browser.textFontFamily().isEmpty());
}

// Pages naming a local file in every way the text engine reads resources; %1 is the file's URL.
struct LocalFileCase {
    const char* name;
    const char* page;
    bool styleSheet = false; // the file is a style sheet (naming a picture file), not a picture
};

// Each case takes a different way a resource could be read: HTML background attributes, CSS in a
// style attribute and in a rule, imported and linked sheets, and image and image-input sources.
const LocalFileCase kLocalFileCases[] = {
    {"body-background", "<body background=\"%1\"><p>text</p></body>"},
    {"cell-background", "<table><tr><td background=\"%1\">cell</td></tr></table>"},
    {"inline-style", "<p style=\"background-image: url(%1)\">styled</p>"},
    {"style-rule", "<style>p { background-image: url(%1) }</style><p>ruled</p>"},
    {"style-import", "<style>@import url(%1);</style><p>imported</p>", true},
    {"link-stylesheet", "<link rel=\"stylesheet\" href=\"%1\"><p>linked</p>", true},
    {"img", "<p><img src=\"%1\"> picture</p>"},
    {"sized-img", "<p><img src=\"%1\" width=\"30\" height=\"20\"> picture</p>"},
    {"input-image", "<form action=\"/f\"><input type=\"image\" src=\"%1\"></form>"},
};

TEST_F(FrameBrowserTest, APageNeverMakesTheComponentReadALocalFile) {
    // Every case writes a real file named after itself. Every page is then loaded, laid out and
    // painted while an inotify watch records any open or read in the directory.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto fileUrl = [&](const QString& name) {
        return QUrl::fromLocalFile(dir.filePath(name)).toString();
    };
    const auto writeFile = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const QByteArray picture = pngBytes(40, 40, Qt::green);
    // A sheet that names a picture file of its own, so reading the sheet would lead on to a second
    // file.
    const QByteArray sheet =
        "p { background-image: url(" + fileUrl("sheet-picture").toUtf8() + ") }";
    for (const LocalFileCase& c : kLocalFileCases) {
        const QString name = QString::fromLatin1(c.name);
        writeFile(name, c.styleSheet ? sheet : picture);
        site["http://h/" + name + ".html"] =
            QString::fromLatin1(c.page).arg(fileUrl(name)).toUtf8();
    }
    writeFile("sheet-picture", picture);
    writeFile("relative-background.png", picture);
    writeFile("relative-img.png", picture);
    writeFile("link.html", "<body>local page</body>");
    // Relative names against a page whose base is a local directory, and local links.
    site["http://h/file-base.html"] =
        QString("<base href=\"%1/\"><body background=\"relative-background.png\">"
                "<img src=\"relative-img.png\"><a href=\"link.html\">relative link</a> "
                "<a href=\"%2\">local link</a></body>")
            .arg(QUrl::fromLocalFile(dir.path()).toString(), fileUrl("link.html"))
            .toUtf8();
    // Opening this FIFO to read would block until a writer came. The standby writer lets such an
    // open finish and records that it happened.
    StandByFifo zero(dir.filePath("zero"));
    ASSERT_TRUE(zero.made());
    site["http://h/fifo.html"] =
        QString("<body background=\"%1\"><p>fifo</p></body>").arg(fileUrl("zero")).toUtf8();

    // The watch begins only after every file is written, so only opens and reads made while the
    // pages load count.
    OpenWatch watch(dir.path());
    ASSERT_TRUE(watch.watching());
    QStringList pages;
    for (const LocalFileCase& c : kLocalFileCases)
        pages.append(QString::fromLatin1(c.name) + ".html");
    pages << "fifo.html"
          << "file-base.html";
    THtmlViewer* top = browser.topViewer();
    for (const QString& page : pages) {
        load("http://h/" + page);
        // grab() forces layout and painting, when resources such as backgrounds could be fetched.
        top->grab(); // laid out and painted
    }

    // A link to a local file, clicked or set as the viewer's source, shows nothing new.
    const std::size_t before = requests.size();
    click(top, pointOf(top, "relative link"));
    click(top, pointOf(top, "local link"));
    // setSource and reload reach the viewer's own loading path directly, not only through the
    // click handler.
    top->setSource(QUrl(fileUrl("link.html")));
    top->reload();
    test::pumpFor(30ms);
    EXPECT_EQ(requests.size(), before) << "a local link is not asked for";
    EXPECT_EQ(clicks.size(), 2u);
    EXPECT_FALSE(top->toPlainText().contains("local page"));

    // Printing lays the page out again, with its pictures.
    load("http://h/img.html");
    QTemporaryDir out;
    browser.PrintFileName = out.filePath("page.pdf");
    EXPECT_TRUE(browser.Print(1, 9999).has_value());

    // Joining every name the watch saw means a failure lists the files.
    EXPECT_EQ(watch.touched().join(", ").toStdString(), "") << "files opened or read";
    EXPECT_FALSE(zero.readerCame()) << "a FIFO named as a background was opened";
    // Every picture request made to the owner must be a web address on the test site.
    for (const auto& [viewer, src] : images)
        EXPECT_TRUE(src.startsWith("http://h/")) << "asked the owner for " << src.toStdString();
}

TEST_F(FrameBrowserTest, APageNeverShowsTheProgramsOwnResources) {
    // A picture compiled into the program, of a size no placeholder has.
    QString resource;
    // Looks recursively for the first PNG among Qt's built-in resources with a non-empty size
    // other than 16 by 16 or 24 by 24.
    for (QDirIterator it(":/qt-project.org", {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext() && resource.isEmpty();) {
        const QString path = it.next();
        const QSize size = QImage(path).size();
        if (!size.isEmpty() && size != QSize(24, 24) && size != QSize(16, 16)) resource = path;
    }
    if (resource.isEmpty()) GTEST_SKIP() << "no picture among the program's resources";
    const QSizeF resourceSize = QImage(resource).size();
    // Both the bare :/ path and its qrc: form are tried. A page that showed the resource would lay
    // it out at that resource's own size.
    for (const QString& src : {resource, "qrc" + resource}) {
        SCOPED_TRACE(src.toStdString());
        site["http://h/qrc.html"] = QString("<p><img src=\"%1\"> picture</p>").arg(src).toUtf8();
        load("http://h/qrc.html");
        browser.topViewer()->grab();
        EXPECT_NE(firstPictureSize(browser.topViewer()), resourceSize);
    }
}

// A page with a picture (or a form control) after the text "Heading"; `ownLine` tells whether
// the picture starts the next line.
struct PictureLineCase {
    const char* name;
    const char* body;
    bool ownLine;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const PictureLineCase& c, std::ostream* os) {
    *os << c.name;
}

class PictureLine : public FrameBrowserTest,
                    public ::testing::WithParamInterface<PictureLineCase> {};

// Finds the first block holding an image-format fragment and the block holding Heading. The
// picture must be in the same block, or in the next one when ownLine is set.
TEST_P(PictureLine, FollowsTheBlockBeforeIt) {
    site["http://h/p.html"] = QByteArray("<BODY>") + GetParam().body + "</BODY>";
    load("http://h/p.html");
    QTextDocument* doc = browser.topViewer()->document();
    QTextBlock picture;
    for (QTextBlock b = doc->begin(); b.isValid() && !picture.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) picture = b;
    ASSERT_TRUE(picture.isValid());
    const QTextBlock heading = doc->find("Heading").block();
    ASSERT_TRUE(heading.isValid());
    EXPECT_EQ(picture.blockNumber(), heading.blockNumber() + (GetParam().ownLine ? 1 : 0))
        << "the picture's line: " << picture.text().toStdString();
}

// Five cases where a block element ends before the picture, which starts the next line, and two
// where text on the same line comes before it.
INSTANTIATE_TEST_SUITE_P(
    Pages, PictureLine,
    ::testing::Values(
        PictureLineCase{"AfterH1", "<H1>Heading</H1><IMG SRC=\"a.png\" WIDTH=20 HEIGHT=20> after",
                        true},
        PictureLineCase{"AfterH2", "<h2>Heading</h2>\n<img src=\"a.png\"> after", true},
        PictureLineCase{"AfterParagraph", "<p>Heading</p><img src=\"a.png\">", true},
        PictureLineCase{"LinkedAfterCenter",
                        "<center>Heading</center><a href=\"x.html\"><img src=\"a.png\"></a>", true},
        PictureLineCase{"FieldAfterList", "<ul><li>Heading</li></ul><form><input name=q></form>",
                        true},
        PictureLineCase{"InParagraphText", "<p>Heading <img src=\"a.png\"> after</p>", false},
        PictureLineCase{"AfterTextAfterHeading", "<h1>Title</h1>Heading <img src=\"a.png\">",
                        false}),
    [](const ::testing::TestParamInfo<PictureLineCase>& row) {
        // The case name becomes the test's suffix, as in
        // Pages/PictureLine.FollowsTheBlockBeforeIt/AfterH1.
        return std::string(row.param.name);
    });

} // namespace
} // namespace vornak::htmlview
