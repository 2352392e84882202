// Status words of the registration-service client (facility 0x0C).
#pragma once

#include "zex/status.h"

// An HTTP status or a socket error number under the client's facility.
constexpr ZEXSTATUS jcmpTransportStatus(uint32_t number) { return zexMakeError(ZEX_FACILITY_CMP, number); }

// The client's own numbers start at 0x320, which is 800 and so above the HTTP status range. An
// HTTP 500 passed through jcmpTransportStatus gives 0xC0C001F4 and cannot be mistaken for one of
// these.
inline constexpr ZEXSTATUS ZEX_E_JCMP_NO_SESSION = 0xC0C00320;
inline constexpr ZEXSTATUS ZEX_E_JCMP_PARSE = 0xC0C00321;
inline constexpr ZEXSTATUS ZEX_E_JCMP_MISSING_VALUE = 0xC0C00322;
// The numbering skips 0x323, so a status cannot be found by counting constants from the first.
inline constexpr ZEXSTATUS ZEX_E_JCMP_BUFFER_TOO_SMALL = 0xC0C00324;
inline constexpr ZEXSTATUS ZEX_E_JCMP_LOG_FILE = 0xC0C00325;
inline constexpr ZEXSTATUS ZEX_E_JCMP_BAD_PARAMETER = 0xC0C00326;
inline constexpr ZEXSTATUS ZEX_E_JCMP_HTTP_EXCEPTION = 0xC0C00327;
inline constexpr ZEXSTATUS ZEX_E_JCMP_COMMON_EXCEPTION = 0xC0C00328;
inline constexpr ZEXSTATUS ZEX_E_JCMP_BAD_HANDLE = 0xC0C00329;
inline constexpr ZEXSTATUS ZEX_E_JCMP_NO_CONTAINER = 0xC0C0032A;
inline constexpr ZEXSTATUS ZEX_E_JCMP_FILE_LOAD = 0xC0C0032B;
inline constexpr ZEXSTATUS ZEX_E_JCMP_FILE_SAVE = 0xC0C0032C;
inline constexpr ZEXSTATUS ZEX_E_JCMP_CANCELLED = 0xC0C0032D;
inline constexpr ZEXSTATUS ZEX_E_JCMP_NOT_SUPPORTED = 0xC0C0032E;
inline constexpr ZEXSTATUS ZEX_E_JCMP_CERT_NOT_FOUND = 0xC0C0032F;
// cmpResultStatus gives this for result 22, the same number as the codec's CMP_BAD_REPLY.
inline constexpr ZEXSTATUS ZEX_E_JCMP_BAD_REPLY = 0xC0C00330;
