// The byte-level registration record codec (see dav_cmp_lib.h).
#include "jcmp/dav_cmp_lib.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstring>

#include "jcmp/jcmp_status.h"
#include "zecommon/byteorder.h"

namespace {

using ze::loadLe32;
using ze::storeLe32;

// Copies at most 32 bytes and writes nothing past a shorter identifier, so the field must already
// be zero: a 20-byte identifier leaves 12 bytes that reach the wire as they were.
void putKeyId(uint8_t* at, const TCmpKeyId& id) {
  std::memcpy(at, id.data(), std::min(id.size(), CMP_KEY_ID_ROOM));
}

// The octets an inner content carries: a data object's octet string, or
// another type's value when it is held as an octet string.
const ASN1_OCTET_STRING* innerOctets(const PKCS7* inner) {
  // A null inner object is an ordinary case, since content() passes on the contents pointer of a
  // signed or digested object without checking it.
  if (inner == nullptr) return nullptr;
  if (PKCS7_type_is_data(inner)) return inner->d.data;  // null when detached
  if (PKCS7_type_is_other(const_cast<PKCS7*>(inner)) && inner->d.other != nullptr &&
      inner->d.other->type == V_ASN1_OCTET_STRING)
    return inner->d.other->value.octet_string;
  return nullptr;
}

}  // namespace

ngx_pkcs7_t::ngx_pkcs7_t() {
  // A constructor cannot report failure, so a failed setup leaves p7_ null, which the other
  // methods take as "nothing held".
  p7_ = PKCS7_new();
  if (p7_ == nullptr) return;
  if (!PKCS7_set_type(p7_, NID_pkcs7_signed) || !PKCS7_content_new(p7_, NID_pkcs7_data)) {
    PKCS7_free(p7_);
    p7_ = nullptr;
  }
}

ngx_pkcs7_t::~ngx_pkcs7_t() { PKCS7_free(p7_); }

PKCS7* ngx_pkcs7_t::release() {
  PKCS7* p = p7_;
  p7_ = nullptr;
  return p;
}

bool ngx_pkcs7_t::setContent(uint8_t* data, size_t length, bool take) {
  if (length > static_cast<size_t>(INT32_MAX) || (data == nullptr && length > 0)) return false;
  if (p7_ == nullptr || !PKCS7_type_is_data(p7_)) {
    // The replacement is complete before the old object is freed, so a failure here leaves the
    // held object unchanged. A newly constructed holder always comes this way, because it starts
    // as signed-data.
    PKCS7* fresh = PKCS7_new();
    if (fresh == nullptr || !PKCS7_set_type(fresh, NID_pkcs7_data)) {
      PKCS7_free(fresh);
      return false;
    }
    PKCS7_free(p7_);
    p7_ = fresh;
  }
  if (take) {
    // Ownership of the buffer moves only here; after a false return the bytes are still the
    // caller's to free.
    ASN1_STRING_set0(p7_->d.data, data, static_cast<int>(length));
    return true;
  }
  return ASN1_OCTET_STRING_set(p7_->d.data, data, static_cast<int>(length)) == 1;
}

bool ngx_pkcs7_t::setContent(const uint8_t* data, size_t length) {
  return setContent(const_cast<uint8_t*>(data), length, false);
}

int ngx_pkcs7_t::writeDER(uint8_t** out) const {
  if (p7_ == nullptr || out == nullptr) return -1;
  *out = nullptr;
  // With *out null, i2d_PKCS7 allocates the buffer itself and leaves *out pointing at its start.
  const int n = i2d_PKCS7(p7_, out);
  return n > 0 ? n : -1;
}

bool ngx_pkcs7_t::readDER(const uint8_t* der, size_t length) {
  PKCS7_free(p7_);
  p7_ = nullptr;
  if (der == nullptr || length == 0 || length > static_cast<size_t>(INT32_MAX)) return false;
  const unsigned char* p = der;
  p7_ = d2i_PKCS7(nullptr, &p, static_cast<long>(length));
  // A failed parse leaves entries in the thread's OpenSSL error queue; dropping them keeps a later
  // error check from reporting them.
  ERR_clear_error();
  return p7_ != nullptr;
}

int ngx_pkcs7_t::type() const { return p7_ != nullptr && p7_->type != nullptr ? OBJ_obj2nid(p7_->type) : NID_undef; }

const ASN1_OCTET_STRING* ngx_pkcs7_t::content() const {
  // The members of d are a union of pointers, so this one test covers whichever type is read
  // below.
  if (p7_ == nullptr || p7_->d.ptr == nullptr) return nullptr;
  switch (type()) {
    case NID_pkcs7_data:
      return p7_->d.data;
    case NID_pkcs7_signed:
      return innerOctets(p7_->d.sign->contents);
    case NID_pkcs7_digest:
      return innerOctets(p7_->d.digest->contents);
    case NID_pkcs7_enveloped:
      // For the enveloped types these are the octets still encrypted; nothing is decrypted here.
      return p7_->d.enveloped->enc_data != nullptr ? p7_->d.enveloped->enc_data->enc_data : nullptr;
    case NID_pkcs7_signedAndEnveloped:
      return p7_->d.signed_and_enveloped->enc_data != nullptr ? p7_->d.signed_and_enveloped->enc_data->enc_data
                                                              : nullptr;
    default:
      return nullptr;
  }
}

STACK_OF(X509) * ngx_pkcs7_t::certStack() const {
  if (p7_ == nullptr || p7_->d.ptr == nullptr) return nullptr;
  switch (type()) {
    case NID_pkcs7_signed:
      return p7_->d.sign->cert;
    case NID_pkcs7_signedAndEnveloped:
      return p7_->d.signed_and_enveloped->cert;
    default:
      return nullptr;
  }
}

int ngx_pkcs7_t::certCount() const {
  STACK_OF(X509)* s = certStack();
  return s != nullptr ? sk_X509_num(s) : 0;
}

X509* ngx_pkcs7_t::cert(int index, bool dup) const {
  STACK_OF(X509)* s = certStack();
  if (s == nullptr || index < 0 || index >= sk_X509_num(s)) return nullptr;
  X509* x = sk_X509_value(s, index);
  // Without dup the pointer is borrowed and lasts only as long as this object holds its PKCS7.
  if (dup && x != nullptr) X509_up_ref(x);
  return x;
}

int cmpMakeSearchRecord(const std::vector<TCmpKeyId>& ids, uint32_t options, std::vector<uint8_t>& record) {
  record.clear();
  // Only the first identifier has to be non-empty; a later empty one is still counted and leaves
  // its field zero.
  if (ids.empty() || ids[0].empty()) return CMP_NO_KEY_ID;
  const size_t count = std::min(ids.size(), CMP_SEARCH_MAX_IDS);
  record.assign(CMP_SEARCH_RECORD_SIZE, 0);
  storeLe32(&record[0], CMP_CMD_SEARCH);
  storeLe32(&record[8], static_cast<uint32_t>(count));
  // The fields start at 12, 44 and 76; the third ends at 108, exactly where the options go, so
  // raising the maximum would overwrite them.
  for (size_t i = 0; i < count; ++i) putKeyId(&record[12 + i * CMP_KEY_ID_ROOM], ids[i]);
  storeLe32(&record[108], options);
  return CMP_OK;
}

std::array<uint8_t, CMP_SEND_HEADER_SIZE> cmpMakeSendRecord(uint32_t type, const TCmpKeyId& keyId,
                                                            uint32_t length) {
  std::array<uint8_t, CMP_SEND_HEADER_SIZE> head{};
  storeLe32(&head[0], CMP_CMD_SEND);
  storeLe32(&head[8], type);
  putKeyId(&head[12], keyId);
  // The identifier field fills bytes 12 to 43, which puts the length in the last four bytes of the
  // 48.
  storeLe32(&head[44], length);
  return head;
}

std::vector<uint8_t> cmpWrapRecord(const uint8_t* record, size_t recordLength, const uint8_t* object,
                                   size_t objectLength) {
  std::vector<uint8_t> joined;
  joined.reserve(recordLength + objectLength);
  if (record != nullptr) joined.insert(joined.end(), record, record + recordLength);
  if (object != nullptr) joined.insert(joined.end(), object, object + objectLength);
  ngx_pkcs7_t p7;
  uint8_t* der = nullptr;
  // The content is copied, so joined keeps its own storage. If this or the encoding fails, the
  // result is empty.
  if (!p7.setContent(joined.data(), joined.size())) return {};
  const int n = p7.writeDER(&der);
  std::vector<uint8_t> out;
  if (n > 0) out.assign(der, der + n);
  OPENSSL_free(der);
  return out;
}

int cmpReadReply(const uint8_t* der, size_t length, TCmpReplyHeader& header, STACK_OF(X509) * certs) {
  // Cleared first, so a reply rejected before its head is read shows zeros. One rejected for its
  // certificate part still shows the command and result it carried.
  header = TCmpReplyHeader{};
  ngx_pkcs7_t reply;
  if (!reply.readDER(der, length)) return CMP_BAD_REPLY;
  const ASN1_OCTET_STRING* octets = reply.content();
  // This length check is what allows the two four-byte loads below.
  if (octets == nullptr || ASN1_STRING_length(octets) < static_cast<int>(CMP_REPLY_HEADER_SIZE))
    return CMP_BAD_REPLY;
  const uint8_t* bytes = ASN1_STRING_get0_data(octets);
  const size_t size = static_cast<size_t>(ASN1_STRING_length(octets));
  header.command = loadLe32(bytes);
  header.result = loadLe32(bytes + 4);
  // Without certs, bytes after the head are ignored; with certs, a content of exactly 8 bytes
  // means no certificates came, which is no error.
  if (certs == nullptr || size == CMP_REPLY_HEADER_SIZE) return CMP_OK;
  ngx_pkcs7_t found;
  if (!found.readDER(bytes + CMP_REPLY_HEADER_SIZE, size - CMP_REPLY_HEADER_SIZE)) return CMP_BAD_REPLY;
  for (int i = 0; i < found.certCount(); ++i) {
    // Each certificate needs its own reference because found releases its stack on return. A
    // successful push hands that reference to the caller's stack, and a failed one must free it
    // here.
    X509* x = found.cert(i, true);
    if (x != nullptr && sk_X509_push(certs, x) <= 0) X509_free(x);
  }
  return CMP_OK;
}

// Result 7 becomes the same status as an HTTP 500, 0xC0C001F4. Every unlisted number, such as 1 or
// 23, gives ZEX_OK, so a caller that must tell those from 0 has to look at header.result itself.
ZEXSTATUS cmpResultStatus(uint32_t result) {
  switch (result) {
    case 2:
      return ZEX_E_JCMP_PARSE;
    case 7:
      return jcmpTransportStatus(500);
    case 8:
      return ZEX_E_JCMP_NOT_SUPPORTED;
    case 9:
      return ZEX_E_JCMP_CERT_NOT_FOUND;
    case 22:
      return ZEX_E_JCMP_BAD_REPLY;
    default:
      return ZEX_OK;
  }
}
