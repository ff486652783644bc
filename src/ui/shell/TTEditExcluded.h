#pragma once
// The exclusion-list editor: the program's exclusion list as plain text, one entry per line.
// A window of the main frame (any number may be open); it destroys itself when closed.
//
// Opening shows the list as it is at that moment. "&Save" replaces the list with the lines as
// typed (no trimming, empty lines kept), writes the list file and closes; the new list counts
// at once for every link tested afterwards. If the file cannot be written the editor says so
// and stays open, so that nothing typed is lost. "Clea&r" empties the text only; "Sor&t" sorts
// the lines; "&Cancel" closes without touching the list or the file.

#include "crawl/ExclusionList.h"

#include <QWidget>

#include <map>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vornak::shell {

class TTEditExcluded : public QWidget {
    Q_OBJECT
  public:
    // `list` must outlive the editor; `excludedFile` is where "&Save" writes it.
    TTEditExcluded(crawl::ExclusionList& list, std::string excludedFile, QWidget* parent = nullptr);

    // Ascending by the current locale's case-sensitive collation, stable: repeated passes swap
    // each neighbouring pair whose first line compares greater, until a pass swaps nothing.
    static void sortLines(QStringList& lines);

  private:
    void btnSaveClick();
    void btnClearClick();
    void btnSortClick();
    // The text box's lines as the list holds them: a last line break ends the last line
    // instead of starting an empty one.
    QStringList memoLines() const;
    // An entry as text, and back. Entries are bytes; a line the user did not change gets its
    // original bytes back even when they are not UTF-8.
    QString display(const std::string& entry);
    std::string bytesOf(const QString& line) const;

    crawl::ExclusionList& m_list;
    const std::string m_file;
    std::map<QString, std::string> m_original;

    QPlainTextEdit* textExcluded = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnClear = nullptr;
    QPushButton* btnSort = nullptr;
    QPushButton* btnCancel = nullptr;
};

} // namespace vornak::shell
