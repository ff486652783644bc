#pragma once
// What a crawl keeps so that it can be resumed, as the engine sees it: the engine reports each
// change of its working state (an entry taken from the pending list, the links a page queued, a
// page visited or read at its click number, a picture fetched or listed) and says when a step
// is complete; a complete step goes to the collection's crawl journal, written beside the
// crawl (collection/CrawlJournal.h). findResumable() reads a run back into the working state
// the crawl had after its last complete step.
//
// A step is everything the engine did for one pending entry, from taking it to taking the
// next one: written whole or not at all, so a resumed crawl takes again the entry it was on
// when it was cut, and nothing else.

#include "analysis/PendingQueue.h"
#include "analysis/SeenList.h"
#include "collection/CrawlJournal.h"
#include "crawl/CrawlOptions.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vornak::collection {
class Collection;
}

namespace vornak::crawl {

// The end of the pending list an entry was taken from.
enum class TakenFrom : int { FirstPicture = 0, Head = 1, Tail = 2 };

class ResumeJournal {
  public:
    // Journals into `collection`'s database while it is open; otherwise keeps nothing.
    explicit ResumeJournal(collection::Collection* collection) : m_collection(collection) {}
    ~ResumeJournal();
    ResumeJournal(const ResumeJournal&) = delete;
    ResumeJournal& operator=(const ResumeJournal&) = delete;

    // A new crawl of `startUrl` with these options (it replaces a kept one of the same URL).
    void begin(const std::string& startUrl, std::vector<collection::JournalOption> options);
    // A kept crawl goes on: its next entry is numbered `nextSeq`.
    void carryOn(std::int64_t runId, std::int64_t nextSeq);
    // Whether a crawl is being journaled.
    bool active() const { return m_run != 0; }

    // --- what the engine reports, to the step under way ---
    void taken(TakenFrom end);
    void queued(const std::vector<analysis::PendingEntry>& entries);
    void visited(const std::string& url);
    void read(const std::string& page, int click);
    void readAgain(const std::string& page);
    void depthRefused();
    void fetched(const std::string& picture);
    void listed(const std::string& file, const std::string& name);
    // A page's answer arrived before the crawl came to it (asked ahead): kept apart from the
    // steps, so that the resumed crawl need not ask for it again.
    void pageAnswered(const std::string& url, const std::string& contentType,
                      const std::string& body);
    // The crawl asks for page `url` at its turn: an answer kept for it is not needed any more.
    void pageAtTurn(const std::string& url);
    // A resumed crawl found the answer for `url` kept (it reads it from the cache).
    void keptAhead(const std::string& url) {
        if (active()) m_keptPages.insert(url);
    }
    // The step is complete: it is handed to the writer.
    void stepDone();
    // The crawl ended (finished, or stopped by the user): nothing of it is kept. The step under
    // way is dropped.
    void ended();
    // The crawl was cut short (Ctrl-C, its window closing): what it wrote is kept as it is;
    // the step under way, and whatever the crawl does from now on, is not.
    void cut();
    // Returns once everything handed over is written.
    void flush();

    // Why the journal could not be written since the last call.
    std::vector<std::string> takeErrors();

  private:
    void note(collection::JournalEntry::Kind kind, std::string_view url = {}, int click = 0,
              std::string_view base = {});

    collection::Collection* m_collection;
    std::unique_ptr<collection::JournalWriter> m_writer; // from the first crawl journaled
    std::int64_t m_run = 0;                              // 0: none
    std::int64_t m_seq = 0;
    collection::JournalStep m_step;              // the step under way, as it is written
    std::unordered_set<std::string> m_keptPages; // answers kept that the crawl has not come to
};

// The working state of a crawl after its last complete step.
struct ResumePoint {
    std::int64_t runId = 0;
    std::int64_t nextSeq = 0;
    std::vector<collection::JournalOption> options;
    analysis::PendingQueue pending;
    analysis::SeenList visitedPages;
    std::unordered_map<std::string, int> pageDistance;
    bool depthRefused = false;
    analysis::SeenList fetchedImages;
    std::vector<std::string> savedFiles;     // as the crawl's state holds them
    std::vector<std::string> resultNames;    // as the results list shows them
    std::vector<collection::KeptPage> pages; // answers that came ahead of the crawl
    std::int64_t steps = 0;                  // entries taken, the start counted
};

// What is kept of a start URL's crawl.
struct ResumeLookup {
    enum class Found {
        Nothing,   // no crawl of it is kept (or no collection to keep one in)
        Damaged,   // one is kept but cannot be read back: `why` says why
        Resumable, // `point` holds it
    };
    Found found = Found::Nothing;
    std::string why;
    std::int64_t runId = 0; // Damaged, Resumable
    std::optional<ResumePoint> point;
};

// The crawl of `startUrl` kept in the collection's database at `databasePath`, its pending list
// bounded by `bound` as the crawl's was.
ResumeLookup findResumable(const std::string& databasePath, const std::string& startUrl,
                           analysis::PendingBound bound = {});

// The crawls kept in the collection's database at `databasePath`, newest first (without their
// steps), and the one of `startUrl`, if any.
std::vector<collection::JournalRun> keptCrawls(const std::string& databasePath);
std::optional<collection::JournalRun> keptCrawl(const std::string& databasePath,
                                                const std::string& startUrl);

// The options that decide what a crawl saves, in the settings' key-file form under the
// settings' names; the incoming directory as the crawl settled it.
std::vector<collection::JournalOption> resumeOptionsOf(const CrawlOptions& options,
                                                       const ProgramSettings& settings);
// The names of the options whose values differ between `kept` and `now` (or are in one only).
std::vector<std::string> differingOptions(const std::vector<collection::JournalOption>& kept,
                                          const std::vector<collection::JournalOption>& now);
// The value of `name` among `options`, if there.
std::optional<std::string> optionValue(const std::vector<collection::JournalOption>& options,
                                       const std::string& name);

} // namespace vornak::crawl
