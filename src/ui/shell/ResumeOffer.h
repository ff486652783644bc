#pragma once
// The frame's offer, at start, of the crawls that were cut short (their window or the program
// closed, a crash): each with its start URL and when it last went on, checked; "Resume"
// opens a crawl window for each checked one that goes on where it stopped, "Not now" leaves
// them kept for later, "Forget" lets them go. Window-modal, and answered through its signals:
// the frame shows it with open() and goes on when a button is pressed.

#include "collection/CrawlJournal.h"

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace vornak::shell {

class ResumeOffer : public QDialog {
    Q_OBJECT
  public:
    ResumeOffer(std::vector<collection::JournalRun> runs, QWidget* parent = nullptr);

    // The start URLs checked now.
    std::vector<std::string> checkedUrls() const;

  signals:
    // Resume was pressed: a window for each of `urls`.
    void resumeChosen(const std::vector<std::string>& urls);
    // Forget was pressed: the kept crawls of `ids` go.
    void forgetChosen(const std::vector<std::int64_t>& ids);

  private:
    std::vector<std::int64_t> checkedIds() const;

    std::vector<collection::JournalRun> m_runs;
    QListWidget* crawlList = nullptr;
    QPushButton* btnResume = nullptr;
    QPushButton* btnNotNow = nullptr;
    QPushButton* btnForget = nullptr;
};

} // namespace vornak::shell
