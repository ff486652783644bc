/*
 * Runs a real nginx as a child process for tests, confined to a fresh temporary directory that
 * holds the document root, the generated configuration, the logs and nginx's temp paths. Setters
 * such as writeFile(), addLocation(), enableTls() and enableForwardProxy() only store state.
 * buildConfig() turns that state into nginx.conf each time startOnce() runs, so changes take
 * effect at the next start(). start() picks a free port, forks and execs nginx in the foreground,
 * and waits until it listens, retrying only when the port was taken. requests() reads answered
 * requests back from the access log, whose fields are tab-separated and JSON-escaped.
 */
#include "NginxServer.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vornak::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// start() retries only when nginx reports its port in use; any other failure ends it at once.
constexpr int kStartAttempts = 5;
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(5);

// A file that cannot be opened yields an empty string, as with a log nginx has not written yet.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeWholeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // A file that failed to open leaves the stream failed, so that case throws too.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// Quoted for the nginx configuration parser. nginx has no escape for "$": a "$" in the text
// still names a variable.
std::string confString(const std::string& text) {
    // Each double quote and backslash gets a backslash before it, and the whole is wrapped in
    // double quotes, so the text say "hi" becomes "say \"hi\"".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each full group of three bytes becomes four characters, and one or two leftover bytes become
    // two or three characters padded with = to four. For example, 5 bytes take one loop turn for 4
    // characters; then i is 3 and i + 2 equals 5, adding 3 more and one =, 8 in all. Empty input
    // gives an empty string.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v =
            (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// SHA-512 crypt hash, one of the schemes nginx's auth_basic accepts through crypt(3).
std::string cryptPassword(const std::string& password) {
    static const char* saltChars =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    // The $6$ prefix selects the scheme, and 16 salt characters follow, each drawn from the 64
    // allowed.
    std::string setting = "$6$";
    for (int i = 0; i < 16; ++i)
        setting += saltChars[random() % 64];
    // crypt_data is large, so it lives on the heap; the result points into it and is copied into
    // the returned string before data is freed.
    auto data = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password.c_str(), setting.c_str(), data.get());
    // crypt signals failure with a null result or one starting with '*'.
    if (!hash || hash[0] == '*') throw std::runtime_error("crypt_r failed for the test password");
    return hash;
}

// A port that was free a moment ago; nginx may still lose it to someone else (start() retries).
std::uint16_t pickFreePort() {
    // Binding to port 0 lets the system assign a free port, read back by getsockname. The socket
    // is closed at once, so the port is only likely to stay free, and 0 means none was found.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool acceptsConnections(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // A blocking connect to loopback, true once something accepts on the port.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// The access log is written with escape=json; fields are separated by tabs (escaped inside).
std::string unescapeJson(const std::string& in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\' || i + 1 >= in.size()) {
            out += in[i];
            continue;
        }
        char c = in[++i];
        switch (c) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'u':
            if (i + 4 < in.size()) {
                out += static_cast<char>(std::stoi(in.substr(i + 1, 4), nullptr, 16));
                i += 4;
            }
            break;
        default:
            // A backslash before any other character, such as a quote, a backslash or a slash,
            // gives that character itself.
            out += c;
            break;
        }
    }
    return out;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        // For example, a<TAB>b<TAB> gives a, b and an empty last field, and a line without tabs
        // gives one field.
        parts.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return parts;
}

} // namespace

NginxServer::NginxServer() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern is copied into a writable,
    // NUL-terminated buffer.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vornak-nginx-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
    m_dir = buffer.data();
    m_docRoot = m_dir + "/root";
    // tmp holds the body, proxy and other temp paths that buildConfig() points nginx at.
    fs::create_directories(m_docRoot);
    fs::create_directories(m_dir + "/tmp");
}

NginxServer::~NginxServer() {
    // nginx is stopped before its directory is removed from under it.
    stop();
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

const char* NginxServer::executable() {
    // VORNAK_NGINX, when set and not empty, overrides the default path.
    const char* custom = std::getenv("VORNAK_NGINX");
    return custom && *custom ? custom : "/usr/sbin/nginx";
}

std::string NginxServer::unavailableReason() {
    // An empty result means the executable is present and runnable.
    if (::access(executable(), X_OK) != 0)
        return std::string("nginx is not installed (") + executable() +
               " missing; scripts/deps.sh installs nginx-light)";
    return {};
}

void NginxServer::writeFile(const std::string& relativePath, const std::string& content) {
    // relative_path() drops a leading /, so /a/b.html lands at root/a/b.html inside the document
    // root rather than at the filesystem root.
    fs::path path = fs::path(m_docRoot) / fs::path(relativePath).relative_path();
    fs::create_directories(path.parent_path());
    writeWholeFile(path.string(), content);
}

void NginxServer::addLocation(const std::string& text) {
    m_locations.push_back(text);
}

void NginxServer::addRedirect(const std::string& from, const std::string& to, int code) {
    // An exact-match location. absolute_redirect off sends Location as given, without nginx adding
    // its own scheme and host.
    addLocation("location = " + confString(from) + " { absolute_redirect off; return " +
                std::to_string(code) + " " + confString(to) + "; }");
}

std::string NginxServer::basicAuthDirectives(const std::string& user, const std::string& password,
                                             const std::string& realm) {
    // Each call gets a password file of its own, so several protected locations can have different
    // users.
    std::string file = m_dir + "/htpasswd-" + std::to_string(++m_htpasswdCount);
    writeWholeFile(file, user + ":" + cryptPassword(password) + "\n");
    return "auth_basic " + confString(realm) + "; auth_basic_user_file " + confString(file) + ";";
}

void NginxServer::addBasicAuth(const std::string& prefix, const std::string& user,
                               const std::string& password, const std::string& realm) {
    // A prefix location, covering every path that starts with prefix.
    addLocation("location " + confString(prefix) + " { " +
                basicAuthDirectives(user, password, realm) + " }");
}

void NginxServer::addSetCookie(const std::string& path,
                               const std::vector<std::string>& cookieTexts) {
    std::string text = "location = " + confString(path) + " {";
    for (const auto& cookie : cookieTexts)
        text += " add_header Set-Cookie " + confString(cookie) + " always;";
    addLocation(text + " }");
}

void NginxServer::enableForwardProxy(const std::string& user, const std::string& password) {
    m_proxy = true;
    // An empty user turns proxy authentication off; otherwise the stored value is the base64 of
    // user:password.
    m_proxyCredentials = user.empty() ? std::string() : base64(user + ":" + password);
}

std::string NginxServer::hostPort() const {
    return "127.0.0.1:" + std::to_string(m_port);
}
std::string NginxServer::baseUrl() const {
    return (m_tlsCertificate.empty() ? "http://" : "https://") + hostPort();
}

void NginxServer::enableTls(const std::string& certificateFile, const std::string& keyFile) {
    // Only stored: the next start() writes it into the configuration, and baseUrl() switches to
    // https.
    m_tlsCertificate = certificateFile;
    m_tlsKey = keyFile;
}
std::string NginxServer::url(const std::string& path) const {
    return baseUrl() + path;
}

std::string NginxServer::buildConfig() const {
    const std::string& d = m_dir;
    std::ostringstream c;
    // daemon off and master_process off keep nginx as one foreground process, so the forked pid is
    // the server itself and SIGTERM to it stops it. keepalive_timeout 0 closes each connection
    // after one answer, except with HTTP/2, which sets 60s further down.
    c << "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "pid "
      << confString(d + "/nginx.pid")
      << ";\n"
         "lock_file "
      << confString(d + "/nginx.lock")
      << ";\n"
         "error_log "
      << confString(d + "/error.log")
      << " info;\n"
         "events { worker_connections 256; }\n"
         "http {\n"
         "    log_format vornak escape=json '$status\\t$request\\t$http_host\\t$http_cookie\\t"
         "$http_authorization\\t$http_proxy_authorization\\t$ssl_session_reused\\t"
         "$connection';\n"
         "    access_log "
      << confString(d + "/access.log")
      << " vornak;\n"
         "    client_body_temp_path "
      << confString(d + "/tmp/body")
      << ";\n"
         "    proxy_temp_path "
      << confString(d + "/tmp/proxy")
      << ";\n"
         "    fastcgi_temp_path "
      << confString(d + "/tmp/fastcgi")
      << ";\n"
         "    uwsgi_temp_path "
      << confString(d + "/tmp/uwsgi")
      << ";\n"
         "    scgi_temp_path "
      << confString(d + "/tmp/scgi")
      << ";\n"
         "    types {\n"
         "        text/html html htm;\n"
         "        text/plain txt;\n"
         "        image/jpeg jpg jpeg;\n"
         "        image/gif gif;\n"
         "        image/png png;\n"
         "        video/x-msvideo avi;\n"
         "        video/mpeg mpg mpeg;\n"
         "    }\n"
         "    default_type application/octet-stream;\n"
         "    sendfile off;\n"
         "    server_tokens off;\n"
         "    keepalive_timeout 0;\n"
         // The absolute URL of a proxy request line; Host alone would not do, since clients
         // may send it without the port.
         "    map $request $vornak_proxy_target {\n"
         "        \"~^[A-Z]+ (http://[^ ]+)\" $1;\n"
         "        default \"\";\n"
         "    }\n"
         "    server {\n"
         "        listen 127.0.0.1:"
      << m_port << (m_tlsCertificate.empty() ? "" : " ssl") << (m_http2 ? " http2" : "")
      << ";\n"
         "        server_name 127.0.0.1;\n"
         "        root "
      << confString(m_docRoot) << ";\n";
    if (!m_tlsCertificate.empty())
        c << "        ssl_certificate " << confString(m_tlsCertificate)
          << ";\n"
             "        ssl_certificate_key "
          << confString(m_tlsKey)
          << ";\n"
             "        ssl_protocols TLSv1.2 TLSv1.3;\n"
             "        ssl_session_cache shared:vornak:1m;\n";
    if (m_http2) c << "        keepalive_timeout 60s;\n";
    if (m_proxy) {
        c << "        location / {\n";
        // Any Proxy-Authorization other than exactly Basic plus the stored credentials gets 407
        // with a challenge.
        if (!m_proxyCredentials.empty())
            c << "            if ($http_proxy_authorization != "
              << confString("Basic " + m_proxyCredentials)
              << ") {\n"
                 "                add_header Proxy-Authenticate 'Basic realm=\"Vornak proxy\"' "
                 "always;\n"
                 "                return 407;\n"
                 "            }\n";
        // A request line without an absolute http URL leaves the map empty and gets 400. The
        // credentials header is cleared so the upstream never receives it.
        c << "            if ($vornak_proxy_target = \"\") { return 400; }\n"
             "            proxy_set_header Proxy-Authorization \"\";\n"
             "            proxy_pass $vornak_proxy_target;\n"
             "        }\n";
    } else {
        c << "        location / { }\n";
    }
    // Added locations follow location /, and nginx picks among them by its own matching rules, not
    // by this order.
    for (const auto& location : m_locations)
        c << "        " << location << "\n";
    c << "    }\n"
         "}\n";
    return c.str();
}

bool NginxServer::start() {
    if (m_pid > 0) return true;
    m_lastError.clear();
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        bool portTaken = false;
        if (startOnce(portTaken)) return true;
        // Only a lost port is worth another try; fork failure, a bad configuration or a time-out
        // returns at once with m_lastError set.
        if (!portTaken) return false;
    }
    m_lastError =
        "no free port after " + std::to_string(kStartAttempts) + " attempts; " + m_lastError;
    return false;
}

bool NginxServer::startOnce(bool& portTaken) {
    // Each attempt gets a new port, which buildConfig() writes into a fresh configuration below.
    m_port = pickFreePort();
    if (m_port == 0) {
        m_lastError = "cannot find a free loopback port";
        return false;
    }
    const std::string conf = m_dir + "/nginx.conf";
    const std::string pidFile = m_dir + "/nginx.pid";
    const std::string errorFile = m_dir + "/error.log";
    const std::string stderrFile = m_dir + "/stderr.log";
    writeWholeFile(conf, buildConfig());
    std::error_code ignored;
    // The old pid file and error log are removed, so the checks below see only this run.
    fs::remove(pidFile, ignored);
    fs::remove(errorFile, ignored);

    // Everything the child needs is prepared before fork: between fork and exec only
    // async-signal-safe calls are allowed (the test process has threads).
    const std::string exe = executable();
    // -p sets the prefix to the private directory, and -e sends errors to the file from the start,
    // before the configuration is read.
    std::vector<std::string> args = {"nginx", "-p", m_dir + "/", "-c", conf, "-e", errorFile};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out = ::open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Taken before fork, so the child can tell whether the parent died before PR_SET_PDEATHSIG
    // took effect.
    const pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid == 0) {
        // Die with the test process, whatever ends it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test process is already gone, the death signal would never come, so the child
        // exits now.
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        // A signal mask survives exec; clearing it lets nginx receive SIGTERM even if the forking
        // thread had it blocked.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // nginx must not hold on to the test's own sockets (a peer would never see them close).
        if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
            for (int fd = 3; fd < 4096; ++fd)
                ::close(fd);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
    if (pid < 0) {
        m_lastError = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    m_pid = pid;

    const auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
        int status = 0;
        // An early exit is reaped here, and its logs show whether the port was lost to someone
        // else, a case start() retries.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            m_pid = 0;
            std::string log = errorLog() + readFile(stderrFile);
            portTaken = log.find("Address already in use") != std::string::npos;
            m_lastError =
                "nginx exited at start-up (status " + std::to_string(status) + "): " + log;
            return false;
        }
        // The pid file appears once nginx has bound its socket.
        if (fs::exists(pidFile) && acceptsConnections(m_port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_lastError = "nginx did not start listening in time: " + errorLog() + readFile(stderrFile);
    // The nginx that never came up is stopped, so neither a retry nor the destructor meets it.
    stop();
    return false;
}

void NginxServer::stop() {
    if (m_pid <= 0) return;
    const pid_t pid = m_pid;
    // Cleared first, so a second stop() or the destructor does nothing.
    m_pid = 0;
    ::kill(pid, SIGTERM);
    // SIGTERM gets up to kStopTimeout; after that the child is killed with SIGKILL and waited for
    // without limit.
    const auto deadline = Clock::now() + kStopTimeout;
    while (Clock::now() < deadline) {
        pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        // ECHILD means the child was already reaped.
        if (r == pid || (r < 0 && errno == ECHILD)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::vector<NginxServer::Request> NginxServer::requests() const {
    std::vector<Request> result;
    // The whole log is reread on every call, so each result reflects what nginx has written so
    // far.
    std::istringstream log(readFile(m_dir + "/access.log"));
    std::string line;
    while (std::getline(log, line)) {
        if (line.empty()) continue;
        // Split before unescaping, since an escaped tab inside a field becomes a real tab only
        // afterwards.
        std::vector<std::string> f = splitTabs(line);
        // Short lines are padded to eight empty fields, in the log format's order: status,
        // request, Host, Cookie, Authorization, Proxy-Authorization, session reuse, connection.
        f.resize(8);
        for (auto& field : f)
            field = unescapeJson(field);
        Request r;
        // An empty or non-numeric status field gives 0.
        r.status = std::atoi(f[0].c_str());
        r.line = f[1];
        r.host = f[2];
        r.cookie = f[3];
        r.authorization = f[4];
        r.proxyAuthorization = f[5];
        // nginx logs r for a reused TLS session and a dot otherwise.
        r.sessionReused = f[6] == "r";
        r.connection = f[7];
        result.push_back(std::move(r));
    }
    return result;
}

std::vector<std::string> NginxServer::requestLines() const {
    std::vector<std::string> lines;
    for (auto& r : requests())
        lines.push_back(r.line);
    return lines;
}

bool NginxServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Rereads the log every 10 ms until it holds at least count lines or the deadline passes.
        if (requests().size() >= count) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string NginxServer::errorLog() const {
    return readFile(m_dir + "/error.log");
}

std::string NginxServer::configText() const {
    return readFile(m_dir + "/nginx.conf");
}

} // namespace vornak::test
