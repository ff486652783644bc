/*
 * Looks up a picture in the collection by URL, by content hash or by file path, and reports its
 * latest known state. byContent remembers the body it hashed and the sum, so a later sumAskedFor
 * on that same body returns the sum without reading it again. Paths are made absolute and
 * lexically normal before lookup, unless they already are.
 */
#include "crawl/KnownInCollection.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vornak::crawl {

namespace {

using analysis::KnownPicture;

// Compares only the first saved and first deleted record; on equal times the deletion wins, so
// saved at 100 and deleted at 100 gives Deleted.
std::optional<KnownPicture> newest(const collection::Finding& found) {
    const collection::SavedFile* saved = found.saved.empty() ? nullptr : &found.saved.front();
    const collection::DeletedFile* deleted =
        found.deleted.empty() ? nullptr : &found.deleted.front();
    if (deleted && (!saved || deleted->deletedAt >= saved->savedAt))
        return KnownPicture{KnownPicture::State::Deleted, deleted->path, deleted->deletedAt};
    if (saved) return KnownPicture{KnownPicture::State::Saved, saved->path, saved->savedAt};
    return std::nullopt;
}

// An absolute path without "." or ".." parts or doubled slashes: normal already, as the crawl's
// own files are (saving a picture is then spared making the path over again).
bool plainlyNormal(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.back() == '/') return false;
    for (std::size_t at = 0; at < path.size(); ++at) {
        if (path[at] != '/') continue;
        // find gives npos past the last slash, so min clamps the part to the path's end: "/a/b"
        // yields "a" (at 0, end 2) and then "b" (at 2, end 4).
        const std::size_t end = std::min(path.find('/', at + 1), path.size());
        const std::string_view part(path.data() + at + 1, end - at - 1);
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

} // namespace

std::optional<KnownPicture> KnownInCollection::byUrl(const std::string& url) const {
    if (!available()) return std::nullopt;
    return newest(m_collection->findByUrl(url));
}

std::optional<KnownPicture>
KnownInCollection::byContent(const analysis::ReceiveStream& body) const {
    if (!available()) return std::nullopt;
    // Body address, URL and size are all kept so that sumAskedFor can tell a different or grown
    // body from this one.
    m_asked = {&body, body.url(), body.size(), contentSum(body)};
    return newest(m_collection->findByContent(m_asked.sum));
}

std::string KnownInCollection::sumAskedFor(const analysis::ReceiveStream& body) const {
    const bool same =
        m_asked.body == &body && m_asked.url == body.url() && m_asked.size == body.size();
    return same ? m_asked.sum : std::string();
}

std::optional<KnownPicture> KnownInCollection::byPath(const std::string& path) const {
    if (!available()) return std::nullopt;
    const std::optional<collection::SavedFile> saved = m_collection->findByPath(recordedPath(path));
    if (!saved) return std::nullopt;
    return KnownPicture{KnownPicture::State::Saved, saved->path, saved->savedAt};
}

std::string KnownInCollection::recordedPath(const std::string& path) {
    if (plainlyNormal(path)) return path;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // If the path cannot be made absolute, it is looked up as given.
    return ec ? path : absolute.lexically_normal().string();
}

std::string KnownInCollection::contentSum(const analysis::ReceiveStream& body) {
    analysis::SpoolFile* spool = body.spool();
    if (!spool) return collection::sha256Of(body.bytes());
    collection::Sha256 sum;
    // The spool's read position is restored after hashing, so its reader continues where it was.
    const std::int64_t position = spool->Position();
    spool->Seek(0);
    char buffer[64 * 1024];
    while (const std::size_t n = spool->Read(buffer, sizeof buffer))
        sum.add({buffer, n});
    spool->Seek(position);
    return sum.hex();
}

} // namespace vornak::crawl
