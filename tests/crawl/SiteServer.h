#pragma once
// A whole web of made-up sites behind one scripted HTTP proxy on 127.0.0.1, so crawl tests can
// use host names such as http://a/ and http://b/ without any name lookup: the engine's client
// is pointed at the proxy, sends absolute URLs in its request lines, and the proxy answers
// each from a table of URL -> reply. URLs not in the table are answered "404 Not Found", except
// media names, which get a small picture.
//
// The proxy serves each connection on a thread of its own; `hold` keeps requests waiting until
// release() lets one go (bounded, so a forgotten release never hangs a test). With jitter, each
// answer waits a random while first, so answers on different connections come back out of
// order.

#include "ScriptServer.h"

#include "analysis/UrlText.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vornak::test {

class SiteServer {
  public:
    struct Resource {
        std::string status = "200 OK";
        std::string contentType = "text/html";
        std::string body;
        std::string extraHead; // more header lines, each ending in CR LF
        // How long the answer waits (beside any jitter): what the client does meanwhile
        // reaches the server first.
        std::chrono::milliseconds delay{0};
    };

    // Listening on `address` (another loopback address is another host).
    explicit SiteServer(const std::string& address = "127.0.0.1") : m_server(address) {
        m_server.setHandler([this](const std::string& head) { return reply(head); });
    }
    ~SiteServer() {
        setHold(false);
        m_server.stop();
    }

    void page(const std::string& url, const std::string& text) {
        set(url, Resource{"200 OK", "text/html", text, {}});
    }
    void set(const std::string& url, Resource resource) {
        std::lock_guard lock(m_mutex);
        m_resources[key(url)] = std::move(resource);
    }

    // Every URL that begins with `prefix` needs `user` and `password`: a request without them
    // is answered 401, naming `realm`.
    void requireLogin(const std::string& prefix, const std::string& user,
                      const std::string& password, const std::string& realm) {
        std::lock_guard lock(m_mutex);
        m_logins.push_back(
            {key(prefix), "Authorization: Basic " + base64(user + ":" + password), realm});
    }

    // The next request for `url` gets `resource`; later ones get what set() gave.
    void setOnce(const std::string& url, Resource resource) {
        std::lock_guard lock(m_mutex);
        m_once[key(url)] = std::move(resource);
    }
    // Each answer waits up to `most` first, by a generator seeded with `seed`.
    void setJitter(unsigned seed, std::chrono::milliseconds most) {
        std::lock_guard lock(m_mutex);
        m_random.seed(seed);
        m_jitter = most;
    }

    // Requests wait while held, until release() lets the next one go.
    void setHold(bool on) {
        std::lock_guard lock(m_mutex);
        m_hold = on;
        m_changed.notify_all();
    }
    void release() {
        std::lock_guard lock(m_mutex);
        ++m_permits;
        m_changed.notify_all();
    }

    // The absolute URLs requested so far, in arrival order ("HEAD " in front of a HEAD).
    std::vector<std::string> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // The request heads, in arrival order.
    std::vector<std::string> heads() const {
        std::lock_guard lock(m_mutex);
        return m_heads;
    }

    std::uint16_t port() const { return m_server.port(); }
    ScriptServer& server() { return m_server; }

  private:
    static std::string key(const std::string& url) {
        // The scheme's letters don't matter to a proxy.
        return analysis::StartsWith(url, "http://") ? "http://" + url.substr(7) : url;
    }

    ScriptServer::Reply reply(const std::string& head) {
        const std::size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        const std::size_t sp1 = line.find(' ');
        const std::size_t sp2 = line.rfind(' ');
        const std::string method = line.substr(0, sp1);
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        if (!analysis::StartsWith(target, "http://")) {
            const std::size_t host = head.find("\r\nHost: ");
            const std::size_t end = head.find("\r\n", host + 2);
            std::string name = head.substr(host + 8, end - host - 8);
            if (name.find(':') == std::string::npos) // the client names no port in Host
                name += ":" + std::to_string(m_server.port());
            target = "http://" + name + target;
        }
        const std::string url = key(target);

        std::unique_lock lock(m_mutex);
        m_requests.push_back(method == "HEAD" ? "HEAD " + url : url);
        m_heads.push_back(head);
        m_changed.wait_for(lock, std::chrono::seconds(10),
                           [&] { return !m_hold || m_permits > 0; });
        if (m_permits > 0) --m_permits;

        Resource r;
        const auto login = std::find_if(m_logins.begin(), m_logins.end(), [&](const Login& l) {
            return analysis::StartsWith(url, l.prefix) &&
                   head.find("\r\n" + l.authorization + "\r\n") == std::string::npos;
        });
        const auto found = m_resources.find(url);
        const auto once = m_once.find(url);
        const std::chrono::milliseconds delay(
            m_jitter.count() > 0 ? m_random() % (m_jitter.count() + 1) : 0);
        if (login != m_logins.end()) {
            r = Resource{"401 Unauthorized", "text/html", "login first",
                         "WWW-Authenticate: Basic realm=\"" + login->realm + "\"\r\n"};
        } else if (once != m_once.end()) {
            r = std::move(once->second);
            m_once.erase(once);
        } else if (found != m_resources.end())
            r = found->second;
        else if (analysis::IsMediaName(url))
            r = Resource{"200 OK", "image/jpeg", "\xFF\xD8\xFF\xE0 picture of " + url, {}};
        else
            r = Resource{"404 Not Found", "text/html", {}, {}};
        lock.unlock();
        std::this_thread::sleep_for(delay + r.delay);

        std::string bytes = "HTTP/1.0 " + r.status + "\r\nContent-Type: " + r.contentType +
                            "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n" +
                            r.extraHead + "\r\n";
        if (method != "HEAD") bytes += r.body;
        return ScriptServer::Reply::whole(bytes);
    }

    static std::string base64(const std::string& text) {
        static const char* digits =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        for (std::size_t i = 0; i < text.size(); i += 3) {
            const std::size_t n = std::min<std::size_t>(3, text.size() - i);
            unsigned v = 0;
            for (std::size_t k = 0; k < 3; ++k)
                v = (v << 8) | (k < n ? static_cast<unsigned char>(text[i + k]) : 0u);
            for (std::size_t k = 0; k < 4; ++k)
                out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
        }
        return out;
    }

    struct Login {
        std::string prefix;
        std::string authorization; // the whole header line the server wants
        std::string realm;
    };

    ScriptServer m_server;
    std::vector<Login> m_logins;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Resource> m_resources;
    std::map<std::string, Resource> m_once;
    std::mt19937 m_random;
    std::chrono::milliseconds m_jitter{0};
    std::vector<std::string> m_requests;
    std::vector<std::string> m_heads;
    bool m_hold = false;
    int m_permits = 0;
};

} // namespace vornak::test
