// The link scanner over any page. The first byte chooses the crawl options and the click
// number of the page; the rest is the page text, and the lowest bit of its last byte chooses
// the reading (set: thorough), so every corpus entry is read both ways as it mutates. Besides
// the sanitizers' findings, the queue must stay consistent: every link absolute and within the
// URL buffer, every click number one the scan may write; and the page read a few bytes at a
// time (as a crawl reads a huge page) must give what the reading at once gives.
#include "analysis/ScanPage.h"
#include "analysis/UrlText.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vornak::analysis;

namespace {

class Host : public ScanHost {
  public:
    explicit Host(ScanOptions options) : m_options(options) {}
    ScanOptions scanOptions() const override { return m_options; }
    void LogLine(const std::string& line) override {
        // Log lines are built from the page: keep them observable without keeping them all.
        m_logBytes += line.size();
        m_logLines += 1;
    }
    PendingQueue& pendingQueue() override { return m_queue; }

    PendingQueue m_queue;
    std::size_t m_logBytes = 0;
    std::size_t m_logLines = 0;

  private:
    ScanOptions m_options;
};

ScanOptions optionsFrom(std::uint8_t bits) {
    ScanOptions o;
    const int mode = bits & 3;
    o.onlyOneClickAway = mode == 1;
    o.onlyTwoClicksAway = mode == 2;
    o.onlyThreeClicksAway = mode == 3;
    o.avi = bits & 4;
    o.mpg = bits & 8;
    o.extraLevel = bits & 16;
    o.thumbnails = bits & 32;
    return o;
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "scan_page_fuzzer: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t bits = data[0];
    const int clickNumber = bits >> 6; // 0..3
    std::string page(reinterpret_cast<const char*>(data + 1), size - 1);
    for (char& c : page) // the crawl hands the scanner pages with NUL bytes made blanks
        if (c == '\0') c = ' ';

    ScanOptions options = optionsFrom(bits);
    options.thorough = size > 1 && (data[size - 1] & 1) != 0;
    Host host(options);
    const std::string base = "http://fuzz.test/dir";
    ScanPage(host, page, clickNumber, base);

    const std::vector<PendingEntry> entries = host.m_queue.entries();
    for (const PendingEntry& entry : entries) {
        check(StartsWith(entry.url, "http://"), "a queued link is not absolute");
        check(entry.url.size() <= kMaxUrlChars, "a queued link is longer than the URL buffer");
        check(entry.click == kExtraLevelClick || entry.click == clickNumber,
              "a click number the scan may not write");
        check(entry.base == base, "a base other than the page's");
    }

    Host sliced(options);
    PageScan scan(sliced, page, clickNumber, base);
    const std::size_t slice = 1 + size % 13;
    while (!scan.readOn(slice)) {
    }
    check(sliced.m_queue.entries() == entries, "a reading in slices queued other links");
    check(sliced.m_logLines == host.m_logLines && sliced.m_logBytes == host.m_logBytes,
          "a reading in slices logged other lines");
    return 0;
}
