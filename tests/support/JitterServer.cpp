/*
 * Serves files under a root directory over HTTP/1.1, waiting a seeded random delay before each
 * answer. Each connection's thread reads request heads, keeping any pipelined bytes in a buffer,
 * and drops any request body. It logs the request line with its connection and picks an answer: a
 * set status, a redirect, the file, or an error page. It then waits and sends the answer, chunked
 * on every chunkEvery-th GET. The statuses, redirects, request log, random engine, answer counter
 * and set of open sockets are shared under m_mutex; opened and closeConnection keep the set from
 * which the most connections open at once is measured.
 */
#include "JitterServer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vornak::test {

namespace {

// Once more than this many buffered bytes hold no blank line ending a head, readHead gives up and
// the connection closes.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kChunk = 1000; // bytes a chunk of a chunked body

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value of header `name` in `head` (lower-cased, blanks trimmed); "" when absent.
std::string headerValue(const std::string& head, const std::string& name) {
    // getline splits on '\n' only, so each line keeps its '\r', which the trim below drops.
    // Example: "Content-Length:  12\r" gives "12". The first matching line wins.
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line); // the request line
    while (std::getline(lines, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos || lowered(line.substr(0, colon)) != name) continue;
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r");
        return first == std::string::npos ? "" : lowered(value.substr(first, last - first + 1));
    }
    return "";
}

// Decodes %XX only when two hex digits follow; any other '%' is kept as is. Example: "/%2e%2e/x"
// gives "/../x", so hasDotDotSegment also rejects encoded dot segments.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
            std::isxdigit(text[i + 2])) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Only a whole ".." segment counts, so "/a..b" passes.
bool hasDotDotSegment(const std::string& path) {
    std::istringstream segments(path);
    for (std::string segment; std::getline(segments, segment, '/');)
        if (segment == "..") return true;
    return false;
}

bool endsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Matched on the lower-cased name, so ".JPG" is also image/jpeg.
std::string contentTypeOf(const std::string& path) {
    const std::string name = lowered(path);
    if (endsWith(name, ".html") || endsWith(name, ".htm")) return "text/html";
    if (endsWith(name, ".jpg") || endsWith(name, ".jpeg")) return "image/jpeg";
    if (endsWith(name, ".gif")) return "image/gif";
    return "application/octet-stream";
}

const char* reasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Directories and missing paths fail here and become 404. The error_code keeps is_regular_file
// from throwing.
bool readFile(const std::string& path, std::string& content) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    content = bytes.str();
    return true;
}

} // namespace

struct JitterServer::Answer {
    int status = 200;
    std::string contentType = "text/html";
    std::string body;
    std::string location; // for a redirect
};

// The engine is seeded from options.seed, so the delays come in the same order for the same seed.
// The listener gets serve for each connection and opened to count it open.
JitterServer::JitterServer(std::string root, Options options)
    : m_root(std::move(root)), m_options(std::move(options)), m_random(m_options.seed),
      m_listener(
          m_options.address, [this](int fd, std::size_t connection) { serve(fd, connection); },
          [this](int fd, std::size_t) { opened(fd); }) {}

JitterServer::~JitterServer() {
    stop();
}

void JitterServer::stop() {
    m_listener.stop();
}

void JitterServer::setStatus(const std::string& path, int status) {
    std::lock_guard lock(m_mutex);
    m_statuses[path] = status;
}

void JitterServer::addRedirect(const std::string& from, const std::string& to) {
    std::lock_guard lock(m_mutex);
    m_redirects[from] = to;
}

std::string JitterServer::baseUrl() const {
    return "http://" + m_options.address + ":" + std::to_string(port());
}

std::string JitterServer::url(const std::string& path) const {
    return baseUrl() + path;
}

std::vector<JitterServer::Request> JitterServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<std::string> JitterServer::requestLines() const {
    std::vector<std::string> lines;
    for (const Request& r : requests())
        lines.push_back(r.line);
    return lines;
}

std::size_t JitterServer::connectionsAccepted() const {
    return m_listener.acceptedCount();
}

std::size_t JitterServer::mostOpenAtOnce() const {
    std::lock_guard lock(m_mutex);
    return m_mostOpen;
}

// Starts from the connections open now, not from zero, so ones still open stay counted.
void JitterServer::restartOpenCount() {
    std::lock_guard lock(m_mutex);
    m_mostOpen = openNow();
}

// ---------------------------------------------------------------------------------------------
// Serving

void JitterServer::opened(int fd) {
    // The +1 counts the new fd, which is not yet in the set. Example: three fds in the set, one
    // closed by its client, gives openNow 2, so the most is at least 3.
    std::lock_guard lock(m_mutex);
    m_mostOpen = std::max(m_mostOpen, openNow() + 1);
    m_openFds.insert(fd);
}

std::size_t JitterServer::openNow() const {
    // A connection the client has closed is closed, also while its thread has yet to see it:
    // a client that closes one connection and opens the next is counted with one open.
    std::vector<pollfd> fds;
    // All callers hold m_mutex. Any event (peer hang-up or error) marks the fd closed, and the
    // zero timeout keeps the poll from waiting.
    for (int fd : m_openFds)
        fds.push_back({fd, POLLRDHUP, 0});
    ::poll(fds.data(), fds.size(), 0);
    return static_cast<std::size_t>(
        std::count_if(fds.begin(), fds.end(), [](const pollfd& p) { return p.revents == 0; }));
}

void JitterServer::closeConnection(int fd) {
    // The erase and the close happen under one lock, so opened cannot record a reused fd number in
    // between and then lose it to this erase.
    std::lock_guard lock(m_mutex);
    m_openFds.erase(fd);
    ::close(fd);
}

void JitterServer::serve(int fd, std::size_t connection) {
    std::string buffer; // what arrived and is not yet handled (a pipelined request included)
    for (;;) {
        if (!readHead(fd, buffer)) break;
        // readHead returned true only with the blank line in the buffer, so the find here always
        // succeeds.
        const std::size_t headEnd = buffer.find("\r\n\r\n") + 4;
        const std::string head = buffer.substr(0, headEnd);
        buffer.erase(0, headEnd);
        // A request body (none is expected) is read and dropped.
        const std::size_t bodyLength =
            std::strtoul(headerValue(head, "content-length").c_str(), nullptr, 10);
        while (buffer.size() < bodyLength) {
            char chunk[4096];
            if (m_listener.waitFor(fd, POLLIN, int(m_options.idleTimeout.count())) != 1) break;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        // Drops only the body's bytes; whatever follows is the next pipelined request.
        buffer.erase(0, std::min(bodyLength, buffer.size()));

        const std::string line = head.substr(0, head.find("\r\n"));
        std::istringstream words(line);
        std::string method, target, version;
        // A malformed line leaves the words empty, which answerFor answers with 501.
        words >> method >> target >> version;
        const bool http11 = version == "HTTP/1.1";
        // Anything but HTTP/1.1 closes after one answer, whatever its Connection header says.
        const bool keepAlive = http11 && headerValue(head, "connection") != "close";
        // Logged with status 0 before the answer is chosen, so requests() can show it before
        // recordStatus fills the status in.
        const std::size_t index = record(line, connection);
        const Answer answer = answerFor(method, target);
        recordStatus(index, answer.status);
        // Short-circuit: only HTTP/1.1 GETs advance the counter, so HEAD and HTTP/1.0 requests do
        // not count toward chunkEvery.
        const bool chunked = http11 && method == "GET" && nextIsChunked();
        // A peer hang-up or a wake on the listener during the delay closes the connection without
        // an answer.
        if (!holdBack(fd, nextDelay())) break;
        if (!sendAnswer(fd, answer, method == "HEAD", chunked, keepAlive) || !keepAlive) break;
    }
    closeConnection(fd);
}

// Fails on an oversized head, an idle timeout, or a closed or failed read. The size check runs
// before each read, so the buffer can pass kMaxHead by up to one read.
bool JitterServer::readHead(int fd, std::string& buffer) const {
    while (buffer.find("\r\n\r\n") == std::string::npos) {
        if (buffer.size() > kMaxHead) return false;
        if (m_listener.waitFor(fd, POLLIN, int(m_options.idleTimeout.count())) != 1) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// Checks run in order: method, path form, set status, redirect, file; a set status hides a
// redirect for the same path.
JitterServer::Answer JitterServer::answerFor(const std::string& method, const std::string& target) {
    Answer a;
    auto fail = [&a](int status) {
        a.status = status;
        a.contentType = "text/html";
        a.body = "<html><body><h1>" + std::to_string(status) + " " + reasonOf(status) +
                 "</h1></body></html>\n";
        return a;
    };
    if (method != "GET" && method != "HEAD") return fail(501);
    // Query and fragment are cut before decoding, so an encoded %3F stays part of the path.
    const std::string path = percentDecoded(target.substr(0, target.find_first_of("?#")));
    if (path.empty() || path[0] != '/' || hasDotDotSegment(path)) return fail(400);
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_statuses.find(path); it != m_statuses.end()) return fail(it->second);
        if (auto it = m_redirects.find(path); it != m_redirects.end()) {
            // fail fills a with the 302 page through the reference; its returned copy is discarded
            // and Location is added.
            fail(302);
            a.location = it->second;
            return a;
        }
    }
    // A path ending in '/' serves that directory's index.html.
    const std::string file = m_root + path + (path.back() == '/' ? "index.html" : "");
    if (!readFile(file, a.body)) return fail(404);
    a.contentType = contentTypeOf(file);
    return a;
}

// HEAD sends the head only, still with the full body's Content-Length. Chunked bodies go out in
// kChunk pieces with hex sizes. Example: 2500 bytes gives 3e8, 3e8, 1f4, then 0. An empty body
// gives only the last chunk.
bool JitterServer::sendAnswer(int fd, const Answer& answer, bool head, bool chunked,
                              bool keepAlive) const {
    std::string bytes = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                        reasonOf(answer.status) +
                        "\r\nServer: jitter\r\nContent-Type: " + answer.contentType + "\r\n";
    if (!answer.location.empty()) bytes += "Location: " + answer.location + "\r\n";
    bytes += chunked ? "Transfer-Encoding: chunked\r\n"
                     : "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    bytes += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (head) return sendAll(fd, bytes);
    if (!chunked) return sendAll(fd, bytes + answer.body);
    if (!sendAll(fd, bytes)) return false;
    for (std::size_t at = 0; at < answer.body.size(); at += kChunk) {
        const std::size_t n = std::min(kChunk, answer.body.size() - at);
        std::ostringstream size;
        size << std::hex << n;
        if (!sendAll(fd, size.str() + "\r\n" + answer.body.substr(at, n) + "\r\n")) return false;
    }
    return sendAll(fd, "0\r\n\r\n");
}

// Loops over partial sends, each one waited for up to idleTimeout; MSG_NOSIGNAL keeps a closed
// peer from raising SIGPIPE.
bool JitterServer::sendAll(int fd, const std::string& bytes) const {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (m_listener.waitFor(fd, POLLOUT, int(m_options.idleTimeout.count())) != 1) return false;
        const ssize_t n = ::send(fd, bytes.data() + pos, bytes.size() - pos, MSG_NOSIGNAL);
        if (n <= 0) return false;
        pos += static_cast<std::size_t>(n);
    }
    return true;
}

// True only when the whole delay passes with no hang-up on the socket and no wake. A zero delay
// polls once without waiting.
bool JitterServer::holdBack(int fd, std::chrono::milliseconds delay) const {
    // A client that gives up on the answer meanwhile has closed the connection: it is closed
    // here too at once, not counted open until the delay ends.
    pollfd fds[2] = {{fd, POLLRDHUP, 0}, {m_listener.wakeFd(), POLLIN, 0}};
    const auto until = std::chrono::steady_clock::now() + delay;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        const int n = ::poll(fds, 2, static_cast<int>(std::max<long long>(0, left.count())));
        // An interrupted poll is retried with only the time still left.
        if (n < 0 && errno == EINTR) continue;
        return n == 0;
    }
}

std::chrono::milliseconds JitterServer::nextDelay() {
    std::lock_guard lock(m_mutex);
    // Example: maxDelay 50 gives range 51 and delays of 0 to 50 ms; maxDelay 0 always gives 0.
    const auto range = static_cast<unsigned>(m_options.maxDelay.count()) + 1;
    return std::chrono::milliseconds(m_random() % range);
}

bool JitterServer::nextIsChunked() {
    std::lock_guard lock(m_mutex);
    const std::size_t n = m_answers++;
    // Example: chunkEvery 3 chunks the 3rd, 6th, 9th counted answers; 0 never chunks.
    return m_options.chunkEvery > 0 && n % m_options.chunkEvery == m_options.chunkEvery - 1;
}

std::size_t JitterServer::record(std::string line, std::size_t connection) {
    std::lock_guard lock(m_mutex);
    m_requests.push_back({std::move(line), connection, 0});
    // The index stays valid for recordStatus because the log is only ever appended to.
    return m_requests.size() - 1;
}

void JitterServer::recordStatus(std::size_t index, int status) {
    std::lock_guard lock(m_mutex);
    m_requests[index].status = status;
}

} // namespace vornak::test
