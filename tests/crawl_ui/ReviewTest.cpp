// The results list of a crawl window: listing the incoming directory, showing pictures and
// movies, fitting a picture, and deleting and moving files with every box they may need.

#include "ui/crawl/ReviewFiles.h"
#include "widgets/MoviePanel.h"

#include "PictureFiles.h"
#include "WindowFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <filesystem>

using namespace vornak;
using namespace vornak::crawl::ui;
using namespace vornak::test;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// The file rules on their own

struct SuffixCase {
    // The row's label: PrintTo prints it, and the instantiation's name generator makes it the
    // test's suffix. Each row therefore needs a distinct name made only of letters, digits or
    // underscores.
    const char* name;
    // Written both in the source directory and in the target, so the move always meets a clash and
    // must pick a new name.
    const char* file;
    const char* firstFree; // the name a move takes when `file` is taken in the target
};

// Lets googletest show a failing row by its label instead of dumping the struct's bytes.
void PrintTo(const SuffixCase& c, std::ostream* os) {
    *os << c.name;
}

class MoveSuffix : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(MoveSuffix, GoesBeforeTheExtension) {
    const SuffixCase& c = GetParam();
    // Each row gets its own temporary directory, removed with its contents when the test ends, so
    // rows never see each other's files.
    QTemporaryDir dir;
    const std::string in = dir.filePath("in").toStdString();
    const std::string out = dir.filePath("out").toStdString();
    fs::create_directories(in);
    fs::create_directories(out);
    std::ofstream(in + "/" + c.file) << "new";
    std::ofstream(out + "/" + c.file) << "old";

    // The wanted destination is the taken name. The result's dest reports the name the move
    // actually used.
    const MoveResult result = moveWithoutOverwrite(in + "/" + c.file, out + "/" + c.file);
    ASSERT_EQ(result.outcome, MoveOutcome::Moved);
    EXPECT_EQ(result.dest, out + "/" + c.firstFree);
    EXPECT_FALSE(fs::exists(in + "/" + c.file));
    std::string kept;
    // Reads the first word of the original target: "old" proves the earlier file survived, where
    // "new" would mean it was overwritten.
    std::ifstream(out + "/" + c.file) >> kept;
    EXPECT_EQ(kept, "old") << "the file already there is never replaced";
}

// Covers three- and four-letter extensions and a name with none; with none, the suffix goes at the
// very end. The lambda names each test after its row, for example
// MoveSuffix.GoesBeforeTheExtension/Jpg.
INSTANTIATE_TEST_SUITE_P(Review, MoveSuffix,
                         ::testing::Values(SuffixCase{"Jpg", "photo.jpg", "photo-1.jpg"},
                                           SuffixCase{"Jpeg", "photo.jpeg", "photo-1.jpeg"},
                                           SuffixCase{"Mpeg", "clip.mpeg", "clip-1.mpeg"},
                                           SuffixCase{"NoExtension", "picture", "picture-1"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ReviewFiles, MoveTakesTheFirstFreeSuffixAndGivesUpAfter99) {
    QTemporaryDir dir;
    const std::string src = dir.filePath("photo.jpg").toStdString();
    const std::string out = dir.filePath("out").toStdString();
    fs::create_directories(out);
    std::ofstream(src) << "x";
    std::ofstream(out + "/photo.jpg") << "x";
    std::ofstream(out + "/photo-1.jpg") << "x";
    // photo.jpg and photo-1.jpg are taken, so the first free name is photo-2.jpg.
    EXPECT_EQ(moveWithoutOverwrite(src, out + "/photo.jpg").dest, out + "/photo-2.jpg");

    // The first move took the source away, so it is written again.
    std::ofstream(src) << "x";
    // With photo.jpg, -1, -2 (from the move above) and now -3 to -99 all taken, no free name
    // remains. The move must give up and leave the source where it was.
    for (int n = 3; n <= 99; ++n)
        std::ofstream(out + "/photo-" + std::to_string(n) + ".jpg") << "x";
    EXPECT_EQ(moveWithoutOverwrite(src, out + "/photo.jpg").outcome, MoveOutcome::NamesExhausted);
    EXPECT_TRUE(fs::exists(src));
    // A source that does not exist is reported as SourceGone rather than as a failed move.
    EXPECT_EQ(
        moveWithoutOverwrite(dir.filePath("gone.jpg").toStdString(), out + "/gone.jpg").outcome,
        MoveOutcome::SourceGone);
}

// The area given is 510 by 410, so the fit works in 500 by 400.
TEST(ReviewFiles, FitShrinksToTheAreaLessTenAndNeverEnlarges) {
    const PictureFit wide = fitPicture(2000, 1000, 510, 410, true);
    EXPECT_TRUE(wide.stretch);
    EXPECT_EQ(wide.width, 500); // scale min(400 / 1000, 500 / 2000) = 0.25
    EXPECT_EQ(wide.height, 250);

    // 500 by 400 already fits the reduced area, so it is not stretched and keeps its own size.
    const PictureFit small = fitPicture(500, 400, 510, 410, true);
    EXPECT_FALSE(small.stretch);
    EXPECT_EQ(small.width, 500);
    // With fitting off, even a picture larger than the area keeps its full size.
    const PictureFit off = fitPicture(2000, 1000, 510, 410, false);
    EXPECT_FALSE(off.stretch);
    EXPECT_EQ(off.width, 2000);
    // Height is the binding side: 400 / 900 is below 500 / 300, so the height becomes exactly 400.
    const PictureFit tall = fitPicture(300, 900, 510, 410, true);
    EXPECT_EQ(tall.height, 400);
    EXPECT_EQ(tall.width, 133); // 300 * 0.444..., truncated
}

// ---------------------------------------------------------------------------------------------
// The review in the window

class Review : public WindowFixture {
  protected:
    // Both working directories exist at the start of each test. Tests that need one missing remove
    // it after this runs.
    void SetUp() override {
        fs::create_directories(incoming);
        fs::create_directories(xfer);
    }
    // One 40 by 30 JPEG per name in the incoming directory. An empty list writes nothing.
    void makePictures(const std::vector<std::string>& names) {
        for (const std::string& name : names)
            writeFile(incoming + "/" + name, makeJpeg(40, 30));
    }
    // The list's texts in row order, which is the order the window shows.
    static QStringList lines(const TfrmWebsite& window) {
        const QListWidget* list = child<QListWidget>(window, "imageList");
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
};

TEST_F(Review, ListingTakesTheMaskedFilesAndShowsTheFirst) {
    makePictures({"b.jpg", "A.GIF.jpeg"});
    writeFile(incoming + "/c.GIF", makeGif(10, 10));
    for (const char* other : {"clip.mpe", "notes.txt", "d.mpeg"})
        writeFile(incoming + "/" + other, "x");
    // A directory named like a picture, which the listing must skip.
    fs::create_directories(incoming + "/dir.jpg");
    auto window = openWindow();

    child<QPushButton>(window, "btnDisplay")->click();
    // Extensions match regardless of case (c.GIF) and only the last one counts (A.GIF.jpeg). The
    // .mpe and .txt files and the directory are left out.
    EXPECT_EQ(lines(*window), QStringList({"A.GIF.jpeg", "b.jpg", "c.GIF", "d.mpeg"}));
    EXPECT_EQ(child<QListWidget>(window, "imageList")->currentRow(), 0);
    // The first row is shown straight away at its natural size, because 40 by 30 needs no
    // shrinking.
    EXPECT_EQ(child<QLabel>(window, "pictureView")->pixmap().size(), QSize(40, 30));
}

TEST_F(Review, ListingAMissingDirectoryAsksFirstWhenNotCreatingByItself) {
    context.settings.AutoCreate = false;
    fs::remove_all(incoming);
    auto window = openWindow();
    child<QPushButton>(window, "btnDisplay")->click();
    ASSERT_TRUE(
        answer(window.get(), "Incoming directory doesn't exist -- create?", QMessageBox::No));
    // No leaves the directory missing. The second click asks again rather than remembering the
    // earlier answer.
    EXPECT_FALSE(fs::exists(incoming));
    child<QPushButton>(window, "btnDisplay")->click();
    ASSERT_TRUE(
        answer(window.get(), "Incoming directory doesn't exist -- create?", QMessageBox::Yes));
    EXPECT_TRUE(fs::is_directory(incoming));
}

TEST_F(Review, AMovieIsOpenedNotPlayedAndAnUndecodablePictureIsLogged) {
    writeFile(incoming + "/clip.mpg", "not really a movie");
    const std::string jpeg = makeJpeg(200, 150);
    // Two thirds of a valid JPEG, so decoding fails part way.
    writeFile(incoming + "/broken.jpg", jpeg.substr(0, jpeg.size() * 2 / 3));
    writeFile(incoming + "/odd.mpe", "x");
    auto window = openWindow();
    // Sets the rows directly, without the mask, so odd.mpe can be listed even though the listing
    // would skip it.
    window->refillResults({"broken.jpg", "clip.mpg", "odd.mpe"});

    // The .mpg is treated as a movie by its name alone; its bytes are not a movie, yet the panel
    // still takes it.
    window->selectResult(1);
    EXPECT_TRUE(child<widgets::MoviePanel>(window, "moviePanel")->isVisible());
    EXPECT_TRUE(child<widgets::MoviePanel>(window, "moviePanel")->isEnabled());
    EXPECT_FALSE(child<QScrollArea>(window, "pictureScroll")->isVisible());
    EXPECT_TRUE(child<widgets::MoviePanel>(window, "moviePanel")->fileName().endsWith("/clip.mpg"));
    EXPECT_NE(child<widgets::MoviePanel>(window, "moviePanel")->player()->playbackState(),
              QMediaPlayer::PlayingState);

    // Leaving the movie hides the panel and clears its file name. The broken picture then leaves
    // no pixmap behind.
    window->selectResult(0);
    EXPECT_FALSE(child<widgets::MoviePanel>(window, "moviePanel")->isVisible());
    EXPECT_TRUE(child<widgets::MoviePanel>(window, "moviePanel")->fileName().isEmpty());
    EXPECT_TRUE(child<QLabel>(window, "pictureView")->pixmap().isNull());
    // The whole log is this one line, with the decoder's message after two spaces.
    EXPECT_EQ(child<QPlainTextEdit>(window, "textLog")->toPlainText().toStdString(),
              "Invalid graphic format:  Premature end of JPEG file");

    window->selectResult(2); // .mpe: nothing at all
    EXPECT_TRUE(child<QScrollArea>(window, "pictureScroll")->isVisible());
    // Still one block: selecting a file that is neither picture nor movie adds nothing to the log.
    EXPECT_EQ(child<QPlainTextEdit>(window, "textLog")->document()->blockCount(), 1);
}

TEST_F(Review, ABigPictureIsFittedAndShownWholeWhenFittingIsOff) {
    // Writes nothing; only the big picture below is in the directory.
    makePictures({});
    writeFile(incoming + "/big.jpg", makeJpeg(2000, 1000));
    auto window = openWindow();
    // A known window size gives the scroll area a known viewport.
    window->resize(700, 700);
    window->refillResults({"big.jpg"});
    window->selectResult(0);
    // The expected size comes from the same rule applied to the viewport's actual maximum size, so
    // the check holds whatever the layout's margins.
    const QSize area = child<QScrollArea>(window, "pictureScroll")->maximumViewportSize();
    const PictureFit expected = fitPicture(2000, 1000, area.width(), area.height(), true);
    EXPECT_TRUE(child<QLabel>(window, "pictureView")->hasScaledContents());
    EXPECT_EQ(child<QLabel>(window, "pictureView")->size(), QSize(expected.width, expected.height));

    context.settings.fitToScreen = false;
    // Re-applies the now-off setting to the shown picture: the label stops scaling and takes the
    // picture's own 2000 by 1000.
    window->fitToScreenClick();
    EXPECT_FALSE(child<QLabel>(window, "pictureView")->hasScaledContents());
    EXPECT_EQ(child<QLabel>(window, "pictureView")->size(), QSize(2000, 1000));
}

// The list follows the crawl: each picture that arrives while the newest one is selected is
// selected in turn, and stays in view whole, not cut at the list's bottom edge, also when the
// list then gets smaller (a long name brings in the sideways scroll bar, the window is made
// smaller or tiled).
TEST_F(Review, TheNewestArrivalStaysInViewWhole) {
    auto window = openWindow();
    window->resize(700, 700);
    QListWidget* list = child<QListWidget>(window, "imageList");
    // The newest row's rectangle is in viewport coordinates. It is whole only when its top is at
    // or below 0 and its last pixel row is inside the viewport's height.
    auto newestWhole = [list] {
        const QRect newest = list->visualItemRect(list->item(list->count() - 1));
        return newest.top() >= 0 && newest.bottom() < list->viewport()->height();
    };
    // Forty arrivals overfill the list; the last one's long name brings in the sideways scroll
    // bar, which makes the view shorter.
    for (int i = 0; i < 40; ++i) {
        window->addResult(i < 39 ? "p" + std::to_string(i) + ".jpg"
                                 : "a-picture-with-a-name-wider-than-the-list.jpg");
        // Selecting each newest row mimics a list that is following the crawl.
        window->selectResult(window->resultCount() - 1);
        // Lets the list lay out and scroll before the next arrival.
        QCoreApplication::processEvents();
    }
    // Without a scrolled list, the check below would pass trivially.
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0) << "the list must be longer than its view";
    EXPECT_TRUE(newestWhole());

    // A window 60 pixels above its minimum height leaves the list much shorter, so the newest row
    // has to be scrolled into view again.
    window->resize(700, window->minimumSizeHint().height() + 60);
    QCoreApplication::processEvents();
    EXPECT_TRUE(newestWhole()) << "row at y " << list->visualItemRect(list->item(39)).y()
                               << " in a view " << list->viewport()->height() << " high";
}

TEST_F(Review, DeleteKeysRemoveTheFileAndSelectTheNeighbour) {
    makePictures({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    auto window = openWindow();
    child<QPushButton>(window, "btnDisplay")->click();

    window->selectResult(3);
    // Deleting the last row selects the row that is now last.
    QTest::keyClick(child<QListWidget>(window, "imageList"), Qt::Key_Backspace);
    EXPECT_FALSE(fs::exists(incoming + "/d.jpg"));
    EXPECT_EQ(child<QListWidget>(window, "imageList")->currentRow(), 2) << "the new last line";

    window->selectResult(0);
    // Deleting row 0 keeps the selection at row 0, which now holds b.jpg.
    QTest::keyClick(child<QListWidget>(window, "imageList"), '.');
    EXPECT_EQ(lines(*window), QStringList({"b.jpg", "c.jpg"}));
    EXPECT_EQ(child<QListWidget>(window, "imageList")->currentRow(), 0);

    fs::remove(incoming + "/b.jpg"); // gone behind the window's back: the line goes silently
    child<QPushButton>(window, "btnDeleteImage")->click();
    EXPECT_EQ(lines(*window), QStringList({"c.jpg"}));
    // A file that vanished on its own raises no box.
    EXPECT_EQ(openBoxes(window.get()), 0);

    // An unbound key changes nothing, so the list keeps its line.
    QTest::keyClick(child<QListWidget>(window, "imageList"), 'x'); // not a review key
    EXPECT_EQ(lines(*window), QStringList({"c.jpg"}));
    QTest::keyClick(child<QListWidget>(window, "imageList"), 'D');
    // Deleting the only row empties the list, clears the picture and leaves the directory empty.
    EXPECT_TRUE(lines(*window).isEmpty());
    EXPECT_TRUE(child<QLabel>(window, "pictureView")->pixmap().isNull());
    EXPECT_TRUE(fs::is_empty(incoming));
}

TEST_F(Review, MoveKeysUseTheSuffixRuleAndDropAVanishedFile) {
    makePictures({"photo.jpg", "gone.jpg", "clip.jpeg"});
    // With photo.jpg and photo-1.jpg already in the transfer directory, the move must land on
    // photo-2.jpg.
    writeFile(xfer + "/photo.jpg", "old");
    writeFile(xfer + "/photo-1.jpg", "old");
    auto window = openWindow();
    window->refillResults({"photo.jpg", "gone.jpg", "clip.jpeg"});

    window->selectResult(0);
    QTest::keyClick(child<QListWidget>(window, "imageList"), 'm');
    EXPECT_TRUE(fs::exists(xfer + "/photo-2.jpg"));
    EXPECT_FALSE(fs::exists(incoming + "/photo.jpg"));
    // The selection stays on row 0, which now holds gone.jpg.
    EXPECT_EQ(child<QListWidget>(window, "imageList")->currentRow(), 0);

    fs::remove(incoming + "/gone.jpg");
    // gone.jpg was removed behind the window's back, so its line is dropped without a box.
    child<QPushButton>(window, "btnMoveImage")->click();
    EXPECT_EQ(lines(*window), QStringList({"clip.jpeg"}));
    EXPECT_EQ(openBoxes(window.get()), 0);

    // No clash here, so clip.jpeg keeps its own name.
    QTest::keyClick(child<QListWidget>(window, "imageList"), '1');
    EXPECT_TRUE(fs::exists(xfer + "/clip.jpeg"));
    EXPECT_TRUE(lines(*window).isEmpty());
}

TEST_F(Review, ARefusedTransferDirectoryLeavesFileAndListAlone) {
    context.settings.AutoCreate = false;
    fs::remove_all(xfer);
    makePictures({"a.jpg", "b.jpg"});
    auto window = openWindow();
    child<QPushButton>(window, "btnDisplay")->click();

    child<QPushButton>(window, "btnMoveImage")->click();
    // Refusing to create the directory leaves the file in place and the line in the list.
    ASSERT_TRUE(answer(window.get(), "Xfer directory doesn't exist -- create?", QMessageBox::No));
    EXPECT_EQ(lines(*window), QStringList({"a.jpg", "b.jpg"}));
    EXPECT_TRUE(fs::exists(incoming + "/a.jpg"));
    EXPECT_FALSE(fs::exists(xfer));

    child<QPushButton>(window, "btnMoveAll")->click(); // move all: No ends it at once
    ASSERT_TRUE(answer(window.get(), "Xfer directory doesn't exist -- create?", QMessageBox::No));
    EXPECT_EQ(lines(*window).size(), 2);

    // Yes creates the directory and the move then goes ahead under the file's own name.
    child<QPushButton>(window, "btnMoveImage")->click();
    ASSERT_TRUE(answer(window.get(), "Xfer directory doesn't exist -- create?", QMessageBox::Yes));
    EXPECT_TRUE(fs::exists(xfer + "/a.jpg"));
    EXPECT_EQ(lines(*window), QStringList({"b.jpg"}));
}

// A file whose every name is taken in the transfer directory stays, with one error box, and
// move all goes on with the files after it.
TEST_F(Review, MoveAllStepsOverAFileThatCannotMove) {
    makePictures({"a.jpg", "stuck.jpg", "z.jpg"});
    // stuck.jpg and stuck-1 to stuck-99 are all taken in the transfer directory, so that one file
    // has no free name.
    writeFile(xfer + "/stuck.jpg", "old");
    for (int n = 1; n <= 99; ++n)
        writeFile(xfer + "/stuck-" + std::to_string(n) + ".jpg", "old");
    auto window = openWindow();
    child<QPushButton>(window, "btnDisplay")->click();

    child<QPushButton>(window, "btnMoveAll")->click();
    ASSERT_TRUE(
        answer(window.get(), "Move failed:  file exists with suffixes 1-99!", QMessageBox::Ok));
    // The files before and after the stuck one both moved; only the stuck line stays.
    EXPECT_EQ(lines(*window), QStringList({"stuck.jpg"}));
    EXPECT_TRUE(fs::exists(xfer + "/a.jpg"));
    EXPECT_TRUE(fs::exists(xfer + "/z.jpg"));
    EXPECT_TRUE(fs::exists(incoming + "/stuck.jpg"));
    EXPECT_EQ(openBoxes(window.get()), 0);
}

// A transfer directory that cannot be made is reported as such, and nothing moves: move all
// ends with that one box instead of a disk error for every file.
TEST_F(Review, ATransferDirectoryThatCannotBeMadeIsReportedAndKeepsTheLines) {
    makePictures({"a.jpg", "b.jpg"});
    fs::remove_all(xfer);
    // A plain file in the directory's place makes creating the directory fail.
    writeFile(xfer, "a file where the directory should be");
    auto window = openWindow();
    child<QPushButton>(window, "btnDisplay")->click();
    // The box text goes on with a system error message that varies, so only this prefix is
    // matched.
    const QString failure = QString::fromStdString("Can't create directory " + xfer + ":  ");
    // Polls for a visible box with the prefix among the window's children and clicks its Ok. It
    // returns false if none appears in time.
    const auto dismissFailure = [&] {
        QMessageBox* shown = nullptr;
        const bool found = waitUntil([&] {
            for (QMessageBox* b : window->findChildren<QMessageBox*>())
                if (b->isVisible() && b->text().startsWith(failure)) shown = b;
            return shown != nullptr;
        });
        if (found) shown->button(QMessageBox::Ok)->click();
        return found;
    };

    child<QPushButton>(window, "btnMoveImage")->click();
    ASSERT_TRUE(dismissFailure());
    EXPECT_EQ(lines(*window), QStringList({"a.jpg", "b.jpg"}));
    EXPECT_TRUE(fs::exists(incoming + "/a.jpg"));

    child<QPushButton>(window, "btnMoveAll")->click();
    // Move all raises this single box and stops, so no box is left open afterwards.
    ASSERT_TRUE(dismissFailure());
    EXPECT_EQ(lines(*window), QStringList({"a.jpg", "b.jpg"}));
    EXPECT_EQ(openBoxes(window.get()), 0);
}

// A line that cannot be deleted (here a directory) is reported; delete all goes on after it.
TEST_F(Review, DeleteAllReportsAFailureAndGoesOn) {
    makePictures({"a.jpg", "z.jpg"});
    // A non-empty directory under a picture's name, so deleting it fails.
    fs::create_directories(incoming + "/m.jpg/inside");
    auto window = openWindow();
    // Listed directly, because the listing would skip a directory.
    window->refillResults({"a.jpg", "m.jpg", "z.jpg"});
    child<QPushButton>(window, "btnDeleteAll")->click();
    ASSERT_TRUE(answer(window.get(), "Delete all listed images?", QMessageBox::Yes));
    // One confirmation and one failure box, then delete all carries on with z.jpg.
    ASSERT_TRUE(answer(window.get(), "Delete failed.", QMessageBox::Ok));
    // Every line is removed, the failed one included, although m.jpg is still on disk.
    EXPECT_TRUE(lines(*window).isEmpty());
    EXPECT_FALSE(fs::exists(incoming + "/z.jpg"));
    EXPECT_TRUE(fs::exists(incoming + "/m.jpg"));
}

TEST_F(Review, DeleteAllAsksAndDeletesOnlyOnYes) {
    makePictures({"a.jpg", "b.jpg"});
    auto window = openWindow();
    child<QPushButton>(window, "btnDisplay")->click();

    child<QPushButton>(window, "btnDeleteAll")->click();
    ASSERT_TRUE(answer(window.get(), "Delete all listed images?", QMessageBox::No));
    EXPECT_EQ(lines(*window).size(), 2);
    child<QPushButton>(window, "btnDeleteAll")->click();
    // Finds the question without answering it, so its icon and modality can be checked first.
    QMessageBox* question = box(window.get(), "Delete all listed images?");
    ASSERT_TRUE(question);
    EXPECT_EQ(question->icon(), QMessageBox::Question);
    // Window-modal: the box blocks only this crawl window, not the whole application.
    EXPECT_EQ(question->windowModality(), Qt::WindowModal);
    question->button(QMessageBox::Yes)->click();
    // The deletion has already happened when the Yes click returns.
    EXPECT_TRUE(lines(*window).isEmpty());
    EXPECT_TRUE(fs::is_empty(incoming));
    EXPECT_TRUE(child<QLabel>(window, "pictureView")->pixmap().isNull());
}

} // namespace
