// Throughput of the link scanner on generated pages: realistic pages of 50 KB to 2 MB and
// hostile pages of 10 MB, next to libwget's HTML URL extraction on the same text when the
// bench is built with it. Built and run by run.sh only.

#include "analysis/ScanPage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef VORNAK_BENCH_LIBWGET
// Implemented outside this file; it is given the page as a NUL-terminated string, and its return
// value is printed as the peer's url count.
extern "C" std::size_t wget_peer_extract(const char* html); // wget_peer.c
#endif

using namespace vornak::analysis;

namespace {

// Host for the throughput runs: measure sets the options before any scan, and log lines are
// counted rather than dropped so each report shows how many the scanner wrote.
class CountingHost : public ScanHost {
  public:
    ScanOptions options;
    std::size_t logLines = 0;
    PendingQueue queue;

    ScanOptions scanOptions() const override { return options; }
    void LogLine(const std::string&) override { ++logLines; }
    PendingQueue& pendingQueue() override { return queue; }
};

// A gallery-style page: head with script and style, text, tables of thumbnails linking to
// large pictures, page links, inline images, the odd frame, image map and mail link.
std::string realisticPage(std::size_t bytes, unsigned seed) {
    // A fixed seed gives the same std::mt19937 sequence on every run, so a given seed always
    // rebuilds the same page; measureReading seeds with the page size, so each size also gets
    // different content.
    std::mt19937 random(seed);
    // Returns 0 to n-1 by modulo; pick(8) chooses one of the eight block kinds below.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::string page =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html><head>\n"
        "<title>Gallery</title>\n<meta http-equiv=\"Content-Type\" content=\"text/html\">\n"
        "<style type=\"text/css\">body { font-family: sans-serif; } td { padding: 4px; }</style>\n"
        "<script type=\"text/javascript\">function pop(u){ window.open(u, 'w', 'width=640'); "
        "return false; }</script>\n</head>\n<body bgcolor=\"#ffffff\">\n";
    const char* words[] = {"holiday", "beach", "mountain", "sunset", "family", "garden", "river",
                           "city",    "night", "winter",   "the",    "and",    "with",   "our"};
    // Numbers each block so its names differ from other blocks': the thumbnails of block 3 are
    // big12 to big15, so no two table blocks share a link.
    int n = 0;
    // Blocks are added until the target is reached, so the page can overshoot by up to one block;
    // the rates use the real page.size(), not the target.
    while (page.size() < bytes) {
        ++n;
        // Cases 0-1 and 2-3 each take two of the eight values, so text and thumbnail tables are
        // each about a quarter of the blocks and the other kinds about an eighth.
        switch (pick(8)) {
        case 0:
        case 1: {
            page += "<p class=\"text\">";
            const int count = 20 + pick(60);
            for (int w = 0; w < count; ++w) {
                page += words[pick(14)];
                page += ' ';
            }
            page += "</p>\n";
            break;
        }
        case 2:
        case 3: {
            page += "<table border=\"0\" cellspacing=\"2\"><tr>\n";
            for (int c = 0; c < 4; ++c)
                page += "<td align=\"center\"><a href=\"pics/big" + std::to_string(n * 4 + c) +
                        ".jpg\" onclick=\"return pop(this.href)\"><img src=\"thumbs/t" +
                        std::to_string(n * 4 + c) +
                        ".jpg\" width=\"120\" height=\"90\" border=\"0\" alt=\"picture\"></a>"
                        "<br><small>" +
                        words[pick(14)] + "</small></td>\n";
            page += "</tr></table>\n";
            break;
        }
        case 4:
            // Mixes an upper-case tag and attribute with root-relative, parent-relative and
            // absolute foreign links.
            page += "<ul><li><A HREF=\"page" + std::to_string(n) +
                    ".html\">Next page</A></li>"
                    "<li><a href=\"/index.html\">Home</a></li><li><a href=\"../other/"
                    "album.htm\">Album</a></li><li><a href=\"http://other.example/x.html\">"
                    "Friends</a></li></ul>\n";
            break;
        case 5:
            page += "<div><IMG SRC=\"images/banner" + std::to_string(n) +
                    ".gif\" ALT=\"banner\" WIDTH=468 HEIGHT=60></div>\n<!-- banner " +
                    std::to_string(n) + " -->\n";
            break;
        case 6:
            // Adds an image-map area, a mailto link and a movie link in one block.
            page += "<map name=\"m" + std::to_string(n) +
                    "\"><area shape=\"rect\" coords=\"0,0,"
                    "10,10\" href=\"map" +
                    std::to_string(n) +
                    ".htm\"></map><p>Write to <a "
                    "href=\"mailto:me@example\">me</a> or see <a href=\"clip.mpg\">the clip</a>."
                    "</p>\n";
            break;
        default:
            // Value 7 lands here: a frame inside noframes and text with entities.
            page += "<noframes><frame src=\"side" + std::to_string(n) +
                    ".htm\" name=\"side\"></noframes>\n<p>&copy; 2002 &amp; later</p>\n";
            break;
        }
    }
    page += "</body></html>\n";
    return page;
}

// Appends whole copies until the length reaches bytes, so the result can exceed it by less than
// one unit; "<A " with bytes 10 gives 12 bytes. The reserve covers that overshoot.
std::string repeated(const std::string& unit, std::size_t bytes) {
    std::string page;
    page.reserve(bytes + unit.size());
    while (page.size() < bytes)
        page += unit;
    return page;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Best rate over batches of at least 20 ms: the machine is shared, so the fastest batch is
// the least disturbed one.
template <typename F> class BestRate {
  public:
    // Calibration: the batch length doubles from one call until a batch lasts at least 20 ms. If a
    // call takes 3 ms, batches of 1, 2 and 4 are too short and 8 calls (24 ms) is kept. These runs
    // are not counted in the best rate.
    BestRate(std::size_t bytes, F once) : m_bytes(bytes), m_once(once) {
        for (;;) {
            const auto start = Clock::now();
            for (std::size_t k = 0; k < m_perBatch; ++k)
                m_once();
            if (secondsSince(start) >= 0.02) break;
            m_perBatch *= 2;
        }
    }

    // Rate in MiB/s is bytes times calls over 2^20 over seconds; only the highest rate seen is
    // kept.
    void batch() {
        const auto start = Clock::now();
        for (std::size_t k = 0; k < m_perBatch; ++k)
            m_once();
        const double rate = static_cast<double>(m_bytes) * static_cast<double>(m_perBatch) /
                            (1024.0 * 1024.0) / secondsSince(start);
        m_best = std::max(m_best, rate);
    }

    double megabytesPerSecond() const { return m_best; }

  private:
    std::size_t m_bytes;
    F m_once;
    std::size_t m_perBatch = 1;
    double m_best = 0;
};

struct Result {
    double ours;
    double peer; // 0 when libwget is not built in
};

// Batches of the scanner and of the peer alternate, so both see the same load.
Result measure(const std::string& name, const std::string& page, double minSeconds, bool thorough) {
    // One host serves every call of the scanner's lambda, so the lambda resets the queue and log
    // count first; links and logLines then describe a single scan.
    CountingHost host;
    host.options.thumbnails = false;
    host.options.thorough = thorough;
    std::size_t links = 0;
    BestRate ours(page.size(), [&] {
        host.queue.clear();
        host.logLines = 0;
        ScanPage(host, page, 1, "http://bench.example/gallery");
        // Links are read from the queue size after the scan, so they count what was queued.
        links = host.queue.size();
    });
#ifdef VORNAK_BENCH_LIBWGET
    std::size_t peerLinks = 0;
    BestRate peer(page.size(), [&] { peerLinks = wget_peer_extract(page.c_str()); });
#endif
    const auto start = Clock::now();
    // A do-while, so each side runs at least one batch even when minSeconds is zero.
    do {
        ours.batch();
#ifdef VORNAK_BENCH_LIBWGET
        peer.batch();
#endif
    } while (secondsSince(start) < minSeconds);

    // The peer rate stays 0 without libwget; measureReading checks for that before using it.
    Result result{ours.megabytesPerSecond(), 0};
    std::printf("%-24s %9.1f KB  scanner %8.1f MB/s (%zu links, %zu log lines)", name.c_str(),
                static_cast<double>(page.size()) / 1024.0, result.ours, links, host.logLines);
#ifdef VORNAK_BENCH_LIBWGET
    result.peer = peer.megabytesPerSecond();
    std::printf("  libwget %8.1f MB/s (%zu urls)  ratio %.2f", result.peer, peerLinks,
                result.ours / result.peer);
#endif
    std::printf("\n");
    return result;
}

// Both readings over the same pages: the plain one and the thorough one.
void measureReading(bool thorough, double minSeconds) {
    const std::size_t kb = 1024;
    std::printf("=== %s reading\n", thorough ? "thorough" : "plain");
    std::printf("realistic pages\n");
    double oursBytes = 0, oursTime = 0, peerTime = 0;
    for (std::size_t size : {50 * kb, 200 * kb, 1024 * kb, 2048 * kb}) {
        const std::string page = realisticPage(size, static_cast<unsigned>(size));
        const Result r =
            measure("gallery " + std::to_string(size / kb) + " KB", page, minSeconds, thorough);
        oursBytes += static_cast<double>(page.size());
        // Summing time per page makes the realistic figure total bytes over total time. For 1 MB
        // at 100 MB/s and 1 MB at 50 MB/s that is 2 / 0.03 = 66.7 MB/s, not the plain average of
        // 75.
        oursTime += static_cast<double>(page.size()) / r.ours;
        if (r.peer > 0) peerTime += static_cast<double>(page.size()) / r.peer;
    }
    const double realistic = oursBytes / oursTime;

    std::printf("hostile pages (10 MB)\n");
    const std::size_t hostileSize = 10 * 1024 * kb;
    double worstHostile = 0;
    // Each page repeats one construct to 10 MB. The far-SRC page puts SRC halfway through,
    // followed by 5 MB of spaces before its "=".
    const std::pair<const char*, std::string> hostile[] = {
        {"<IMG without SRC", repeated("<IMG ", hostileSize)},
        {"<A without HREF", repeated("<A ", hostileSize)},
        {"mixed tags, no values", repeated("<IMG <A <FRAME <AREA x ", hostileSize)},
        {"far SRC after tags",
         repeated("<IMG ", hostileSize / 2) + "SRC" + std::string(hostileSize / 2, ' ') + "="},
        {"quotes never closed", repeated("<img src=\"", hostileSize)},
        {"comments never closed", repeated("<!--", hostileSize)},
        {"anchors of spacers", repeated("<a href=p.htm><img alt=x>", hostileSize)},
    };
    for (const auto& [name, page] : hostile) {
        const Result r = measure(name, page, minSeconds, thorough);
        // Above 1 means the hostile page costs more per MB than realistic ones: realistic 200 MB/s
        // against hostile 50 MB/s gives 4.
        const double perMbRatio = realistic / r.ours; // hostile cost per MB / realistic
        if (perMbRatio > worstHostile) worstHostile = perMbRatio;
    }

    std::printf("\nscanner on realistic pages: %.1f MB/s", realistic);
    if (peerTime > 0)
        std::printf("; libwget %.1f MB/s; ratio scanner/libwget %.2f", oursBytes / peerTime,
                    realistic / (oursBytes / peerTime));
    std::printf("\nworst hostile page costs %.2f times the realistic cost per MB\n\n",
                worstHostile);
}

} // namespace

int main(int argc, char** argv) {
    // The optional argument is the minimum seconds per page; atof yields 0 for text that is not a
    // number, which still runs one batch per side.
    const double minSeconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    measureReading(false, minSeconds);
    measureReading(true, minSeconds);
    return 0;
}
