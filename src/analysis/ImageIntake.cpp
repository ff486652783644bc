#include "analysis/ImageIntake.h"

#include "analysis/Crc32.h"
#include "analysis/UrlText.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornak::analysis {

namespace fs = std::filesystem;

namespace {

// Text members that show the item and file being fetched hold at most this many characters.
constexpr std::size_t kMaxPathChars = 499;
// The longest file name the file systems we write to accept.
constexpr std::size_t kMaxFileNameChars = 255;

bool endsWithNoCase(const std::string& text, const char* ending) {
    const std::size_t n = std::strlen(ending);
    return text.size() >= n && FindText(std::string_view(text).substr(text.size() - n), ending) == 0;
}

bool existsAt(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A name the file system would read as the directory itself or its parent.
bool isNoName(const std::string& name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; });
}

std::string systemReason(int error) { return std::generic_category().message(error); }

} // namespace

// ---------------------------------------------------------------------------------------------
// ReceiveStream

net::TStream& ReceiveStream::startNew(const std::string& url) {
    release();
    m_owned = std::make_unique<net::TMemoryStream>();
    m_url = url;
    m_handedOver = false;
    m_http.BodyStream = m_owned.get();
    return *m_owned;
}

void ReceiveStream::borrow(net::TStream* cached, const std::string& url) {
    release();
    m_borrowed = cached;
    if (m_borrowed)
        m_borrowed->Seek(0);
    m_url = url;
    m_handedOver = false;
}

void ReceiveStream::giveToCache(browser::TCache& cache) {
    if (!m_owned)
        return;
    net::TStream* raw = m_owned.get();
    cache.Add(m_http.URL, std::move(m_owned));
    cache.SetContentType(m_http.URL, m_http.ContentType());
    m_storedInCache = raw; // readable until the cache's next Add
    m_http.BodyStream = nullptr;
}

void ReceiveStream::release() {
    m_owned.reset();
    m_borrowed = nullptr;
    m_storedInCache = nullptr;
    m_http.BodyStream = nullptr;
}

net::TStream* ReceiveStream::current() const {
    if (m_owned)
        return m_owned.get();
    return m_storedInCache ? m_storedInCache : m_borrowed;
}

std::string ReceiveStream::text() const {
    net::TStream* stream = current();
    if (!stream)
        return {};
    std::string text(static_cast<std::size_t>(std::max<std::int64_t>(stream->Size(), 0)), ' ');
    stream->Seek(0);
    const std::size_t n = stream->Read(text.data(), text.size());
    text.resize(n);
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// ---------------------------------------------------------------------------------------------
// ImageIntake

ImageIntake::ImageIntake(IntakeHost& host, net::THttpCli& http, browser::TCache& cache,
                         ReceiveStream& body)
    : m_host(host), m_http(http), m_cache(cache), m_body(body) {}

ImageIntake::~ImageIntake() = default;

std::optional<std::int64_t> ImageIntake::limitBytes(bool checked, const std::string& box) {
    if (!checked)
        return std::nullopt;
    std::size_t begin = 0, end = box.size();
    while (begin < end && IsBlank(box[begin]))
        ++begin;
    while (end > begin && IsBlank(box[end - 1]))
        --end;
    if (begin == end)
        return std::nullopt;
    std::int64_t kb = 0;
    const auto [ptr, ec] = std::from_chars(box.data() + begin, box.data() + end, kb);
    if (ec != std::errc() || ptr != box.data() + end || kb < 0 || kb > (INT64_MAX >> 10))
        return std::nullopt;
    return kb * 1024;
}

void ImageIntake::HandleImageLink(const std::string& url, const std::string& pageBase) {
    if (!IsMediaName(url))
        return;
    if (StartsWith(url, "http")) {
        RequestImage(url);
        return;
    }
    RequestImage(!url.empty() && url[0] == '/' ? HostPart(pageBase) + url
                                               : pageBase + "/" + url);
}

bool ImageIntake::RequestImage(const std::string& url) {
    if (m_host.aborted())
        return false;
    const IntakeOptions o = m_host.intakeOptions();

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

    auto& fetched = m_host.fetchedImages();
    if (fetched.contains(url)) {
        m_host.postNextLink();
        return false;
    }

    Target target;
    if (chooseFile(url, SanitizeFileName(FileNameOfUrl(url)), o, target) != Naming::Chosen)
        return false;
    m_currentImagePath = target.path;
    m_currentImageName = target.name;
    m_host.setCurrentFilePath(target.path); // chooseFile kept it within bounds

    const std::string address = CollapseSlashes(url);
    const auto minBytes = limitBytes(o.chkMinSize, o.minSize);
    const auto maxBytes = limitBytes(o.chkMaxSize, o.maxSize);
    if (minBytes || maxBytes) {
        m_host.setCurrentItemUrl(address);
        const SizeProbe probe = m_host.probeSize(address);
        if (probe.outcome == SizeProbe::Superseded)
            return false; // a later crawl owns the engine now (or it is gone): touch nothing
        if (probe.outcome == SizeProbe::Failed) {
            m_host.LogLine(probe.error);
            m_host.postNextLink();
            return false;
        }
        // The boxes as they are now: the probe waited for the network, and the user may have
        // changed them meanwhile.
        const IntakeOptions now = m_host.intakeOptions();
        const auto minNow = limitBytes(now.chkMinSize, now.minSize);
        const auto maxNow = limitBytes(now.chkMaxSize, now.maxSize);
        const std::int64_t length = probe.bodyLength;
        if (length != -1 && minNow && length < *minNow) {
            m_host.LogLine("Skipping image " + address + " (too small:  " +
                           std::to_string(length) + " bytes)");
            m_host.postNextLink();
            return false;
        }
        if (length != -1 && maxNow && length > *maxNow) {
            m_host.LogLine("Skipping image " + address + " (too large:  " +
                           std::to_string(length) + " bytes)");
            m_host.postNextLink();
            return false;
        }
    }

    net::TStream* cached = m_cache.Find(address);
    fetched.add(url);
    m_http.Tag = 3;
    m_targetAddress = address;
    m_host.LogLine("Fetching image " + address);
    if (cached) {
        const std::string contentType = m_cache.GetContentType(address);
        m_body.borrow(cached, address);
        finishedImage(0, contentType, false);
        return false;
    }
    m_host.startRequest(address);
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
    std::string path = dir + "/" + fileName;

    if (existsAt(path)) {
        if (o.chkSameName) {
            m_host.LogLine("Skipping image because already exists:  " + url);
            m_host.postNextLink();
            return Naming::Skipped;
        }
        // The suffix goes four characters from the end, but never into the directory part.
        const std::size_t tail = std::min<std::size_t>(4, fileName.size());
        const std::string head = path.substr(0, path.size() - tail);
        const std::string end = path.substr(path.size() - tail);
        bool found = false;
        for (int n = 1; n <= 99 && !found; ++n) {
            const std::string candidate = head + "-" + std::to_string(n) + end;
            if (!existsAt(candidate)) {
                path = candidate;
                found = true;
            }
        }
        if (!found) {
            m_host.showError("Retrieve failed:  file exists with suffixes 1-99!  Empty your "
                             "incoming directory!");
            return Naming::Halted;
        }
    }

    target.path = path;
    target.name = FileNameOfPath(path);
    if (path.size() > kMaxPathChars || target.name.size() > kMaxFileNameChars) {
        m_host.LogLine("Skipping image because the file name is too long:  " + url);
        m_host.postNextLink();
        return Naming::Skipped;
    }
    return Naming::Chosen;
}

void ImageIntake::finishedImage(std::uint16_t error, const std::string& contentType,
                                bool fromNetwork) {
    // A stored type describes a cached body; the client's type only what it just received.
    const std::string bodyType =
        !contentType.empty() ? contentType : (fromNetwork ? m_http.ContentType() : std::string());
    if (bodyType == "text/html" && m_body.takeHandOver()) {
        m_host.finishedHtml(error, contentType, fromNetwork);
        return;
    }

    if (fromNetwork && !m_host.aborted() && contentType.empty() && error == 0 &&
        m_http.RcvdCount() > 0)
        m_body.giveToCache(m_cache);

    if (error != 0) {
        m_host.LogLine("error in finishedImage:  " + std::to_string(error));
        m_body.release();
        m_host.postNextLink();
        return;
    }

    Target target;
    if (!m_targetAddress.empty() && m_body.url() == m_targetAddress) {
        target = {m_currentImagePath, m_currentImageName};
    } else {
        // A page request that carried a picture: it gets a file of its own, named from its URL
        // like any picture, never the file of the last picture request.
        const std::string url = m_body.url();
        std::string name = SanitizeFileName(FileNameOfUrl(url));
        if (!IsImageName(name))
            name += bodyType == "image/gif" ? ".gif" : ".jpg";
        const Naming naming = chooseFile(url, name, m_host.intakeOptions(), target);
        if (naming != Naming::Chosen) {
            m_body.release();
            return;
        }
    }
    m_targetAddress.clear(); // each chosen file takes exactly one body

    const std::string reason = save(target.path);
    if (!reason.empty()) {
        m_body.release();
        m_host.showError("Error saving image:  " + reason);
        return;
    }

    m_host.savedFiles().push_back(target.path);
    const int selectedBefore = m_host.selectedResult();
    m_host.addResult(target.name);
    const int count = m_host.resultCount();
    // The display follows new pictures only while the user stays on the newest one.
    if (count == 1)
        m_host.selectResult(0);
    else if (count > 1 && count == selectedBefore + 2)
        m_host.selectResult(count - 1);

    m_body.release(); // frees a body of our own; a cached one stays the cache's
    m_host.postNextLink();
}

std::string ImageIntake::save(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
                       "/.vornak-part-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return systemReason(errno);

    int failure = 0;
    auto writeAll = [&](const char* p, std::size_t n) {
        while (failure == 0 && n > 0) {
            const ssize_t written = ::write(fd, p, n);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                failure = written < 0 ? errno : ENOSPC;
                break;
            }
            p += written;
            n -= static_cast<std::size_t>(written);
        }
    };
    if (net::TStream* stream = m_body.current()) {
        if (auto* memory = dynamic_cast<net::TMemoryStream*>(stream)) {
            // The usual case: write the body straight from memory, without another copy.
            writeAll(memory->data().data(), memory->data().size());
        } else {
            stream->Seek(0);
            char buffer[65536];
            std::size_t n;
            while (failure == 0 && (n = stream->Read(buffer, sizeof buffer)) > 0)
                writeAll(buffer, n);
        }
    }
    if (failure == 0 && ::fchmod(fd, 0644) != 0)
        failure = errno;
    // No fsync per picture: the rename already keeps a crash of the program from leaving a
    // partial file under the final name, and forcing every picture to disk made a crawl many
    // times slower than the network it reads from.
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temp.c_str());
        return systemReason(failure);
    }
    return {};
}

} // namespace vornak::analysis
