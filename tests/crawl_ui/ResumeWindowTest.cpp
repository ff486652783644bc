// Crawl windows cut short by closing, and resumed: two windows crawl two sites side by side,
// both close part way, and two new windows resume them (as the frame's offer opens them), each
// going on with its own crawl to the files an uninterrupted crawl of its site saves. Stop
// keeps nothing to resume.

#include "../cli/SameSite.h"
#include "FileContent.h"
#include "JitterServer.h"
#include "WindowFixture.h"

#include "crawl/ResumeJournal.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

using namespace vornak;
using namespace vornak::test;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> filesIn(const std::string& dir) {
    std::map<std::string, std::string> files;
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = contentOf(entry.path().string());
    return files;
}

class ResumeWindows : public WindowFixture {
  protected:
    void SetUp() override {
        const collection::OpenResult opened = context.collection.open(context.collectionPath);
        ASSERT_TRUE(opened.ok()) << opened.error;
        context.settings.DepthCheck = crawl::kDepthUpTo;
        context.settings.Depth = "3";
        const SiteFiles files = SiteBuilder().build();
        for (const char* name : {"a", "b"}) {
            const std::string root = dir.filePath(QString("www-") + name).toStdString();
            for (const auto& [path, bytes] : files) {
                fs::create_directories(fs::path(root + "/" + path).parent_path());
                std::ofstream(root + "/" + path, std::ios::binary) << bytes;
            }
            sites.push_back(std::make_unique<JitterServer>(
                root, JitterServer::Options{.seed = 5, .maxDelay = std::chrono::milliseconds(5)}));
        }
    }

    std::string where(const std::string& name) const {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    // A window crawling site `site` into `incoming`: started, or resumed.
    std::unique_ptr<crawl::ui::TfrmWebsite> crawlWindow(std::size_t site, const std::string& into,
                                                        bool resume) {
        widgets::CrawlWindowRequest request;
        request.url = sites[site]->url("/index.html");
        request.incomingDir = into;
        request.startNow = !resume;
        request.resumeNow = resume;
        return openWindow(request);
    }

    static bool finished(crawl::ui::TfrmWebsite& window) {
        return window.engine()->phase() == crawl::Website::Phase::Finished &&
               window.engine()->idle();
    }

    static QString log(crawl::ui::TfrmWebsite& window) {
        return child<QPlainTextEdit>(window, "textLog")->toPlainText();
    }

    std::vector<std::string> keptUrls() const {
        std::vector<std::string> urls;
        for (const collection::JournalRun& run : crawl::keptCrawls(context.collectionPath))
            urls.push_back(run.startUrl);
        std::sort(urls.begin(), urls.end());
        return urls;
    }

    std::vector<std::unique_ptr<JitterServer>> sites;
};

TEST_F(ResumeWindows, TwoWindowsClosedPartWayResumeTheirOwnCrawls) {
    // For reference: each site crawled to its end.
    std::vector<std::map<std::string, std::string>> expected;
    std::vector<std::size_t> requests;
    for (std::size_t s = 0; s < sites.size(); ++s) {
        auto window = crawlWindow(s, where("ref" + std::to_string(s)), false);
        ASSERT_TRUE(waitUntil([&] { return finished(*window); }, std::chrono::seconds(60)));
        expected.push_back(filesIn(where("ref" + std::to_string(s))));
        ASSERT_GT(expected.back().size(), 20u);
        requests.push_back(sites[s]->requests().size());
    }
    EXPECT_TRUE(keptUrls().empty()) << "finished crawls keep nothing";
    context.cache.Clear(); // the pages are asked for again

    // Both crawl at once; both windows close part way through.
    {
        auto a = crawlWindow(0, where("in0"), false);
        auto b = crawlWindow(1, where("in1"), false);
        ASSERT_TRUE(waitUntil(
            [&] {
                return sites[0]->requests().size() >= requests[0] * 3 / 2 &&
                       sites[1]->requests().size() >= requests[1] * 3 / 2;
            },
            std::chrono::seconds(60)));
        EXPECT_FALSE(finished(*a));
        EXPECT_FALSE(finished(*b));
    }
    const std::vector<std::string> both = {sites[0]->url("/index.html"),
                                           sites[1]->url("/index.html")};
    std::vector<std::string> sorted = both;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keptUrls(), sorted);

    // Resumed side by side, each where it stopped.
    auto a = crawlWindow(0, where("in0"), true);
    auto b = crawlWindow(1, where("in1"), true);
    // (The log is emptied every 300 lines: its first lines are read as they come.)
    EXPECT_TRUE(waitUntil([&] {
        return log(*a).contains(QString::fromStdString("Resuming the crawl of " + both[0])) &&
               log(*b).contains(QString::fromStdString("Resuming the crawl of " + both[1]));
    })) << log(*a).toStdString();
    ASSERT_TRUE(waitUntil([&] { return finished(*a) && finished(*b); }, std::chrono::seconds(60)));
    EXPECT_TRUE(filesIn(where("in0")) == expected[0]);
    EXPECT_TRUE(filesIn(where("in1")) == expected[1]);
    EXPECT_TRUE(keptUrls().empty());
}

TEST_F(ResumeWindows, StopKeepsNothingToResume) {
    auto window = crawlWindow(0, where("in"), false);
    ASSERT_TRUE(waitUntil([&] { return sites[0]->requests().size() >= 20; }));
    // The journal is written beside the crawl.
    EXPECT_TRUE(waitUntil([&] { return !keptUrls().empty(); }));
    EXPECT_EQ(keptUrls(), std::vector<std::string>{sites[0]->url("/index.html")});
    child<QPushButton>(window, "btnStop")->click();
    ASSERT_TRUE(waitUntil([&] { return window->engine()->idle(); }));
    window.reset();
    EXPECT_TRUE(keptUrls().empty());

    // Resume then has nothing to go on with, and says so.
    auto again = crawlWindow(0, where("in"), true);
    EXPECT_TRUE(waitUntil([&] { return log(*again).contains("Nothing to resume for "); }))
        << log(*again).toStdString();
    ASSERT_TRUE(waitUntil([&] { return finished(*again); }, std::chrono::seconds(60)));
}

} // namespace
