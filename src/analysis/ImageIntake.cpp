#include "analysis/ImageIntake.h"

#include "analysis/Crc32.h"
#include "analysis/RequestKind.h"
#include "analysis/UrlText.h"
#include "platform/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// ---------------------------------------------------------------------------------------------
// ReceiveStream

ReceiveStream::~ReceiveStream() {
    drop();
}

net::TStream& ReceiveStream::startNew(const std::string& url) {
    drop();
    m_url = url;
    m_handedOver = false;
    if (!m_spoolDirectory.empty()) {
        std::unique_ptr<SpoolFile> spool;
        if (m_nextSpool && m_nextSpoolDirectory == m_spoolDirectory) {
            spool = std::move(m_nextSpool);
            spool->keepCopyUpTo(m_keepInMemory);
        } else {
            // A body small enough for the cache keeps a copy in memory as it is written.
            spool = SpoolFile::create(m_spoolDirectory, m_spoolError, m_keepInMemory);
        }
        if (spool) {
            m_spool = spool.get();
            m_owned = std::move(spool);
        }
    }
    if (!m_owned) {
        auto memory = std::make_unique<net::TMemoryStream>();
        m_memory = memory.get();
        m_owned = std::move(memory);
    }
    m_http.BodyStream = m_owned.get();
    return *m_owned;
}

void ReceiveStream::prepareNextSpool() {
    if (m_spoolDirectory.empty()) return;
    platform::MessageQueue::forCurrentThread().postTask(
        m_life.guard(), [this, directory = m_spoolDirectory] {
            if (m_nextSpool && m_nextSpoolDirectory == directory) return;
            // No error is kept here: should the directory fail, the next startNew makes its
            // own file and reports why.
            std::string error;
            m_nextSpool = SpoolFile::create(directory, error);
            m_nextSpoolDirectory = directory;
        });
}

void ReceiveStream::borrow(browser::TCachedBody cached, const std::string& url) {
    drop();
    m_shared = std::move(cached);
    m_url = url;
    m_handedOver = false;
}

std::string_view ReceiveStream::bytes() const {
    if (m_memory) return m_memory->data();
    return m_shared && !m_spool ? std::string_view(*m_shared) : std::string_view();
}

std::string ReceiveStream::spoolFailure() const {
    if (!m_spoolError.empty()) return m_spoolError;
    return m_spool ? m_spool->failure() : std::string();
}

std::int64_t ReceiveStream::size() const {
    if (m_spool) return m_spool->Size();
    return static_cast<std::int64_t>(bytes().size());
}

void ReceiveStream::giveToCache(browser::TCache& cache) {
    if (!m_owned || m_shared) return;
    if (m_spool) {
        // The file stays where it is, to become the picture; the cache gets a copy.
        m_shared = std::make_shared<const std::string>(m_spool->takeAll());
    } else {
        m_shared = std::make_shared<const std::string>(m_memory->Take());
        m_owned.reset();
        m_memory = nullptr;
        m_http.BodyStream = nullptr;
    }
    cache.Add(m_http.URL, m_shared);
    cache.SetContentType(m_http.URL, m_http.ContentType());
}

void ReceiveStream::drop() {
    if (m_http.BodyStream == m_owned.get()) m_http.BodyStream = nullptr;
    m_owned.reset(); // a spooled body's temporary file goes with it
    m_memory = nullptr;
    m_spool = nullptr;
    m_shared.reset();
    m_spoolError.clear();
}

void ReceiveStream::release() {
    drop();
    m_http.BodyStream = nullptr;
    m_spoolDirectory.clear();
}

std::string ReceiveStream::text() const {
    std::string text = m_spool ? m_spool->readAll() : std::string(bytes());
    // Pages seldom hold a NUL byte: find one before changing any.
    if (text.find('\0') != std::string::npos) std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// ---------------------------------------------------------------------------------------------
// ImageIntake

ImageIntake::ImageIntake(IntakeHost& host, net::THttpCli& http, browser::TCache& cache,
                         ReceiveStream& body)
    : m_host(host), m_http(http), m_cache(cache), m_body(body) {}

ImageIntake::~ImageIntake() = default;

void ImageIntake::HandleImageLink(const std::string& url, const std::string& pageBase) {
    if (!IsMediaName(url)) return;
    if (StartsWith(url, "http")) {
        RequestImage(url);
        return;
    }
    RequestImage(!url.empty() && url[0] == '/' ? HostPart(pageBase) + url : pageBase + "/" + url);
}

bool ImageIntake::RequestImage(const std::string& url) {
    const IntakeOptions o = m_host.intakeOptions();
    if (!passesLinkRules(url, o)) return false;

    Target target;
    if (chooseFile(url, SanitizeFileName(FileNameOfUrl(url)), o, target) != Naming::Chosen)
        return false;
    m_current = target;
    m_host.setCurrentFilePath(target.path); // chooseFile kept it within bounds

    const std::string address = CollapseSlashes(url);
    if (!o.minBytes && !o.maxBytes) return fetch(url, address);

    m_probeUrl = url;
    m_probeAddress = address;
    m_host.setCurrentItemUrl(address);
    m_host.startProbe(address);
    return true;
}

bool ImageIntake::passesLinkRules(const std::string& url, const IntakeOptions& o) {
    if (m_host.aborted()) return false;
    if (url.size() > kMaxPathChars) {
        m_host.LogLine("Skipping link because too long:  " + url);
        m_host.postNextLink();
        return false;
    }
    const bool jpeg = endsWithNoCase(url, ".jpg") || endsWithNoCase(url, ".jpeg");
    const bool refusedType = (!o.chkJPG && jpeg) || (!o.chkGIF && endsWithNoCase(url, ".gif")) ||
                             (!o.chkAVI && IsAviName(url)) || (!o.chkMPG && IsMpegName(url));
    if (refusedType) {
        m_host.LogLine("Skipping image " + url);
        m_host.postNextLink();
        return false;
    }
    if (m_host.fetchedImages().contains(url)) {
        m_host.postNextLink();
        return false;
    }
    return true;
}

void ImageIntake::probeAnswered(const SizeProbe& probe) {
    const std::string url = std::exchange(m_probeUrl, {});
    const std::string address = std::exchange(m_probeAddress, {});
    // After a Stop nothing more is asked of any server.
    if (url.empty() || m_host.aborted()) return;
    if (probe.outcome == SizeProbe::Failed) {
        m_host.LogLine(probe.error);
        m_host.postNextLink();
        return;
    }
    if (passesSizeLimits(address, probe.bodyLength)) fetch(url, address);
}

bool ImageIntake::passesSizeLimits(const std::string& address, std::int64_t length) {
    // The boxes as they are now: the user may have changed them while the probe was out.
    const IntakeOptions now = m_host.intakeOptions();
    const std::optional<std::int64_t> minBytes = now.minBytes;
    const std::optional<std::int64_t> maxBytes = now.maxBytes;
    if (length != -1 && minBytes && length < *minBytes) {
        m_host.LogLine("Skipping image " + address + " (too small:  " + std::to_string(length) +
                       " bytes)");
        m_host.postNextLink();
        return false;
    }
    if (length != -1 && maxBytes && length > *maxBytes) {
        m_host.LogLine("Skipping image " + address + " (too large:  " + std::to_string(length) +
                       " bytes)");
        m_host.postNextLink();
        return false;
    }
    return true;
}

bool ImageIntake::fetch(const std::string& url, const std::string& address) {
    browser::TCachedBody cached = m_cache.Find(address);
    m_host.fetchedImages().add(url);
    setRequestKind(m_http, RequestKind::Picture);
    m_targetAddress = address;
    m_host.LogLine("Fetching image " + address);
    if (cached) {
        const std::string contentType = m_cache.GetContentType(address);
        m_body.borrow(std::move(cached), address);
        finishedImage(0, contentType, false);
        return false;
    }
    // The body goes to disk beside its final name as it arrives.
    m_body.spoolTo(DirectoryOfPath(m_current.path), m_cache.PictureLimit());
    m_host.startRequest(address);
    m_body.prepareNextSpool();
    return true;
}

ImageIntake::Naming ImageIntake::chooseFile(const std::string& url, const std::string& name,
                                            const IntakeOptions& o, Target& target) {
    if (isNoName(name)) {
        m_host.LogLine("Skipping image because it has no file name:  " + url);
        m_host.postNextLink();
        return Naming::Skipped;
    }
    std::string fileName = name;
    if (o.chkMaxCollision) {
        m_crcValue = CrcUpdate(0, DirectoryOfUrl(url));
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%8x ", static_cast<unsigned>(CrcFinish(m_crcValue)));
        fileName = prefix + name;
    }
    // An empty box would put the file at the root of the file system.
    const std::string dir = o.incomingDir.empty() ? std::string(".") : o.incomingDir;
    target = Target{url, dir + "/" + fileName, fileName, fileName, 0};

    if (existsAt(target.path)) {
        if (o.chkSameName) {
            m_host.LogLine("Skipping image because already exists:  " + url);
            m_host.postNextLink();
            return Naming::Skipped;
        }
        if (collisionSuffix(target) == Naming::Halted) return Naming::Halted;
    }
    return withinNameBounds(target) ? Naming::Chosen : Naming::Skipped;
}

bool ImageIntake::withinNameBounds(const Target& target) {
    if (target.path.size() <= kMaxPathChars && target.name.size() <= kMaxFileNameChars) return true;
    m_host.LogLine("Skipping image because the file name is too long:  " + target.url);
    m_host.postNextLink();
    return false;
}

ImageIntake::Naming ImageIntake::collisionSuffix(Target& target) {
    const std::string dir = target.path.substr(0, target.path.size() - target.name.size());
    for (int n = target.suffix + 1; n <= 99; ++n) {
        const std::string candidate = SuffixedFileName(target.fileName, n);
        if (!existsAt(dir + candidate)) {
            target.path = dir + candidate;
            target.name = candidate;
            target.suffix = n;
            return Naming::Chosen;
        }
    }
    m_host.showError("Retrieve failed:  file exists with suffixes 1-99!  Empty your incoming "
                     "directory!");
    return Naming::Halted;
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

bool ImageIntake::isMediaBody() {
    constexpr std::size_t kSignatureBytes = 12;
    const std::string head = m_body.spool()
                                 ? m_body.spool()->head(kSignatureBytes)
                                 : std::string(m_body.bytes().substr(0, kSignatureBytes));
    if (hasMediaSignature(head)) return true;
    const char* why = head.empty() ? "it is empty" : "it is not a JPEG, GIF, AVI or MPEG file";
    m_host.LogLine(std::string("Skipping image because ") + why + ":  " + m_body.url());
    m_body.release();
    m_host.postNextLink();
    return false;
}

void ImageIntake::finishedImage(std::uint16_t error, const std::string& contentType,
                                bool fromNetwork) {
    // A stored type describes a cached body; the client's type only what it just received.
    const std::string bodyType =
        !contentType.empty() ? contentType : (fromNetwork ? m_http.ContentType() : std::string());
    if (IsHtmlType(bodyType) && m_body.takeHandOver()) {
        m_host.finishedHtml(error, contentType, fromNetwork);
        return;
    }

    if (error != 0) {
        m_host.LogLine("error in finishedImage:  " + std::to_string(error));
        m_body.release();
        m_host.postNextLink();
        return;
    }
    // Saved only when its first bytes show a picture or movie, whatever it was sent as.
    if (!isMediaBody()) {
        m_targetAddress.clear();
        return;
    }

    // Only a picture small enough to be worth keeping goes to the cache: a movie would hold
    // its whole size in memory. A larger one is fetched again if it is asked for again.
    if (fromNetwork && !m_host.aborted() && contentType.empty() && m_http.RcvdCount() > 0 &&
        m_body.size() <= m_cache.PictureLimit())
        m_body.giveToCache(m_cache);

    Target target;
    if (!m_targetAddress.empty() && m_body.url() == m_targetAddress) {
        target = m_current;
    } else {
        // A page request that carried a picture: it gets a file of its own, named from its URL
        // like any picture, never the file of the last picture request.
        const std::string url = m_body.url();
        std::string name = SanitizeFileName(FileNameOfUrl(url));
        if (!IsImageName(name)) name += bodyType == "image/gif" ? ".gif" : ".jpg";
        const Naming naming = chooseFile(url, name, m_host.intakeOptions(), target);
        if (naming != Naming::Chosen) {
            m_body.release();
            return;
        }
    }
    m_targetAddress.clear(); // each chosen file takes exactly one body

    const Naming saved = save(target);
    m_body.release();
    if (saved != Naming::Chosen) return;
    listSaved(target);
    m_host.postNextLink();
}

void ImageIntake::listSaved(const Target& target) {
    m_host.savedFiles().push_back(target.path);
    const int selectedBefore = m_host.selectedResult();
    m_host.addResult(target.name);
    const int count = m_host.resultCount();
    // The display follows new pictures only while the user stays on the newest one.
    if (count == 1)
        m_host.selectResult(0);
    else if (count > 1 && count == selectedBefore + 2)
        m_host.selectResult(count - 1);
}

ImageIntake::Naming ImageIntake::save(Target& target) {
    std::unique_ptr<SpoolFile> owned;
    std::string error;
    SpoolFile* file = bodyFile(DirectoryOfPath(target.path), owned, error);
    while (file) {
        switch (file->commitTo(target.path)) {
        case SpoolFile::Commit::Done:
            return Naming::Chosen;
        case SpoolFile::Commit::Failed:
            error = file->failure();
            file = nullptr;
            break;
        case SpoolFile::Commit::NameTaken:
            // Another crawl, or the user, put a file there while this one arrived.
            if (m_host.intakeOptions().chkSameName) {
                m_host.LogLine("Skipping image because already exists:  " + target.url);
                m_host.postNextLink();
                return Naming::Skipped;
            }
            if (collisionSuffix(target) == Naming::Halted) return Naming::Halted;
            if (!withinNameBounds(target)) return Naming::Skipped;
            break;
        }
    }
    m_host.showError("Error saving image:  " + error);
    return Naming::Halted;
}

SpoolFile* ImageIntake::bodyFile(const std::string& directory, std::unique_ptr<SpoolFile>& owned,
                                 std::string& error) {
    if (SpoolFile* spool = m_body.spool()) {
        error = spool->failure();
        return error.empty() ? spool : nullptr;
    }
    // No temporary file could be made where the picture goes.
    if (error = m_body.spoolFailure(); !error.empty()) return nullptr;
    owned = SpoolFile::create(directory, error);
    if (!owned) return nullptr;
    const std::string_view body = m_body.bytes();
    owned->Write(body.data(), body.size());
    return owned.get();
}

} // namespace vornak::analysis
