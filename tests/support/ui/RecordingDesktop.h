#pragma once
// A main window as the window tests see it: it records every window it is asked to open.

#include "widgets/Desktop.h"

#include <string>
#include <vector>

namespace vornak::test {

class RecordingDesktop : public widgets::Desktop {
  public:
    void openCrawlWindow(const widgets::CrawlWindowRequest& request) override {
        crawls.push_back(request);
    }
    void openBrowser(const std::string& url) override { browsers.push_back(url); }

    std::vector<widgets::CrawlWindowRequest> crawls;
    std::vector<std::string> browsers;
};

} // namespace vornak::test
