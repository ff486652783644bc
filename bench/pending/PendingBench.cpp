// How a page of very many links goes through the page scanner and the pending list: the whole
// reading, its longest slice (the engine reads a page a slice at a time between its other
// events, so this is how long Stop may wait), and taking every entry again.
//
//   bench/pending/run.sh [links ...]     (default: 50000 100000 1500000)
#include "analysis/PendingQueue.h"
#include "analysis/ScanPage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vornak::analysis;
using Clock = std::chrono::steady_clock;

namespace {

// As the engine reads a page (crawl::kPageSliceBytes).
constexpr std::size_t kSliceBytes = std::size_t(64) << 10;

class Host : public ScanHost {
  public:
    ScanOptions scanOptions() const override { return options; }
    void LogLine(const std::string&) override {}
    PendingQueue& pendingQueue() override { return queue; }
    ScanOptions options;
    PendingQueue queue;
};

// A page of `links` anchors, half to pages and half to pictures, about 36 bytes each.
std::string pageOf(std::size_t links) {
    std::string page = "<html><body>\n";
    page.reserve(links * 40);
    for (std::size_t i = 0; i < links; ++i)
        page += "<a href=\"p" + std::to_string(i) + (i % 2 ? ".jpg" : ".html") + "\">x</a>\n";
    return page + "</body></html>\n";
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void measure(std::size_t links, bool thorough) {
    const std::string page = pageOf(links);
    Host host;
    host.options.thorough = thorough;
    // An older page's links already wait, as in a crawl.
    host.queue.putAtHead("http://bench.example/older.html", 0, "http://bench.example");

    const auto start = Clock::now();
    PageScan scan(host, page, 1, "http://bench.example/gallery");
    Clock::duration longest{};
    std::size_t slices = 0;
    for (bool done = false; !done; ++slices) {
        const auto before = Clock::now();
        done = scan.readOn(kSliceBytes);
        longest = std::max(longest, Clock::now() - before);
    }
    const auto read = Clock::now() - start;

    const auto takeStart = Clock::now();
    std::size_t taken = 0;
    while (!host.queue.empty()) {
        if (host.queue.hasMedia())
            host.queue.takeFirstMedia();
        else
            host.queue.takeFront();
        ++taken;
    }
    const auto take = Clock::now() - takeStart;

    std::printf("%-8s %9zu links %6.1f MB  read %8.1f ms in %5zu slices, longest %6.2f ms;"
                "  %zu dropped;  %zu taken in %7.1f ms\n",
                thorough ? "thorough" : "plain", links, page.size() / 1e6, ms(read), slices,
                ms(longest), scan.dropped(), taken, ms(take));
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {50000, 100000, 1500000};
    for (const std::size_t links : sizes)
        for (const bool thorough : {false, true})
            measure(links, thorough);
    std::printf("A slice should stay well under 100 ms: Stop waits for at most one.\n");
    return 0;
}
