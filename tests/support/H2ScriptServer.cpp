/*
 * Runs each accepted loopback connection as a TLS server that takes "h2" by ALPN, then drives an
 * nghttp2 server session over it on that connection's thread. Session is both the nghttp2 user
 * data and the Answer given to the handler. Header callbacks collect :path and authorization per
 * stream. When a request frame carries END_STREAM, the collected Asked is logged under the server
 * mutex and handed to the handler. The handler's calls only submit frames; run flushes them with
 * sendAll before each blocking read, and a GOAWAY sets closing so the loop ends right after that
 * flush.
 */
#include "H2ScriptServer.h"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace vornak::test {

namespace {

// Walks the client's ALPN list, where each entry is one length byte followed by that many bytes.
// Example "\x08http/1.1\x02h2" (12 bytes): i=0 skips to 9, where length 2 and "h2" match. With no
// "h2", NOACK lets the handshake go on with no protocol chosen.
int selectH2(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in,
             unsigned int inLen, void*) {
    for (unsigned int i = 0; i < inLen; i += 1u + in[i]) {
        // The i + 3 <= inLen test keeps the two bytes compared by memcmp inside the list.
        if (in[i] == 2 && i + 3 <= inLen && std::memcmp(in + i + 1, "h2", 2) == 0) {
            *out = in + i + 1;
            *outLen = 2;
            return SSL_TLSEXT_ERR_OK;
        }
    }
    return SSL_TLSEXT_ERR_NOACK;
}

// One stream's outgoing DATA; at counts the bytes already handed to nghttp2, and endStream false
// ends the data without END_STREAM so an RST_STREAM can follow.
struct Body {
    std::string bytes;
    std::size_t at = 0;
    bool endStream = true;
};

} // namespace

// One connection's server session: TLS below, the HTTP/2 library above, the handler's answers.
struct H2ScriptServer::Session : H2ScriptServer::Answer {
    H2ScriptServer& server;
    std::size_t connection;
    SSL* ssl = nullptr;
    nghttp2_session* session = nullptr;
    // Request fields per stream id, filled by onHeader until the request ends.
    std::map<std::int32_t, Asked> asking;
    // Response bodies that readBody streams out, keyed by stream id.
    std::map<std::int32_t, Body> bodies;
    // RST_STREAMs that sendAll submits only after the pending data has gone out.
    std::vector<std::pair<std::int32_t, std::uint32_t>> resetsAfterSend;
    // Set by goAway; run stops after the next flush.
    bool closing = false;
    bool failed = false;

    Session(H2ScriptServer& s, std::size_t c) : server(s), connection(c) {}
    ~Session() override {
        // The nghttp2 session exists only if start got far enough to create it.
        if (session) nghttp2_session_del(session);
    }

    // keep owns the strings that the returned entries point into, so it must stay alive until the
    // submit call has used them; ":status" is always the first pair.
    std::vector<nghttp2_nv> head(int status, const Fields& fields, std::vector<std::string>& keep) {
        keep.clear();
        keep.reserve(2 + 2 * fields.size());
        keep.push_back(":status");
        keep.push_back(std::to_string(status));
        for (const auto& [name, value] : fields) {
            keep.push_back(name);
            keep.push_back(value);
        }
        std::vector<nghttp2_nv> nva;
        for (std::size_t i = 0; i < keep.size(); i += 2)
            nva.push_back({reinterpret_cast<std::uint8_t*>(keep[i].data()),
                           reinterpret_cast<std::uint8_t*>(keep[i + 1].data()), keep[i].size(),
                           keep[i + 1].size(), NGHTTP2_NV_FLAG_NONE});
        return nva;
    }

    // nghttp2's data source callback: copies at most `length` bytes from the stream's offset.
    // Example: a 10-byte body with length 16384 gives n=10 and EOF at once. An empty body reaches
    // EOF on the first call.
    static ssize_t readBody(nghttp2_session*, std::int32_t stream, std::uint8_t* buffer,
                            std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                            void* user) {
        auto* self = static_cast<Session*>(user);
        Body& body = self->bodies[stream];
        const std::size_t n = std::min(length, body.bytes.size() - body.at);
        std::memcpy(buffer, body.bytes.data() + body.at, n);
        body.at += n;
        if (body.at == body.bytes.size()) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            if (!body.endStream) *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        }
        return static_cast<ssize_t>(n);
    }

    void respond(std::int32_t stream, int status, const Fields& fields,
                 const std::string& body) override {
        std::vector<std::string> keep;
        const auto nva = head(status, fields, keep);
        // Body{body} starts at offset 0 with endStream true, so the last DATA frame closes the
        // stream.
        bodies[stream] = Body{body};
        nghttp2_data_provider provider{};
        provider.read_callback = readBody;
        nghttp2_submit_response(session, stream, nva.data(), nva.size(), &provider);
    }
    // HEADERS without END_STREAM and with no data provider, so the stream stays open with no body.
    void headOnly(std::int32_t stream, int status) override {
        std::vector<std::string> keep;
        const auto nva = head(status, {}, keep);
        nghttp2_submit_headers(session, NGHTTP2_FLAG_NONE, stream, nullptr, nva.data(), nva.size(),
                               nullptr);
    }
    // Example: body "hello world", sent 5, gives a Body "hello" with endStream false. Its DATA
    // ends without END_STREAM, and the reset is queued. A `sent` past the body's size keeps the
    // whole body.
    void resetAfter(std::int32_t stream, const std::string& body, std::size_t sent,
                    std::uint32_t code) override {
        headOnly(stream, 200);
        bodies[stream] = Body{body.substr(0, sent), 0, false};
        nghttp2_data_provider provider{};
        provider.read_callback = readBody;
        nghttp2_submit_data(session, NGHTTP2_FLAG_NONE, stream, &provider);
        // Held back rather than submitted now, so sendAll sends the data first and the reset after
        // it.
        resetsAfterSend.emplace_back(stream, code);
    }
    void reset(std::int32_t stream, std::uint32_t code) override {
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream, code);
    }
    void goAway(std::int32_t lastStream) override {
        nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, lastStream, NGHTTP2_NO_ERROR, nullptr, 0);
        closing = true;
    }

    // Writes through TLS on the blocking socket. A positive count tells nghttp2 how much was
    // taken, and a failed write aborts the session's send.
    static ssize_t send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int,
                        void* user) {
        auto* self = static_cast<Session*>(user);
        const int n = SSL_write(self->ssl, data, static_cast<int>(length));
        if (n <= 0) return NGHTTP2_ERR_CALLBACK_FAILURE;
        return n;
    }
    // Only :path and authorization are kept; the first header of a stream creates its entry in
    // asking.
    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLen, const std::uint8_t* value, std::size_t valueLen,
                        std::uint8_t, void* user) {
        auto* self = static_cast<Session*>(user);
        const std::string n(reinterpret_cast<const char*>(name), nameLen);
        const std::string v(reinterpret_cast<const char*>(value), valueLen);
        Asked& asked = self->asking[frame->hd.stream_id];
        if (n == ":path") asked.path = v;
        if (n == "authorization") asked.authorization = v;
        return 0;
    }
    // A request is complete when its HEADERS frame, or for a request with a body its last DATA
    // frame, carries END_STREAM.
    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto* self = static_cast<Session*>(user);
        if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
            !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
            return 0;
        const auto found = self->asking.find(frame->hd.stream_id);
        if (found == self->asking.end()) return 0;
        // A copy, so connection and stream are filled in without changing the map entry.
        Asked asked = found->second;
        asked.connection = self->connection;
        asked.stream = frame->hd.stream_id;
        {
            // The lock covers only the push that asked() reads from the test thread; the handler
            // runs unlocked.
            std::lock_guard lock(self->server.m_mutex);
            self->server.m_asked.push_back(asked);
        }
        // The handler runs inside nghttp2_session_mem_recv on this thread; what it submits goes
        // out at the next sendAll.
        self->server.m_handler(*self, asked);
        return 0;
    }

    // Creates the server session with this Session as user data, so the static callbacks can find
    // it. The queued SETTINGS (100 concurrent streams) is sent at run's first sendAll.
    bool start() {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_send_callback(callbacks, send);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, onHeader);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, onFrame);
        const int rc = nghttp2_session_server_new(&session, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        if (rc != 0) return false;
        const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
        return nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1) == 0;
    }

    // The first pass sends everything queued, body data included, through readBody. Only then are
    // the held resets submitted and sent in a second pass.
    bool sendAll() {
        if (nghttp2_session_send(session) != 0) return false;
        if (resetsAfterSend.empty()) return true;
        for (const auto& [stream, code] : resetsAfterSend)
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream, code);
        resetsAfterSend.clear();
        return nghttp2_session_send(session) == 0;
    }

    // Ends when nghttp2 wants neither to read nor to write, after a GOAWAY flush, on a wait or
    // read failure, or when nghttp2 rejects the input.
    void run(const LoopbackListener& listener, int fd) {
        std::uint8_t block[16384];
        while (sendAll() && !closing) {
            if (!nghttp2_session_want_read(session) && !nghttp2_session_want_write(session)) return;
            // Bytes OpenSSL has already decrypted do not show on the socket, so the socket is
            // polled only when none are buffered; any result but 1 ends the session.
            if (SSL_pending(ssl) == 0 && listener.waitFor(fd, POLLIN, -1) != 1) return;
            const int n = SSL_read(ssl, block, sizeof block);
            if (n <= 0) return;
            if (nghttp2_session_mem_recv(session, block, static_cast<std::size_t>(n)) < 0) return;
        }
    }
};

H2ScriptServer::H2ScriptServer(const std::string& certificateFile, const std::string& keyFile,
                               Handler handler)
    : m_certificate(certificateFile), m_key(keyFile), m_handler(std::move(handler)) {
    // Created after the other members, so serve never runs before the certificate, key and handler
    // are set.
    m_listener = std::make_unique<LoopbackListener>(
        "127.0.0.1", [this](int fd, std::size_t connection) { serve(fd, connection); });
}

H2ScriptServer::~H2ScriptServer() {
    m_listener->stop();
}

std::string H2ScriptServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_listener->port()) + path;
}

std::size_t H2ScriptServer::connections() const {
    return m_listener->acceptedCount();
}

std::vector<H2ScriptServer::Asked> H2ScriptServer::asked() const {
    std::lock_guard lock(m_mutex);
    return m_asked;
}

// The socket is switched to blocking because the TLS and nghttp2 steps below are plain blocking
// calls. Each connection gets its own SSL_CTX with the certificate, key and ALPN callback. Whether
// the handshake and session start succeed or not, the SSL objects are freed and the socket is
// closed.
void H2ScriptServer::serve(int fd, std::size_t connection) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, m_certificate.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, m_key.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_alpn_select_cb(ctx, selectH2, nullptr);
    Session session(*this, connection);
    session.ssl = SSL_new(ctx);
    SSL_set_fd(session.ssl, fd);
    if (SSL_accept(session.ssl) == 1 && session.start()) session.run(*m_listener, fd);
    SSL_free(session.ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
}

} // namespace vornak::test
