// Key records: the byte buffers that hold keys, S-boxes, identifiers and stored
// objects of a key container, with one stream format, comparison and in-place
// GOST 28147 encryption for all of them.
//
// Streams go through a caller's function that moves bytes; integers in streams
// are little-endian. A record's flags are not part of its stream: the holder
// keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <openssl/asn1.h>

#include "zelrtl2/tcstring.h"
#include "zex/ossl_ptr.h"
#include "zex/status.h"

class TCSBaseKey;
class TCSBlock;
class TCIdentifier;
class TCASN1OctetString;

// Moves up to length bytes to or from buffer; the number of bytes moved.
using ZeXStreamFunc = int (*)(void* context, void* buffer, int length);

// Flags of a record.
inline constexpr uint32_t ZEX_KF_SIGN = 0x4;
inline constexpr uint32_t ZEX_KF_KEY_AGREEMENT = 0x8;
inline constexpr uint32_t ZEX_KF_ENCODED = 0x80;
inline constexpr uint32_t ZEX_KF_VOLATILE = 0x800000;

// Largest length a stream may announce for a heap record; a longer one is
// refused before anything is allocated.
inline constexpr uint32_t ZEX_MAX_RECORD_SIZE = 64u << 20;

class TCSBaseBuff {
 public:
  TCSBaseBuff() = default;
  TCSBaseBuff(const TCSBaseBuff&) = delete;
  virtual ~TCSBaseBuff();

  virtual uint8_t* buffPtr() const { return nullptr; }
  virtual uint32_t getAllocSize() const { return 0; }
  virtual uint32_t getSize() const { return length_; }
  virtual void setSize(uint32_t n) { length_ = n; }
  // Makes room for n bytes; the room there is afterwards.
  virtual uint32_t allocate(uint32_t n) { return 0; }
  virtual void free() {}
  virtual void clear();
  virtual ZEXSTATUS setData(const void* bytes, uint32_t n);
  virtual ZEXSTATUS fromHex(const char* text);
  virtual ZEXSTATUS readSize(ZeXStreamFunc stream, void* context);
  virtual ZEXSTATUS writeSize(ZeXStreamFunc stream, void* context);
  virtual ZEXSTATUS read(ZeXStreamFunc stream, void* context);
  virtual ZEXSTATUS write(ZeXStreamFunc stream, void* context);
  virtual bool empty() const { return length_ == 0; }
  virtual uint32_t crc32(uint32_t seed) const;
  virtual bool copy(const TCSBaseBuff& other);
  virtual int compare(const TCSBaseBuff& other) const;
  virtual ZEXSTATUS encode(const TCSBaseKey& key, const TCSBlock* sbox = nullptr);
  virtual ZEXSTATUS decode(const TCSBaseKey& key, const TCSBlock* sbox = nullptr);
  virtual uint32_t getFileSize() const;
  virtual void updateEncTail();
  virtual const TCIdentifier* getID() const { return nullptr; }

  uint32_t getFlags() const { return flags_; }
  void setFlags(uint32_t bits, bool on = true) { flags_ = on ? (flags_ | bits) : (flags_ & ~bits); }
  bool checkFlags(uint32_t bits) const { return (flags_ & bits) == bits; }
  bool encoded() const { return (flags_ & ZEX_KF_ENCODED) != 0; }
  bool isVolatile() const { return (flags_ & ZEX_KF_VOLATILE) != 0; }
  uintptr_t getHandle() const { return handle_; }
  void setHandle(uintptr_t h) { handle_ = h; }
  void setHPfx(const void* prefix) { handle_ = reinterpret_cast<uintptr_t>(prefix); }

  bool operator==(const TCSBaseBuff& o) const { return compare(o) == 0; }
  bool operator!=(const TCSBaseBuff& o) const { return compare(o) != 0; }
  TCSBaseBuff& operator=(const TCSBaseBuff& o) {
    if (this != &o) copy(o);
    return *this;
  }

  ZEXSTATUS set_oct_str(const ASN1_OCTET_STRING* str);
  // Sets the OpenSSL string to a copy of the bytes.
  bool get_oct_str(ASN1_OCTET_STRING* out) const;
  // Points the caller's string structure at the bytes (no copy).
  void get_oct_str(ASN1_OCTET_STRING& out) const;
  TCString asHex() const;
  uint32_t getEncodedSize() const;

 protected:
  // Room for n bytes keeping the bytes held; false when there can be none.
  virtual bool grow(uint32_t n);
  // Largest length a stream may announce for this kind of record.
  virtual uint32_t maxStreamSize() const { return ZEX_MAX_RECORD_SIZE; }

  uint32_t length_ = 0;
  uint32_t flags_ = 0;
  uintptr_t handle_ = 0;
};

// Bytes on the heap.
class TCDynBuff : public TCSBaseBuff {
 public:
  using FreeFunc = void (*)(void* block, const char* file, int line);
  explicit TCDynBuff(uint32_t room = 0);
  TCDynBuff(const TCDynBuff& other);
  ~TCDynBuff() override;
  TCDynBuff& operator=(const TCDynBuff& o) {
    TCSBaseBuff::operator=(o);
    return *this;
  }

  uint8_t* buffPtr() const override { return block_.get(); }
  uint32_t getAllocSize() const override { return room(); }
  void setSize(uint32_t n) override;
  uint32_t allocate(uint32_t n) override;
  void free() override;
  void clear() override;
  bool copy(const TCSBaseBuff& other) override;
  void setAllocated(void* block, uint32_t n, FreeFunc freeFunction);

 protected:
  bool grow(uint32_t n) override;
  // Wipes and frees the block alone. Growing the record goes through this, not
  // through the virtual free(), which a derived record may give a wider meaning
  // (a private key record frees its key there).
  void releaseBlock();
  uint32_t room() const { return block_.get_deleter().room; }

  // Gives a block back through the function it was handed over with, else
  // wiped and freed by OpenSSL.
  struct BlockFree {
    BlockFree() : room(0), freeFunc(nullptr) {}
    BlockFree(uint32_t n, FreeFunc f) : room(n), freeFunc(f) {}
    void operator()(uint8_t* block) const;
    uint32_t room;
    FreeFunc freeFunc;
  };
  using BlockPtr = std::unique_ptr<uint8_t, BlockFree>;
  BlockPtr block_;
};

// Up to 256 bytes inside the record; the stream length is one byte.
class TCStKey : public TCSBaseBuff {
 public:
  static constexpr uint32_t kRoom = 256;
  TCStKey() = default;
  TCStKey(const void* bytes, uint32_t n);
  TCStKey(const TCStKey& other) : TCSBaseBuff() { copy(other); }
  ~TCStKey() override;
  TCStKey& operator=(const TCStKey& o) {
    TCSBaseBuff::operator=(o);
    return *this;
  }

  uint8_t* buffPtr() const override { return const_cast<uint8_t*>(data_); }
  uint32_t getAllocSize() const override { return kRoom; }
  void setSize(uint32_t n) override { length_ = n < kRoom ? n : kRoom; }
  uint32_t allocate(uint32_t) override { return kRoom; }
  void clear() override;
  ZEXSTATUS readSize(ZeXStreamFunc stream, void* context) override;
  ZEXSTATUS writeSize(ZeXStreamFunc stream, void* context) override;

 protected:
  uint32_t maxStreamSize() const override { return kRoom; }

 private:
  uint8_t data_[kRoom] = {};
};

// An identifier: 8 bytes (a little-endian 64-bit value) or a 32-byte digest.
class TCIdentifier : public TCStKey {
 public:
  TCIdentifier() = default;
  TCIdentifier(const TCIdentifier& other) : TCStKey(other) {}
  explicit TCIdentifier(const TCASN1OctetString& str);
  explicit TCIdentifier(uint64_t value) { setInt64(value); }
  explicit TCIdentifier(const ASN1_STRING* str);
  TCIdentifier(const void* bytes, uint32_t n) : TCStKey(bytes, n) {}
  TCIdentifier& operator=(const TCIdentifier& o) {
    TCSBaseBuff::operator=(o);
    return *this;
  }

  void set(const ASN1_STRING* str);
  void set(const TCASN1OctetString& str);
  void setInt64(uint64_t value);
  uint64_t getIn64() const;
  bool equal(const ASN1_STRING* str) const;
  bool equal(const TCASN1OctetString& str) const;
  TCASN1OctetString get() const;
  // Digest with md of the DER OCTET STRING of the bytes; length 32.
  bool as_md(const void* data, size_t n, const void* md);
  bool asD7564Hesh(const void* data, size_t n);
  bool asG34311Hesh(const void* data, size_t n);
  // 64-bit GOST 28147 MAC of the bytes, keyed by their own first 32 bytes or, with
  // fresh, by a new random key.
  bool asImit(const void* data, size_t n, bool fresh);
};

// A 32-byte GOST 28147 key.
class TCSBaseKey : public TCDynBuff {
 public:
  TCSBaseKey();
  TCSBaseKey(const void* bytes, uint32_t n);
  explicit TCSBaseKey(const ASN1_OCTET_STRING* str);
  explicit TCSBaseKey(const char* text);
  TCSBaseKey(const TCSBaseKey& other);
  ~TCSBaseKey() override;
  TCSBaseKey& operator=(const TCSBaseKey& o) {
    TCSBaseBuff::operator=(o);
    return *this;
  }

  ZEXSTATUS setData(const void* bytes, uint32_t n) override;
  // The key becomes the GOST 34.311 digest of the bytes; true when not empty.
  bool fromData(const void* bytes, size_t n);
  bool fromPassw(const char* password);
  ZEXSTATUS generate(bool force = false);
  TCSBaseKey operator^(const TCSBaseKey& other) const;
  // GOST 28147 ECB in place under this key; the S-box of sbox, else the default
  // S-box record's, else the engine's own.
  ZEXSTATUS gostSSEncode(bool encrypt, void* data, size_t n, const TCSBlock* sbox) const;
};

// A GOST 28147 S-box: the packed 64 bytes, its identifier and an unpacked cache.
class TCSBlock : public TCSBaseKey {
 public:
  TCSBlock();
  TCSBlock(const TCSBlock& other);
  // Through copy: the unpacked cache stays each record's own.
  TCSBlock& operator=(const TCSBlock& o) {
    TCSBaseBuff::operator=(o);
    return *this;
  }
  ~TCSBlock() override;

  void clear() override;
  bool empty() const override;
  bool copy(const TCSBaseBuff& other) override;
  const TCIdentifier* getID() const override { return &id_; }

  // Unpacked 128 bytes (made again on every call); null when empty.
  const uint8_t* get();
  const uint8_t* unpack_to(uint8_t* out128);
  void set(const uint8_t* unpacked128);
  bool haseID() const { return !id_.empty(); }
  bool haseData() const { return length_ > 0 && block_ != nullptr && block_.get()[0] != 0; }
  TCIdentifier& id() { return id_; }

 private:
  uint8_t fresh_ = 0;
  TCIdentifier id_;
  ze::OsslMemPtr<uint8_t> cache_;  // the unpacked S-box, made on first use
};

// A signature record: "SXeZ", a word, a date, an identifier and the bytes.
class TZeXSign : public TCSBaseKey {
 public:
  static constexpr uint32_t kTag = 0x5A655853;  // "SXeZ" as stored
  TZeXSign();
  explicit TZeXSign(const TCSBaseKey& key);
  ~TZeXSign() override;

  void clear() override;
  void clearFields();
  ZEXSTATUS read(ZeXStreamFunc stream, void* context) override;
  ZEXSTATUS write(ZeXStreamFunc stream, void* context) override;
  uint64_t i64ID() const { return id_.getIn64(); }

  uint32_t tag() const { return tag_; }
  uint16_t word() const { return word_; }
  void setWord(uint16_t w) { word_ = w; }
  uint32_t date() const { return date_; }
  void setDate(uint32_t d) { date_ = d; }
  TCIdentifier& id() { return id_; }
  const TCIdentifier& id() const { return id_; }

 private:
  uint32_t tag_ = kTag;
  uint16_t word_ = 0;
  uint32_t date_ = 0;
  TCIdentifier id_;
};

// A plain 40-byte key: 32 key bytes and the 64-bit identifier (low word first).
struct TZeXGostKey {
  uint8_t key[32];
  uint32_t idLow;
  uint32_t idHigh;

  TZeXGostKey() { clear(); }
  void clear();
  void fromBaseKey(const TCSBaseKey& k);
  ZEXSTATUS generate(bool force = false);
  void toBaseKey(TCSBaseKey& k) const;
  uint64_t id() const { return (static_cast<uint64_t>(idHigh) << 32) | idLow; }
};
static_assert(sizeof(TZeXGostKey) == 40);

// The GOST 28147 storage key of a key container: the 32 key bytes, a 16-bit
// type, a 32-bit value, the identifier (the GOST 28147 MAC of the key bytes)
// and the S-box the key is used with.
class TCPrivateKey : public TCSBaseKey {
 public:
  TCPrivateKey() = default;
  TCPrivateKey(const TCPrivateKey& other) : TCSBaseKey() { copy(other); }
  TCPrivateKey& operator=(const TCPrivateKey& o) {
    TCSBaseBuff::operator=(o);
    return *this;
  }
  ~TCPrivateKey() override;

  void clear() override;
  // The key bytes; from another storage key also its identifier, type and value.
  bool copy(const TCSBaseBuff& other) override;
  // Compares the identifiers.
  int compare(const TCSBaseBuff& other) const override;
  const TCIdentifier* getID() const override { return &id_; }

  // Random key bytes; an empty identifier becomes their MAC.
  ZEXSTATUS gostGenerate(bool unused = false);

  uint16_t getType() const { return type_; }
  void setType(uint16_t type) { type_ = type; }
  uint32_t getValue() const { return value_; }
  void setValue(uint32_t value) { value_ = value; }
  TCIdentifier& id() { return id_; }
  TCSBlock& sblock() { return sbox_; }
  const TCSBlock& sblock() const { return sbox_; }

 private:
  uint16_t type_ = 0;
  uint32_t value_ = 0;
  TCIdentifier id_;
  TCSBlock sbox_;
};

// The built-in 32-byte identifier key and the default key record made from it.
const uint8_t* dmmKey();
TCSBaseKey* getDefKeyPtr();
// The default S-box record: null while it holds no S-box; set copies a record
// (bytes, identifier and flags), null clears it.
TCSBlock* getDefSblockPtr();
void setDefSblock(const TCSBlock* record);
// The password TCSBaseKey::fromPassw takes when given none; empty (none) by default.
void setDefKeyPassword(const char* password);
