/*
 * Runs client TLS through OpenSSL on a caller's non-blocking descriptor without ever waiting. A
 * custom BIO does the socket I/O, and contextFor builds one SSL_CTX per extra authority file and
 * keeps it for the run. Channels fill the process-wide session map through keepSession and draw
 * from it in their constructor through offerSession. Each call empties the library's error queue
 * first and maps the outcome through failure() to a Step.
 */
#include "net/TlsChannel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/socket.h>

namespace vornak::net {

namespace {

// Once the map holds this many entries, keepSession drops the one whose "host:port" key sorts
// first before it adds a new key.
constexpr std::size_t kMaxCachedSessions = 256;

// ---- A socket BIO that never raises SIGPIPE: a peer that reset the connection is an error
// of the connection, not the end of the program.

int bioWrite(BIO* bio, const char* data, int len) {
    // Cleared first so that only this call's EAGAIN, EWOULDBLOCK or EINTR marks a retry;
    // SSL_get_error then reports WANT_WRITE instead of a failure.
    BIO_clear_retry_flags(bio);
    const ssize_t n =
        ::send(BIO_get_fd(bio, nullptr), data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int bioRead(BIO* bio, char* data, int len) {
    BIO_clear_retry_flags(bio);
    // A recv of 0, the peer's end, is returned with no retry flag, and OpenSSL takes it as the end
    // of the stream.
    const ssize_t n = ::recv(BIO_get_fd(bio, nullptr), data, static_cast<std::size_t>(len), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

int bioPuts(BIO* bio, const char* text) {
    return bioWrite(bio, text, static_cast<int>(std::strlen(text)));
}

long bioCtrl(BIO* bio, int command, long number, void* pointer) {
    switch (command) {
    case BIO_C_SET_FD:
        // The descriptor is kept in the BIO's data pointer itself, widened through intptr_t, so
        // nothing is allocated or freed for it.
        BIO_set_data(
            bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(*static_cast<int*>(pointer))));
        BIO_set_init(bio, 1);
        (void)number;
        return 1;
    case BIO_C_GET_FD: {
        const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
        if (pointer) *static_cast<int*>(pointer) = fd;
        return fd;
    }
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

BIO_METHOD* socketMethod() {
    // Built once by static initialization and never freed; every channel's BIO shares these
    // functions.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(
            BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "vornak socket");
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_puts(m, bioPuts);
        BIO_meth_set_ctrl(m, bioCtrl);
        return m;
    }();
    return method;
}

// ---- Sessions offered again per "host:port".

std::mutex g_sessionsLock;
// Kept for the whole run, never destroyed: a socket may still close during the program's exit.
std::map<std::string, SSL_SESSION*>& sessions() {
    static auto* cache = new std::map<std::string, SSL_SESSION*>;
    return *cache;
}

int sessionKeyIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A server gave a session (during or after the handshake): keep it for the next connection.
int keepSession(SSL* ssl, SSL_SESSION* session) {
    // The key points at the channel's Impl::sessionKey. Returning 0 when it is absent leaves the
    // session's reference to the library.
    const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, sessionKeyIndex()));
    if (!key) return 0;
    std::lock_guard lock(g_sessionsLock);
    auto& cache = sessions();
    auto found = cache.find(*key);
    // A new session for a key already cached replaces the old one, and the old one's reference is
    // freed here.
    if (found != cache.end()) {
        SSL_SESSION_free(found->second);
        found->second = session;
        return 1; // the reference is ours now
    }
    if (cache.size() >= kMaxCachedSessions) {
        SSL_SESSION_free(cache.begin()->second);
        cache.erase(cache.begin());
    }
    cache.emplace(*key, session);
    return 1;
}

void offerSession(SSL* ssl, const std::string& key) {
    std::lock_guard lock(g_sessionsLock);
    auto found = sessions().find(key);
    // SSL_set_session takes a reference of its own. The lock keeps keepSession from freeing the
    // cached session between the lookup and this call.
    if (found != sessions().end()) SSL_set_session(ssl, found->second);
}

// ---- One context per extra authority file (most programs have one: none).

std::mutex g_contextsLock;

SSL_CTX* contextFor(const std::string& caFile, std::string& error) {
    static auto* contexts = new std::map<std::string, SSL_CTX*>; // for the whole run, as above
    std::lock_guard lock(g_contextsLock);
    // A failed setup is not stored, so each later call for the same file tries again and reports
    // its own error.
    if (auto found = contexts->find(caFile); found != contexts->end()) return found->second;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        error = "Secure connection failed:  cannot set up TLS";
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx);
    if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
        SSL_CTX_free(ctx);
        error = "Secure connection failed:  cannot read the certificate authority file " + caFile;
        return nullptr;
    }
    // An HTTP/1.0 body ends with the connection; a server that closes without the closing
    // alert has still sent the whole body (the client checks announced lengths itself).
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // With partial writes, SSL_write returns the part it took. With a moving buffer, a retried
    // write may come from another address that holds the same bytes.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // OpenSSL's internal store is off: new client sessions reach only keepSession, so the map here
    // is the only cache.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, keepSession);
    contexts->emplace(caFile, ctx);
    return ctx;
}

bool isDottedAddress(const std::string& host) {
    in_addr ignored{};
    // Only the IPv4 dotted form counts; any other text is treated as a name for SNI and host
    // checks.
    return ::inet_pton(AF_INET, host.c_str(), &ignored) == 1;
}

std::string lastLibraryError() {
    // The last queued error is the one reported. An empty queue, or a code without a reason text,
    // gives the generic wording.
    const unsigned long code = ERR_peek_last_error();
    if (code == 0) return "the handshake failed";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "the handshake failed";
}

} // namespace

struct TlsChannel::Impl {
    SSL* ssl = nullptr;
    // The SSL's ex data points here, so this must outlive the SSL; the destructor frees the SSL
    // while Impl still exists.
    std::string sessionKey; // "host:port"
};

std::string TlsChannel::CaFileFromEnv() {
    const char* file = std::getenv("VORNAK_TLS_CA_FILE");
    return file ? file : "";
}

void TlsChannel::Prepare(const std::string& caFile) {
    std::string ignored;
    (void)contextFor(caFile, ignored);
}

TlsChannel::TlsChannel(int fd, const std::string& host, const std::string& port,
                       const std::string& caFile, bool offerHttp2)
    : d(std::make_unique<Impl>()) {
    d->sessionKey = host + ":" + port;
    // When this fails, ssl stays null, and handshake() then returns Failed with the text
    // contextFor wrote.
    SSL_CTX* ctx = contextFor(caFile, m_errorText);
    if (!ctx) return;
    d->ssl = SSL_new(ctx);
    if (!d->ssl) {
        m_errorText = "Secure connection failed:  cannot set up TLS";
        return;
    }
    BIO* bio = BIO_new(socketMethod());
    int handle = fd;
    // BIO_C_SET_FD reads the int through the pointer at once and keeps its value, so a local copy
    // is enough.
    BIO_ctrl(bio, BIO_C_SET_FD, 0, &handle);
    SSL_set_bio(d->ssl, bio, bio);
    SSL_set_ex_data(d->ssl, sessionKeyIndex(), &d->sessionKey);
    if (isDottedAddress(host)) {
        // An address is checked against the certificate's IP entries and sent without SNI.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(d->ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(d->ssl, host.c_str());
        // A name counts only where the certificate's subjectAltName gives it, as browsers
        // hold it: a subject's common name alone names no host.
        SSL_set_hostflags(d->ssl, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        SSL_set1_host(d->ssl, host.c_str());
    }
    if (offerHttp2) {
        // Length-prefixed names, the preferred one first.
        static constexpr unsigned char protocols[] = "\x02h2\x08http/1.1";
        SSL_set_alpn_protos(d->ssl, protocols, sizeof protocols - 1);
    }
    // Offered before the first handshake step, together with the ex data set above that lets
    // keepSession store whatever the server gives.
    offerSession(d->ssl, d->sessionKey);
    SSL_set_connect_state(d->ssl);
}

TlsChannel::~TlsChannel() {
    if (d->ssl) SSL_free(d->ssl);
}

TlsChannel::Step TlsChannel::failure(int sslError) {
    switch (sslError) {
    case SSL_ERROR_WANT_READ:
        return Step::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Step::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return Step::Closed;
    default:
        break;
    }
    // Only the first failure writes the text, so a later failing call does not hide the first
    // reason.
    if (m_errorText.empty()) {
        // The verify result is checked first, so a rejected certificate is reported as untrusted
        // whatever error the handshake ended with.
        const long verify = d->ssl ? SSL_get_verify_result(d->ssl) : X509_V_OK;
        if (verify != X509_V_OK) {
            m_untrusted = true;
            m_errorText =
                std::string("Certificate not trusted:  ") + X509_verify_cert_error_string(verify);
        } else if (sslError == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) {
            m_errorText = "Secure connection failed:  the server closed the connection";
        } else {
            m_errorText = "Secure connection failed:  " + lastLibraryError();
        }
    }
    ERR_clear_error();
    return Step::Failed;
}

TlsChannel::Step TlsChannel::handshake() {
    if (!d->ssl) return Step::Failed;
    ERR_clear_error();
    const int rc = SSL_do_handshake(d->ssl);
    if (rc == 1) return Step::Done;
    const Step step = failure(SSL_get_error(d->ssl, rc));
    // The server ending the stream inside the handshake is a failed handshake.
    if (step == Step::Closed) {
        // failure() returns Closed before it writes any text, so the text is set here.
        m_errorText = "Secure connection failed:  the server closed the connection";
        return Step::Failed;
    }
    return step;
}

int TlsChannel::read(void* buffer, int len, Step& step) {
    // Stays Done on success; a return of 0 always comes with the step that says why.
    step = Step::Done;
    if (!d->ssl) {
        step = Step::Failed;
        return 0;
    }
    ERR_clear_error();
    const int n = SSL_read(d->ssl, buffer, len);
    if (n > 0) return n;
    step = failure(SSL_get_error(d->ssl, n));
    return 0;
}

int TlsChannel::write(const void* data, int len, Step& step) {
    step = Step::Done;
    if (!d->ssl) {
        step = Step::Failed;
        return 0;
    }
    ERR_clear_error();
    const int n = SSL_write(d->ssl, data, len);
    if (n > 0) return n;
    step = failure(SSL_get_error(d->ssl, n));
    return 0;
}

std::string TlsChannel::protocol() const {
    if (!d->ssl) return {};
    const unsigned char* name = nullptr;
    unsigned int len = 0;
    SSL_get0_alpn_selected(d->ssl, &name, &len);
    // No name when nothing was offered, the server picked none, or the handshake has not finished.
    return name ? std::string(reinterpret_cast<const char*>(name), len) : std::string();
}

int TlsChannel::pending() const {
    return d->ssl ? SSL_pending(d->ssl) : 0;
}

void TlsChannel::shutdown() {
    // A channel whose handshake never finished sends no alert.
    if (!d->ssl || !SSL_is_init_finished(d->ssl)) return;
    ERR_clear_error();
    // Called once, without waiting for the server's alert in return. Its errors are cleared so
    // they do not reach later calls on this thread.
    SSL_shutdown(d->ssl);
    ERR_clear_error();
}

} // namespace vornak::net
