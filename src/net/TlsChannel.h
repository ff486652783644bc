#pragma once
// TlsChannel: TLS over one connected, non-blocking socket descriptor, for TWSocket.
//
// Nothing here waits: every call does what the socket allows at once and says what it needs
// next (WantRead, WantWrite), so the socket's readiness reports drive the handshake and the
// transfer exactly as they drive a plain connection.
//
// Trust: TLS 1.2 or newer; the server's certificate must chain to one of the system's trusted
// authorities (or to the authorities in the extra file named by the owner, see CaFileFromEnv)
// and must name the host asked for in its subjectAltName (a DNS name, or an IP address for a
// dotted host; a subject common name alone names nothing). The host name is sent in the handshake
// (server name indication) unless it is a dotted address.
//
// Sessions: the last session a server gave for "host:port" is offered again on the next
// connection there, so that a connection per request costs one round trip of handshake
// instead of a full key exchange. The cache is process-wide and bounded.
//
// Protocols: a channel asked to offer HTTP/2 names "h2" and "http/1.1" in the handshake (ALPN),
// and protocol() says which one the server picked (empty when it picked none, which means
// HTTP/1.1). A channel not asked names no protocol at all, as before.

#include <memory>
#include <string>

namespace vornak::net {

class TlsChannel {
  public:
    enum class Step { Done, WantRead, WantWrite, Closed, Failed };

    // The extra authority file tests use: the environment variable VORNAK_TLS_CA_FILE, empty
    // when unset. Its certificates are trusted besides the system's.
    static std::string CaFileFromEnv();
    // Read the trusted authorities (the system's, and `caFile`'s) now, once for the run: a
    // caller connecting for TLS calls it while the connect is under way, so that the reading
    // (some 20 ms) overlaps the connect's round trip rather than following it. A failure is
    // left for the first channel to report.
    static void Prepare(const std::string& caFile);

    // A channel over `fd` (owned by the caller, connected) to `host` at `port`. Never null;
    // a channel that could not be set up fails its first handshake step with the reason.
    TlsChannel(int fd, const std::string& host, const std::string& port, const std::string& caFile,
               bool offerHttp2 = false);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // One step of the handshake. Failed: errorText() and untrusted() say why.
    Step handshake();
    // Up to `len` plaintext bytes: the count (> 0), or 0 with the step (Closed at the peer's
    // end of the stream, WantRead/WantWrite when nothing can be read yet, Failed).
    int read(void* buffer, int len, Step& step);
    // Hand up to `len` bytes to TLS: the count taken (> 0), or 0 with the step.
    int write(const void* data, int len, Step& step);
    // Decrypted bytes waiting inside the channel (the descriptor may hold none).
    int pending() const;
    // Send the closing alert, as far as the socket takes it at once.
    void shutdown();

    const std::string& errorText() const { return m_errorText; }
    bool untrusted() const { return m_untrusted; }
    // The protocol the server picked from those offered ("h2", "http/1.1"), once the handshake
    // is done; empty when none was offered or picked.
    std::string protocol() const;

  private:
    struct Impl;
    Step failure(int sslError);

    std::unique_ptr<Impl> d;
    std::string m_errorText;
    bool m_untrusted = false;
};

} // namespace vornak::net
