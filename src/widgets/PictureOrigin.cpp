/*
 * Looks up where a picture file came from in the collection and turns the record into tool tip and
 * status line texts. OriginLookup tries the file's path forms first, then a hash cached per path
 * for as long as its size and modification time stay the same. A file not yet hashed is hashed on
 * the global thread pool, and the result comes back through a queued call on the GUI thread, where
 * every answer waiting for that path runs. SelectedOrigin and OriginToolTips sit on top of it, and
 * QPointer guards drop answers for objects that are already gone.
 */
#include "widgets/PictureOrigin.h"

#include "widgets/Desktop.h"
#include "widgets/QtText.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QHelpEvent>
#include <QPointer>
#include <QThreadPool>
#include <QToolTip>

#include <filesystem>
#include <system_error>
#include <utility>

namespace vornak::widgets {

namespace {

// The path as given comes first, then its absolute, lexically normal form when that differs and
// absolute() succeeds. For example, "shots/../a.jpg" run from "/data" gives {"shots/../a.jpg",
// "/data/a.jpg"}, and callers try them in that order.
std::vector<std::string> pathForms(const std::string& path) {
    std::vector<std::string> forms{path};
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(forms.front(), ec);
    if (!ec) {
        const std::string normal = absolute.lexically_normal().string();
        if (normal != forms.front()) forms.push_back(normal);
    }
    return forms;
}

} // namespace

QString originToolTip(const collection::SavedFile& file) {
    const QString page = file.sourcePage.empty() ? QStringLiteral("(none)") : qs(file.sourcePage);
    return QStringLiteral("Source page: ") + page + QStringLiteral("\nURL: ") + qs(file.url);
}

QString originStatus(const collection::SavedFile& file) {
    if (file.sourcePage.empty()) return QStringLiteral("URL: ") + qs(file.url);
    return QStringLiteral("Source page: ") + qs(file.sourcePage) + QStringLiteral("   URL: ") +
           qs(file.url);
}

std::string sourcePageOf(const collection::SavedFile& file) {
    return file.sourcePage.empty() ? file.url : file.sourcePage;
}

// Returns the form that matched, so the caller gets the exact path under which the record is
// stored.
std::optional<std::string> recordedPath(const collection::Collection& collection,
                                        const std::string& path) {
    for (const std::string& form : pathForms(path))
        if (collection.findByPath(form)) return form;
    return std::nullopt;
}

OriginLookup::OriginLookup(collection::Collection& collection, QObject* parent)
    : QObject(parent), m_collection(collection) {}

OriginLookup::~OriginLookup() = default;

// A missing path or a non-regular file gives the default Version with exists false. The
// modification time is in milliseconds, which is what the cached Hashed entries are compared
// against.
OriginLookup::Version OriginLookup::versionOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return {};
    return {true, info.size(), info.lastModified().toMSecsSinceEpoch()};
}

std::optional<collection::SavedFile> OriginLookup::byPath(const QString& path) const {
    for (const std::string& form : pathForms(bytes(path)))
        if (auto found = m_collection.findByPath(form)) return found;
    return std::nullopt;
}

std::optional<collection::SavedFile> OriginLookup::byContents(const std::string& sha256) const {
    collection::Finding finding = m_collection.findByContent(sha256);
    if (finding.saved.empty()) return std::nullopt;
    return std::move(finding.saved.front()); // the newest
}

// The cached hash is used only when both the size and the modification time still match. A stale
// entry is removed, so the next findByContents hashes the file again.
std::optional<collection::SavedFile> OriginLookup::known(const QString& path) {
    if (!m_collection.isOpen()) return std::nullopt;
    if (auto found = byPath(path)) return found;
    const auto hashed = m_hashes.constFind(path);
    if (hashed == m_hashes.cend()) return std::nullopt;
    const Version now = versionOf(path);
    if (!now.exists || now.size != hashed->size || now.modified != hashed->modified) {
        m_hashes.remove(path);
        return std::nullopt;
    }
    return byContents(hashed->sha256);
}

void OriginLookup::find(const QString& path, Answer answer) {
    if (auto found = known(path)) return answer(found);
    findByContents(path, std::move(answer));
}

void OriginLookup::findByContents(const QString& path, Answer answer) {
    if (!m_collection.isOpen()) return answer(std::nullopt);
    // An entry still cached here has the current version and gave no record in known(), so hashing
    // again would give the same empty answer.
    if (m_hashes.contains(path)) return answer(std::nullopt); // this version is not known
    const Version version = versionOf(path);
    if (!version.exists || version.size > kMaxHashedBytes) return answer(std::nullopt);

    // Later requests for a file being hashed wait behind the first one; only the first starts a
    // worker.
    auto waiting = m_waiting.find(path);
    if (waiting != m_waiting.end()) {
        waiting->push_back(std::move(answer)); // already on its way
        return;
    }
    m_waiting.insert(path, {std::move(answer)});
    // The worker captures the version read before hashing, so the cached hash belongs to that
    // version. A failed hash yields an empty sha256.
    QThreadPool::globalInstance()->start([path, version, guard = QPointer<OriginLookup>(this)] {
        const std::string sha256 = collection::sha256OfFile(bytes(path)).value_or(std::string());
        // Only the GUI thread looks at the guard.
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application there is no event loop to deliver the result, so the waiting
        // answers are never called.
        if (!app) return;
        QMetaObject::invokeMethod(
            app,
            [path, version, sha256, guard] {
                if (guard) guard->hashed(path, version, sha256);
            },
            Qt::QueuedConnection);
    });
}

// The answers are taken out before any is called, so an answer that asks again for the same path
// starts a fresh request. An empty hash is not cached, so a later request tries again, and every
// waiting answer gets the same result.
void OriginLookup::hashed(const QString& path, const Version& version, const std::string& sha256) {
    const std::vector<Answer> answers = m_waiting.take(path);
    std::optional<collection::SavedFile> found;
    if (!sha256.empty()) {
        m_hashes.insert(path, {version.size, version.modified, sha256});
        found = byContents(sha256);
    }
    for (const Answer& answer : answers)
        answer(found);
}

// ---------------------------------------------------------------------------------------------
// The selected file

SelectedOrigin::SelectedOrigin(OriginLookup& lookup, Desktop* desktop, Show show, Shows lineShows)
    : QObject(&lookup), m_lookup(lookup), m_desktop(desktop), m_show(std::move(show)),
      m_lineShows(std::move(lineShows)) {}

// Uses known() only, so a selection never starts hashing. An unknown file takes the previous
// origin off the line.
void SelectedOrigin::select(const QString& path) {
    const auto found = m_lookup.known(path);
    if (!found) return clear();
    m_shown = originStatus(*found);
    m_show(m_shown);
}

// Blanks the line only when lineShows is absent or confirms the line still shows this origin, so a
// text put there since stays.
void SelectedOrigin::clear() {
    if (m_shown.isEmpty()) return;
    if (!m_lineShows || m_lineShows(m_shown)) m_show(QString());
    m_shown.clear();
}

// The answer may arrive after hashing, so it checks the guard first. m_desktop was checked
// non-null before the lookup started.
void SelectedOrigin::openSourcePage(const QString& path) {
    if (path.isEmpty() || !m_desktop || !m_desktop->browserAvailable()) return;
    QPointer<SelectedOrigin> guard(this);
    m_lookup.find(path, [this, guard, path](const std::optional<collection::SavedFile>& found) {
        if (!guard) return;
        if (found)
            m_desktop->openBrowser(sourcePageOf(*found));
        else
            m_show(
                QStringLiteral("No record of where %1 came from.").arg(QFileInfo(path).fileName()));
    });
}

// ---------------------------------------------------------------------------------------------
// Tool tips

OriginToolTips::OriginToolTips(QAbstractItemView* view, OriginLookup& lookup,
                               std::function<QString(QPoint)> pathAt)
    : QObject(view), m_view(view), m_viewport(view->viewport()), m_lookup(lookup),
      m_pathAt(std::move(pathAt)) {
    // An item view receives its tool tip and leave events on the viewport, not on the view itself.
    m_viewport->installEventFilter(this);
}

bool OriginToolTips::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_viewport) {
        // Forgets the pending file, so a late answer does not show a tip after the pointer has
        // left.
        if (event->type() == QEvent::Leave) m_wanted.clear();
        if (event->type() == QEvent::ToolTip) {
            const auto* help = static_cast<QHelpEvent*>(event);
            // Consumes the event only when the origin tip was shown; otherwise the view shows its
            // own hint.
            if (showTip(help->pos(), help->globalPos())) return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Whether the tip shows now; otherwise the view shows its own meanwhile.
bool OriginToolTips::showTip(QPoint pos, QPoint globalPos) {
    // Cleared first, so an answer still on its way for a file hovered earlier is ignored.
    m_wanted.clear();
    const QString path = m_pathAt(pos);
    if (path.isEmpty()) return false;
    if (const auto found = m_lookup.known(path)) {
        showOrigin(pos, globalPos, *found);
        return true;
    }
    // Set before the lookup, because findByContents may answer inside the call; such an answer has
    // nothing found and returns without showing anything.
    m_wanted = path;
    QPointer<OriginToolTips> guard(this);
    m_lookup.findByContents(path,
                            [this, guard, path](const std::optional<collection::SavedFile>& found) {
                                if (guard) answered(path, found);
                            });
    return false;
}

// Shown where the pointer is now, while it is still on that file.
void OriginToolTips::answered(const QString& path,
                              const std::optional<collection::SavedFile>& found) {
    if (!found || path != m_wanted) return;
    m_wanted.clear();
    // The original event's position is stale, so the current pointer position is checked against
    // the same file.
    const QPoint globalPos = QCursor::pos();
    const QPoint pos = m_viewport->mapFromGlobal(globalPos);
    if (m_pathAt(pos) == path) showOrigin(pos, globalPos, *found);
}

void OriginToolTips::showOrigin(QPoint pos, QPoint globalPos, const collection::SavedFile& file) {
    // The item's rectangle keeps the tip up only while the pointer stays on that item.
    QToolTip::showText(globalPos, originToolTip(file), m_viewport,
                       m_view->visualRect(m_view->indexAt(pos)));
}

} // namespace vornak::widgets
