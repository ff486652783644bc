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

namespace {

using browser::TBrowserForm;
using crawl::ui::TfrmWebsite;
using viewer::TImageDirectory;

// The child widget as a window of kind T (null for any other kind).
template <typename T> T* as(QWidget* child) {
    return qobject_cast<T*>(child);
}
template <typename T> const T* as(const QWidget* child) {
    return qobject_cast<const T*>(child);
}
template <typename T> std::function<bool(const QWidget*)> recognising() {
    return [](const QWidget* child) { return as<T>(child) != nullptr; };
}

ChildWindowKind websiteKind() {
    ChildWindowKind kind;
    kind.name = QStringLiteral("website");
    kind.recognises = recognising<TfrmWebsite>();
    kind.clearUrlBox = [](QWidget* child) { as<TfrmWebsite>(child)->clearUrlBox(); };
    kind.fitImage = [](QWidget* child) { as<TfrmWebsite>(child)->fitToScreenClick(); };
    kind.clearLog = [](QWidget* child) { as<TfrmWebsite>(child)->clearLog(); };
    kind.deleteImage = [](QWidget* child) { as<TfrmWebsite>(child)->deleteSelected(); };
    kind.moveImage = [](QWidget* child) { as<TfrmWebsite>(child)->moveSelected(); };
    kind.urlText = [](const QWidget* child) {
        return as<TfrmWebsite>(child)->urlText().toStdString();
    };
    return kind;
}

ChildWindowKind browserKind() {
    ChildWindowKind kind;
    kind.name = QStringLiteral("browser");
    kind.recognises = recognising<TBrowserForm>();
    kind.clearUrlBox = [](QWidget* child) { as<TBrowserForm>(child)->clearUrlBox(); };
    kind.print = [](QWidget* child) { as<TBrowserForm>(child)->print(1, 9999); };
    kind.urlText = [](const QWidget* child) {
        return as<TBrowserForm>(child)->urlText().toStdString();
    };
    return kind;
}

ChildWindowKind imageViewerKind() {
    ChildWindowKind kind;
    kind.name = QStringLiteral("image viewer");
    kind.recognises = recognising<TImageDirectory>();
    kind.fitImage = [](QWidget* child) { as<TImageDirectory>(child)->FitImage(); };
    kind.deleteImage = [](QWidget* child) { as<TImageDirectory>(child)->deleteSelected(); };
    return kind;
}

} // namespace

// Each window kind gets its maker here and, for the kinds the program-wide commands act on, an
// entry in `children` with the operations that kind has.
WindowKinds builtInWindowKinds() {
    WindowKinds kinds;
    kinds.newWebsite = [](const WindowServices& s, const widgets::CrawlWindowRequest& request) {
        return new TfrmWebsite(s.context, &s.desktop, request);
    };
    kinds.newBrowser = [](const WindowServices& s, const std::string& url) {
        auto* window = new TBrowserForm(s.context, &s.desktop);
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
        return new TTEditExcluded(s.context.excludedList, s.context.excludedFile);
    };
    kinds.newOptionsDialog = [](const WindowServices& s) {
        return new TfrmOptions(s.context.settings, s.frame);
    };
    kinds.newAboutBox = [](const WindowServices& s) {
        return new TAboutBox(s.context.settings, s.frame);
    };
    kinds.newBookmarkEdit = [](const WindowServices& s, const std::string& url) {
        return bookmarks::TfrmBookmark::newBookmark(s.context, QString::fromStdString(url),
                                                    nullptr);
    };
    kinds.children = {websiteKind(), browserKind(), imageViewerKind()};
    return kinds;
}

} // namespace vornak::shell
