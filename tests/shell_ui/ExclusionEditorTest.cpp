/*
 * Tests for TTEditExcluded, the editor that shows an ExclusionList one entry per line in a
 * plain-text memo and has Save, Clear, Cancel and Sort buttons. Each test fills a list and opens
 * an editor on it and a file in a temporary directory. It clicks the buttons, found by object
 * name, then checks both the list in memory and the file's raw bytes. Save and Cancel destroy the
 * editor, so tests wait for a QPointer to go null. A test whose editor stays open deletes it
 * itself.
 */
#include "EventWait.h"
#include "platform/AtomicFile.h"
#include "ui/ChildByName.h"
#include "ui/shell/TTEditExcluded.h"

#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using vornak::crawl::ExclusionList;
using vornak::platform::readWholeFile;
using vornak::shell::TTEditExcluded;

namespace {

class ExclusionEditor : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The file sits inside m_dir, so each test starts without it and it is removed along with
        // the directory.
        m_file = m_dir.path().toStdString() + "/excluded.txt";
    }

    // An editor on `list`, shown; the pointer goes null once the editor is destroyed.
    QPointer<TTEditExcluded> open(ExclusionList& list, const std::string& file) {
        // The editor has no parent, and the caller holds it only through a QPointer, which reports
        // when a Save or Cancel has destroyed it.
        auto* editor = new TTEditExcluded(list, file);
        editor->show();
        return editor;
    }
    // Controls are looked up by object name on each call, so a renamed widget makes the lookup
    // fail rather than reach a stale control.
    static QPlainTextEdit* memo(QWidget* editor) {
        return vornak::test::child<QPlainTextEdit>(editor, "textExcluded");
    }
    static void press(QWidget* editor, const char* name) {
        vornak::test::child<QPushButton>(editor, name)->click();
    }
    // The check runs through waitUntil rather than once, and true means the editor really was
    // destroyed, not merely hidden.
    static bool closedAndGone(QPointer<TTEditExcluded>& editor) {
        return vornak::test::waitUntil([&] { return editor.isNull(); });
    }
    // The raw bytes are returned, so CRLF endings and bytes that are not UTF-8 are compared
    // exactly.
    std::string fileText() const {
        std::string data;
        readWholeFile(m_file, data);
        return data;
    }

    QTemporaryDir m_dir;
    std::string m_file;
};

} // namespace

// The lines go into the list exactly as typed (blanks and empty lines kept), the file is
// written and the editor closes.
TEST_F(ExclusionEditor, SaveReplacesTheListAndTheFile) {
    ExclusionList list;
    list.entries = {"first.test", "\xe9t\xe9.test"}; // the second is not UTF-8
    auto editor = open(list, m_file);
    EXPECT_EQ(memo(editor)->toPlainText(), QStringLiteral("first.test\n\u00e9t\u00e9.test"));

    // The final newline adds no entry in the expected list, while the blank line in the middle
    // becomes an empty entry and the spaces around " second.test " stay.
    memo(editor)->setPlainText(memo(editor)->toPlainText() +
                               QStringLiteral("\n\n second.test \nnew\u00fc\n"));
    press(editor, "btnSave");
    ASSERT_TRUE(closedAndGone(editor));
    const std::vector<std::string> want = {"first.test", "\xe9t\xe9.test", "", " second.test ",
                                           "new\xc3\xbc"};
    EXPECT_EQ(list.entries, want) << "an untouched line keeps its bytes";
    // Every line, the empty one and the last included, is written with CRLF after it.
    EXPECT_EQ(fileText(), "first.test\r\n\xe9t\xe9.test\r\n\r\n second.test \r\nnew\xc3\xbc\r\n");
}

TEST_F(ExclusionEditor, EmptyListSavesAnEmptyFile) {
    ExclusionList list;
    // The file first holds other text, so an empty result shows that it was overwritten, not left
    // untouched.
    ASSERT_TRUE(vornak::platform::replaceFileAtomically(m_file, "old.test\r\n"));
    auto editor = open(list, m_file);
    EXPECT_TRUE(memo(editor)->toPlainText().isEmpty());
    press(editor, "btnSave");
    ASSERT_TRUE(closedAndGone(editor));
    EXPECT_TRUE(list.entries.empty());
    EXPECT_EQ(fileText(), "");
}

TEST_F(ExclusionEditor, ClearThenCancelChangesNothing) {
    ExclusionList list;
    list.entries = {"a.test", "b.test"};
    // The list's own save writes the reference bytes, and Cancel must leave exactly these.
    ASSERT_TRUE(list.save(m_file));
    const std::string before = fileText();
    auto editor = open(list, m_file);
    press(editor, "btnClear");
    EXPECT_TRUE(memo(editor)->toPlainText().isEmpty());
    press(editor, "btnCancel");
    ASSERT_TRUE(closedAndGone(editor));
    EXPECT_EQ(list.entries, (std::vector<std::string>{"a.test", "b.test"}));
    EXPECT_EQ(fileText(), before);
}

// Two editors each start from the list as it was when they opened; the last save wins.
TEST_F(ExclusionEditor, TwoEditorsLastSaveWins) {
    ExclusionList list;
    list.entries = {"a.test"};
    auto first = open(list, m_file);
    auto second = open(list, m_file);
    memo(first)->setPlainText(QStringLiteral("from.first"));
    press(first, "btnSave");
    ASSERT_TRUE(closedAndGone(first));
    // The second editor still shows the list as it was when it opened, not the first editor's
    // save.
    EXPECT_EQ(memo(second)->toPlainText(), QStringLiteral("a.test"));
    memo(second)->appendPlainText(QStringLiteral("from.second"));
    press(second, "btnSave");
    ASSERT_TRUE(closedAndGone(second));
    // The second save replaces the list with its own text, so "from.first" is lost.
    EXPECT_EQ(list.entries, (std::vector<std::string>{"a.test", "from.second"}));
    EXPECT_EQ(fileText(), "a.test\r\nfrom.second\r\n");
}

// A file that cannot be written is reported and the editor stays open with the text in it.
TEST_F(ExclusionEditor, FailedSaveKeepsTheEditorOpen) {
    ExclusionList list;
    // The parent directories do not exist, so writing this path fails.
    const std::string unwritable = m_dir.path().toStdString() + "/no/such/dir/excluded.txt";
    auto editor = open(list, unwritable);
    memo(editor)->setPlainText(QStringLiteral("keep.me"));
    press(editor, "btnSave");
    // Events are pumped for a while so that the error box can appear and a wrongly closing editor
    // would have been destroyed.
    vornak::test::pumpFor(std::chrono::milliseconds(50));
    ASSERT_FALSE(editor.isNull());
    EXPECT_EQ(memo(editor)->toPlainText(), QStringLiteral("keep.me"));
    QMessageBox* box = editor->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_NE(box->text().toStdString().find(unwritable), std::string::npos);
    // The editor survived, so the test deletes it itself.
    delete editor.data();
}

TEST_F(ExclusionEditor, SortUsesTheLocaleCaseOrderAndKeepsEqualLines) {
    // The default locale is changed for the sort, and this copy restores it at the end.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ExclusionList list;
    list.entries = {"b", "B", "a", "b"};
    auto editor = open(list, m_file);
    press(editor, "btnSort");
    // Worked example: "b", "B", "a", "b" sorts to a, b, b, B, so letters order before case and
    // lowercase comes before uppercase.
    EXPECT_EQ(memo(editor)->toPlainText(), QStringLiteral("a\nb\nb\nB"));
    // Sort rewrites only the memo; the list changes only on Save.
    EXPECT_EQ(list.entries, (std::vector<std::string>{"b", "B", "a", "b"}))
        << "only the text is sorted";

    // Lines that collate as equal keep their order.
    QStringList lines = {QStringLiteral("x"), QStringLiteral("e\u0301"), QStringLiteral("\u00e9")};
    // The decomposed and precomposed forms of the same letter collate as equal, so they keep their
    // input order, and both still sort before "x".
    TTEditExcluded::sortLines(lines);
    EXPECT_EQ(lines, (QStringList{QStringLiteral("e\u0301"), QStringLiteral("\u00e9"),
                                  QStringLiteral("x")}));
    delete editor.data();
    QLocale::setDefault(saved);
}
