// Socket error numbers as the rest of the library reports them (the Winsock
// numbering), mapped from the platform's errno and resolver codes.
#pragma once

#include <cstdint>

namespace tl {

constexpr int32_t kWSAEINTR = 10004;
constexpr int32_t kWSAEBADF = 10009;
constexpr int32_t kWSAEACCES = 10013;
constexpr int32_t kWSAEFAULT = 10014;
constexpr int32_t kWSAEINVAL = 10022;
constexpr int32_t kWSAEMFILE = 10024;
constexpr int32_t kWSAEWOULDBLOCK = 10035;
constexpr int32_t kWSAEINPROGRESS = 10036;
constexpr int32_t kWSAEALREADY = 10037;
constexpr int32_t kWSAENOTSOCK = 10038;
constexpr int32_t kWSAEDESTADDRREQ = 10039;
constexpr int32_t kWSAEMSGSIZE = 10040;
constexpr int32_t kWSAEPROTOTYPE = 10041;
constexpr int32_t kWSAENOPROTOOPT = 10042;
constexpr int32_t kWSAEPROTONOSUPPORT = 10043;
constexpr int32_t kWSAEOPNOTSUPP = 10045;
constexpr int32_t kWSAEAFNOSUPPORT = 10047;
constexpr int32_t kWSAEADDRINUSE = 10048;
constexpr int32_t kWSAEADDRNOTAVAIL = 10049;
constexpr int32_t kWSAENETDOWN = 10050;
constexpr int32_t kWSAENETUNREACH = 10051;
constexpr int32_t kWSAENETRESET = 10052;
constexpr int32_t kWSAECONNABORTED = 10053;
constexpr int32_t kWSAECONNRESET = 10054;
constexpr int32_t kWSAENOBUFS = 10055;
constexpr int32_t kWSAEISCONN = 10056;
constexpr int32_t kWSAENOTCONN = 10057;
constexpr int32_t kWSAESHUTDOWN = 10058;
constexpr int32_t kWSAETIMEDOUT = 10060;
constexpr int32_t kWSAECONNREFUSED = 10061;
constexpr int32_t kWSAEHOSTDOWN = 10064;
constexpr int32_t kWSAEHOSTUNREACH = 10065;
constexpr int32_t kWSAHOST_NOT_FOUND = 11001;
constexpr int32_t kWSATRY_AGAIN = 11002;
constexpr int32_t kWSANO_RECOVERY = 11003;
constexpr int32_t kWSANO_DATA = 11004;

// errno -> socket error number. A closed peer (EPIPE) counts as a reset.
int32_t ErrnoToWinsock(int err);
// getaddrinfo result -> socket error number.
int32_t ResolverErrorToWinsock(int gaiError);

}  // namespace tl
