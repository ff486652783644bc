/*
 * Tests for TCache, which keeps bodies by URL and tracks their total size against
 * TCache::SizeLimit. Eviction happens only when Add is called: before storing, the oldest entries
 * go while the total exceeds the limit. A single entry can therefore leave the total over the
 * limit until the next Add. Adding a URL again keeps both copies, and lookups reach the oldest
 * one. A TCachedBody handed out by Find keeps its bytes after the entry leaves the cache.
 */
#include "browser/Cache.h"

#include <gtest/gtest.h>

#include <string>

using vornak::browser::TCache;
using vornak::browser::TCachedBody;

namespace {

// 3 * MB + 2 * MB equals TCache::SizeLimit, as the first test asserts.
constexpr std::int64_t MB = 1024 * 1024;

std::string bytesOfSize(std::int64_t size) {
    return std::string(static_cast<std::size_t>(size), 'x');
}

std::string readAll(const TCachedBody& body) {
    return body ? *body : std::string("<none>");
}

} // namespace

// Before d is added the total is 5 MiB + 1, over the limit. Dropping a (3 MiB) brings it to 2 MiB
// + 1, so b and c stay, and d then adds 10 bytes.
TEST(Cache, EvictsOldestOnlyOnceTotalExceedsLimit) {
    TCache cache;
    cache.Add("http://h/a", bytesOfSize(3 * MB));
    cache.Add("http://h/b", bytesOfSize(2 * MB));
    ASSERT_EQ(cache.TotalSize(), TCache::SizeLimit);

    cache.Add("http://h/c", bytesOfSize(1)); // exactly at the limit: nothing goes
    EXPECT_EQ(cache.Count(), 3u);
    EXPECT_EQ(cache.TotalSize(), TCache::SizeLimit + 1);
    EXPECT_NE(cache.Find("http://h/a"), nullptr);

    cache.Add("http://h/d", bytesOfSize(10)); // over it: the oldest goes, and that suffices
    EXPECT_EQ(cache.Find("http://h/a"), nullptr);
    EXPECT_NE(cache.Find("http://h/b"), nullptr);
    EXPECT_NE(cache.Find("http://h/c"), nullptr);
    EXPECT_NE(cache.Find("http://h/d"), nullptr);
    EXPECT_EQ(cache.TotalSize(), 2 * MB + 1 + 10);
}

// Before next is added the total is 6 MiB + 100. Dropping small leaves 6 MiB, still over the
// limit, so huge goes as well.
TEST(Cache, OversizedDocumentStaysUntilNextAdd) {
    TCache cache;
    cache.Add("http://h/small", bytesOfSize(100));
    cache.Add("http://h/huge", bytesOfSize(6 * MB));
    EXPECT_NE(cache.Find("http://h/huge"), nullptr);
    EXPECT_NE(cache.Find("http://h/small"), nullptr);

    cache.Add("http://h/next", bytesOfSize(5)); // evicts both older entries
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_EQ(cache.TotalSize(), 5);
    EXPECT_NE(cache.Find("http://h/next"), nullptr);
}

TEST(Cache, LookupsUseOldestCopyOfUrl) {
    TCache cache;
    cache.Add("http://h/p.html", std::string("old"));
    cache.SetContentType("http://h/p.html", "text/html");
    cache.Add("http://h/p.html", std::string("new"));      // a reload, added again
    cache.SetContentType("http://h/p.html", "text/plain"); // lands on the oldest copy too

    // Find returns the first copy, "old", while the content type set after the reload landed on
    // that same copy.
    EXPECT_EQ(readAll(cache.Find("http://h/p.html")), "old");
    EXPECT_EQ(cache.GetContentType("http://h/p.html"), "text/plain");

    cache.Add("http://h/big", bytesOfSize(TCache::SizeLimit + 1));
    cache.Add("http://h/x", bytesOfSize(1)); // evicts every older entry: both copies and big
    cache.Add("http://h/p.html", std::string("newest"));
    EXPECT_EQ(readAll(cache.Find("http://h/p.html")), "newest");
    // The only copy left never had a content type set, so it reads as empty.
    EXPECT_EQ(cache.GetContentType("http://h/p.html"), "");
}

TEST(Cache, WhenTheOldestCopyGoesTheNextCopyAnswers) {
    TCache cache;
    cache.Add("http://h/p.html", std::string("old"));
    cache.Add("http://h/big", bytesOfSize(TCache::SizeLimit));
    cache.Add("http://h/p.html", std::string("new"));
    // Old, big and new together exceed the limit. Dropping old and big leaves only the 3-byte new
    // copy, which is within it.
    cache.Add("http://h/x", bytesOfSize(1)); // evicts the old copy and big, keeps the new copy
    EXPECT_EQ(cache.Count(), 2u);
    EXPECT_EQ(readAll(cache.Find("http://h/p.html")), "new");
    cache.SetContentType("http://h/p.html", "text/html");
    EXPECT_EQ(cache.GetContentType("http://h/p.html"), "text/html");
    EXPECT_EQ(cache.Find("http://h/big"), nullptr);
}

TEST(Cache, KeysAreExactAndMissingUrlsGiveNothing) {
    TCache cache;
    cache.Add("http://h/A.jpg", std::string("jpeg"));
    EXPECT_EQ(cache.Find("http://h/a.jpg"), nullptr);
    EXPECT_EQ(cache.Find("http://h/A.jpg/"), nullptr);
    // An uncached URL gives "0", while a cached URL with no type set gives "".
    EXPECT_EQ(cache.GetContentType("http://h/a.jpg"), "0");
    cache.SetContentType("http://h/a.jpg", "image/jpeg"); // not cached: no effect
    EXPECT_EQ(cache.GetContentType("http://h/A.jpg"), "");
}

TEST(Cache, ABorrowedDocumentOutlivesItsEviction) {
    // Two windows share the cache: one still reads a page while the other adds enough to
    // evict it.
    TCache cache;
    cache.Add("http://h/p", std::string("abcdef"));
    const TCachedBody lent = cache.Find("http://h/p");
    cache.Add("http://h/big", bytesOfSize(TCache::SizeLimit + 1));
    cache.Add("http://h/next", bytesOfSize(1)); // evicts both older entries
    EXPECT_EQ(cache.Find("http://h/p"), nullptr);
    EXPECT_EQ(readAll(lent), "abcdef");
    cache.Clear();
    EXPECT_EQ(readAll(lent), "abcdef");
    EXPECT_EQ(cache.TotalSize(), 0);
    EXPECT_EQ(cache.Count(), 0u);
}
