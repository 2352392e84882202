// Root of the core's object tree and the ASN.1 string wrappers over OpenSSL.
//
// Every object carries its kind (a row of the object-kind table) and offers one
// DER, Base64 and stream interface; the string wrappers hold one ASN1_STRING,
// owned or only referenced.
#pragma once

#include <cstdint>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/stack.h>

#include "zelrtl2/streams.h"
#include "zelrtl2/tcstring.h"
#include "zex/status.h"

class TCASN1Base {
 public:
  explicit TCASN1Base(int kind = 0) : kind_(kind) {}
  virtual ~TCASN1Base();

  // Writes the DER form into out (room for derSize() bytes); the bytes written.
  virtual int _do_i2d(unsigned char* out);
  // Reads the DER form; the position behind the bytes read, null on failure.
  virtual const unsigned char* _do_d2i(const unsigned char* bytes, long length);
  virtual bool i2b(TCString& text);
  virtual bool b2i(const char* text);
  // DER into the caller's buffer when it is large enough, else into a new buffer
  // (OPENSSL_free by the caller); length becomes the bytes written. Null when
  // nothing could be written.
  virtual unsigned char* i2d(int* length, unsigned char* buffer = nullptr);
  virtual const unsigned char* d2i(const unsigned char* bytes, long length);
  virtual int derSize();
  virtual void changeClass(int kind) { setClass(kind); }
  virtual ZEXSTATUS readAdditionalData(TCMemoryIOStream& stream) { return ZEX_OK; }
  virtual ZEXSTATUS writeAdditionalData(TCMemoryIOStream& stream) { return ZEX_OK; }

  int getClass() const { return kind_; }
  void setClass(int kind) { kind_ = kind; }
  const char* getClassName() const;
  TCString caption() const;
  TCString gi_caption() const;
  const char* def_ext() const;

 protected:
  int kind_;
};

// One ASN1_STRING, owned unless it is only referenced.
class TCASN1String : public TCASN1Base {
 public:
  TCASN1String() = default;
  TCASN1String(const TCASN1String& other);
  // A copy of the string when copy is true, else the string is taken over.
  explicit TCASN1String(const ASN1_STRING* str, bool copy = true);
  ~TCASN1String() override;

  virtual ASN1_STRING* create();
  virtual void free();
  virtual void clear() { free(); }
  virtual ASN1_STRING* get(bool create = false);
  virtual ASN1_STRING* dup() const;
  // Holds a copy of the string (copy true) or takes it over; null: none.
  virtual void set(const ASN1_STRING* str, bool copy = true);
  virtual TCString getString();
  virtual bool setString(const char* text);
  virtual int compare(const TCASN1String& other) const;

  ASN1_STRING* value() { return get(true); }
  const ASN1_STRING* value() const { return str_; }
  static ASN1_STRING* dup(const ASN1_STRING* str);
  void setRefTo(ASN1_STRING* str);
  bool isRef() const { return ref_; }
  TCASN1String& operator=(const TCASN1String& other);
  bool empty() const;

  bool operator==(const TCASN1String& o) const { return compare(o) == 0; }
  bool operator!=(const TCASN1String& o) const { return compare(o) != 0; }
  bool operator<(const TCASN1String& o) const { return compare(o) < 0; }
  bool operator>(const TCASN1String& o) const { return compare(o) > 0; }
  bool operator==(const ASN1_STRING* o) const;
  bool operator!=(const ASN1_STRING* o) const { return !(*this == o); }

 protected:
  using I2dFunc = int (*)(const ASN1_STRING*, unsigned char**);
  using D2iFunc = ASN1_STRING* (*)(ASN1_STRING**, const unsigned char**, long);
  // Frees the held value and holds v (owned).
  void hold(ASN1_STRING* v);
  // DER of the held value with OpenSSL's encoder of its type.
  int derSizeWith(I2dFunc i2dFn) const;
  int derWriteWith(I2dFunc i2dFn, unsigned char* out) const;
  // Decodes with OpenSSL's decoder of the type and holds the value.
  const unsigned char* derReadWith(D2iFunc d2iFn, const unsigned char* bytes, long length);
  // Holds the value whose content octets (after tag and length) are the bytes.
  bool setContent(int tag, D2iFunc d2iFn, const void* data, size_t length);
  ASN1_STRING* str_ = nullptr;
  bool ref_ = false;
};

class TCASN1BitString : public TCASN1String {
 public:
  TCASN1BitString();
  explicit TCASN1BitString(const ASN1_STRING* str);
  TCASN1BitString(const TCASN1BitString& other);
  explicit TCASN1BitString(uint32_t value);
  ~TCASN1BitString() override;
  TCASN1BitString& operator=(const TCASN1BitString& o) {
    TCASN1String::operator=(o);
    return *this;
  }

  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;
  ASN1_STRING* create() override;
  TCString getString() override { return toHex(); }
  // The text's bytes as BIT STRING content octets (first: the unused-bit count).
  bool setString(const char* text) override;
  bool setString(const char* data, size_t length);

  void setValue(uint32_t low, uint32_t high, int bytes);
  void setLong(uint32_t value) { setValue(value, 0, 4); }
  uint32_t getLong() const { return static_cast<uint32_t>(getValue(4)); }
  uint64_t getValue(int bytes) const;
  TCString toHex() const;
};

// DER of a primitive value: the tag, the length and the content octets.
std::vector<unsigned char> asn1Wrap(int tag, const void* content, size_t length);

// Bits of a BIT STRING as a word: bit i of the word is bit i of the string.
uint32_t getBSbits32(const ASN1_BIT_STRING* bits, int count);
void changeBSbits32(ASN1_BIT_STRING* bits, uint32_t set, uint32_t clear, int count);

// An OpenSSL stack (owned) with the free function of its items.
class TCOSSLStack {
 public:
  using FreeFunc = void (*)(void*);
  TCOSSLStack() = default;
  explicit TCOSSLStack(FreeFunc freeFunction);
  virtual ~TCOSSLStack();
  TCOSSLStack(const TCOSSLStack&) = delete;
  TCOSSLStack& operator=(const TCOSSLStack&) = delete;

  void shutDown();
  void setStack(OPENSSL_STACK* stack, FreeFunc freeFunction);
  void setFree(FreeFunc f) { free_ = f; }
  FreeFunc freeFunc() const { return free_; }
  OPENSSL_STACK* stack() const { return stack_; }

  int insert(void* item);
  void* at(int i) const;
  int getCount() const;
  bool remove(void* item);
  void* atRemove(int i);
  // Take the item out and free it; false without a free function (the item is
  // taken out all the same).
  bool atFree(int i);
  bool freeItem(void* item);
  bool freeAll();
  void freeAllFunc(FreeFunc f);

 private:
  OPENSSL_STACK* stack_ = nullptr;
  [[maybe_unused]] uint32_t word_ = 0;  // kept for the class's layout; nothing reads it
  FreeFunc free_ = nullptr;
};
