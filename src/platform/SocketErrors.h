#pragma once
// Error numbers of the socket layer. Everything above the platform layer speaks the classic
// WinSock numbers (10061 for a refused connection, 11001 for an unknown host name, ...), so
// that log lines and message texts read the same on every system; the operating system's
// errno values and resolver codes are translated here, at the one place that sees them.

namespace vornak::platform {

// WinSock number for an errno value (0 stays 0). An errno without a WinSock counterpart
// becomes 20000 + errno: outside the WinSock table, so its text is "Not a WinSock error",
// yet the original number can still be read off.
int winsockFromErrno(int err);

// WinSock number for a getaddrinfo() result code (EAI_*); `savedErrno` is consulted for
// EAI_SYSTEM.
int winsockFromResolver(int code, int savedErrno);

namespace wsa {
inline constexpr int NoError = 0;
inline constexpr int Interrupted = 10004;     // WSAEINTR, a cancelled lookup
inline constexpr int BadFile = 10009;         // WSAEBADF
inline constexpr int InvalidArgument = 10022; // WSAEINVAL
inline constexpr int WouldBlock = 10035;      // WSAEWOULDBLOCK
inline constexpr int InProgress = 10036;      // WSAEINPROGRESS
inline constexpr int NotSocket = 10038;       // WSAENOTSOCK
inline constexpr int ConnAborted = 10053;     // WSAECONNABORTED
inline constexpr int ConnReset = 10054;       // WSAECONNRESET
inline constexpr int NoBuffers = 10055;       // WSAENOBUFS
inline constexpr int NotConnected = 10057;    // WSAENOTCONN
inline constexpr int TimedOut = 10060;        // WSAETIMEDOUT
inline constexpr int ConnRefused = 10061;     // WSAECONNREFUSED
inline constexpr int NotInitialised = 10093;  // WSANOTINITIALISED
inline constexpr int HostNotFound = 11001;    // WSAHOST_NOT_FOUND
inline constexpr int TryAgain = 11002;        // WSATRY_AGAIN
inline constexpr int NoRecovery = 11003;      // WSANO_RECOVERY
inline constexpr int NoData = 11004;          // WSANO_DATA
} // namespace wsa

} // namespace vornak::platform
