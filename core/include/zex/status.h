// Status words of the whole system.
//
// A status is an unsigned 32-bit word: 0 is plain success; 0xC0000000 and up an
// error; 0x80000000..0xBFFFFFFF a warning; 0x40000000..0x7FFFFFFF information.
// Bits 20..27 name the facility, bits 0..19 hold the code. Callers test success
// as "below 0xC0000000" (zexSucceeded), so warnings and information pass.
// The texts of facilities 0x08 and 0x0B live in the API library's text tables.
#pragma once

#include <cstdint>

using ZEXSTATUS = uint32_t;

// ---- Facilities ----------------------------------------------------------------
inline constexpr uint32_t ZEX_FACILITY_OS = 0x04;     // operating-system error numbers
// Facility numbers are kept unshifted, as zexFacilityOf returns them. They must go through
// zexFacilityField before being combined into a status: 0x07 becomes 0x00700000, while the bare
// number would land in the code bits.
inline constexpr uint32_t ZEX_FACILITY_OSSL = 0x07;   // OpenSSL error numbers
inline constexpr uint32_t ZEX_FACILITY_ZEX = 0x08;    // key containers and the key-container API
inline constexpr uint32_t ZEX_FACILITY_CA = 0x09;     // statuses of the registration centre's server
inline constexpr uint32_t ZEX_FACILITY_DB = 0x0B;     // registration database
inline constexpr uint32_t ZEX_FACILITY_CMP = 0x0C;    // registration-service client, token storage

// The facility as the message registry takes it (bits 20..27 set).
constexpr uint32_t zexFacilityField(uint32_t facility) { return (facility & 0xFF) << 20; }
// The shift drops the 20 code bits and the mask then drops the severity bits: 0xC0B01004 becomes
// 0xC0B, then 0x0B, which equals ZEX_FACILITY_DB.
constexpr uint32_t zexFacilityOf(ZEXSTATUS s) { return (s >> 20) & 0xFF; }
// Severity and facility are both lost here, so the result does not identify a status by itself:
// 0x40800001, 0x80800001 and 0xC0800001 all give 1.
constexpr uint32_t zexCodeOf(ZEXSTATUS s) { return s & 0xFFFFF; }

// Both top bits have to be compared. Bit 31 alone is also set in warnings, and bit 30 alone is
// also set in information.
constexpr bool zexIsError(ZEXSTATUS s) { return (s & 0xC0000000u) == 0xC0000000u; }
constexpr bool zexIsWarning(ZEXSTATUS s) { return (s & 0xC0000000u) == 0x80000000u; }
// ZEX_OK has both top bits clear, so it is neither error, warning nor information; of these tests
// only zexSucceeded accepts it.
constexpr bool zexIsInfo(ZEXSTATUS s) { return (s & 0xC0000000u) == 0x40000000u; }
// The comparison relies on ZEXSTATUS being unsigned. With a signed type, 0xC0000000 and up would
// be negative and errors would no longer sort above the other classes.
constexpr bool zexSucceeded(ZEXSTATUS s) { return s < 0xC0000000u; }
constexpr bool zexFailed(ZEXSTATUS s) { return s >= 0xC0000000u; }

// An outside error number carried as an error of its facility.
constexpr ZEXSTATUS zexMakeError(uint32_t facility, uint32_t number) {
  // The number is cut to 20 bits so that a large one cannot spill into the facility field; its
  // higher bits are lost. The severity is set whatever the number is, so even number 0 gives a
  // failure: facility 0x04 with 0 is 0xC0400000, not ZEX_OK.
  return 0xC0000000u | zexFacilityField(facility) | (number & 0xFFFFF);
}
// OpenSSL packs the library number above bit 19, so it does not survive the mask and the original
// error cannot be rebuilt from the status. For example 0x0A000086 becomes 0xC0700086.
constexpr ZEXSTATUS zexOpenSSLStatus(unsigned long err) {
  return zexMakeError(ZEX_FACILITY_OSSL, static_cast<uint32_t>(err & 0xFFFFF));
}
// A negative number wraps to unsigned and is then cut to 20 bits, so -1 becomes 0xC04FFFFF; 13
// becomes 0xC040000D.
constexpr ZEXSTATUS zexOSStatus(int err) {
  return zexMakeError(ZEX_FACILITY_OS, static_cast<uint32_t>(err));
}

// Comparing with this value is stricter than zexSucceeded, because it also turns away every
// warning and information status.
inline constexpr ZEXSTATUS ZEX_OK = 0;

// ---- Facility 0x08: information ------------------------------------------------
inline constexpr ZEXSTATUS ZEX_I_CERT_FOUND_IN_DB = 0x40800001;       // certificate for a request found and added
inline constexpr ZEXSTATUS ZEX_I_CERT_REMOVED = 0x40800002;           // certificate removed / CRL cache result
inline constexpr ZEXSTATUS ZEX_I_REQUEST_STORED = 0x40800003;
inline constexpr ZEXSTATUS ZEX_I_REQUEST_REMOVED = 0x40800004;
inline constexpr ZEXSTATUS ZEX_I_NEW_KEYS_ACTIVATED = 0x40800005;
// Shares code 0x1B with ZEX_E_CRYPTO_INIT (0xC080001B); only the two top bits tell them apart, so
// compare whole statuses.
inline constexpr ZEXSTATUS ZEX_I_NEW_KEY_GENERATED = 0x4080001B;
inline constexpr ZEXSTATUS ZEX_I_NEW_KEYS_REQUEST_IN_DB = 0x4080001C;
inline constexpr ZEXSTATUS ZEX_I_CERT_DATE_LIMITED = 0x40800020;

// ---- Facility 0x08: warnings ---------------------------------------------------
inline constexpr ZEXSTATUS ZEX_W_START_KEYS = 0x80800001;
// Being below 0xC0000000, this passes zexSucceeded. A caller that has to react to it must test
// zexIsWarning or the value itself.
inline constexpr ZEXSTATUS ZEX_W_KEYS_EXPIRE_SOON = 0x80800002;
inline constexpr ZEXSTATUS ZEX_W_SKIPPED = 0x80800003;
inline constexpr ZEXSTATUS ZEX_W_NO_CERTS_IN_DB = 0x80800004;
inline constexpr ZEXSTATUS ZEX_W_BUILTIN_PARAM_DESCR = 0x80800005;

// ---- Facility 0x08: errors -----------------------------------------------------
inline constexpr ZEXSTATUS ZEX_E_NO_MEMORY = 0xC0800001;
inline constexpr ZEXSTATUS ZEX_E_READ = 0xC0800002;
inline constexpr ZEXSTATUS ZEX_E_WRITE = 0xC0800003;
inline constexpr ZEXSTATUS ZEX_E_BAD_CURVE = 0xC0800004;
inline constexpr ZEXSTATUS ZEX_E_MISSING_PARAM = 0xC0800005;
inline constexpr ZEXSTATUS ZEX_E_BUFFER_TOO_SMALL = 0xC0800006;
inline constexpr ZEXSTATUS ZEX_E_NO_DATA = 0xC0800007;
inline constexpr ZEXSTATUS ZEX_E_ENCRYPT = 0xC0800008;
inline constexpr ZEXSTATUS ZEX_E_DECRYPT = 0xC0800009;
inline constexpr ZEXSTATUS ZEX_E_BAD_DATA_KEY = 0xC080000A;
// Codes in this group are not contiguous: 0x0B is skipped here, and later 0x34 to 0x3B and 0x3E.
// Code that walks the range must cope with values that have no constant.
inline constexpr ZEXSTATUS ZEX_E_ASN1_ENCODE = 0xC080000C;
inline constexpr ZEXSTATUS ZEX_E_ASN1_DECODE = 0xC080000D;
inline constexpr ZEXSTATUS ZEX_E_INTEGRITY = 0xC080000E;
inline constexpr ZEXSTATUS ZEX_E_NOT_SUPPORTED = 0xC080000F;
inline constexpr ZEXSTATUS ZEX_E_KEY_GENERATION = 0xC0800010;
inline constexpr ZEXSTATUS ZEX_E_BAD_OBJECT_TYPE = 0xC0800011;
inline constexpr ZEXSTATUS ZEX_E_HASH = 0xC0800012;
inline constexpr ZEXSTATUS ZEX_E_FILE_OPEN = 0xC0800013;
inline constexpr ZEXSTATUS ZEX_E_BAD_STRUCTURE = 0xC0800014;
inline constexpr ZEXSTATUS ZEX_E_NO_ENCRYPTION_KEY = 0xC0800015;
inline constexpr ZEXSTATUS ZEX_E_NEXT_KEY_EXISTS = 0xC0800016;
inline constexpr ZEXSTATUS ZEX_E_UNSUPPORTED_ALGORITHM = 0xC0800017;
inline constexpr ZEXSTATUS ZEX_E_WRONG_PASSWORD = 0xC0800018;
inline constexpr ZEXSTATUS ZEX_E_NO_KEY = 0xC0800019;
// Distinct from ZEX_E_WRONG_PASSWORD (0xC0800018), so a test for one of the two does not catch the
// other.
inline constexpr ZEXSTATUS ZEX_E_WRONG_PASSWORD_ENTERED = 0xC080001A;
inline constexpr ZEXSTATUS ZEX_E_CRYPTO_INIT = 0xC080001B;
inline constexpr ZEXSTATUS ZEX_E_CRYPTO_OPERATION = 0xC080001C;
inline constexpr ZEXSTATUS ZEX_E_BAD_HANDLE = 0xC080001D;
inline constexpr ZEXSTATUS ZEX_E_DATA_ENCRYPTED = 0xC080001E;
// Unlike ZEX_W_KEYS_EXPIRE_SOON, which counts as success, this one makes zexFailed true.
inline constexpr ZEXSTATUS ZEX_E_KEYS_EXPIRED = 0xC080001F;
inline constexpr ZEXSTATUS ZEX_E_SIGN = 0xC0800020;
inline constexpr ZEXSTATUS ZEX_E_VERIFY = 0xC0800021;
inline constexpr ZEXSTATUS ZEX_E_KEY_NOT_USABLE = 0xC0800022;
inline constexpr ZEXSTATUS ZEX_E_CERT_RIGHTS = 0xC0800023;
// Lies in the error range, so zexFailed cannot tell it from a real failure; a caller that treats
// cancelling differently must compare with this value first.
inline constexpr ZEXSTATUS ZEX_E_CANCELLED = 0xC0800024;
inline constexpr ZEXSTATUS ZEX_E_NOT_INITIALIZED = 0xC0800025;
inline constexpr ZEXSTATUS ZEX_E_OPERATION = 0xC0800026;
inline constexpr ZEXSTATUS ZEX_E_NO_DH_KEY = 0xC0800027;
inline constexpr ZEXSTATUS ZEX_E_NO_DKE = 0xC0800028;
inline constexpr ZEXSTATUS ZEX_E_NO_CIPHER_PARAMS = 0xC0800029;
inline constexpr ZEXSTATUS ZEX_E_CERT_NOT_FOUND = 0xC080002A;
inline constexpr ZEXSTATUS ZEX_E_ISSUER_NOT_FOUND = 0xC080002B;
inline constexpr ZEXSTATUS ZEX_E_CERT_STATUS = 0xC080002C;
inline constexpr ZEXSTATUS ZEX_E_ISSUER_STATUS = 0xC080002D;
inline constexpr ZEXSTATUS ZEX_E_UNKNOWN_CERTIFIER = 0xC080002E;
inline constexpr ZEXSTATUS ZEX_E_UNKNOWN_OWNER = 0xC080002F;
inline constexpr ZEXSTATUS ZEX_E_UNKNOWN_ROOT = 0xC0800030;
inline constexpr ZEXSTATUS ZEX_E_CHAIN_BROKEN = 0xC0800031;
inline constexpr ZEXSTATUS ZEX_E_OBJECT_LOAD = 0xC0800032;
inline constexpr ZEXSTATUS ZEX_E_OBJECT_SAVE = 0xC0800033;
inline constexpr ZEXSTATUS ZEX_E_DEVICE_OPEN = 0xC080003C;
inline constexpr ZEXSTATUS ZEX_E_DEVICE_LOCK = 0xC080003D;
inline constexpr ZEXSTATUS ZEX_E_WRONG_PIN = 0xC080003F;
inline constexpr ZEXSTATUS ZEX_E_ACCESS_DENIED = 0xC0800040;
inline constexpr ZEXSTATUS ZEX_E_DEVICE_UNSUPPORTED = 0xC0800041;
inline constexpr ZEXSTATUS ZEX_E_PIN_REQUIRED = 0xC0800042;
inline constexpr ZEXSTATUS ZEX_E_BAD_SIZE = 0xC0800043;
inline constexpr ZEXSTATUS ZEX_E_MODULE_LOAD = 0xC0800044;
inline constexpr ZEXSTATUS ZEX_E_MODULE_ENTRY = 0xC0800045;
inline constexpr ZEXSTATUS ZEX_E_BAD_KEY_PROFILE = 0xC0800046;
inline constexpr ZEXSTATUS ZEX_E_NO_CRL = 0xC0800047;
inline constexpr ZEXSTATUS ZEX_E_OBJECT_DELETE = 0xC0800048;
inline constexpr ZEXSTATUS ZEX_E_PARSE = 0xC0800049;
inline constexpr ZEXSTATUS ZEX_E_UNKNOWN_DEVICE = 0xC080004A;
inline constexpr ZEXSTATUS ZEX_E_INCOMPATIBLE_PARAMS = 0xC080004B;
inline constexpr ZEXSTATUS ZEX_E_OBJECT_EXISTS = 0xC080004C;
inline constexpr ZEXSTATUS ZEX_E_CRL_OUTDATED = 0xC080004D;
inline constexpr ZEXSTATUS ZEX_E_CERTIFIER_OUTDATED = 0xC080004E;
inline constexpr ZEXSTATUS ZEX_E_ISSUER_OUTDATED = 0xC080004F;
inline constexpr ZEXSTATUS ZEX_E_BAD_TEMPLATE = 0xC0800050;
inline constexpr ZEXSTATUS ZEX_E_JOURNAL_WRITE = 0xC0800051;
inline constexpr ZEXSTATUS ZEX_E_NO_SIGNATURE = 0xC0800052;
inline constexpr ZEXSTATUS ZEX_E_NO_PRIVATE_KEY = 0xC0800053;
inline constexpr ZEXSTATUS ZEX_E_ENGINE_LOAD = 0xC0800054;
// The container file was written by another program after it was loaded: the save is refused.
inline constexpr ZEXSTATUS ZEX_E_CONTAINER_CHANGED = 0xC0800055;

// ---- Facility 0x0B: registration database (returned by the database plug-in) ----
inline constexpr ZEXSTATUS ZEXDB_E_NOT_INITIALIZED = 0xC0B01001;
inline constexpr ZEXSTATUS ZEXDB_E_CONNECT = 0xC0B01002;
inline constexpr ZEXSTATUS ZEXDB_E_DISCONNECT = 0xC0B01003;
// This is an error and not a warning, so a caller that accepts an absent record must check for it
// before testing zexFailed.
inline constexpr ZEXSTATUS ZEXDB_E_NOT_FOUND = 0xC0B01004;
inline constexpr ZEXSTATUS ZEXDB_E_STATEMENT = 0xC0B01005;
inline constexpr ZEXSTATUS ZEXDB_E_NO_TABLE = 0xC0B01006;
inline constexpr ZEXSTATUS ZEXDB_E_NO_FIELD = 0xC0B01007;
inline constexpr ZEXSTATUS ZEXDB_E_TYPE_MISMATCH = 0xC0B01008;
inline constexpr ZEXSTATUS ZEXDB_E_KEY_VIOLATION = 0xC0B01009;
inline constexpr ZEXSTATUS ZEXDB_E_NULL_POINTER = 0xC0B0100A;
// Not equal to ZEX_E_BUFFER_TOO_SMALL (0xC0800006): facility and code both differ, so code that
// can receive statuses from both sources has to check both.
inline constexpr ZEXSTATUS ZEXDB_E_BUFFER_TOO_SMALL = 0xC0B0100B;
inline constexpr ZEXSTATUS ZEXDB_E_LOGIN = 0xC0B0100C;
inline constexpr ZEXSTATUS ZEXDB_E_INTERNAL = 0xC0B0100D;
inline constexpr ZEXSTATUS ZEXDB_E_UPDATE_CONFLICT = 0xC0B0100E;
inline constexpr ZEXSTATUS ZEXDB_E_CHECK = 0xC0B0100F;
// The numbering is hexadecimal, so 0x1010 directly follows 0x100F.
inline constexpr ZEXSTATUS ZEXDB_E_SET_FIELD = 0xC0B01010;
inline constexpr ZEXSTATUS ZEXDB_E_NO_CONFIG = 0xC0B01011;
