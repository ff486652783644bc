#pragma once
// TWSocket: the non-blocking TCP client socket under every HTTP client.
//
// Nothing here blocks the calling thread on the network (the one exception: Connect given a
// host NAME rather than a dotted address resolves it in place; the HTTP client always passes
// the dotted DnsResult). Lookup, connect, reading, writing and closing are started by calls
// and completed by events delivered through the owner thread's event loop
// (platform/EventLoop.h). A socket belongs to the thread that created it; nothing is locked.
//
// Error numbers everywhere (event Error arguments, LastError, exception texts) are the
// classic WinSock numbers (10061 "Connection refused", 11001 "Host not found", ...), whatever
// the operating system reported underneath; WSocketErrorDesc gives their texts.
//
// EVENTS. Every event is an optional std::function member. It is fired through a virtual
// Trigger* operation that does nothing when no callback is bound; derived classes may
// override the triggers. All events fire on the owner thread. Unless stated otherwise a
// handler may start new work on the socket (Send, Close, Abort, a new DnsLookup/Connect
// after the close), rebind or clear any event (the running handler is a copy), and may even
// destroy the socket: the socket never touches itself after a handler returns if it was
// destroyed meanwhile.
//
//   OnDnsLookupDone(sender, error)
//       Once per DnsLookup that is not superseded: error 0 with DnsResult/DnsResultList
//       filled, or the WinSock number of the failure (11001 for an unknown name). For a
//       dotted address it fires INSIDE DnsLookup, before the call returns; for a name it
//       fires later from the event loop. CancelDnsLookup of a pending lookup fires it at once
//       (inside CancelDnsLookup) with 10004, and the cancelled lookup's own result is dropped.
//       An empty name fires it with 10022 (inside the call) when OnError is bound.
//   OnSessionConnected(sender, error)
//       Once per Connect, later (never inside Connect), when the connection attempt ends:
//       error 0 with State wsConnected, or e.g. 10061 / 10060 / 10065 with State still
//       wsConnecting. After a non-zero error the socket closes itself once the handler
//       returns (unless the handler already closed it), and that Close fires
//       OnSessionClosed(0): a refused connect gives OnSessionConnected(10061) followed by
//       OnSessionClosed(0) unless the handler closed or aborted the socket itself.
//   OnDataAvailable(sender, error)
//       While connected, when received bytes wait. The handler should call Receive. Inside
//       one notification the receive loop fires it repeatedly while bytes remain unread
//       (once only with wsoNoReceiveLoop); the loop also stops when a pass read nothing, when
//       Receive failed, or when the handler raised (the exception is swallowed: it ends the
//       loop and goes no further). When the peer closes, the loop runs once more so that all
//       bytes already received are delivered before OnSessionClosed. With no handler bound,
//       received bytes are read and discarded.
//   OnDataSent(sender, error)
//       Later than the Send calls that queued data, never inside Send: fires when the send
//       queue has become empty. Several Sends that drain before it is delivered give one
//       OnDataSent. The handler may Send again (this is how a body is streamed in chunks).
//   OnSessionClosed(sender, error)
//       At most once per connection: inside Close()/Abort() (error 0), or from the event loop
//       when the peer closed (error 0, or e.g. 10054 for a reset) or a send failed fatally.
//       For a peer close the receive loop has run once more before it. Close() fires it
//       BEFORE Close() returns; after it, Addr/Port/Proto have been reset to their defaults.
//       Not fired by the destructor. Not fired by Close() on an already closed socket.
//   OnChangeState(sender, oldState, newState)
//       On every change of State.
//   OnError(sender)
//       When bound, failures that would raise ESocketException fire this instead (with
//       LastError set; the text is lost). Not fired for the "Cannot change ... if not closed"
//       guards, which always raise.
//   OnBgException(sender, exception, canClose)
//       When a handler fired from the event loop (not from a call of yours) lets an
//       exception escape. canClose starts true; unless the handler clears it the socket is
//       then aborted. Exceptions escaping OnBgException itself are ignored. Exceptions never
//       escape into the event loop.
//
// TLS. With SetTls(true) before Connect, the connection is secured before it counts as
// made: after the TCP connection, the TLS handshake runs on the same readiness reports (State
// stays wsConnecting meanwhile), and OnSessionConnected fires once, when the handshake ended:
// error 0 with State wsConnected, or wsTlsUntrusted / wsTlsFailed with TlsErrorText saying
// why ("Certificate not trusted:  certificate has expired", ...); the socket then closes as
// after a refused connect. Send and Receive carry plaintext; RcvdCount counts the decrypted
// bytes waiting too. TlsHostName (the name sent and checked against the certificate; Addr
// when empty) counts at Connect, and so does the extra trusted authority file
// TlsChannel::CaFileFromEnv() names at that moment. See net/TlsChannel.h for the trust rules.
//
// EXCEPTIONS. Misuse and local failures raise ESocketException (or fire OnError, see above):
//   "Connect: Socket already in use", "Connect: No Port Specified",
//   "Connect: No IP Address Specified", "Connect: No Protocol Specified",
//   "connect: WSocketResolveHost: Cannot convert host address '%s', Error #%d" (and the
//   port/proto variants), "DNS lookup: invalid host name.",
//   "Cannot change Addr if not closed" (Port, Proto, LocalAddr, LocalPort likewise),
//   and socket errors formatted "Error <n> in function <name>\r\n<WSocketErrorDesc(n)>".

#include "platform/EventLoop.h"
#include "platform/Liveness.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vornak::platform {
class SocketNotifier;
class HostLookup;
enum class SocketReadiness;
enum class SocketStart;
} // namespace vornak::platform

struct sockaddr_in;

namespace vornak::net {

class TlsChannel;
class ConnectAhead;

enum TSocketState {
    wsInvalidState,
    wsOpened,
    wsBound,
    wsConnecting,
    wsConnected,
    wsAccepting,
    wsListening,
    wsClosed
};

// OnSessionConnected errors of a failed TLS handshake (WSocketErrorDesc: "Certificate not
// trusted", "Secure connection failed").
inline constexpr std::uint16_t wsTlsUntrusted = 12001;
inline constexpr std::uint16_t wsTlsFailed = 12002;

enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };

// ComponentOptions is a set of these bits.
enum TWSocketOption : unsigned { wsoNoReceiveLoop = 1u << 0 };
using TWSocketOptions = unsigned;

class ESocketException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The text of a WinSock error number ("Connection refused" for 10061, "Not a WinSock error"
// for numbers outside the table, "No Error" for 0).
std::string WSocketErrorDesc(int error);

// One block of the send queue: a fixed byte array with a write count and a read count.
class TBuffer {
  public:
    static constexpr int DefaultSize = 1514;
    explicit TBuffer(int size = DefaultSize); // size <= 0 means DefaultSize

    // Copy as much of `data` as fits after the written bytes; returns the count copied.
    int Write(const void* data, int len);
    // Copy out up to `len` unread bytes; returns the count.
    int Read(void* data, int len);
    // The unread bytes in place; `len` receives their count.
    const char* Peek(int& len) const;
    // Discard up to `len` unread bytes; returns the count discarded.
    int Remove(int len);

    int Size() const { return static_cast<int>(m_data.size()); }
    int Count() const { return m_wrCount - m_rdCount; } // unread bytes

  private:
    void compactWhenDrained();

    std::vector<char> m_data;
    int m_wrCount = 0;
    int m_rdCount = 0;
};

class TWSocket {
  public:
    using TDnsLookupDone = std::function<void(TWSocket& sender, std::uint16_t error)>;
    using TSessionEvent = std::function<void(TWSocket& sender, std::uint16_t error)>;
    using TDataEvent = std::function<void(TWSocket& sender, std::uint16_t error)>;
    using TChangeStateEvent =
        std::function<void(TWSocket& sender, TSocketState oldState, TSocketState newState)>;
    using TNotifyEvent = std::function<void(TWSocket& sender)>;
    using TBgExceptionEvent =
        std::function<void(TWSocket& sender, const std::exception& e, bool& canClose)>;

    TWSocket();
    virtual ~TWSocket(); // closes without firing any event
    TWSocket(const TWSocket&) = delete;
    TWSocket& operator=(const TWSocket&) = delete;

    // ---- Properties. The setters of Addr, Port, Proto, LocalAddr and LocalPort raise
    // "Cannot change <name> if not closed" unless State is wsClosed.
    const std::string& Addr() const { return m_addr; }
    void SetAddr(const std::string& value);
    const std::string& Port() const { return m_port; }
    void SetPort(const std::string& value);
    const std::string& Proto() const { return m_proto; } // default "tcp"
    void SetProto(const std::string& value);
    const std::string& LocalAddr() const { return m_localAddr; } // default "0.0.0.0"
    void SetLocalAddr(const std::string& value);
    const std::string& LocalPort() const { return m_localPort; } // default "0"
    void SetLocalPort(const std::string& value);

    const std::string& DnsResult() const { return m_dnsResult; }
    const std::vector<std::string>& DnsResultList() const { return m_dnsResultList; }
    TSocketState State() const { return m_state; }
    int LastError() const { return m_lastError; }
    std::int64_t ReadCount() const { return m_readCount; }

    bool MultiThreaded() const { return m_multiThreaded; }
    void SetMultiThreaded(bool value) { m_multiThreaded = value; }
    // Connecting ahead (net/ConnectAhead.h): once a request has gone out on a connection, the
    // next connection to the same server is opened, and the next Connect there takes it. Off
    // by default; turning it off closes a connection opened ahead.
    void SetConnectAhead(bool value);
    TWSocketOptions ComponentOptions() const { return m_componentOptions; }
    void SetComponentOptions(TWSocketOptions value) { m_componentOptions = value; }
    TSocketLingerOnOff LingerOnOff() const { return m_lingerOnOff; }

    // TLS (see the TLS paragraph above). The setters raise "Cannot change <name> if not
    // closed" unless State is wsClosed.
    bool Tls() const { return m_tls; }
    void SetTls(bool value);
    const std::string& TlsHostName() const { return m_tlsHostName; }
    void SetTlsHostName(const std::string& value);
    // Offer HTTP/2 besides HTTP/1.1 in the handshake (net/TlsChannel.h); counts at Connect.
    bool TlsOfferHttp2() const { return m_tlsOfferHttp2; }
    void SetTlsOfferHttp2(bool value) { m_tlsOfferHttp2 = value; }
    // The protocol the server picked in the last handshake ("h2", "http/1.1"), or empty.
    std::string TlsProtocol() const;
    // Why the last handshake failed; empty after a good one.
    const std::string& TlsErrorText() const { return m_tlsErrorText; }

    // True when the send queue is empty.
    bool AllSent() const { return m_allSent; }
    // Bytes queued and not yet handed to the network.
    std::int64_t BufferedByteCount() const;

    // ---- Operations.

    // Look `hostName` up (see OnDnsLookupDone). A pending lookup is cancelled first (its
    // result dropped, no event for it). Raises "DNS lookup: invalid host name." for an empty
    // name (or fires OnDnsLookupDone with 10022 when OnError is bound).
    void DnsLookup(const std::string& hostName);
    // Cancel a pending lookup and fire OnDnsLookupDone(10004); nothing without one.
    void CancelDnsLookup();

    // Start connecting to Addr:Port (State becomes wsOpened, then wsConnecting); completion is
    // OnSessionConnected. Keep-alive and address reuse are switched on, the linger option
    // applied; a bind happens only for a non-default LocalAddr/LocalPort. Raises (or fires
    // OnError) on refusals and local failures; see the EXCEPTIONS list above.
    void Connect();

    // Close the connection: shut down the sending side, release the handle (the send queue
    // is dropped), State wsClosed, OnSessionClosed(0) fired inside (unless already fired for
    // this connection), then Addr, Port, Proto, LocalAddr, LocalPort and the linger option
    // reset to their defaults (unless the handler started a new connection).
    // On a closed socket nothing happens.
    // With the default linger option (on, 0 seconds) the close is abortive: bytes still in
    // the system's send buffer are discarded, so wait for the peer's answer before closing.
    void Close();
    // Cancel a pending lookup, drop the send queue, switch lingering off and close without
    // the orderly shutdown of the sending side (OnSessionClosed fires as for Close).
    void Abort();

    // Secure a connection made in plain text (a proxy's tunnel has just opened): State goes
    // back to wsConnecting while the handshake runs, and OnSessionConnected fires again when it
    // has ended, as after a Connect with Tls (never inside this call). Only while wsConnected
    // without TLS; otherwise LastError 10057 and "StartTls: Socket not connected" is reported.
    // `serverPort` is the far server's port, under which its sessions are kept (Port is the
    // proxy's); empty: Port.
    void StartTls(const std::string& serverPort = {});

    // Queue `len` bytes and start sending them. Only while wsConnected; otherwise LastError
    // becomes 10057, "Send" is reported (raise or OnError) and -1 returned. Returns `len`.
    int Send(const void* data, int len);
    int SendStr(const std::string& text) {
        return Send(text.data(), static_cast<int>(text.size()));
    }

    // Read up to `len` received bytes into `buffer`. Returns the count (0 once the peer has
    // closed and everything is read), or -1 with LastError set (10035 when nothing waits).
    int Receive(void* buffer, int len);
    // Bytes received and not yet read (0 when closed).
    int RcvdCount() const;
    // Connected, nothing received waits unread, and the peer has neither closed nor reset the
    // connection, as the socket itself says now (a peek that takes nothing), whatever reports
    // are still on their way: what a connection kept between requests must be before the next
    // request goes out on it.
    bool Quiet() const;

    // ---- Events (see the contracts at the top of this file).
    TDnsLookupDone OnDnsLookupDone;
    TSessionEvent OnSessionConnected;
    TDataEvent OnDataAvailable;
    TDataEvent OnDataSent;
    TSessionEvent OnSessionClosed;
    TChangeStateEvent OnChangeState;
    TNotifyEvent OnError;
    TBgExceptionEvent OnBgException;

  protected:
    virtual void TriggerDnsLookupDone(std::uint16_t error);
    virtual void TriggerSessionConnected(std::uint16_t error);
    // Returns false when no handler is bound (the caller then discards the waiting bytes).
    virtual bool TriggerDataAvailable(std::uint16_t error);
    virtual void TriggerDataSent(std::uint16_t error);
    virtual void TriggerSessionClosed(std::uint16_t error);
    virtual void TriggerChangeState(TSocketState oldState, TSocketState newState);
    virtual void TriggerError();
    virtual void TriggerBgException(const std::exception& e, bool& canClose);

  private:
    // Returns false when the socket was destroyed inside OnChangeState.
    [[nodiscard]] bool changeState(TSocketState newState);
    // Format and report a socket error: "Error n in function f\r\n<text>".
    // Returns false when the socket was destroyed inside an event it fired.
    [[nodiscard]] bool socketError(const std::string& function, int error);
    // Raise `message` as ESocketException, or fire OnError instead when it is bound.
    // Returns false when the socket was destroyed inside OnError.
    [[nodiscard]] bool raiseException(const std::string& message);
    void cancelLookupSilently();
    void onLookupFinished(std::uint64_t lookupId, int error, std::vector<std::string> addresses);
    void onReadiness(std::uint64_t connection, platform::SocketReadiness what, int error);
    // Connect, step by step: the properties it needs, a fresh connection's state, the local
    // end, the socket options, and the non-blocking connect itself.
    bool connectPropertiesSet();
    std::uint64_t openConnection(int fd);
    bool boundLocally() const;
    int takeConnectionAhead(const sockaddr_in& remote, bool& connected);
    void openConnectionAhead();
    void watchConnect(std::uint64_t connection, platform::SocketStart start);
    // Closing resets the connection: lingering is on with no time.
    bool closeResets() const { return m_lingerOnOff == wsLingerOn && m_lingerTimeout == 0; }
    bool bindLocal();
    bool setConnectOptions();
    void startConnect(const sockaddr_in& remote, std::uint64_t connection);
    void handleReadiness(platform::SocketReadiness what, int error);
    void receiveLoop();
    // The TLS handshake, one step per readiness report.
    void startHandshake();
    void askForPromptAcknowledgements();
    void sendSmallWritesAtOnce();
    void continueHandshake(bool peerClosed = false);
    void postReadNotice();
    // One send of queued bytes: the count taken, 0 for would-block, -1 with the WinSock error.
    long sendSome(const char* bytes, int count, int& error);
    void dropUnsent(); // forget what waits to be sent
    int receiveTls(void* buffer, int len);
    void tryToSend();
    void postWriteNotice();
    void releaseHandle();
    void internalClose(bool orderly, std::uint16_t error);
    void resetSettings();
    void deliverBgException(const std::exception& e);
    // Runs `body` (work started by the event loop); an exception escaping it goes to
    // OnBgException instead of into the event loop.
    void guardedFromEventLoop(const std::function<void()>& body);

    std::string m_addr;
    std::string m_port;
    std::string m_proto = "tcp";
    std::string m_localAddr = "0.0.0.0";
    std::string m_localPort = "0";
    std::string m_dnsResult;
    std::vector<std::string> m_dnsResultList;
    TSocketState m_state = wsClosed;
    int m_lastError = 0;
    std::int64_t m_readCount = 0;
    bool m_multiThreaded = false;
    TWSocketOptions m_componentOptions = 0;
    TSocketLingerOnOff m_lingerOnOff = wsLingerOn;
    int m_lingerTimeout = 0;

    int m_fd = -1;
    std::unique_ptr<platform::SocketNotifier> m_notifier;
    std::unique_ptr<platform::HostLookup> m_lookup;
    std::uint64_t m_lookupId = 0; // id of the pending lookup, 0 when none
    std::uint64_t m_lookupCounter = 0;
    std::uint64_t m_connectionId = 0; // bumped per handle: stale notices are dropped
    bool m_tls = false;
    bool m_tlsOfferHttp2 = false;
    std::string m_tlsHostName;
    std::string m_tlsErrorText;
    std::unique_ptr<TlsChannel> m_channel; // while a TLS connection is open
    bool m_handshaking = false;
    bool m_readNoticePending = false;
    std::list<TBuffer> m_sendQueue;
    bool m_allSent = true;
    bool m_writeNoticePending = false;
    bool m_closedFired = false;            // OnSessionClosed already fired for this connection
    bool m_peerClosed = false;             // the peer has closed this connection
    bool m_readToEnd = false;              // closed, and every byte before the close has been read
    std::unique_ptr<ConnectAhead> m_ahead; // set while connecting ahead is on
    bool m_aheadOpened = false;            // this connection has opened the next one
    std::uint32_t m_remoteAddr = 0;        // where this connection goes (network order)
    std::uint16_t m_remotePort = 0;
    bool m_destroying = false;
    bool m_readThisPass = false;
    bool m_readShort = false; // the last read got less than it asked for
    // Expires when the socket is destroyed; code that fires events checks it afterwards.
    platform::Liveness m_life;
};

} // namespace vornak::net
