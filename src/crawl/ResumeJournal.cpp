/*
 * Records a crawl's progress in the collection's journal so that a cut crawl can be taken up
 * again, and reads such a run back. begin() or carryOn() fixes the run and its next sequence
 * number. The note-style calls gather entries into the current step, and stepDone() hands the
 * whole step to the journal writer. Page bodies are kept with pageAnswered() and dropped with
 * pageAtTurn(). findResumable() loads the run kept for a start URL and replays its entries through
 * Replay into a ResumePoint. resumeOptionsOf() and differingOptions() tell whether the options of
 * the kept run still match the current ones.
 */
#include "crawl/ResumeJournal.h"

#include "collection/Collection.h"

#include <algorithm>
#include <utility>

namespace vornak::crawl {

using collection::JournalEntry;
using collection::JournalOption;
using Kind = collection::JournalEntry::Kind;

ResumeJournal::~ResumeJournal() = default; // the writer writes what it was handed, then ends

// The step and the run are cleared before the collection is checked, so a closed collection leaves
// no run of an earlier crawl behind. The writer is made once and then kept for later crawls. A
// fresh run starts its sequence at 0, and its begin record carries the same time twice.
void ResumeJournal::begin(const std::string& startUrl, std::vector<JournalOption> options) {
    m_step = {};
    m_run = 0;
    if (!m_collection || !m_collection->isOpen()) return;
    if (!m_writer) m_writer = std::make_unique<collection::JournalWriter>(m_collection->writer());
    m_run = collection::newRunId();
    m_seq = 0;
    m_keptPages.clear();
    const std::int64_t now = collection::secondsNow();
    m_writer->begin({m_run, startUrl, std::move(options), now, now});
}

// Goes on with a stored run from `nextSeq` and writes no begin record. m_keptPages starts empty
// here, so pageAtTurn() forgets only the pages answered since this call.
void ResumeJournal::carryOn(std::int64_t runId, std::int64_t nextSeq) {
    m_step = {};
    m_run = 0;
    if (!m_collection || !m_collection->isOpen()) return;
    if (!m_writer) m_writer = std::make_unique<collection::JournalWriter>(m_collection->writer());
    m_run = runId;
    m_seq = nextSeq;
    m_keptPages.clear();
}

void ResumeJournal::note(Kind kind, std::string_view url, int click, std::string_view base) {
    if (active()) m_step.add(kind, url, click, base);
}

// The TakenFrom value travels in the entry's click field, and Replay::take casts it back.
void ResumeJournal::taken(TakenFrom end) {
    note(Kind::Taken, {}, static_cast<int>(end));
}

void ResumeJournal::queued(const std::vector<analysis::PendingEntry>& entries) {
    if (!active()) return;
    for (const analysis::PendingEntry& entry : entries)
        m_step.add(Kind::Queued, entry.url, entry.click, entry.base);
}

void ResumeJournal::visited(const std::string& url) {
    note(Kind::Visited, url);
}

void ResumeJournal::read(const std::string& page, int click) {
    note(Kind::Read, page, click);
}

void ResumeJournal::readAgain(const std::string& page) {
    note(Kind::ReadAgain, page);
}

void ResumeJournal::depthRefused() {
    note(Kind::DepthRefused);
}

void ResumeJournal::fetched(const std::string& picture) {
    note(Kind::Fetched, picture);
}

// The file goes in the url field and the name in the base field; Replay reads them back into
// savedFiles and resultNames.
void ResumeJournal::listed(const std::string& file, const std::string& name) {
    note(Kind::Listed, file, 0, name);
}

// The URL is remembered only when the body was handed to the writer; pageAtTurn() then tells the
// writer to forget only those pages.
void ResumeJournal::pageAnswered(const std::string& url, const std::string& contentType,
                                 const std::string& body) {
    if (!active()) return;
    m_keptPages.insert(url);
    m_writer->keepPage(m_run, {url, contentType, body});
}

void ResumeJournal::pageAtTurn(const std::string& url) {
    if (active() && m_keptPages.erase(url)) m_writer->forgetPage(m_run, url);
}

// Each entry takes its own sequence number. For example, with m_seq at 0, a step of 5 entries is
// appended at 0 and the next step starts at 5. std::exchange leaves m_step empty for the next
// step.
void ResumeJournal::stepDone() {
    if (!active()) return;
    const auto size = static_cast<std::int64_t>(m_step.size());
    // This is true only for the first step after begin(). A carried-on run that starts past 0
    // never forces the flush here.
    const bool first = m_seq == 0;
    m_writer->append(m_run, m_seq, std::exchange(m_step, {}));
    m_seq += size;
    // The start page's step is on the disk before any picture is saved: a crawl cut before it
    // starts afresh, and would take the files it saved for someone else's.
    if (first) m_writer->flush();
}

// When active, the writer gets an end record and m_run becomes 0. Further notes then fall under
// whatever active() decides for a zero run.
void ResumeJournal::ended() {
    m_step = {};
    if (!active()) return;
    m_writer->end(m_run);
    m_run = 0;
}

// Unlike ended(), nothing is written, so the journal keeps the run as it last stood.
void ResumeJournal::cut() {
    m_step = {};
    m_run = 0;
}

void ResumeJournal::flush() {
    if (m_writer) m_writer->flush();
}

std::vector<std::string> ResumeJournal::takeErrors() {
    return m_writer ? m_writer->takeErrors() : std::vector<std::string>{};
}

// ---------------------------------------------------------------------------------------------
// Reading a run back

namespace {

// Replays a run's entries, in order, into the state they describe; the first entry that cannot
// have been written by a crawl ends it with `why`.
class Replay {
  public:
    explicit Replay(ResumePoint& point) : m_point(point) {}

    // queuePage() returns the index just past its group. Setting `at` to one less lets the loop's
    // increment land exactly there.
    bool apply(const std::vector<JournalEntry>& entries) {
        for (std::size_t at = 0; at < entries.size(); ++at) {
            const JournalEntry& entry = entries[at];
            if (entry.kind == Kind::Queued) {
                at = queuePage(entries, at) - 1;
                if (!why.empty()) return false;
                continue;
            }
            if (!applyOne(entry)) return false;
        }
        return true;
    }

    std::string why;

  private:
    // Queued entries are handled by apply() in groups, so meeting one here counts as out of place.
    bool applyOne(const JournalEntry& entry) {
        switch (entry.kind) {
        case Kind::Taken:
            return take(entry.click);
        case Kind::Visited:
            m_point.visitedPages.add(entry.url);
            return true;
        case Kind::Read:
            m_point.pageDistance[entry.url] = entry.click;
            return true;
        case Kind::ReadAgain:
            m_point.pageDistance.erase(entry.url);
            return true;
        case Kind::DepthRefused:
            m_point.depthRefused = true;
            return true;
        case Kind::Fetched:
            m_point.fetchedImages.add(entry.url);
            return true;
        case Kind::Listed:
            m_point.savedFiles.push_back(entry.url);
            m_point.resultNames.push_back(entry.base);
            return true;
        case Kind::Queued:
            break;
        }
        why = "an entry out of place";
        return false;
    }

    // The step is counted before the check, so a failed take still counts it. Every TakenFrom
    // needs the pending list to hold something to take; otherwise the replay stops.
    bool take(int end) {
        analysis::PendingQueue& pending = m_point.pending;
        ++m_point.steps;
        switch (static_cast<TakenFrom>(end)) {
        case TakenFrom::FirstPicture:
            if (pending.hasMedia()) {
                pending.takeFirstMedia();
                return true;
            }
            break;
        case TakenFrom::Head:
            if (!pending.empty()) {
                pending.takeFront();
                return true;
            }
            break;
        case TakenFrom::Tail:
            if (!pending.empty()) {
                pending.takeBack();
                return true;
            }
            break;
        }
        why = "it takes an entry its pending list did not hold";
        return false;
    }

    // The links one page queued (consecutive entries with the page's base) go to the head
    // together, in their order; returns where they end.
    std::size_t queuePage(const std::vector<JournalEntry>& entries, std::size_t at) {
        // The group is the run of consecutive Queued entries sharing the first entry's base. For
        // example, Q(a,X), Q(b,X), Visited gives a group covering indices 0 to 1 and returns 2.
        const std::string& base = entries[at].base;
        analysis::PageLinks links(m_point.pending, base);
        std::size_t end = at;
        for (;
             end < entries.size() && entries[end].kind == Kind::Queued && entries[end].base == base;
             ++end)
            links.add(entries[end].url, entries[end].click);
        // A count above zero from putAtHead() is taken as the pending list passing its bound.
        if (m_point.pending.putAtHead(std::move(links)) > 0)
            why = "its pending list holds more than a crawl keeps";
        return end;
    }

    ResumePoint& m_point;
};

} // namespace

// With no database path, or when opening fails, the default lookup is returned untouched.
ResumeLookup findResumable(const std::string& databasePath, const std::string& startUrl,
                           analysis::PendingBound bound) {
    ResumeLookup lookup;
    collection::CrawlJournal journal;
    if (databasePath.empty() || !journal.open(databasePath).empty()) return lookup;
    std::string error;
    std::optional<collection::StoredRun> stored = journal.load(startUrl, &error);
    // No run and no error means nothing is kept for this start URL. An error without a run marks
    // it damaged.
    if (!stored) {
        if (!error.empty()) {
            lookup.found = ResumeLookup::Found::Damaged;
            lookup.why = error;
        }
        return lookup;
    }
    // The run id is set even when the run turns out damaged.
    lookup.runId = stored->run.id;
    if (!error.empty()) {
        lookup.found = ResumeLookup::Found::Damaged;
        lookup.why = error;
        return lookup;
    }
    ResumePoint point;
    point.runId = stored->run.id;
    point.nextSeq = stored->nextSeq;
    point.options = stored->run.options;
    point.pending = analysis::PendingQueue(bound);
    Replay replay(point);
    if (!replay.apply(stored->entries)) {
        lookup.found = ResumeLookup::Found::Damaged;
        lookup.why = replay.why;
        return lookup;
    }
    // This is checked after the replay, which has nothing to do for an empty run.
    if (stored->entries.empty()) {
        // Cut before its start page was read: it is simply started again.
        lookup.found = ResumeLookup::Found::Nothing;
        return lookup;
    }
    point.pages = std::move(stored->pages);
    lookup.found = ResumeLookup::Found::Resumable;
    lookup.point.emplace(std::move(point));
    return lookup;
}

// An empty path or a failed open gives an empty list.
std::vector<collection::JournalRun> keptCrawls(const std::string& databasePath) {
    collection::CrawlJournal journal;
    if (databasePath.empty() || !journal.open(databasePath).empty()) return {};
    return journal.runs();
}

std::optional<collection::JournalRun> keptCrawl(const std::string& databasePath,
                                                const std::string& startUrl) {
    // The first kept run whose start URL matches is returned.
    for (collection::JournalRun& run : keptCrawls(databasePath))
        if (run.startUrl == startUrl) return std::move(run);
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Options

namespace {

std::string flag(bool on) {
    return on ? "1" : "0";
}

// Integer division rounds down, so a box of 1500 bytes is written as "1". With no box value, the
// text is empty.
std::string kilobytes(const SizeLimit& limit) {
    return limit.boxBytes ? std::to_string(*limit.boxBytes / 1024) : std::string();
}

} // namespace

std::vector<JournalOption> resumeOptionsOf(const CrawlOptions& o, const ProgramSettings& s) {
    // Flags are written as "1" or "0", and the depth choice as its number.
    std::vector<JournalOption> options = {
        {"Incoming", o.incomingDir},
        {"DepthCheck", std::to_string(o.depth.choice)},
        {"JPGCheck", flag(o.chkJPG)},
        {"GIFCheck", flag(o.chkGIF)},
        {"AVICheck", flag(o.chkAVI)},
        {"MPGCheck", flag(o.chkMPG)},
        {"WalkOffsite", flag(o.walkOffsite)},
        {"FinalOffsite", flag(o.chkStayOnFinalDepth)},
        {"GetClickable", flag(o.chkThumbnails)},
        {"ExtraLevel", flag(o.chkExtraLevel)},
        {"GetSame", flag(o.chkSameName)},
        {"MinSizeCheck", flag(o.minSize.checked)},
        {"MaxSizeCheck", flag(o.maxSize.checked)},
        {"MaxCollision", flag(o.chkMaxCollision)},
        {"ReverseOrder", flag(o.chkReverseOrder)},
        {"DontExclude", flag(o.chkDontExclude)},
        {"ThoroughReading", flag(o.chkThorough)},
        {"SkipKnown", flag(o.chkSkipKnown)},
        {"SecureSites", flag(s.SecureSites)},
    };
    // A number that no rule reads is no difference.
    if (o.depth.choice == kDepthUpTo) options.emplace_back("Depth", std::to_string(o.depth.upTo));
    // MinSize and MaxSize are added only when their check is on, like Depth only for kDepthUpTo.
    // An unchecked limit therefore adds no entry to compare.
    if (o.minSize.checked) options.emplace_back("MinSize", kilobytes(o.minSize));
    if (o.maxSize.checked) options.emplace_back("MaxSize", kilobytes(o.maxSize));
    return options;
}

std::optional<std::string> optionValue(const std::vector<JournalOption>& options,
                                       const std::string& name) {
    const auto found = std::find_if(options.begin(), options.end(),
                                    [&name](const JournalOption& o) { return o.first == name; });
    if (found == options.end()) return std::nullopt;
    return found->second;
}

// A name counts when its kept value differs from its current one, including when it is now missing
// (nullopt never equals a value), or when it exists only now. For example, kept {Depth=3} against
// now {} gives "Depth", and so does the reverse.
std::vector<std::string> differingOptions(const std::vector<JournalOption>& kept,
                                          const std::vector<JournalOption>& now) {
    std::vector<std::string> names;
    for (const auto& [name, value] : kept)
        if (optionValue(now, name) != value) names.push_back(name);
    for (const auto& [name, value] : now)
        if (!optionValue(kept, name)) names.push_back(name);
    return names;
}

} // namespace vornak::crawl
