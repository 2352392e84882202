// The byte-level registration record: fixed little-endian command records
// carried as the content of a DER PKCS#7 data object, and the PKCS#7 reply
// whose content begins with the command echo and the server's result number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "zex/status.h"

// Commands of the records.
inline constexpr uint32_t CMP_CMD_SEARCH = 13;
inline constexpr uint32_t CMP_CMD_SEND = 201;

// Sizes of the records.
inline constexpr size_t CMP_SEARCH_RECORD_SIZE = 224;
inline constexpr size_t CMP_SEND_HEADER_SIZE = 48;
inline constexpr size_t CMP_KEY_ID_ROOM = 32;
inline constexpr size_t CMP_SEARCH_MAX_IDS = 3;
inline constexpr size_t CMP_REPLY_HEADER_SIZE = 8;

// Codec numbers of the routines below.
inline constexpr int CMP_OK = 0;
inline constexpr int CMP_BAD_REPLY = 22;  // no DER PKCS#7, or too short a content
inline constexpr int CMP_NO_KEY_ID = 23;  // the search has no first identifier

// One OpenSSL PKCS7 object, owned; none after release().
class ngx_pkcs7_t {
 public:
  // An empty signed-data whose inner content type is data.
  ngx_pkcs7_t();
  ~ngx_pkcs7_t();
  ngx_pkcs7_t(const ngx_pkcs7_t&) = delete;
  ngx_pkcs7_t& operator=(const ngx_pkcs7_t&) = delete;

  // Makes the object a data object (when it is of another type) holding the
  // octets: a copy, or with take the OPENSSL_malloc'd bytes are taken over.
  bool setContent(uint8_t* data, size_t length, bool take = false);
  bool setContent(const uint8_t* data, size_t length);
  // DER into a buffer allocated by OpenSSL (OPENSSL_free by the caller); -1 on failure.
  int writeDER(uint8_t** out) const;
  // Replaces what the object held by the DER's object; false (nothing held) on bad DER.
  bool readDER(const uint8_t* der, size_t length);
  // The content octets (see contentOctets of the .cpp); null when the type has none.
  const ASN1_OCTET_STRING* content() const;
  // NID of the object's type, NID_undef when none is held.
  int type() const;
  // Certificates of a signed-data or signed-and-enveloped-data object.
  int certCount() const;
  // The certificate at the index (a new reference with dup), null past the end.
  X509* cert(int index, bool dup = false) const;
  PKCS7* get() const { return p7_; }
  PKCS7* release();

 private:
  STACK_OF(X509) * certStack() const;
  PKCS7* p7_ = nullptr;
};

// The 8-byte head of a reply.
struct TCmpReplyHeader {
  uint32_t command = 0;
  uint32_t result = 0;
};

// A key identifier of a record: at most 32 bytes, the rest cut off.
using TCmpKeyId = std::vector<uint8_t>;

// The search record (224 bytes) for up to three identifiers (more are not
// taken); an empty first identifier gives CMP_NO_KEY_ID and no record.
int cmpMakeSearchRecord(const std::vector<TCmpKeyId>& ids, uint32_t options, std::vector<uint8_t>& record);
// The 48-byte head of the send record for an object of the type and length.
std::array<uint8_t, CMP_SEND_HEADER_SIZE> cmpMakeSendRecord(uint32_t type, const TCmpKeyId& keyId,
                                                            uint32_t length);
// The DER of a PKCS#7 data object whose content is the record followed by the
// object bytes (none for a search record); empty on failure.
std::vector<uint8_t> cmpWrapRecord(const uint8_t* record, size_t recordLength, const uint8_t* object = nullptr,
                                   size_t objectLength = 0);
// Reads a reply: CMP_BAD_REPLY when it is no DER PKCS#7 or its content octets
// are shorter than 8 bytes; else the head goes out. With certs (a search) the
// bytes after the head, when there are any, must be a PKCS#7 whose
// certificates are pushed (new references) to certs, else CMP_BAD_REPLY.
int cmpReadReply(const uint8_t* der, size_t length, TCmpReplyHeader& header, STACK_OF(X509) * certs = nullptr);
// The status of a server's result number.
ZEXSTATUS cmpResultStatus(uint32_t result);
