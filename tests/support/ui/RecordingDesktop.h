#pragma once
// A main window as the window tests see it: it records every window it is asked to open.
// Windows it is asked to show as child windows are shown on their own, as top-level windows;
// those still open when the desktop goes are deleted with it.

#include "widgets/Desktop.h"

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

namespace vornak::test {

class RecordingDesktop : public widgets::Desktop {
  public:
    RecordingDesktop() = default;
    RecordingDesktop(const RecordingDesktop&) = delete;
    RecordingDesktop& operator=(const RecordingDesktop&) = delete;
    ~RecordingDesktop() override {
        for (const QPointer<QWidget>& window : shown)
            delete window.data();
    }

    void openCrawlWindow(const widgets::CrawlWindowRequest& request) override {
        crawls.push_back(request);
    }
    void openBrowser(const std::string& url) override { browsers.push_back(url); }
    void showChild(QWidget* window) override {
        shown.emplace_back(window);
        window->show();
    }

    // The first window asked for with showChild that is a T and still exists.
    template <typename T> T* shownWindow() const {
        for (const QPointer<QWidget>& window : shown)
            if (auto* found = qobject_cast<T*>(window.data())) return found;
        return nullptr;
    }

    std::vector<widgets::CrawlWindowRequest> crawls;
    std::vector<std::string> browsers;
    std::vector<QPointer<QWidget>> shown;
};

} // namespace vornak::test
