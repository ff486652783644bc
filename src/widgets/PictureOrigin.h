#pragma once
// Where a picture on disk came from, as the collection knows it: for the windows that show
// files (the crawl window's results list, the image viewer's tree), with the texts they show.
//
// A file is looked up by its path first, an indexed query that answers at once. A file moved
// since it was saved is found by its contents: it is hashed on a worker thread, only when asked
// (a tool tip, "Open source page"), and only up to kMaxHashedBytes, so no lookup ever holds up
// a window. The hash of a file is kept while its size and modification time stay the same.

#include "collection/Collection.h"

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractItemView;

namespace vornak::widgets {

// The tool tip of a file the collection knows: its source page and its URL, one a line.
QString originToolTip(const collection::SavedFile& file);
// The status line of a selected file the collection knows.
QString originStatus(const collection::SavedFile& file);
// The page "Open source page" opens: the page whose links held the picture, or the picture's
// own address when it was fetched as a start URL (no page held it).
std::string sourcePageOf(const collection::SavedFile& file);

// The path under which the collection knows the file at `path`: the path as the window has it,
// or its absolute form without "." and ".." (a crawl records a file under the path it wrote it
// to). Nothing when it knows neither.
std::optional<std::string> recordedPath(const collection::Collection& collection,
                                        const std::string& path);

class OriginLookup : public QObject {
  public:
    using Answer = std::function<void(const std::optional<collection::SavedFile>&)>;

    // Larger files are found by their path only.
    static constexpr std::int64_t kMaxHashedBytes = std::int64_t(64) << 20;

    // `collection` must outlive this object; it is used on this object's thread only.
    OriginLookup(collection::Collection& collection, QObject* parent);
    ~OriginLookup() override;

    // What is known at once: the record saved at `path`, or, for a file hashed before in this
    // version, the newest record of its contents. Never hashes.
    std::optional<collection::SavedFile> known(const QString& path);

    // The record of `path`, by path or by contents; nothing when the file is unknown, too large
    // or unreadable. `answer` runs exactly once: inside this call when no hashing is needed
    // (known() answers, or the file cannot or need not be hashed again), else later on this
    // object's thread once the file was hashed, never after this object is gone. Several
    // requests for one file share one hashing.
    void find(const QString& path, Answer answer);
    // find() for a file known() just did not answer: by its contents only.
    void findByContents(const QString& path, Answer answer);

  private:
    struct Hashed {
        std::int64_t size = 0;
        std::int64_t modified = 0;
        std::string sha256;
    };
    struct Version {
        bool exists = false;
        std::int64_t size = 0;
        std::int64_t modified = 0;
    };
    static Version versionOf(const QString& path);
    std::optional<collection::SavedFile> byPath(const QString& path) const;
    std::optional<collection::SavedFile> byContents(const std::string& sha256) const;
    void hashed(const QString& path, const Version& version, const std::string& sha256);

    collection::Collection& m_collection;
    QHash<QString, Hashed> m_hashes;
    QHash<QString, std::vector<Answer>> m_waiting; // files being hashed and who asked
};

class Desktop;

// Where the file selected in a window came from, for its status line and its "Open source
// page". A selection shows the origin when the collection knows the file by its path or by
// contents hashed before (a selection never hashes); an origin shown for another file goes,
// unless the line shows another text since.
class SelectedOrigin : public QObject {
  public:
    using Show = std::function<void(const QString&)>;
    using Shows = std::function<bool(const QString&)>;

    // `show` puts a text on the window's status line; `lineShows`, for a window that can read
    // its line, says whether it still shows a text (without it, it is taken to). `desktop` may
    // be null; `lookup` and `desktop` must outlive this object, which belongs to `lookup`.
    SelectedOrigin(OriginLookup& lookup, Desktop* desktop, Show show, Shows lineShows = {});

    // The user selected the file at `path`.
    void select(const QString& path);
    // Takes the origin shown back off the line.
    void clear();
    // The page the file at `path` came from, in a browser window, or a status line saying
    // that the collection does not know it. Answered later when the file must be hashed, never
    // after this object is gone.
    void openSourcePage(const QString& path);

  private:
    OriginLookup& m_lookup;
    Desktop* m_desktop;
    Show m_show;
    Shows m_lineShows;
    QString m_shown; // the origin on the line; empty when none
};

// The origin of the file under the mouse as the tool tip of a list or tree of files. A file the
// collection knows by its path shows it at once; another one is looked up by its contents
// meanwhile (the view's own hint shows), and its origin shows when the answer comes while the
// mouse is still on that file. Unknown files keep the view's own hint.
class OriginToolTips : public QObject {
  public:
    // `pathAt`: the file at a point of the view's viewport; empty where there is none. Watches
    // the view's viewport and belongs to the view.
    OriginToolTips(QAbstractItemView* view, OriginLookup& lookup,
                   std::function<QString(QPoint)> pathAt);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool showTip(QPoint pos, QPoint globalPos);
    void answered(const QString& path, const std::optional<collection::SavedFile>& found);
    void showOrigin(QPoint pos, QPoint globalPos, const collection::SavedFile& file);

    QAbstractItemView* m_view;
    // The view's viewport, whose events are watched. Kept apart: the viewport goes while the
    // view is being destroyed, and the view may no longer be asked for it then.
    QWidget* m_viewport;
    OriginLookup& m_lookup;
    std::function<QString(QPoint)> m_pathAt;
    QString m_wanted; // the file whose tip waits for its lookup
};

} // namespace vornak::widgets
