/*
 * Wraps OpenSSL ASN1_STRING values and stacks in C++ objects that own or borrow them, and moves
 * the values to and from DER and Base64. Encoding runs from i2b to i2d, which asks derSize for the
 * length and then has _do_i2d write; decoding runs from b2i through d2i to _do_d2i. The bit string
 * type hands its OpenSSL functions to the shared derSizeWith, derWriteWith and derReadWith.
 * Ownership rests on str_ and ref_: while ref_ is set, str_ belongs to someone else and is not
 * freed.
 */
#include "zex/CAsn1Base.h"

#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "zex/ZeXKindTable.h"
#include "zex/ossl_ptr.h"
#include "zex/zlog.h"

// Builds tag, length and content as DER. Lengths below 0x80 take one byte; longer ones take a
// count byte with the top bit set, then the length big-endian: 300 (0x012C) becomes 82 01 2C.
std::vector<unsigned char> asn1Wrap(int tag, const void* content, size_t length) {
  std::vector<unsigned char> der;
  der.reserve(length + 6);
  der.push_back(static_cast<unsigned char>(tag));
  if (length < 0x80) {
    der.push_back(static_cast<unsigned char>(length));
  } else {
    unsigned char n[sizeof(size_t)];
    int k = 0;
    // The bytes come out lowest first, so the loop that pushes them walks n backwards.
    for (size_t v = length; v; v >>= 8) n[k++] = static_cast<unsigned char>(v);
    der.push_back(static_cast<unsigned char>(0x80 | k));
    while (k) der.push_back(n[--k]);
  }
  const unsigned char* c = static_cast<const unsigned char*>(content);
  der.insert(der.end(), c, c + length);
  return der;
}

// ---- TCASN1Base ----------------------------------------------------------------

TCASN1Base::~TCASN1Base() = default;

// The base has no value: a size of 0 makes i2d return null, and the null from _do_d2i makes d2i
// fail.
int TCASN1Base::_do_i2d(unsigned char*) { return 0; }
const unsigned char* TCASN1Base::_do_d2i(const unsigned char*, long) { return nullptr; }
int TCASN1Base::derSize() { return 0; }

// Writes into buffer when *length says it is large enough, otherwise into a new one. The caller
// must compare the result with its own buffer to know whether to free it with OPENSSL_free.
unsigned char* TCASN1Base::i2d(int* length, unsigned char* buffer) {
  ze::OsslBytesPtr made;
  try {
    int size = derSize();
    if (size == 0 || size == -1 || size < 0) return nullptr;
    unsigned char* out = buffer;
    // With length null the room in buffer is unknown, so a new block is used even if buffer was
    // given.
    if (out == nullptr || length == nullptr || *length < size) {
      made.reset(static_cast<unsigned char*>(OPENSSL_malloc(size)));
      if (!made) return nullptr;
      out = made.get();
    }
    int written = _do_i2d(out);
    // Until release is called, made still owns a new block and frees it on this return or on an
    // exception.
    if (written <= 0 || written > size) return nullptr;
    if (length) *length = written;
    // A buffer made here goes to the caller (OPENSSL_free).
    made.release();
    return out;
  } catch (...) {
    return nullptr;
  }
}

// Returns the position just after the decoded value, or null on failure. Exceptions are turned
// into a log entry and null, so none leaves this method.
const unsigned char* TCASN1Base::d2i(const unsigned char* bytes, long length) {
  try {
    if (bytes == nullptr || length <= 0) return nullptr;
    return _do_d2i(bytes, length);
  } catch (...) {
    char ptr[32];
    snprintf(ptr, sizeof ptr, "%p", static_cast<const void*>(bytes));
    zexLog(ZEX_E_ASN1_DECODE, "Ошибка DER-раскодирования %s, ptr:%s, size:%d", gi_caption().c_str(),
           ptr, static_cast<int>(length));
    return nullptr;
  }
}

bool TCASN1Base::i2b(TCString& text) {
  int n = 0;
  // No buffer is passed, so i2d allocates one and der may own and free it.
  ze::OsslBytesPtr der(i2d(&n));
  if (!der) return false;
  text.assignBase64(der.get(), static_cast<size_t>(n));
  return true;
}

bool TCASN1Base::b2i(const char* text) {
  if (text == nullptr) return false;
  TCString der;
  if (!der.fromBase64(text) || der.isEmpty()) return false;
  return d2i(reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size())) !=
         nullptr;
}

const char* TCASN1Base::getClassName() const { return getZeXClassName(kind_); }
TCString TCASN1Base::caption() const { return getZeXCaption(kind_, false); }
TCString TCASN1Base::gi_caption() const { return getZeXGI_caption(kind_); }
const char* TCASN1Base::def_ext() const {
  const char* e = getZeXDef_ext(kind_);
  return e ? e : "";
}

// ---- TCASN1String --------------------------------------------------------------

TCASN1String::TCASN1String(const TCASN1String& other) : TCASN1Base(other.kind_) {
  // Copies even when other only refers to its string, so the new object owns what it holds.
  str_ = dup(other.str_);
}

TCASN1String::TCASN1String(const ASN1_STRING* str, bool copy) { set(str, copy); }

TCASN1String::~TCASN1String() { TCASN1String::free(); }

ASN1_STRING* TCASN1String::create() { return ASN1_STRING_new(); }

// A referenced string is just let go. Resetting ref_ as well means that whatever is put into str_
// next counts as owned.
void TCASN1String::free() {
  if (!ref_) ASN1_STRING_free(str_);
  str_ = nullptr;
  ref_ = false;
}

// Takes ownership of v. The old string is freed first, so v must not be the string already held.
void TCASN1String::hold(ASN1_STRING* v) {
  free();
  str_ = v;
}

// An OpenSSL i2d function given a null output returns the encoded length without writing.
int TCASN1String::derSizeWith(I2dFunc i2dFn) const { return str_ ? i2dFn(str_, nullptr) : 0; }

int TCASN1String::derWriteWith(I2dFunc i2dFn, unsigned char* out) const {
  // The i2d function moves the pointer it is given past the written bytes, so it gets a copy of
  // out.
  unsigned char* p = out;
  return str_ ? i2dFn(str_, &p) : 0;
}

// Decodes into a new string and replaces the held one only on success, so bad input leaves the old
// value in place.
const unsigned char* TCASN1String::derReadWith(D2iFunc d2iFn, const unsigned char* bytes,
                                               long length) {
  const unsigned char* p = bytes;
  ASN1_STRING* v = d2iFn(nullptr, &p, length);
  if (v == nullptr) return nullptr;
  hold(v);
  return p;
}

// Takes bare content octets, puts a header on them and runs the normal decoder, so OpenSSL
// interprets the content as it would in real DER. Empty content is refused.
bool TCASN1String::setContent(int tag, D2iFunc d2iFn, const void* data, size_t length) {
  if (data == nullptr || length == 0 || length > 0x7FFFFFFF) return false;
  std::vector<unsigned char> der = asn1Wrap(tag, data, length);
  return derReadWith(d2iFn, der.data(), static_cast<long>(der.size())) != nullptr;
}

ASN1_STRING* TCASN1String::get(bool make) {
  if (str_ == nullptr && make) {
    str_ = create();
    ref_ = false;
  }
  return str_;
}

ASN1_STRING* TCASN1String::dup() const { return dup(str_); }
ASN1_STRING* TCASN1String::dup(const ASN1_STRING* str) {
  return str ? ASN1_STRING_dup(str) : nullptr;
}

// Borrows str: the caller keeps ownership and must keep it alive while it is referred to here.
void TCASN1String::setRefTo(ASN1_STRING* str) {
  free();
  str_ = str;
  ref_ = str != nullptr;
}

void TCASN1String::set(const ASN1_STRING* str, bool copy) {
  // For the pointer already held, copy false turns a borrowed string into an owned one, and copy
  // true changes nothing.
  if (str == str_) {
    // Taking over what is already held would free it first.
    if (!copy && ref_) ref_ = false;
    return;
  }
  free();
  if (str == nullptr) return;
  // With copy false the const is cast away because this object now owns the string and will free
  // it.
  str_ = copy ? ASN1_STRING_dup(str) : const_cast<ASN1_STRING*>(str);
}

TCASN1String& TCASN1String::operator=(const TCASN1String& other) {
  // The copy is made before hold frees the old string, and assigning an object to itself is
  // skipped.
  if (this != &other) hold(dup(other.str_));
  return *this;
}

TCString TCASN1String::getString() { return TCString(); }
bool TCASN1String::setString(const char*) { return false; }

int TCASN1String::compare(const TCASN1String& other) const {
  // A missing value sorts before a present one, and two missing ones are equal: the subtraction
  // gives -1, 1 or 0.
  if (str_ == nullptr || other.str_ == nullptr) return (str_ != nullptr) - (other.str_ != nullptr);
  return ASN1_STRING_cmp(str_, other.str_);
}

bool TCASN1String::operator==(const ASN1_STRING* o) const {
  if (str_ == nullptr || o == nullptr) return str_ == o;
  return ASN1_STRING_cmp(str_, o) == 0;
}

bool TCASN1String::empty() const { return str_ == nullptr || ASN1_STRING_length(str_) == 0; }

// ---- TCASN1BitString -----------------------------------------------------------

TCASN1BitString::TCASN1BitString() { str_ = create(); }
TCASN1BitString::TCASN1BitString(const ASN1_STRING* str) : TCASN1String(str, true) {}
TCASN1BitString::TCASN1BitString(const TCASN1BitString& other) : TCASN1String(other) {}
TCASN1BitString::TCASN1BitString(uint32_t value) { setLong(value); }
TCASN1BitString::~TCASN1BitString() = default;

ASN1_STRING* TCASN1BitString::create() { return ASN1_BIT_STRING_new(); }

int TCASN1BitString::derSize() { return derSizeWith(i2d_ASN1_BIT_STRING); }
int TCASN1BitString::_do_i2d(unsigned char* out) { return derWriteWith(i2d_ASN1_BIT_STRING, out); }
const unsigned char* TCASN1BitString::_do_d2i(const unsigned char* bytes, long length) {
  return derReadWith(d2i_ASN1_BIT_STRING, bytes, length);
}

bool TCASN1BitString::setString(const char* text) {
  return text != nullptr && setString(text, strlen(text));
}

// The first octet of data is the number of unused bits and the rest are the bits, so 07 80 is a
// string with just bit 0 set.
bool TCASN1BitString::setString(const char* data, size_t length) {
  return setContent(V_ASN1_BIT_STRING, d2i_ASN1_BIT_STRING, data, length);
}

// Bit i of the 64-bit word becomes ASN.1 bit i, which OpenSSL counts from the top of the first
// byte: value 1 is stored as 0x80. Bits from 8 * bytes upwards keep their state.
void TCASN1BitString::setValue(uint32_t low, uint32_t high, int bytes) {
  ASN1_BIT_STRING* v = get(true);
  if (v == nullptr || bytes <= 0) return;
  if (bytes > 8) bytes = 8;
  uint64_t w = (static_cast<uint64_t>(high) << 32) | low;
  for (int i = 0; i < 8 * bytes; ++i) ASN1_BIT_STRING_set_bit(v, i, static_cast<int>((w >> i) & 1));
}

// Reads bits back in the same order as setValue, from at most eight bytes and no more than are
// stored.
uint64_t TCASN1BitString::getValue(int bytes) const {
  if (str_ == nullptr || bytes <= 0) return 0;
  int n = bytes < str_->length ? bytes : str_->length;
  if (n > 8) n = 8;
  uint64_t w = 0;
  for (int i = 0; i < 8 * n; ++i)
    if (ASN1_BIT_STRING_get_bit(str_, i)) w |= 1ull << i;
  return w;
}

TCString TCASN1BitString::toHex() const {
  if (str_ == nullptr || str_->length == 0) return "--";
  TCString s;
  s.assign(getValue(8), 16);
  return s;
}

uint32_t getBSbits32(const ASN1_BIT_STRING* bits, int count) {
  if (bits == nullptr) return 0;
  // Shifting a 32-bit word by 32 or more is undefined, hence the cap.
  if (count > 32) count = 32;
  uint32_t w = 0;
  for (int i = 0; i < count; ++i)
    if (ASN1_BIT_STRING_get_bit(bits, i)) w |= 1u << i;
  return w;
}

// Computes set | (old & ~clear), so a bit in both masks ends up set. Old 0x100 with set 0x001 and
// clear 0x100 gives 0x001.
void changeBSbits32(ASN1_BIT_STRING* bits, uint32_t set, uint32_t clear, int count) {
  if (bits == nullptr) return;
  if (count > 32) count = 32;
  // The old bits must be read before the data is zeroed. The final loop then writes just the one
  // bits.
  uint32_t w = getBSbits32(bits, count);
  if (bits->data && bits->length > 0) memset(bits->data, 0, static_cast<size_t>(bits->length));
  uint32_t v = set | (w & ~clear);
  for (int i = 0; i < count; ++i)
    if ((v >> i) & 1) ASN1_BIT_STRING_set_bit(bits, i, 1);
}

// ---- TCOSSLStack ---------------------------------------------------------------

TCOSSLStack::TCOSSLStack(FreeFunc f) : stack_(OPENSSL_sk_new_null()), free_(f) {}
TCOSSLStack::~TCOSSLStack() { shutDown(); }

// Clearing stack_ makes a second call harmless, and insert starts a new stack when it finds none.
void TCOSSLStack::shutDown() {
  if (stack_ == nullptr) return;
  // The stack is the wrapper's own; its items go with it when it has their free function.
  free_ != nullptr ? OPENSSL_sk_pop_free(stack_, free_) : OPENSSL_sk_free(stack_);
  stack_ = nullptr;
}

void TCOSSLStack::setStack(OPENSSL_STACK* stack, FreeFunc f) {
  // Shutting down here would free the very stack being set, so just the free function changes.
  if (stack == stack_) {
    free_ = f;
    return;
  }
  shutDown();
  stack_ = stack;
  free_ = f;
}

int TCOSSLStack::insert(void* item) {
  if (stack_ == nullptr) stack_ = OPENSSL_sk_new_null();
  if (stack_ == nullptr) return 0;
  OPENSSL_sk_push(stack_, item);
  return OPENSSL_sk_num(stack_);
}

void* TCOSSLStack::at(int i) const { return stack_ ? OPENSSL_sk_value(stack_, i) : nullptr; }
int TCOSSLStack::getCount() const { return stack_ ? OPENSSL_sk_num(stack_) : 0; }
bool TCOSSLStack::remove(void* item) {
  return stack_ && OPENSSL_sk_delete_ptr(stack_, item) != nullptr;
}
void* TCOSSLStack::atRemove(int i) { return stack_ ? OPENSSL_sk_delete(stack_, i) : nullptr; }

// The item leaves the stack in either case. A false result means that there was no free function,
// so the item was not freed.
bool TCOSSLStack::atFree(int i) {
  void* item = atRemove(i);
  if (free_ == nullptr) return false;
  if (item) free_(item);
  return true;
}

bool TCOSSLStack::freeItem(void* item) {
  bool found = remove(item);
  if (free_ == nullptr) return false;
  // An item that was not in the stack is not freed, as it may belong to someone else.
  if (found) free_(item);
  return true;
}

bool TCOSSLStack::freeAll() {
  if (free_ == nullptr) return false;
  freeAllFunc(free_);
  return true;
}

// Pops from the end until the stack is empty; the stack itself stays usable. A null f just empties
// it.
void TCOSSLStack::freeAllFunc(FreeFunc f) {
  if (stack_ == nullptr) return;
  while (OPENSSL_sk_num(stack_) > 0) {
    void* item = OPENSSL_sk_pop(stack_);
    if (f && item) f(item);
  }
}
