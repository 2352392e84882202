/*
 * Holds an ASN.1 INTEGER and converts it to and from machine integers, big-endian bytes, octet
 * strings and hex or decimal text. Work on numbers of any size goes through a temporary BIGNUM
 * made by toBn, after which a new INTEGER replaces the old one through hold. Setters for machine
 * integers write into the held string instead.
 */
#include "zex/asn1int.h"

#include <cstring>
#include <memory>

#include <openssl/bn.h>

#include "zex/Asn1OctetString.h"
#include "zex/ossl_ptr.h"

namespace {
using ze::BnPtr;

// Null means that there was no value or that the conversion failed; callers test for it.
BnPtr toBn(const ASN1_INTEGER* v) {
  return BnPtr(v ? ASN1_INTEGER_to_BN(v, nullptr) : nullptr);
}
}  // namespace

// Reads the bytes as one unsigned big-endian number.
TCASN1Integer::TCASN1Integer(const TCASN1OctetString& bytes) {
  setBnBuff(bytes.getData(), bytes.getLength());
}

TCASN1Integer::~TCASN1Integer() = default;

ASN1_STRING* TCASN1Integer::create() { return ASN1_INTEGER_new(); }

int TCASN1Integer::derSize() { return derSizeWith(i2d_ASN1_INTEGER); }
int TCASN1Integer::_do_i2d(unsigned char* out) { return derWriteWith(i2d_ASN1_INTEGER, out); }
const unsigned char* TCASN1Integer::_do_d2i(const unsigned char* bytes, long length) {
  return derReadWith(d2i_ASN1_INTEGER, bytes, length);
}

// text is raw content octets, not digits: "12" is the bytes 31 32, which is 12594. A 00 byte ends
// it, so such content needs the form with a length.
bool TCASN1Integer::setString(const char* text) {
  return text != nullptr && setString(reinterpret_cast<const unsigned char*>(text), strlen(text));
}

bool TCASN1Integer::setString(const unsigned char* data, size_t length) {
  return setContent(V_ASN1_INTEGER, d2i_ASN1_INTEGER, data, length);
}

// Compares as signed numbers, unlike the base class, which compares lengths and bytes.
int TCASN1Integer::compare(const TCASN1String& other) const {
  const ASN1_STRING* o = other.value();
  if (str_ == nullptr || o == nullptr) return (str_ != nullptr) - (o != nullptr);
  return ASN1_INTEGER_cmp(str_, o);
}

// Changes the held string in place, so a referenced string changes for its owner too.
bool TCASN1Integer::setLong(long value) {
  ASN1_INTEGER* v = get(true);
  return v && ASN1_INTEGER_set(v, value) == 1;
}

long TCASN1Integer::getLong() const { return str_ ? ASN1_INTEGER_get(str_) : 0; }

bool TCASN1Integer::assignI64(uint64_t value) {
  ASN1_INTEGER* v = get(true);
  return v && ASN1_INTEGER_set_uint64(v, value) == 1;
}

uint64_t TCASN1Integer::asI64() const {
  uint64_t r = ~0ull;
  // A negative number or one above 64 bits fails and gives the same all-ones answer as no value,
  // which is also what a true 0xFFFFFFFFFFFFFFFF gives.
  if (str_ == nullptr || ASN1_INTEGER_get_uint64(&r, str_) != 1) return ~0ull;
  return r;
}

TCString TCASN1Integer::toHex() const {
  TCString s;
  if (str_ == nullptr || str_->length == 0) return s;
  // OpenSSL stores the magnitude and keeps the sign in the type, so -255 is the byte FF with a
  // minus in front.
  if (str_->type == V_ASN1_NEG_INTEGER) s += '-';
  int i = 0;
  while (i < str_->length && str_->data[i] == 0) ++i;
  if (i == str_->length) {
    s += '0';
    return s;
  }
  TCString hex;
  hex.assignBuffer(str_->data + i, static_cast<size_t>(str_->length - i), true);
  s += hex;
  return s;
}

TCString TCASN1Integer::toDec() const {
  if (str_ == nullptr || str_->length == 0) return "--";
  BnPtr bn = toBn(str_);
  if (!bn) return "--";
  ze::OsslCharPtr dec(BN_bn2dec(bn.get()));
  return TCString(dec ? dec.get() : "--");
}

// A missing value counts as 0 and becomes 1. The sum is a new string, so a referenced original is
// not altered.
TCASN1Integer& TCASN1Integer::operator++() {
  BnPtr bn = toBn(str_);
  if (!bn) bn.reset(BN_new());
  if (bn && BN_add_word(bn.get(), 1)) {
    ASN1_INTEGER* v = BN_to_ASN1_INTEGER(bn.get(), nullptr);
    if (v) hold(v);
  }
  return *this;
}

TCASN1Integer TCASN1Integer::operator++(int) {
  TCASN1Integer before(*this);
  ++*this;
  return before;
}

bool TCASN1Integer::setBnBuff(const unsigned char* bytes, int n) {
  // Null bytes or a count of zero or less give the number 0; the empty literal is just a valid
  // pointer for a length of 0. The result is not negative: FF is 255.
  BnPtr bn(BN_bin2bn(bytes ? bytes : reinterpret_cast<const unsigned char*>(""),
                     bytes ? (n > 0 ? n : 0) : 0, nullptr));
  if (!bn) return false;
  ASN1_INTEGER* v = BN_to_ASN1_INTEGER(bn.get(), nullptr);
  if (v == nullptr) return false;
  hold(v);
  return true;
}

// Size of the magnitude in bytes; both zero and no value need 0.
int TCASN1Integer::bnBufSize() const {
  BnPtr bn = toBn(str_);
  return bn ? BN_num_bytes(bn.get()) : 0;
}

// Writes the magnitude at the front of out and zeros after it. If n is null, out must have room
// for bnBufSize bytes.
bool TCASN1Integer::getBnBuff(unsigned char* out, int* n) const {
  BnPtr bn = toBn(str_);
  int size = bn ? BN_num_bytes(bn.get()) : 0;
  // Too little room: the size needed goes back in *n and out is not touched.
  if (n && *n < size) {
    *n = size;
    return false;
  }
  if (out == nullptr) return false;
  int room = n ? *n : size;
  memset(out, 0, static_cast<size_t>(room));
  if (bn) BN_bn2bin(bn.get(), out);
  return true;
}

bool TCASN1Integer::empty() const {
  return str_ == nullptr || str_->data == nullptr || str_->length == 0;
}

bool TCASN1Integer::isZero() const { return empty() || getLong() == 0; }

// Null gives a new INTEGER without content, for which empty is true.
void TCASN1Integer::setOctStr(const ASN1_OCTET_STRING* bytes) {
  if (bytes == nullptr) {
    hold(create());
    return;
  }
  setBnBuff(ASN1_STRING_get0_data(bytes), ASN1_STRING_length(bytes));
}

// Fills out, or returns a new string that the caller must free. Numbers longer than 1024 bytes
// give null.
ASN1_OCTET_STRING* TCASN1Integer::getOctStr(ASN1_OCTET_STRING* out) const {
  unsigned char buf[1024];
  int n = sizeof buf;
  if (!getBnBuff(buf, &n)) return nullptr;
  // getBnBuff leaves n at the buffer size, so the true length has to be asked for separately.
  int size = bnBufSize();
  ze::Asn1OctetPtr made(out ? nullptr : ASN1_OCTET_STRING_new());
  ASN1_OCTET_STRING* o = out ? out : made.get();
  if (o == nullptr) return nullptr;
  if (!ASN1_OCTET_STRING_set(o, buf, size)) return nullptr;
  // A string made here goes to the caller.
  made.release();
  return o;
}

bool TCASN1Integer::fromHex(const char* text) {
  TCASN1OctetString bytes;
  // Bad hex stops here, before the held number is touched.
  if (!bytes.fromHex(text)) return false;
  setOctStr(bytes.value());
  return true;
}
