#include "browser/Cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using vornak::browser::TCache;
using vornak::net::TMemoryStream;
using vornak::net::TStream;

namespace {

constexpr std::int64_t MB = 1024 * 1024;

std::unique_ptr<TStream> streamOf(const std::string& bytes) {
    auto stream = std::make_unique<TMemoryStream>();
    stream->Write(bytes.data(), bytes.size());
    return stream;
}

std::unique_ptr<TStream> streamOfSize(std::int64_t size) {
    return streamOf(std::string(static_cast<std::size_t>(size), 'x'));
}

std::string readAll(TStream* stream) {
    std::string out;
    char buffer[256];
    std::size_t n;
    while ((n = stream->Read(buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
}

// Counts its own destruction, to see when the cache releases what it owns.
class TrackedStream final : public TStream {
public:
    explicit TrackedStream(int& released) : m_released(released) {}
    ~TrackedStream() override { ++m_released; }
    std::size_t Write(const void* data, std::size_t count) override { return m_inner.Write(data, count); }
    std::size_t Read(void* data, std::size_t count) override { return m_inner.Read(data, count); }
    void Seek(std::int64_t position) override { m_inner.Seek(position); }
    std::int64_t Position() const override { return m_inner.Position(); }
    std::int64_t Size() const override { return m_inner.Size(); }

private:
    int& m_released;
    TMemoryStream m_inner;
};

} // namespace

TEST(Cache, EvictsOldestOnlyOnceTotalExceedsLimit) {
    TCache cache;
    cache.Add("http://h/a", streamOfSize(3 * MB));
    cache.Add("http://h/b", streamOfSize(2 * MB));
    ASSERT_EQ(cache.TotalSize(), TCache::SizeLimit);

    cache.Add("http://h/c", streamOfSize(1)); // exactly at the limit: nothing goes
    EXPECT_EQ(cache.Count(), 3u);
    EXPECT_EQ(cache.TotalSize(), TCache::SizeLimit + 1);
    EXPECT_NE(cache.Find("http://h/a"), nullptr);

    cache.Add("http://h/d", streamOfSize(10)); // over it: the oldest goes, and that suffices
    EXPECT_EQ(cache.Find("http://h/a"), nullptr);
    EXPECT_NE(cache.Find("http://h/b"), nullptr);
    EXPECT_NE(cache.Find("http://h/c"), nullptr);
    EXPECT_NE(cache.Find("http://h/d"), nullptr);
    EXPECT_EQ(cache.TotalSize(), 2 * MB + 1 + 10);
}

TEST(Cache, OversizedDocumentStaysUntilNextAdd) {
    TCache cache;
    cache.Add("http://h/small", streamOfSize(100));
    cache.Add("http://h/huge", streamOfSize(6 * MB));
    EXPECT_NE(cache.Find("http://h/huge"), nullptr);
    EXPECT_NE(cache.Find("http://h/small"), nullptr);

    cache.Add("http://h/next", streamOfSize(5)); // evicts both older entries
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_EQ(cache.TotalSize(), 5);
    EXPECT_NE(cache.Find("http://h/next"), nullptr);
}

TEST(Cache, LookupsUseOldestCopyOfUrl) {
    TCache cache;
    cache.Add("http://h/p.html", streamOf("old"));
    cache.SetContentType("http://h/p.html", "text/html");
    cache.Add("http://h/p.html", streamOf("new")); // a reload, added again
    cache.SetContentType("http://h/p.html", "text/plain"); // lands on the oldest copy too

    EXPECT_EQ(readAll(cache.Find("http://h/p.html")), "old");
    EXPECT_EQ(cache.GetContentType("http://h/p.html"), "text/plain");

    cache.Add("http://h/big", streamOfSize(TCache::SizeLimit + 1));
    cache.Add("http://h/x", streamOfSize(1)); // evicts every older entry: both copies and big
    cache.Add("http://h/p.html", streamOf("newest"));
    EXPECT_EQ(readAll(cache.Find("http://h/p.html")), "newest");
    EXPECT_EQ(cache.GetContentType("http://h/p.html"), "");
}

TEST(Cache, KeysAreExactAndMissingUrlsGiveNothing) {
    TCache cache;
    cache.Add("http://h/A.jpg", streamOf("jpeg"));
    EXPECT_EQ(cache.Find("http://h/a.jpg"), nullptr);
    EXPECT_EQ(cache.Find("http://h/A.jpg/"), nullptr);
    EXPECT_EQ(cache.GetContentType("http://h/a.jpg"), "0");
    cache.SetContentType("http://h/a.jpg", "image/jpeg"); // not cached: no effect
    EXPECT_EQ(cache.GetContentType("http://h/A.jpg"), "");
}

TEST(Cache, FindRewindsTheStreamItLends) {
    TCache cache;
    cache.Add("http://h/p", streamOf("abcdef"));
    TStream* lent = cache.Find("http://h/p");
    char two[2];
    ASSERT_EQ(lent->Read(two, 2), 2u);
    EXPECT_EQ(cache.Find("http://h/p"), lent);
    EXPECT_EQ(lent->Position(), 0);
    EXPECT_EQ(readAll(lent), "abcdef");
}

TEST(Cache, OwnsStreamsAndReleasesEachOnce) {
    int released = 0;
    {
        TCache cache;
        auto tracked = [&released](std::int64_t size) {
            auto stream = std::make_unique<TrackedStream>(released);
            std::string bytes(static_cast<std::size_t>(size), 'x');
            stream->Write(bytes.data(), bytes.size());
            return stream;
        };
        auto first = tracked(TCache::SizeLimit + 1);
        TStream* firstRaw = first.get();
        cache.Add("http://h/1", std::move(first));
        EXPECT_EQ(cache.Find("http://h/1"), firstRaw);
        EXPECT_EQ(released, 0);

        cache.Add("http://h/2", tracked(10)); // evicts the first
        EXPECT_EQ(released, 1);
        cache.Add("http://h/3", tracked(10));
        cache.Clear();
        EXPECT_EQ(released, 3);
        EXPECT_EQ(cache.TotalSize(), 0);
        EXPECT_EQ(cache.Count(), 0u);
        cache.Clear(); // clearing an empty cache does nothing
        EXPECT_EQ(cache.TotalSize(), 0);

        cache.Add("http://h/4", tracked(1));
    } // destroying the cache releases what it still holds
    EXPECT_EQ(released, 4);
}

TEST(Cache, GrowthOfALentStreamDoesNotSkewTheTotal) {
    TCache cache;
    cache.Add("http://h/a", streamOfSize(TCache::SizeLimit + 1));
    TStream* lent = cache.Find("http://h/a");
    lent->Seek(lent->Size());
    std::string more(1000, 'y');
    lent->Write(more.data(), more.size()); // a careless borrower appends
    cache.Add("http://h/b", streamOfSize(7));
    EXPECT_EQ(cache.Find("http://h/a"), nullptr);
    EXPECT_EQ(cache.TotalSize(), 7);
}
