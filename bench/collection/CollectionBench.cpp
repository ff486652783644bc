// The collection at scale, without the rest of the program:
//
//   collection_bench fill DB N        a collection of the earlier version (digests as text, no
//                                     counts) with N saved files and N/20 deletions, as a user's
//                                     would be after years of crawls
//   collection_bench open DB K        opens DB K times (what the desktop frame and a crawl wait
//                                     for as they start), printing each time in ms; the first
//                                     open of a file of the earlier version brings it up to date
//   collection_bench evict FILE...    drops the files' pages from the page cache (a cold start)
//
// Not part of the test suite.

#include "collection/Collection.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
    return false;
}

// The tables as the first version of the collection wrote them.
const char* const kVersion1 = R"(
CREATE TABLE saved (id INTEGER PRIMARY KEY, url TEXT NOT NULL, source_page TEXT NOT NULL,
    path TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL, saved_at INTEGER NOT NULL);
CREATE INDEX saved_by_url ON saved(url);
CREATE INDEX saved_by_sha256 ON saved(sha256);
CREATE INDEX saved_by_path ON saved(path);
CREATE TABLE deleted (id INTEGER PRIMARY KEY, url TEXT NOT NULL, sha256 TEXT NOT NULL,
    path TEXT NOT NULL, deleted_at INTEGER NOT NULL);
CREATE INDEX deleted_by_url ON deleted(url);
CREATE INDEX deleted_by_sha256 ON deleted(sha256);
PRAGMA user_version=1;
)";

int fill(const std::string& path, long count) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
    if (!exec(db, "PRAGMA journal_mode=WAL") || !exec(db, kVersion1) || !exec(db, "BEGIN"))
        return 1;
    sqlite3_stmt* saved = nullptr;
    sqlite3_stmt* deleted = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO saved VALUES (NULL, ?1, ?2, ?3, ?4, ?5, ?6)", -1, &saved,
                       nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO deleted VALUES (NULL, ?1, ?2, ?3, ?4)", -1, &deleted,
                       nullptr);
    std::mt19937_64 random(1);
    const std::int64_t start = 1'600'000'000;
    for (long i = 0; i < count; ++i) {
        const long site = i / 400;
        const std::string host = "http://www.site" + std::to_string(site) + ".example";
        const std::string page = host + "/gallery/page" + std::to_string(i / 20) + ".html";
        const std::string name = "picture" + std::to_string(i) + ".jpg";
        const std::string url = host + "/images/" + name;
        const std::string file = "/home/user/pictures/site" + std::to_string(site) + "/" + name;
        const std::string sha = vornak::collection::sha256Of(std::to_string(random()));
        const bool gone = i % 20 == 19;
        sqlite3_stmt* s = gone ? deleted : saved;
        sqlite3_bind_text(s, 1, url.c_str(), -1, SQLITE_TRANSIENT);
        if (gone) {
            sqlite3_bind_text(s, 2, sha.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 3, file.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(s, 4, start + i);
        } else {
            sqlite3_bind_text(s, 2, page.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 3, file.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(s, 4, 50'000 + static_cast<std::int64_t>(random() % 400'000));
            sqlite3_bind_text(s, 5, sha.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(s, 6, start + i);
        }
        if (sqlite3_step(s) != SQLITE_DONE) return 1;
        sqlite3_reset(s);
    }
    sqlite3_finalize(saved);
    sqlite3_finalize(deleted);
    if (!exec(db, "COMMIT") || !exec(db, "PRAGMA wal_checkpoint(TRUNCATE)")) return 1;
    sqlite3_close(db);
    return 0;
}

int openTimes(const std::string& path, int times) {
    for (int i = 0; i < times; ++i) {
        const Clock::time_point start = Clock::now();
        vornak::collection::Collection c;
        const vornak::collection::OpenResult opened = c.open(path);
        const double ms = msSince(start);
        if (!opened.ok()) {
            std::fprintf(stderr, "%s\n", opened.error.c_str());
            return 1;
        }
        std::printf("%.2f\n", ms);
    }
    return 0;
}

int evict(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        const int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "fill" && argc == 4) return fill(argv[2], std::atol(argv[3]));
    if (what == "open" && argc == 4) return openTimes(argv[2], std::atoi(argv[3]));
    if (what == "evict") return evict(argc, argv);
    std::fprintf(stderr, "usage: collection_bench fill DB N | open DB K | evict FILE...\n");
    return 2;
}
