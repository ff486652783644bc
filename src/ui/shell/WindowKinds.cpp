/*
 * Fills a WindowKinds record with one maker lambda per window kind. Each maker builds its window
 * from the WindowServices it is handed: the program context, the desktop and the frame. Crawl,
 * browser and image-viewer windows get the desktop. The options dialog and about box get the frame
 * as parent. The exclusion editor and bookmark editor get no parent.
 */
#include "ui/shell/WindowKinds.h"

#include "shell/AppContext.h"
#include "ui/bookmarks/TfrmBookmark.h"
#include "ui/bookmarks/TfrmBookmarks.h"
#include "ui/browser/BrowserForm.h"
#include "ui/crawl/WebsiteWindow.h"
#include "ui/shell/TAboutBox.h"
#include "ui/shell/TTEditExcluded.h"
#include "ui/shell/TfrmOptions.h"
#include "viewer/TImageDirectory.h"

namespace vornak::shell {

using browser::TBrowserForm;
using crawl::ui::TfrmWebsite;
using viewer::TImageDirectory;

// Each window kind gets its maker here; what the program-wide commands do to a window is the
// window's own (widgets::WindowCommands).
WindowKinds builtInWindowKinds() {
    WindowKinds kinds;
    kinds.newWebsite = [](const WindowServices& s, const widgets::CrawlWindowRequest& request) {
        return new TfrmWebsite(s.context, &s.desktop, request);
    };
    kinds.newBrowser = [](const WindowServices& s, const std::string& url) {
        auto* window = new TBrowserForm(s.context, &s.desktop);
        // With an empty URL the browser opens with no page loaded.
        if (!url.empty()) window->openUrl(QString::fromStdString(url));
        return window;
    };
    kinds.newImageViewer = [](const WindowServices& s) {
        return new TImageDirectory(s.context, &s.desktop);
    };
    kinds.newBookmarkList = [](const WindowServices& s) {
        return new bookmarks::TfrmBookmarks(s.context, s.desktop);
    };
    kinds.newExclusionEditor = [](const WindowServices& s) {
        // Passes the list and its file path from the context. The editor keeps a reference to the
        // list, so the context must outlive it.
        return new TTEditExcluded(s.context.excludedList, s.context.excludedFile);
    };
    kinds.newOptionsDialog = [](const WindowServices& s) {
        return new TfrmOptions(s.context.settings, s.frame);
    };
    kinds.newAboutBox = [](const WindowServices& s) {
        return new TAboutBox(s.context.settings, s.frame);
    };
    kinds.newBookmarkEdit = [](const WindowServices& s, const std::string& url) {
        // The bookmark editor is created with no parent and pre-filled with the given URL.
        return bookmarks::TfrmBookmark::newBookmark(s.context, QString::fromStdString(url),
                                                    nullptr);
    };
    return kinds;
}

} // namespace vornak::shell
