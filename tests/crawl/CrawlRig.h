#pragma once
// One crawl on a rig of its own: a view, a document cache, a cookie store, settings and
// directories that no other crawl shares, every request through the scripted proxy at
// 127.0.0.1:port. Two rigs crawl one site side by side, and what a user sees of each (the
// log, the results list, the files) can be compared.

#include "crawl/ExclusionList.h"
#include "crawl/UrlHistory.h"
#include "crawl/Website.h"

#include "EventWait.h"
#include "RecordingView.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vornak::test {

// What a user sees of a crawl.
struct CrawlSeen {
    std::vector<std::string> log;
    std::vector<std::string> results;
    std::map<std::string, std::string> files; // the incoming directory: name -> bytes
    std::vector<std::string> questions;
    std::vector<std::string> errors;
    std::string status; // the last status text
};

class CrawlRig {
  public:
    CrawlRig(std::uint16_t proxyPort, int connections) {
        static int counter = 0;
        m_dir = std::filesystem::temp_directory_path() /
                ("vornak-rig-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(m_dir);
        settings.program.UseSaveDir = false;
        settings.program.UseProxy = true;
        settings.program.Proxy = "127.0.0.1";
        settings.program.ProxyPort = std::to_string(proxyPort);
        engine = std::make_unique<crawl::Website>(crawl::Website::Services{
            view, settings, history, exclusions, cache, cookies, crawl::PageScanner{}});
        engine->options().incomingDir = (m_dir / "in").string();
        engine->options().xferDir = (m_dir / "keep").string();
        engine->options().connections = connections;
        engine->options().chkThumbnails = false;
    }
    ~CrawlRig() {
        engine.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Go on `url` and wait (bounded) until the engine rests; false when it never did.
    bool crawl(const std::string& url) {
        engine->options().urlText = url;
        engine->Go();
        return waitUntil([&] { return engine->idle(); }, std::chrono::seconds(20));
    }

    CrawlSeen seen() const {
        CrawlSeen s{view.allLog, view.results, {}, view.questions, view.errors, view.status()};
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir / "in", ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            s.files[entry.path().filename().string()] = bytes.str();
        }
        return s;
    }

    RecordingView view;
    browser::TCache cache;
    net::TCookie cookies;
    crawl::MemoryCrawlSettings settings;
    crawl::UrlHistory history;
    crawl::ExclusionList exclusions;
    std::unique_ptr<crawl::Website> engine;

  private:
    std::filesystem::path m_dir;
};

} // namespace vornak::test
