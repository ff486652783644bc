#pragma once
// What one window may ask of the program's main window: open another window. The main window
// (TMainForm) implements it and hands it to every window it creates, so that windows never
// include each other's headers (the browser starts crawl windows, a crawl window opens a
// browser, the bookmark list opens both).
//
// Every call returns at once; the new window shows itself later or at once, never inside a
// caller's engine step in a way the caller can observe.

#include "crawl/CrawlView.h"
#include "net/Site.h"

#include <optional>
#include <string>

class QWidget;

namespace vornak::widgets {

// How a new crawl window starts. Unset members keep what a new crawl window takes from the
// settings.
struct CrawlWindowRequest {
    std::string url;                        // the URL box's text; empty: the first history entry
    std::optional<int> depthCheck;          // a depth choice to select (the DepthCheck codes)
    std::optional<std::string> incomingDir; // an incoming directory to put in its box
    // A login the crawl carries to its site (and to no other), when the caller knows one.
    struct SiteLogin {
        net::Site site;
        crawl::Credentials credentials;
    };
    std::optional<SiteLogin> login;
    bool hideOptions = false; // hide the option panel
    bool startNow = false;    // press Go once the window is shown
    bool resumeNow = false;   // press Resume once the window is shown
};

class Desktop {
  public:
    virtual ~Desktop() = default;

    virtual void openCrawlWindow(const CrawlWindowRequest& request) = 0;
    // A browser window with `url` in its URL box, loading it when not empty.
    virtual void openBrowser(const std::string& url) = 0;
    // Whether openBrowser opens anything: a program built without browser windows says no,
    // and the windows disable their commands that would open one.
    virtual bool browserAvailable() const { return true; }
    // Shows `window`, made by the caller and not yet shown, as a child window of the main
    // window, in front, in a dialog's frame: a title and a close box, fixed at the window's
    // size. The main window owns it from then on; a window that closes itself (with
    // Qt::WA_DeleteOnClose) takes its frame along, and closing the frame closes the window.
    virtual void showChild(QWidget* window) = 0;
};

} // namespace vornak::widgets
