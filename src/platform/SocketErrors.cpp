/*
 * Translates operating-system error numbers into WinSock numbers, each with one switch. errno
 * values go through winsockFromErrno. getaddrinfo codes go through winsockFromResolver, which
 * hands EAI_SYSTEM back to winsockFromErrno.
 */
#include "platform/SocketErrors.h"

#include <cerrno>
#include <netdb.h>

namespace vornak::platform {

// Several errno values share one WinSock number, so the mapping cannot be reversed for them:
// EACCES and EPERM both give 10013, ECONNRESET and EPIPE give 10054, ENOBUFS and ENOMEM give
// 10055.
int winsockFromErrno(int err) {
    switch (err) {
    case 0:
        return 0;
    case EINTR:
        return 10004;
    case EBADF:
        return 10009;
    case EACCES:
    case EPERM:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
    case ENFILE:
        return 10024;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EAGAIN:
        return 10035;
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045;
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
    case EPIPE:
        return 10054; // writing to a connection the peer has reset
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ESHUTDOWN:
        return 10058;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    case ENOTEMPTY:
        return 10066;
    case EUSERS:
        return 10068;
    case EDQUOT:
        return 10069;
    case ESTALE:
        return 10070;
    case EREMOTE:
        return 10071;
    default:
        // For example, an errno of 5 yields 20005, and subtracting 20000 gives back the errno.
        return 20000 + err; // outside the WinSock range: its text is "Not a WinSock error"
    }
}

int winsockFromResolver(int code, int savedErrno) {
    switch (code) {
    case 0:
        return 0;
    case EAI_NONAME:
        return 11001;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return 11004;
#endif
    case EAI_AGAIN:
        return 11002;
    case EAI_FAIL:
        return 11003;
    case EAI_MEMORY:
        return 10055;
    case EAI_FAMILY:
        return 10047;
    case EAI_SOCKTYPE:
        return 10044;
    case EAI_SERVICE:
        return 10022;
    case EAI_BADFLAGS:
        return 10022;
    case EAI_SYSTEM:
        // For EAI_SYSTEM the cause lies in errno, passed in as savedErrno; with 0 there it falls
        // back to 11003, like any unknown code.
        return savedErrno ? winsockFromErrno(savedErrno) : 11003;
    default:
        return 11003;
    }
}

} // namespace vornak::platform
