/*
 * Reads and writes both parameter layouts with a small set of TLV helpers that share a moving
 * cursor. A decoder opens the outer SEQUENCE, takes its octet strings in order and requires the
 * cursor to stop exactly at the end. Values go to temporaries first, so a refused input leaves the
 * caller's buffers as they were. The encoders have fixed sizes and cannot fail.
 */
#include "cipher_params.h"

#include <cstring>

namespace ze::engine {

namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOctetString = 0x04;

// Reads one TLV with the expected tag. The values here are all shorter than
// 128 bytes, so DER allows only the short length form.
bool readTlv(const uint8_t*& p, const uint8_t* end, uint8_t tag, const uint8_t** content,
             size_t* contentLength) {
  if (end - p < 2 || p[0] != tag || (p[1] & 0x80) != 0) return false;
  const size_t len = p[1];
  // The length is compared with the bytes left, before p moves: 30 0c followed by only 10 bytes
  // fails, since 10 < 12.
  if (static_cast<size_t>(end - p - 2) < len) return false;
  *content = p + 2;
  *contentLength = len;
  p += 2 + len;
  return true;
}

bool readOctets(const uint8_t*& p, const uint8_t* end, uint8_t* out, size_t size) {
  const uint8_t* content = nullptr;
  size_t len = 0;
  // On a size mismatch the cursor has already moved past the value, so callers must give up and
  // not retry.
  if (!readTlv(p, end, kOctetString, &content, &len) || len != size) return false;
  std::memcpy(out, content, size);
  return true;
}

// The whole input must be one SEQUENCE; gives its contents.
bool readSequence(const uint8_t* der, size_t length, const uint8_t** content, const uint8_t** end) {
  if (der == nullptr) return false;
  const uint8_t* p = der;
  size_t contentLength = 0;
  if (!readTlv(p, der + length, kSequence, content, &contentLength) || p != der + length) return false;
  *end = *content + contentLength;
  return true;
}

uint8_t* writeOctets(uint8_t* p, const uint8_t* data, size_t size) {
  *p++ = kOctetString;
  *p++ = static_cast<uint8_t>(size);
  std::memcpy(p, data, size);
  return p + size;
}

}  // namespace

bool decodeGost28147Params(const uint8_t* der, size_t length, uint8_t iv[8], uint8_t dke[64],
                           bool* hasDke) {
  const uint8_t* q = nullptr;
  const uint8_t* end = nullptr;
  if (!readSequence(der, length, &q, &end)) return false;
  uint8_t ivTmp[8];
  uint8_t dkeTmp[64];
  if (!readOctets(q, end, ivTmp, sizeof ivTmp)) return false;
  // Anything after the IV must be a complete dke; without one, the caller's dke buffer is not
  // written.
  const bool withDke = q != end;
  if (withDke && (!readOctets(q, end, dkeTmp, sizeof dkeTmp) || q != end)) return false;
  std::memcpy(iv, ivTmp, sizeof ivTmp);
  if (withDke) std::memcpy(dke, dkeTmp, sizeof dkeTmp);
  *hasDke = withDke;
  return true;
}

void encodeGost28147Params(const uint8_t iv[8], const uint8_t dke[64], uint8_t out[kGostParamsDerSize]) {
  out[0] = kSequence;
  out[1] = kGostParamsDerSize - 2;
  // The inner call returns offset 12 (2 + 2 + 8), where the dke header starts; its 66 bytes end at
  // 78.
  writeOctets(writeOctets(out + 2, iv, 8), dke, 64);
}

bool decodeKalynaParams(const uint8_t* der, size_t length, uint8_t iv[32]) {
  const uint8_t* q = nullptr;
  const uint8_t* end = nullptr;
  uint8_t ivTmp[32];
  if (!readSequence(der, length, &q, &end) || !readOctets(q, end, ivTmp, sizeof ivTmp) || q != end) return false;
  std::memcpy(iv, ivTmp, sizeof ivTmp);
  return true;
}

void encodeKalynaParams(const uint8_t iv[32], uint8_t out[kKalynaParamsDerSize]) {
  out[0] = kSequence;
  out[1] = kKalynaParamsDerSize - 2;
  writeOctets(out + 2, iv, 32);
}

}  // namespace ze::engine
