#pragma once
// A crawl engine with everything it needs around it: a recording view, in-memory settings,
// history and exclusion list, and one document cache and cookie store that every engine made
// by the fixture shares (as every window of the program does). Files go below a private
// temporary directory.

#include "crawl/ExclusionList.h"
#include "crawl/UrlHistory.h"
#include "crawl/Website.h"

#include "EventWait.h"
#include "RecordingView.h"
#include "ScriptedScan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace vornak::test {

class EngineFixture : public ::testing::Test {
  protected:
    EngineFixture() {
        static int counter = 0;
        m_dir = std::filesystem::temp_directory_path() /
                ("vornak-engine-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(m_dir);
        settings.program.UseSaveDir = false;
        settings.program.AutoCreate = true;
        newEngine();
    }
    ~EngineFixture() override {
        engine.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // A new window on the same cache and cookie store (the old one goes).
    crawl::Website& newEngine(crawl::PageScanner scanner = scriptedScan) {
        engine.reset();
        engine = std::make_unique<crawl::Website>(crawl::Website::Services{
            view, settings, history, exclusions, cache, cookies, std::move(scanner)});
        engine->options().incomingDir = dir("in");
        engine->options().xferDir = dir("keep");
        // One request at a time: the tests here expect the wire request by request.
        // FetchAheadTest shows that more at once changes nothing else.
        engine->options().connections = 1;
        engine->clientOptions().Proxy = settings.program.UseProxy ? settings.program.Proxy : "";
        engine->clientOptions().ProxyPort = settings.program.ProxyPort;
        return *engine;
    }
    // Every request through the proxy at 127.0.0.1:port.
    void useProxy(std::uint16_t port) {
        settings.program.UseProxy = true;
        settings.program.Proxy = "127.0.0.1";
        settings.program.ProxyPort = std::to_string(port);
        engine->clientOptions().Proxy = settings.program.Proxy;
        engine->clientOptions().ProxyPort = settings.program.ProxyPort;
    }
    crawl::CrawlOptions& opts() { return engine->options(); }

    // Go on `url` and wait (bounded) until the engine rests.
    bool crawl(const std::string& url) {
        opts().urlText = url;
        engine->Go();
        return waitUntil([&] { return engine->idle(); }, std::chrono::seconds(10));
    }
    bool finished() const { return view.status() == "FINISHED PROCESSING SITE."; }

    std::string dir(const std::string& name) const { return (m_dir / name).string(); }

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
