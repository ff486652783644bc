#include "analysis/ImageIntake.h"

#include "analysis/Crc32.h"
#include "analysis/UrlText.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace vornak::analysis {

namespace {

// Text members that show the item and file being fetched hold at most this many characters.
constexpr std::size_t kMaxPathChars = 499;
// The longest file name the file systems we write to accept.
constexpr std::size_t kMaxFileNameChars = 255;

bool endsWithNoCase(const std::string& text, const char* ending) {
    const std::size_t n = std::strlen(ending);
    return text.size() >= n &&
           FindText(std::string_view(text).substr(text.size() - n), ending) == 0;
}

// Anything under the name, a dangling link included. (Asked for every picture: lstat rather
// than a filesystem::path taken apart first.)
bool existsAt(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A name the file system would read as the directory itself or its parent.
bool isNoName(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; });
}

// The directory part of a local file path ("." for a bare name).
std::string DirectoryOfPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

namespace {

using Action = IntakeDecision::Action;

IntakeDecision skip(std::string line) {
    IntakeDecision d;
    d.action = Action::Skip;
    d.line = std::move(line);
    return d;
}

IntakeDecision halt(std::string message) {
    IntakeDecision d;
    d.action = Action::Halt;
    d.line = std::move(message);
    return d;
}

// The next free collision suffix after target.suffix; nothing when 99 are taken.
bool takeCollisionSuffix(PictureTarget& target) {
    const std::string dir = target.path.substr(0, target.path.size() - target.name.size());
    for (int n = target.suffix + 1; n <= 99; ++n) {
        const std::string candidate = SuffixedFileName(target.fileName, n);
        if (!existsAt(dir + candidate)) {
            target.path = dir + candidate;
            target.name = candidate;
            target.suffix = n;
            return true;
        }
    }
    return false;
}

const char* const kSuffixesTaken =
    "Retrieve failed:  file exists with suffixes 1-99!  Empty your incoming directory!";

bool withinNameBounds(const PictureTarget& target) {
    return target.path.size() <= kMaxPathChars && target.name.size() <= kMaxFileNameChars;
}

std::string nameTooLong(const PictureTarget& target) {
    return "Skipping image because the file name is too long:  " + target.url;
}

// The same-name box skips a picture whose name is taken by `path`, unless `known`, the
// collection, knows the file there: then its address or contents tell the same picture from a
// different one, which gets a suffix. A file the collection does not know (saved while known
// pictures were not skipped, or put there by the user) still skips the picture.
bool sameNameSkips(const std::string& path, const IntakeOptions& o, const KnownPictures* known) {
    return o.chkSameName && !(known && known->byPath(path));
}

// The collection knows the picture at `url`: why it is skipped.
std::string knownUrlLine(const KnownPicture& known, const std::string& url) {
    if (known.state == KnownPicture::State::Deleted)
        return "Skipping image because you deleted it on " + CollectionTimeText(known.when) +
               ":  " + url;
    return "Skipping image because already saved on " + CollectionTimeText(known.when) + " as " +
           known.path + ":  " + url;
}

// The collection knows the contents that arrived for `url`: why they are not kept.
std::string knownContentLine(const KnownPicture& known, const std::string& url) {
    if (known.state == KnownPicture::State::Deleted)
        return "Skipping image because you deleted the same picture on " +
               CollectionTimeText(known.when) + ":  " + url;
    return "Skipping image because it is the same picture as " + known.path + ":  " + url;
}

// The local file for `url`, named `name` (with the CRC prefix when that box is on): Save with
// the target, or why there is none (Skip or Halt).
IntakeDecision chooseFile(const std::string& url, const std::string& name, const IntakeOptions& o,
                          const KnownPictures* known) {
    if (isNoName(name)) return skip("Skipping image because it has no file name:  " + url);
    std::string fileName = name;
    if (o.chkMaxCollision) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%8x ",
                      static_cast<unsigned>(CrcFinish(CrcUpdate(0, DirectoryOfUrl(url)))));
        fileName = prefix + name;
    }
    // An empty box would put the file at the root of the file system.
    const std::string dir = o.incomingDir.empty() ? std::string(".") : o.incomingDir;
    IntakeDecision chosen;
    chosen.action = Action::Save;
    chosen.target = PictureTarget{url, dir + "/" + fileName, fileName, fileName, 0};

    if (existsAt(chosen.target.path)) {
        if (sameNameSkips(chosen.target.path, o, known))
            return skip("Skipping image because already exists:  " + url);
        if (!takeCollisionSuffix(chosen.target)) return halt(kSuffixesTaken);
    }
    if (!withinNameBounds(chosen.target)) return skip(nameTooLong(chosen.target));
    return chosen;
}

// The stop, the length of the URL, the type boxes and the pictures already fetched: Nothing or
// Skip when the link goes no further.
std::optional<IntakeDecision> refusedLink(const std::string& url, const IntakeFacts& facts) {
    if (facts.stopped) return IntakeDecision{};
    if (url.size() > kMaxPathChars) return skip("Skipping link because too long:  " + url);
    const IntakeOptions& o = facts.options;
    const bool jpeg = endsWithNoCase(url, ".jpg") || endsWithNoCase(url, ".jpeg");
    const bool refusedType = (!o.chkJPG && jpeg) || (!o.chkGIF && endsWithNoCase(url, ".gif")) ||
                             (!o.chkAVI && IsAviName(url)) || (!o.chkMPG && IsMpegName(url));
    if (refusedType) return skip("Skipping image " + url);
    if (facts.fetchedImages.contains(url)) return skip({});
    return std::nullopt;
}

// The picture is wanted: the cache's copy, or the download.
IntakeDecision fetchOrCache(const std::string& address, const PictureTarget& target,
                            const browser::TCache& cache) {
    IntakeDecision d;
    d.address = address;
    d.target = target;
    d.line = "Fetching image " + address;
    d.cached = cache.Find(address);
    if (d.cached) {
        d.action = Action::FromCache;
        d.cachedType = cache.GetContentType(address);
    } else {
        d.action = Action::Fetch;
    }
    return d;
}

// The spooled body, or a new temporary file holding the body kept in memory (`owned`); null
// with the reason in `error` when neither can be had.
SpoolFile* bodyFile(const ReceiveStream& body, const std::string& directory,
                    std::unique_ptr<SpoolFile>& owned, std::string& error) {
    if (SpoolFile* spool = body.spool()) {
        error = spool->failure();
        return error.empty() ? spool : nullptr;
    }
    // No temporary file could be made where the picture goes.
    if (error = body.spoolFailure(); !error.empty()) return nullptr;
    owned = SpoolFile::create(directory, error);
    if (!owned) return nullptr;
    const std::string_view bytes = body.bytes();
    owned->Write(bytes.data(), bytes.size());
    return owned.get();
}

} // namespace

std::string PictureTarget::directory() const {
    return DirectoryOfPath(path);
}

// ---------------------------------------------------------------------------------------------
// Decisions

std::string ImageIntake::linkAddress(const std::string& url, const std::string& pageBase) {
    if (StartsWith(url, "http")) return url;
    return !url.empty() && url[0] == '/' ? HostPart(pageBase) + url : pageBase + "/" + url;
}

IntakeDecision ImageIntake::decide(const std::string& url, const IntakeFacts& facts) {
    if (auto refused = refusedLink(url, facts)) return std::move(*refused);
    if (facts.known)
        if (const std::optional<KnownPicture> known = facts.known->byUrl(url))
            return skip(knownUrlLine(*known, url));
    const IntakeOptions& o = facts.options;
    IntakeDecision named = chooseFile(url, SanitizeFileName(FileNameOfUrl(url)), o, facts.known);
    if (named.action != Action::Save) return named;

    const std::string address = CollapseSlashes(url);
    if (!o.probesFirst()) return fetchOrCache(address, named.target, facts.cache);
    named.action = Action::Probe;
    named.address = address;
    return named;
}

SizeProbe SizeProbe::fromAnswer(int code, const std::string& reason, std::int64_t bodyLength) {
    SizeProbe probe;
    if (code >= 400) {
        probe.outcome = Failed;
        probe.error = reason;
    } else {
        probe.bodyLength = bodyLength;
    }
    return probe;
}

IntakeDecision ImageIntake::afterProbe(const SizeProbe& probe, const std::string& address,
                                       const PictureTarget& target, const IntakeFacts& facts) {
    // After a Stop nothing more is asked of any server.
    if (facts.stopped) return {};
    if (probe.outcome == SizeProbe::Failed) return skip(probe.error);
    // The boxes as they are now: the user may have changed them while the probe was out.
    const IntakeOptions& now = facts.options;
    const std::optional<std::int64_t> minBytes = now.minBytes;
    const std::optional<std::int64_t> maxBytes = now.maxBytes;
    const std::int64_t length = probe.bodyLength;
    if (length != -1 && minBytes && length < *minBytes)
        return skip("Skipping image " + address + " (too small:  " + std::to_string(length) +
                    " bytes)");
    if (length != -1 && maxBytes && length > *maxBytes)
        return skip("Skipping image " + address + " (too large:  " + std::to_string(length) +
                    " bytes)");
    return fetchOrCache(address, target, facts.cache);
}

IntakeDecision ImageIntake::afterBody(const ReceiveStream& body, const PictureTarget* target,
                                      const std::string& bodyType, const IntakeOptions& options,
                                      const KnownPictures* known) {
    // Saved only when its first bytes show a picture or movie, whatever it was sent as.
    constexpr std::size_t kSignatureBytes = 12;
    const std::string head = body.spool() ? body.spool()->head(kSignatureBytes)
                                          : std::string(body.bytes().substr(0, kSignatureBytes));
    if (!hasMediaSignature(head)) {
        const char* why = head.empty() ? "it is empty" : "it is not a JPEG, GIF, AVI or MPEG file";
        return skip(std::string("Skipping image because ") + why + ":  " + body.url());
    }
    if (known)
        if (const std::optional<KnownPicture> same = known->byContent(body))
            return skip(knownContentLine(*same, target ? target->url : body.url()));
    if (target) {
        IntakeDecision d;
        d.action = Action::Save;
        d.target = *target;
        return d;
    }
    // A page request that carried a picture: it gets a file of its own, named from its URL
    // like any picture, never the file of the last picture request.
    std::string name = SanitizeFileName(FileNameOfUrl(body.url()));
    if (!IsImageName(name)) name += bodyType == "image/gif" ? ".gif" : ".jpg";
    return chooseFile(body.url(), name, options, known);
}

// ---------------------------------------------------------------------------------------------
// Saving

SaveOutcome ImageIntake::save(const ReceiveStream& body, PictureTarget target,
                              const IntakeOptions& options, const KnownPictures* known) {
    std::unique_ptr<SpoolFile> owned;
    std::string error;
    SpoolFile* file = bodyFile(body, target.directory(), owned, error);
    while (file) {
        switch (file->commitTo(target.path)) {
        case SpoolFile::Commit::Done:
            return {SaveOutcome::Result::Saved, {}, std::move(target)};
        case SpoolFile::Commit::Failed:
            error = file->failure();
            file = nullptr;
            break;
        case SpoolFile::Commit::NameTaken:
            // Another crawl, or the user, put a file there while this one arrived.
            if (sameNameSkips(target.path, options, known))
                return {SaveOutcome::Result::Skipped,
                        "Skipping image because already exists:  " + target.url,
                        {}};
            if (!takeCollisionSuffix(target))
                return {SaveOutcome::Result::Halted, kSuffixesTaken, {}};
            if (!withinNameBounds(target))
                return {SaveOutcome::Result::Skipped, nameTooLong(target), {}};
            break;
        }
    }
    return {SaveOutcome::Result::Halted, "Error saving image:  " + error, {}};
}

bool ImageIntake::hasMediaSignature(std::string_view head) {
    auto startsWith = [head](std::string_view magic, std::size_t at = 0) {
        return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
    };
    using namespace std::string_view_literals;
    return startsWith("\xFF\xD8\xFF"sv) ||                                       // JPEG
           startsWith("GIF87a"sv) || startsWith("GIF89a"sv) ||                   // GIF
           (startsWith("RIFF"sv) && startsWith("AVI "sv, 8)) ||                  // AVI
           startsWith("\x00\x00\x01\xBA"sv) || startsWith("\x00\x00\x01\xB3"sv); // MPEG
}

std::string CollectionTimeText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

} // namespace vornak::analysis
