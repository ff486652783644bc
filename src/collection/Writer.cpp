#include "collection/Writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace vornak::collection {

namespace {

// Opens a saved file to read it back. Without its access time: a file read right after it was
// written would have it changed (the inode written again) for nothing; that needs the file to
// be ours, as the crawl's files are, and is left out where it is refused.
int openToRead(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd;
}

// Reads the SHA-256 of a file that came without one. False when the file is gone already (not
// to be recorded) or cannot be read (`error` says why).
bool sumFile(SavedFile& file, std::string& error) {
    if (!file.sha256.empty()) return true;
    const int fd = openToRead(file.path);
    if (fd < 0) {
        if (errno != ENOENT) error = std::string("Cannot read it: ") + std::strerror(errno);
        return false;
    }
    const std::optional<std::string> sha256 = sha256OfOpenFile(fd, &error, file.size);
    if (!sha256) return false;
    file.sha256 = *sha256;
    return true;
}

} // namespace

Writer::Writer(std::string databasePath)
    : m_databasePath(std::move(databasePath)), m_thread([this] { run(); }) {}

Writer::~Writer() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void Writer::record(const void* owner, SavedFile file) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_records.size() < kMaxWaiting; });
    const bool first = m_records.empty();
    if (first) m_firstRecord = Clock::now();
    m_records.push_back({owner, std::move(file)});
    const bool full = m_records.size() >= kMaxWaiting;
    lock.unlock();
    // The thread is woken when its round may come sooner, not for each file: a wake for each
    // would cost the crawl's processor as much as the record itself.
    if (first || full) m_changed.notify_all();
}

namespace {

// About what a journal job holds in memory while it waits.
std::size_t weightOf(const JournalJob& job) {
    std::size_t weight = sizeof(JournalJob) + job.step.bytes().size();
    if (job.page) weight += sizeof(KeptPage) + job.page->url.size() + job.page->body.size();
    if (job.run) weight += sizeof(JournalRun) + job.run->startUrl.size();
    return weight;
}

} // namespace

void Writer::journal(const void* owner, JournalJob job) {
    const std::size_t weight = weightOf(job);
    std::unique_lock lock(m_mutex);
    // Room is waited for only when the thread has fallen far behind (a machine short of
    // processor time): what waits would otherwise grow with the crawl.
    m_changed.wait(lock, [this] { return m_jobBytes < kMaxJournalBytes; });
    const bool first = m_jobs.empty();
    if (first) m_firstJob = Clock::now();
    m_jobs.push_back({owner, std::move(job)});
    m_jobBytes += weight;
    const bool full = m_jobBytes >= kMaxJournalBytes;
    lock.unlock();
    if (first || full) m_changed.notify_all();
}

void Writer::flush() {
    std::unique_lock lock(m_mutex);
    ++m_flushes;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return idle() && !m_writing; });
    --m_flushes;
}

std::vector<std::string> Writer::takeErrors(const void* owner) {
    std::lock_guard lock(m_mutex);
    const auto found = m_errors.find(owner);
    if (found == m_errors.end()) return {};
    std::vector<std::string> errors = std::move(found->second);
    m_errors.erase(found);
    return errors;
}

Writer::Clock::time_point Writer::due() const {
    Clock::time_point at = Clock::time_point::max();
    if (m_summed.count > 0)
        at = m_summed.oldest + kRecordGathering;
    else if (!m_records.empty())
        at = m_firstRecord + kRecordGathering;
    if (!m_jobs.empty()) at = std::min(at, m_firstJob + kJournalGathering);
    return at;
}

bool Writer::recordsDue() const {
    return m_summed.count > 0 && (m_ending || m_flushes > 0 || m_summed.count >= kMaxWaiting ||
                                  Clock::now() >= m_summed.oldest + kRecordGathering);
}

bool Writer::idle() const {
    return m_records.empty() && m_jobs.empty() && m_summed.count == 0;
}

bool Writer::awaitRound(std::unique_lock<std::mutex>& lock) {
    // Nothing to do: not even a flush wakes the thread for an empty round.
    m_changed.wait(lock, [this] { return !idle() || m_ending; });
    // What is handed over meanwhile shares the round.
    while (!m_ending && m_flushes == 0 && m_records.size() < kMaxWaiting &&
           m_jobBytes < kMaxJournalBytes) {
        const Clock::time_point at = due();
        if (Clock::now() >= at) break;
        if (at == Clock::time_point::max())
            m_changed.wait(lock);
        else
            m_changed.wait_until(lock, at);
    }
    return !idle();
}

// Each round writes the journal and sums the files handed over meanwhile; their records wait,
// summed, for the round that is due for them. Summing as they come keeps a round short, so
// that the journal never waits behind a group of files being read.
void Writer::run() {
    // Opened with the first round, on this thread, which then owns the connection.
    Collection collection;
    CrawlJournal journal;
    std::vector<Record> summed; // summed, not yet written (counted in m_summed)
    for (;;) {
        std::unique_lock lock(m_mutex);
        if (!awaitRound(lock)) return;
        std::vector<Record> records = std::exchange(m_records, {});
        const Clock::time_point firstRecord = m_firstRecord;
        std::vector<Job> jobs = std::exchange(m_jobs, {});
        // Room for as many as came this time: the crawl then hands over without growing them.
        m_records.reserve(records.size());
        m_jobs.reserve(jobs.size());
        m_jobBytes = 0;
        m_writing = true;
        lock.unlock();
        m_changed.notify_all(); // room for more

        if (!jobs.empty()) writeJobs(collection, journal, jobs);
        sum(records, summed);

        lock.lock();
        if (m_summed.count == 0) m_summed.oldest = firstRecord;
        m_summed.count = summed.size();
        const bool due = recordsDue();
        lock.unlock();
        if (due) writeRecords(collection, journal, summed);

        lock.lock();
        m_summed.count = summed.size();
        m_writing = false;
        lock.unlock();
        m_changed.notify_all();
    }
}

void Writer::sum(std::vector<Record>& records, std::vector<Record>& summed) {
    for (Record& record : records) {
        std::string error;
        if (sumFile(record.file, error))
            summed.push_back(std::move(record));
        else if (!error.empty())
            noteError(record.owner, record.file.path + ":  " + error);
    }
}

bool Writer::ready(Collection& collection, CrawlJournal& journal, std::string& error) {
    if (!collection.isOpen() && m_openError.empty())
        m_openError = collection.open(m_databasePath).error;
    if (!m_openError.empty()) {
        error = m_openError;
        return false;
    }
    // The journal writes through the collection's connection, a new one when the collection
    // started one (damage found: it says so in a notice; the new connection may even have the
    // old one's address).
    const bool restarted = !collection.takeNotices().empty();
    if (restarted || journal.connection() != collection.connection()) {
        error = journal.attach(collection.connection(), m_databasePath);
        if (!error.empty()) return false;
    }
    return true;
}

void Writer::writeRecords(Collection& collection, CrawlJournal& journal,
                          std::vector<Record>& summed) {
    // A file deleted since it was summed (the user may delete the newest picture at once) is
    // left out, as one gone before it was summed: its deletion is what stands.
    std::vector<SavedFile> files;
    std::vector<const void*> owners;
    for (Record& record : summed) {
        if (::access(record.file.path.c_str(), F_OK) != 0 && errno == ENOENT) continue;
        files.push_back(std::move(record.file));
        owners.push_back(record.owner);
    }
    summed.clear();
    if (files.empty()) return;
    std::string error;
    if (ready(collection, journal, error)) error = collection.recordSaved(files);
    if (!error.empty())
        for (std::size_t i = 0; i < files.size(); ++i)
            noteError(owners[i], files[i].path + ":  " + error);
}

void Writer::writeJobs(Collection& collection, CrawlJournal& journal,
                       const std::vector<Job>& jobs) {
    std::vector<const JournalJob*> written;
    for (const Job& job : jobs)
        written.push_back(&job.job);
    std::string error;
    if (ready(collection, journal, error)) error = journal.write(written);
    if (error.empty()) return;
    // Every crawl whose jobs were in the failed transaction is told, once.
    std::set<const void*> told;
    for (const Job& job : jobs)
        if (told.insert(job.owner).second) noteError(job.owner, error);
}

void Writer::noteError(const void* owner, std::string error) {
    std::lock_guard lock(m_mutex);
    m_errors[owner].push_back(std::move(error));
}

} // namespace vornak::collection
