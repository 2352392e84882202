// INTEGER wrapper: serial numbers and counters, with hexadecimal, decimal and
// big-endian byte forms.
#pragma once

#include <cstdint>

#include "zex/CAsn1Base.h"

class TCASN1OctetString;

class TCASN1Integer : public TCASN1String {
 public:
  TCASN1Integer() = default;
  explicit TCASN1Integer(const ASN1_INTEGER* v, bool copy = true) : TCASN1String(v, copy) {}
  TCASN1Integer(const TCASN1Integer& other) : TCASN1String(other) {}
  TCASN1Integer(const unsigned char* bigEndian, int n) { setBnBuff(bigEndian, n); }
  explicit TCASN1Integer(int value) { setLong(value); }
  explicit TCASN1Integer(long value) { setLong(value); }
  explicit TCASN1Integer(uint64_t value) { assignI64(value); }
  explicit TCASN1Integer(const TCASN1OctetString& bytes);
  ~TCASN1Integer() override;
  TCASN1Integer& operator=(const TCASN1Integer& o) {
    TCASN1String::operator=(o);
    return *this;
  }

  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;
  ASN1_STRING* create() override;
  // The text's bytes as INTEGER content octets.
  bool setString(const char* text) override;
  bool setString(const unsigned char* data, size_t length);
  int compare(const TCASN1String& other) const override;

  bool setLong(long value);
  TCASN1Integer& operator=(long value) {
    setLong(value);
    return *this;
  }
  long getLong() const;
  bool assignI64(uint64_t value);
  // All ones without a value.
  uint64_t asI64() const;
  TCString toHex() const;
  TCString toDec() const;
  TCASN1Integer& operator++();
  TCASN1Integer operator++(int);

  bool setBnBuff(const unsigned char* bytes, int n);
  // False (n set to the byte length) when n is given and too small.
  bool getBnBuff(unsigned char* out, int* n) const;
  int bnBufSize() const;
  bool empty() const;
  bool isZero() const;
  void setOctStr(const ASN1_OCTET_STRING* bytes);
  ASN1_OCTET_STRING* getOctStr(ASN1_OCTET_STRING* out = nullptr) const;
  bool fromHex(const char* text);
};
