// DER values and objects of the class tree from outside bytes: the first byte
// picks the decoder, the rest is its input. Everything read is printed and
// written back.
#include <cstddef>
#include <cstdint>
#include <string>

#include <openssl/crypto.h>

#include "zex/Asn1OctetString.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509BaseList.h"
#include "zex/asn1int.h"
#include "zex/asn1time.h"

namespace {

// Called whether or not d2i succeeded, so both encoders also meet a value whose decoding was
// refused.
void roundTrip(TCASN1Base& v) {
  int n = 0;
  unsigned char* der = v.i2d(&n);
  // The encoded buffer belongs to the caller; OPENSSL_free accepts null, so an encoding that
  // yields nothing needs no test.
  OPENSSL_free(der);
  TCString b64;
  v.i2b(b64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* in = data + 1;
  long n = static_cast<long>(size - 1);
  // Remainders 5, 6 and 7 fall to the default branch, so object decoding gets three of the eight:
  // a first byte of 0x0D gives 5 and lands there.
  switch (data[0] % 8) {
    case 0: {
      TCASN1Integer v;
      if (v.d2i(in, n)) {
        v.toHex();
        v.toDec();
        v.asI64();
        v.bnBufSize();
        ++v;
        // Built after the increment, so the conversion sees the raised number, not the decoded
        // one.
        TCASN1OctetString o(v);
        o.asI64();
      }
      roundTrip(v);
      break;
    }
    case 1: {
      TCASN1OctetString v;
      if (v.d2i(in, n)) {
        v.asI64();
        v.asSerialNumber();
        v.asLongSerialNumber();
        v.toHex(true);
        TCASN1Integer i(v);
      }
      roundTrip(v);
      break;
    }
    case 2: {
      TCASN1BitString v;
      if (v.d2i(in, n)) {
        v.toHex();
        v.getLong();
        getBSbits32(v.value(), 32);
        changeBSbits32(v.value(), 0x5, 0x2, 17);
      }
      roundTrip(v);
      break;
    }
    case 3: {
      TCASN1Time v;
      if (v.d2i(in, n)) {
        v.toPretty(true, true);
        v.toPretty(false, false);
        v.toSortable(true, true);
        v.toPlain(true);
        v.toPlain(false);
        v.toTime_t(true);
        ASN1_UTCTIME_free(v.toUTCtime());
        v.asWinSysTime();
        char buf[64];
        generalizedTimeStr(v.value(), buf, sizeof buf);
      }
      roundTrip(v);
      break;
    }
    case 4: {
      // The copy adds the terminator that raw input lacks. Readers given c_str() stop at the first
      // zero byte, while those given n receive the bytes beyond it too.
      std::string text(reinterpret_cast<const char*>(in), static_cast<size_t>(n));
      TCASN1Time t;
      t.setString(text.c_str());
      getStrTime_t(text.c_str(), true);
      TCASN1Integer i;
      i.fromHex(text.c_str());
      i.setString(in, static_cast<size_t>(n));
      TCASN1BitString b;
      b.setString(reinterpret_cast<const char*>(in), static_cast<size_t>(n));
      b.toHex();
      TCASN1OctetString o;
      o.b2i(text.c_str());
      break;
    }
    default: {
      // An object of the class tree read from outside, of a kind the factory
      // makes: every value the base derives from it must hold.
      if (n < 1) break;
      TZeX509Base* obj = buildZeXBase(in[0] % 3);
      if (obj == nullptr) break;
      TZeX509AnyList list;
      list.insert(obj);
      // The result is ignored on purpose: the getters below must also hold on an object that
      // failed to decode. With n equal to 1 the length here is 0.
      obj->d2i(in + 1, n - 1);
      // The stream starts at the kind byte, which d2i skips: for input 05 01 30 00, d2i gets 30 00
      // and the stream 01 30 00.
      TCMemoryIOStream s(in, static_cast<size_t>(n));
      obj->readAdditionalData(s);
      obj->getCaption();
      obj->getSerial();
      obj->userIDStr();
      obj->getFilterUserIDStr();
      obj->getFlags();
      obj->profileID();
      obj->getSubject();
      obj->getIssuer();
      obj->fileNameFromID();
      TZeAsn1DER der;
      obj->i2der(der);
      TZeX509AnyList out;
      // Searches the list for the object's own serial text, whatever decoding left in it.
      list.selectBySerilalStr(obj->getSerialStr().c_str(), out);
      break;
    }
  }
  return 0;
}
