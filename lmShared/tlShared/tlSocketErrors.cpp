/*
 * Translates errno values and getaddrinfo results into one Winsock-style numbering through two
 * stateless switches. Zero stays zero in both, and an unlisted input still yields a nonzero code,
 * so failure is never mistaken for success. The resolver switch hands over to the errno switch
 * when the resolver reports a system error.
 */
#include "tlSocketErrors.h"

#include <netdb.h>

#include <cerrno>

namespace tl {

int32_t ErrnoToWinsock(int err) {
  switch (err) {
    case 0:
      return 0;
    case EINTR:
      return kWSAEINTR;
    case EBADF:
      return kWSAEBADF;
    case EACCES:
    case EPERM:
      return kWSAEACCES;
    case EFAULT:
      return kWSAEFAULT;
    case EINVAL:
      return kWSAEINVAL;
    case EMFILE:
    // The process limit and the system-wide limit share one code, on which the server's accept
    // loop spends its spare descriptor.
    case ENFILE:
      return kWSAEMFILE;
    // EWOULDBLOCK has this same value on Linux, where a second case label for it would not
    // compile.
    case EAGAIN:
      return kWSAEWOULDBLOCK;
    case EINPROGRESS:
      return kWSAEINPROGRESS;
    case EALREADY:
      return kWSAEALREADY;
    case ENOTSOCK:
      return kWSAENOTSOCK;
    case EDESTADDRREQ:
      return kWSAEDESTADDRREQ;
    case EMSGSIZE:
      return kWSAEMSGSIZE;
    case EPROTOTYPE:
      return kWSAEPROTOTYPE;
    case ENOPROTOOPT:
      return kWSAENOPROTOOPT;
    case EPROTONOSUPPORT:
      return kWSAEPROTONOSUPPORT;
    case EOPNOTSUPP:
      return kWSAEOPNOTSUPP;
    case EAFNOSUPPORT:
      return kWSAEAFNOSUPPORT;
    case EADDRINUSE:
      return kWSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return kWSAEADDRNOTAVAIL;
    case ENETDOWN:
      return kWSAENETDOWN;
    case ENETUNREACH:
      return kWSAENETUNREACH;
    case ENETRESET:
      return kWSAENETRESET;
    case ECONNABORTED:
      return kWSAECONNABORTED;
    case ECONNRESET:
    case EPIPE:
      return kWSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return kWSAENOBUFS;
    case EISCONN:
      return kWSAEISCONN;
    case ENOTCONN:
      return kWSAENOTCONN;
    case ESHUTDOWN:
      return kWSAESHUTDOWN;
    case ETIMEDOUT:
      return kWSAETIMEDOUT;
    case ECONNREFUSED:
      return kWSAECONNREFUSED;
    case EHOSTDOWN:
      return kWSAEHOSTDOWN;
    case EHOSTUNREACH:
      return kWSAEHOSTUNREACH;
    // The accept loop counts this code as a failed listener, so an errno not listed above ends
    // that loop instead of being retried.
    default:
      return kWSAEINVAL;
  }
}

int32_t ResolverErrorToWinsock(int gaiError) {
  switch (gaiError) {
    case 0:
      return 0;
    case EAI_AGAIN:
      return kWSATRY_AGAIN;
    case EAI_FAIL:
      return kWSANO_RECOVERY;
    case EAI_NONAME:
      return kWSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return kWSANO_DATA;
#endif
    case EAI_ADDRFAMILY:
      return kWSANO_DATA;
    // The cause is in errno here, so call this before anything else can overwrite it.
    case EAI_SYSTEM:
      return ErrnoToWinsock(errno);
    default:
      return kWSANO_RECOVERY;
  }
}

}  // namespace tl
