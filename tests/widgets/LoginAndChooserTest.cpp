/*
 * Drives two dialogs. askLogin shows a window-modal login prompt that reports through a callback
 * and then removes itself. TChooseDir picks a directory for a QLineEdit target. Widgets are found
 * by object name with test::child. The tests wait on the event loop with test::waitUntil and
 * test::pumpFor, because answers and the background tree loading arrive as events after the calls
 * return. ChooseDirTest gives each test a temporary pics/cats tree and a shown owner.
 */
#include "widgets/Authenticate.h"
#include "widgets/ChooseDir.h"

#include "EventWait.h"
#include "ui/ChildByName.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace vornak::widgets {
namespace {

using test::child;

struct LoginCase {
    const char* name;
    const char* login;
    const char* password;
    // A non-empty button is clicked by object name; an empty one makes the test close the prompt
    // instead.
    const char* button; // "btnOK", "btnCancel", or "" to close by the frame
    bool accepted;
};

void PrintTo(const LoginCase& c, std::ostream* os) {
    *os << c.name;
}

class LoginPrompt : public ::testing::TestWithParam<LoginCase> {};

// The answer carries the typed texts whether the prompt was accepted, cancelled or closed. Pumping
// 20 ms after the first call gives a second delivery the chance to show up, so calls == 1 proves
// there was one answer.
TEST_P(LoginPrompt, AnswersOnceByCompletion) {
    const LoginCase& c = GetParam();
    QWidget owner;
    owner.show();
    int calls = 0;
    LoginAnswer answer;
    TAuthenticate* prompt = askLogin(&owner, [&](const LoginAnswer& a) {
        ++calls;
        answer = a;
    });
    ASSERT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->windowModality(), Qt::WindowModal);
    EXPECT_EQ(child<QLineEdit>(prompt, "edtPassword")->echoMode(), QLineEdit::Password);
    child<QLineEdit>(prompt, "edtLogin")->setText(QString::fromUtf8(c.login));
    child<QLineEdit>(prompt, "edtPassword")->setText(QString::fromUtf8(c.password));
    // Checks the first character, so an empty button string picks the close path.
    if (*c.button) {
        child<QPushButton>(prompt, c.button)->click();
    } else {
        prompt->close();
    }
    // The callback can come after the click returns, so the test waits for it instead of checking
    // at once.
    ASSERT_TRUE(test::waitUntil([&] { return calls > 0; }));
    test::pumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(answer.accepted, c.accepted);
    EXPECT_EQ(answer.login.toStdString(), c.login);
    EXPECT_EQ(answer.password.toStdString(), c.password);
    // The prompt stores nothing and removes itself.
    EXPECT_TRUE(owner.findChildren<TAuthenticate*>().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Answers, LoginPrompt,
                         ::testing::Values(LoginCase{"OkWithTexts", "joe", "s3cret", "btnOK", true},
                                           LoginCase{"OkWithEmptyTexts", "", "", "btnOK", true},
                                           LoginCase{"Cancel", "joe", "s3cret", "btnCancel", false},
                                           LoginCase{"ClosedByFrame", "joe", "x", "", false}),
                         [](const ::testing::TestParamInfo<LoginCase>& row) {
                             return std::string(row.param.name);
                         });

// The owner is destroyed while the prompt is still open. Through the next 30 ms of events no
// answer arrives, neither an accept nor a cancel.
TEST(LoginPromptOwner, ClosedOwnerGetsNoAnswer) {
    auto owner = std::make_unique<QWidget>();
    owner->show();
    int calls = 0;
    askLogin(owner.get(), [&](const LoginAnswer&) { ++calls; });
    owner.reset();
    test::pumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(calls, 0);
}

class ChooseDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("pics/cats")));
        cats = QDir(tmp.path()).filePath(QStringLiteral("pics/cats"));
        owner.show();
    }
    QTemporaryDir tmp;
    QString cats;
    QWidget owner;
};

// The chooser opens at the target's text. OK writes the directory shown at that moment into the
// target and emits chosen with the same path.
TEST_F(ChooseDirTest, OkWritesTheChosenDirectoryIntoTheTarget) {
    QLineEdit target(&owner);
    target.setText(cats);
    TChooseDir chooser(&owner, &target);
    chooser.open();
    EXPECT_EQ(chooser.currentDirectory(), cats);

    const QString pics = QDir(tmp.path()).filePath(QStringLiteral("pics"));
    chooser.setCurrentDirectory(pics);
    QString reported;
    QObject::connect(&chooser, &TChooseDir::chosen, [&](const QString& d) { reported = d; });
    child<QPushButton>(chooser, "OK")->click();
    EXPECT_EQ(target.text(), pics);
    EXPECT_EQ(reported, pics);
    EXPECT_FALSE(chooser.isVisible()); // hidden, not destroyed
}

// Closing without OK discards the directory that was browsed to.
TEST_F(ChooseDirTest, ClosingByTheFrameLeavesTheTargetUnchanged) {
    QLineEdit target(&owner);
    target.setText(cats);
    TChooseDir chooser(&owner, &target);
    chooser.open();
    chooser.setCurrentDirectory(tmp.path());
    chooser.close();
    EXPECT_EQ(target.text(), cats);
}

// A path that does not exist yet climbs to its nearest existing ancestor. Each open reads the
// target's text again, so the second showing starts at the temporary root.
TEST_F(ChooseDirTest, StartsAtTheNearestExistingDirectoryEachShowing) {
    QLineEdit target(&owner);
    target.setText(cats + QStringLiteral("/not/there/yet"));
    TChooseDir chooser(&owner, &target);
    chooser.open();
    EXPECT_EQ(chooser.currentDirectory(), cats);
    chooser.close();

    target.setText(tmp.path());
    chooser.open();
    EXPECT_EQ(chooser.currentDirectory(), tmp.path());
}

// The folders are read in the background: the chooser opens at its folder, opened and in
// view once the rows above it have arrived, not at the top of the tree.
TEST_F(ChooseDirTest, OpensWithItsFolderInViewOnceTheTreeHasLoaded) {
    // arg(i, 3, 10, '0') pads the number to three digits (d000 to d149), so the names sort in
    // number order and d120 lies far below the first screenful.
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(
            QDir(tmp.path()).mkpath(QStringLiteral("many/d%1/sub").arg(i, 3, 10, QChar('0'))));
    const QString target = QDir(tmp.path()).filePath(QStringLiteral("many/d120"));
    QLineEdit box(&owner);
    box.setText(target);
    TChooseDir chooser(&owner, &box);
    chooser.open();

    QTreeView* tree = child<QTreeView>(chooser, "dirList");
    // The current directory is set at once, even though the rows are still loading.
    ASSERT_EQ(chooser.currentDirectory(), target);
    auto inView = [&] {
        const QRect row = tree->visualRect(tree->currentIndex());
        return row.isValid() && tree->viewport()->rect().contains(row);
    };
    // Every sibling listed and the folder opened: the tree is done moving.
    ASSERT_TRUE(test::waitUntil([&] {
        // Done means the parent holds all 150 siblings, the folder is expanded, and its single
        // child "sub" has been read.
        const QModelIndex current = tree->currentIndex();
        return tree->model()->rowCount(current.parent()) == 150 && tree->isExpanded(current) &&
               tree->model()->rowCount(current) == 1;
    }));
    // The model may still sort what it read (a layout change that moves the rows): the folder
    // is brought back into view once that has settled.
    EXPECT_TRUE(test::waitUntil(inView))
        << "the current folder is at y " << tree->visualRect(tree->currentIndex()).y()
        << " of a view " << tree->viewport()->height() << " high";
}

// The target is destroyed before OK. The click must still just hide the chooser.
TEST_F(ChooseDirTest, ADestroyedTargetIsNotWritten) {
    auto target = std::make_unique<QLineEdit>(&owner);
    target->setText(cats);
    TChooseDir chooser(&owner, target.get());
    chooser.open();
    target.reset();
    child<QPushButton>(chooser, "OK")->click(); // must not touch the gone box
    EXPECT_FALSE(chooser.isVisible());
}

} // namespace
} // namespace vornak::widgets
