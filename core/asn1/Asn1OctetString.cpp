/*
 * Wraps an OpenSSL octet string: sets, reads and compares its bytes, and converts them to and from
 * DER, hex, 64-bit numbers and certificate-style serial numbers. DER goes through base class
 * helpers that are handed the matching OpenSSL functions. Two process-wide settings steer the
 * serial numbers: the long mode flag selects a SHA-1 based number over the 64-bit one, and an
 * installable fold function shortens strings of more than 8 bytes.
 */
#include "zex/Asn1OctetString.h"

#include <atomic>
#include <cstring>
#include <vector>

#include <openssl/sha.h>

#include "zex/asn1int.h"

namespace {
bool g_longSerials = false;
}

void setLongSerialsMode(bool on) { g_longSerials = on; }
bool getLongSerialsMode() { return g_longSerials; }

TCASN1OctetString::TCASN1OctetString(const void* bytes, int n) {
  str_ = create();
  if (n > 0) set(bytes, n);
}

TCASN1OctetString::TCASN1OctetString(const TCASN1Integer& number) {
  str_ = number.getOctStr(nullptr);
}

TCASN1OctetString::~TCASN1OctetString() = default;

ASN1_STRING* TCASN1OctetString::create() { return ASN1_OCTET_STRING_new(); }

int TCASN1OctetString::derSize() { return derSizeWith(i2d_ASN1_OCTET_STRING); }
int TCASN1OctetString::_do_i2d(unsigned char* out) {
  return derWriteWith(i2d_ASN1_OCTET_STRING, out);
}
const unsigned char* TCASN1OctetString::_do_d2i(const unsigned char* bytes, long length) {
  return derReadWith(d2i_ASN1_OCTET_STRING, bytes, length);
}

void TCASN1OctetString::set(const ASN1_STRING* str, bool copy) { TCASN1String::set(str, copy); }

bool TCASN1OctetString::set(const void* bytes, int n) {
  if (n < 0 || (bytes == nullptr && n > 0)) return false;
  ASN1_STRING* v = str_;
  // With ref_ set, the bytes go into a newly made string, and the one held so far is not written
  // to.
  if (v == nullptr || ref_) {
    v = create();
    if (v == nullptr) return false;
    hold(v);
  }
  return ASN1_OCTET_STRING_set(v, static_cast<const unsigned char*>(bytes), n) == 1;
}

const unsigned char* TCASN1OctetString::getData() const {
  return str_ ? ASN1_STRING_get0_data(str_) : nullptr;
}
int TCASN1OctetString::getLength() const { return str_ ? ASN1_STRING_length(str_) : 0; }
int TCASN1OctetString::getData(void* out, int max) const {
  int n = getLength() < max ? getLength() : max;
  if (n <= 0 || out == nullptr) return 0;
  memcpy(out, getData(), static_cast<size_t>(n));
  return n;
}

int TCASN1OctetString::compare(const TCASN1String& other) const { return compare(other.value()); }
int TCASN1OctetString::compare(const ASN1_OCTET_STRING* other) const {
  // A missing string sorts before a present one: both null gives 0, just this one null gives -1,
  // just the other gives 1.
  if (str_ == nullptr || other == nullptr) return (str_ != nullptr) - (other != nullptr);
  return ASN1_OCTET_STRING_cmp(str_, other);
}

namespace {
std::atomic<ZeXOctetFoldFunc> gOctetFold{nullptr};
}  // namespace

ZeXOctetFoldFunc zexSetOctetFold(ZeXOctetFoldFunc fold) {
  // Hands back the previous function, so a caller can restore it later.
  return gOctetFold.exchange(fold, std::memory_order_acq_rel);
}

void TCASN1OctetString::assignI64(uint64_t value) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  set(b, 8);
}

uint64_t TCASN1OctetString::asI64() const {
  if (str_ == nullptr) return ZEX_NO_I64;
  const unsigned char* d = getData();
  int n = getLength();
  uint8_t v[8] = {};
  // Up to 8 bytes are read as little-endian and filled up with zeros: 01 02 gives 0x0201. Longer
  // strings need the fold function; if none is installed or it fails, the result is ZEX_NO_I64,
  // and asSerialNumber then returns its number unassigned.
  if (n <= 8) {
    if (n > 0) memcpy(v, d, static_cast<size_t>(n));
  } else {
    const ZeXOctetFoldFunc fold = gOctetFold.load(std::memory_order_acquire);
    if (fold == nullptr || !fold(d, static_cast<size_t>(n), v)) return ZEX_NO_I64;
  }
  uint64_t r = 0;
  for (int i = 7; i >= 0; --i) r = (r << 8) | v[i];
  return r;
}

TCASN1Integer TCASN1OctetString::asSerialNumber() const {
  if (g_longSerials) return asLongSerialNumber();
  TCASN1Integer r;
  uint64_t v = asI64();
  if (v != ZEX_NO_I64) r.assignI64(v);
  return r;
}

TCASN1Integer TCASN1OctetString::asLongSerialNumber() const {
  TCASN1Integer r;
  unsigned char md[SHA_DIGEST_LENGTH];
  // An empty string gives serial number 0 instead of the hash of no bytes.
  if (getLength() <= 0 || SHA1(getData(), static_cast<size_t>(getLength()), md) == nullptr) {
    r.setLong(0);
    return r;
  }
  // Clearing the top bit keeps the number positive within 20 DER bytes; a first byte of 0x9a
  // becomes 0x1a. Otherwise DER would need a leading zero byte.
  md[0] &= 0x7F;
  r.setBnBuff(md, sizeof md);
  return r;
}

bool TCASN1OctetString::fromHex(const char* text) {
  if (text == nullptr) return false;
  TCString t(text);
  std::vector<uint8_t> bytes;
  if (!t.asBuffer(bytes)) return false;
  return set(bytes.data(), static_cast<int>(bytes.size()));
}

bool TCASN1OctetString::setString(const char* hexText) { return fromHex(hexText); }

TCString TCASN1OctetString::toHex(bool separated) const {
  TCString s;
  if (getLength() <= 0) return s;
  if (separated)
    s.assignBufferEx(getData(), static_cast<size_t>(getLength()), 4, " ");
  else
    s.assignBuffer(getData(), static_cast<size_t>(getLength()));
  return s;
}
