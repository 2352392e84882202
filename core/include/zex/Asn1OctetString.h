// OCTET STRING wrapper: identifiers and the 64-bit keys and serial numbers
// made from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zex/CAsn1Base.h"

class TCASN1Integer;

// The 64-bit key of "no value": low 32 bits all ones.
inline constexpr uint64_t ZEX_NO_I64 = 0xFFFFFFFFull;

// Folds an octet string longer than eight bytes to the eight bytes of its
// 64-bit key (the MAC under the identifier key); false when it cannot. The
// keys own it and put it in place at the core's start-up; until then a long
// string has no 64-bit key.
using ZeXOctetFoldFunc = bool (*)(const uint8_t* data, size_t length, uint8_t out[8]);
// Puts the fold in place (null: none); gives the previous.
ZeXOctetFoldFunc zexSetOctetFold(ZeXOctetFoldFunc fold);

class TCASN1OctetString : public TCASN1String {
 public:
  TCASN1OctetString() = default;
  explicit TCASN1OctetString(const ASN1_OCTET_STRING* v, bool copy = true)
      : TCASN1String(v, copy) {}
  TCASN1OctetString(const void* bytes, int n);
  TCASN1OctetString(const TCASN1OctetString& other) : TCASN1String(other) {}
  explicit TCASN1OctetString(const TCASN1Integer& number);
  ~TCASN1OctetString() override;
  TCASN1OctetString& operator=(const TCASN1OctetString& o) {
    TCASN1String::operator=(o);
    return *this;
  }

  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;
  ASN1_STRING* create() override;
  void set(const ASN1_STRING* str, bool copy = true) override;
  TCString getString() override { return toHex(false); }
  bool setString(const char* hexText) override;
  int compare(const TCASN1String& other) const override;
  int compare(const ASN1_OCTET_STRING* other) const;

  bool set(const void* bytes, int n);
  const unsigned char* getData() const;
  int getLength() const;
  int getData(void* out, int max) const;
  operator ASN1_OCTET_STRING*() { return get(false); }

  void assignI64(uint64_t value);
  uint64_t asI64() const;
  TCASN1Integer asSerialNumber() const;
  TCASN1Integer asLongSerialNumber() const;
  bool fromHex(const char* text);
  TCString toHex(bool separated = false) const;
};

void setLongSerialsMode(bool on);
bool getLongSerialsMode();
