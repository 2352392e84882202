/*
 * Implements the byte records behind keys, identifiers, S-boxes and stored signatures: a base
 * record works through virtual storage calls, and the derived ones supply heap or fixed room.
 * Streaming writes a length and then the bytes, which are the padded ones while the record is
 * encrypted, so the flags must be known before reading. Text, passwords and random bytes become
 * 32-byte keys through the GOST 34.311 digest. Encryption runs in place with a given S-box, else
 * the process-wide one. Identifiers are digests or 8-byte MACs, and the last function installs the
 * MAC under the identifier key as a process hook.
 */
#include "zex/TCCtxBaseKeys.h"

#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "zelrtl2/crc.h"
#include "zelrtl2/datetime.h"
#include "zelrtl2/streams.h"
#include "zex/Asn1OctetString.h"
#include "zex/default_keys.h"
#include "zex/gost28147.h"
#include "zex/startup_hooks.h"
#include "zex/zelmar_engine.h"


namespace {

// Digest of n bytes with a national digest looked up by its engine name; 0 or
// the digest length.
unsigned digestBytes(const EVP_MD* md, const void* data, size_t n, uint8_t* out) {
  // Gives 0 for a null digest, which the callers then treat as a failed derivation. The output
  // must have room for the digest's full length, so callers pass EVP_MAX_MD_SIZE bytes.
  unsigned len = 0;
  if (md == nullptr || EVP_Digest(data, n, out, &len, md, nullptr) != 1) return 0;
  return len;
}

const EVP_MD* g34311() { return dstu34311_md(); }

// A transfer of fewer bytes than asked for is a failure and is not continued. Zero bytes succeed
// without touching the stream, so even a null stream is accepted then.
ZEXSTATUS moveExact(ZeXStreamFunc stream, void* ctx, void* buf, int n, ZEXSTATUS fail) {
  if (n == 0) return ZEX_OK;
  if (stream == nullptr) return fail;
  return stream(ctx, buf, n) == n ? ZEX_OK : fail;
}

ZEXSTATUS randomBytes(void* buf, int n) { return ZeX_GenRandom(buf, n); }

}  // namespace

// ---- TCSBaseBuff -------------------------------------------------------------------

TCSBaseBuff::~TCSBaseBuff() = default;

void TCSBaseBuff::clear() {
  length_ = 0;
  flags_ = 0;
  handle_ = 0;
}

// The base cannot enlarge its storage and just reports whether the present room suffices;
// TCDynBuff replaces this with a real reallocation.
bool TCSBaseBuff::grow(uint32_t n) { return getAllocSize() >= n; }

// Null bytes clear the record, flags included, while a non-null pointer with length 0 just empties
// it and leaves the flags alone.
ZEXSTATUS TCSBaseBuff::setData(const void* bytes, uint32_t n) {
  if (bytes == nullptr) {
    clear();
    return ZEX_OK;
  }
  if (n == 0) {
    setSize(0);
    return ZEX_OK;
  }
  if (allocate(n) < n || buffPtr() == nullptr) return ZEX_E_BUFFER_TOO_SMALL;
  // The source may overlap the record's own storage, hence memmove. That holds while n fits the
  // present room, because a TCDynBuff frees its old block when allocate() needs a larger one.
  memmove(buffPtr(), bytes, n);
  setSize(n);
  return ZEX_OK;
}

ZEXSTATUS TCSBaseBuff::fromHex(const char* text) {
  size_t len = text ? strlen(text) : 0;
  // Rounds up so that an odd digit count still has room: 5 characters reserve 3 bytes. The size is
  // then set from what hex2bin reports, not from this estimate.
  uint32_t n = static_cast<uint32_t>((len + 1) / 2);
  if (allocate(n) < n || (n && buffPtr() == nullptr)) return ZEX_E_BUFFER_TOO_SMALL;
  int got = n ? hex2bin(text, buffPtr(), n) : 0;
  if (got < 0) {
    setSize(0);
    return ZEX_E_PARSE;
  }
  setSize(static_cast<uint32_t>(got));
  return ZEX_OK;
}

ZEXSTATUS TCSBaseBuff::readSize(ZeXStreamFunc stream, void* ctx) {
  uint8_t b[4];
  ZEXSTATUS st = moveExact(stream, ctx, b, 4, ZEX_E_READ);
  if (st != ZEX_OK) return st;
  // The length is little-endian on the stream: bytes 2C 01 00 00 give 300. The top byte is widened
  // to unsigned before the shift so that it cannot run into a sign bit.
  uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  // A negative or absurd length is a damaged stream: refuse it before allocating.
  if (v > maxStreamSize()) return ZEX_E_READ;
  length_ = v;
  return ZEX_OK;
}

ZEXSTATUS TCSBaseBuff::writeSize(ZeXStreamFunc stream, void* ctx) {
  uint8_t b[4] = {static_cast<uint8_t>(length_), static_cast<uint8_t>(length_ >> 8),
                  static_cast<uint8_t>(length_ >> 16), static_cast<uint8_t>(length_ >> 24)};
  return moveExact(stream, ctx, b, 4, ZEX_E_WRITE);
}

ZEXSTATUS TCSBaseBuff::read(ZeXStreamFunc stream, void* ctx) {
  ZEXSTATUS st = readSize(stream, ctx);
  if (st != ZEX_OK) {
    setSize(0);
    return st;
  }
  if (length_ == 0) return ZEX_OK;
  // Both sizes are taken before allocate(), which may reset length_ to 0. The stream carries the
  // logical length but the padded bytes when encrypted, so flags_ must already be right here;
  // TZeXSign::read loads them first.
  uint32_t logical = length_;
  uint32_t fileSize = getFileSize();
  // A large length is taken in steps, the room growing as the bytes arrive, so
  // a damaged stream that announces much and holds little costs little.
  constexpr uint32_t kStep = 1u << 20;
  uint32_t first = fileSize < kStep ? fileSize : kStep;
  if (allocate(first) < first || buffPtr() == nullptr) {
    setSize(0);
    return ZEX_E_BUFFER_TOO_SMALL;
  }
  uint32_t got = 0;
  while (got < fileSize) {
    uint32_t want = fileSize - got < kStep ? fileSize - got : kStep;
    if (got + want > getAllocSize()) {
      // Room doubles but never passes the final size. For 3 MiB starting with 1 MiB of room, the
      // second step grows to 2 MiB, and the third would reach 4 MiB and is cut to 3 MiB.
      uint32_t room = getAllocSize() * 2;
      if (room < got + want || room > fileSize) room = fileSize;
      // TCDynBuff::grow carries over length_ bytes, so length_ must equal the bytes received so
      // far; otherwise the part already read would be lost or too much copied.
      length_ = got;
      if (!grow(room)) {
        setSize(0);
        return ZEX_E_BUFFER_TOO_SMALL;
      }
    }
    if (moveExact(stream, ctx, buffPtr() + got, static_cast<int>(want), ZEX_E_READ) != ZEX_OK) {
      setSize(0);
      return ZEX_E_READ;
    }
    got += want;
  }
  // Back to the logical length: the padding stays in the storage for decode() but does not count
  // as data.
  setSize(logical);
  return ZEX_OK;
}

// The length written is the logical one even when the padded bytes follow it; the reader derives
// the padded size again from that length and the encrypted flag.
ZEXSTATUS TCSBaseBuff::write(ZeXStreamFunc stream, void* ctx) {
  ZEXSTATUS st = writeSize(stream, ctx);
  if (st != ZEX_OK || length_ == 0) return st;
  uint32_t fileSize = getFileSize();
  if (fileSize > getAllocSize() || buffPtr() == nullptr) return ZEX_E_WRITE;
  return moveExact(stream, ctx, buffPtr(), static_cast<int>(fileSize), ZEX_E_WRITE);
}

uint32_t TCSBaseBuff::crc32(uint32_t seed) const {
  return zCrc32c(buffPtr(), buffPtr() ? getSize() : 0, seed);
}

bool TCSBaseBuff::copy(const TCSBaseBuff& other) {
  if (&other == this) return true;
  // Clearing comes first, so a copy that fails for lack of room leaves this record empty rather
  // than with its former bytes.
  clear();
  // An encrypted record's bytes run to the padded size: the copy takes them
  // all, or it could never be decrypted.
  const uint8_t* src = other.buffPtr();
  uint32_t n = src ? other.getFileSize() : 0;
  if (n > other.getAllocSize()) n = other.getSize();
  if (n) {
    // A record without room for the other's bytes is no copy of it.
    if (setData(src, n) != ZEX_OK) return false;
    // setData() set the size to the padded count; this restores the logical length. The flags
    // follow after that, since clear() has just dropped them.
    setSize(other.getSize());
  }
  flags_ = other.flags_;
  handle_ = other.handle_;
  return true;
}

int TCSBaseBuff::compare(const TCSBaseBuff& other) const {
  uint32_t a = getSize(), b = other.getSize();
  // Length decides before content: a 5-byte record compared with an 8-byte one gives -3 whatever
  // the bytes are. Equal lengths fall through to a byte comparison.
  if (a != b) return static_cast<int>(a) - static_cast<int>(b);
  if (a == 0) return 0;
  // A record without storage (the bare root) has no bytes to compare.
  if (buffPtr() == nullptr || other.buffPtr() == nullptr)
    return (buffPtr() != nullptr) - (other.buffPtr() != nullptr);
  return memcmp(buffPtr(), other.buffPtr(), a);
}

uint32_t TCSBaseBuff::getEncodedSize() const {
  return static_cast<uint32_t>(calcEncodedSize(getSize()));
}

uint32_t TCSBaseBuff::getFileSize() const { return encoded() ? getEncodedSize() : getSize(); }

// Zeroes the gap between the logical and the padded end, so leftovers of earlier contents do not
// get into the last cipher block. An encrypted record is left alone, because its tail is
// ciphertext needed for decryption.
void TCSBaseBuff::updateEncTail() {
  if (encoded() || getSize() == 0 || buffPtr() == nullptr) return;
  uint32_t enc = getEncodedSize();
  uint32_t room = getAllocSize();
  if (enc > room) enc = room;
  if (enc > getSize()) memset(buffPtr() + getSize(), 0, enc - getSize());
}

ZEXSTATUS TCSBaseBuff::encode(const TCSBaseKey& key, const TCSBlock* sbox) {
  // A second call is a no-op, so the bytes are not encrypted twice. The size stays logical
  // throughout; the flag alone switches getFileSize() to the padded size.
  if (encoded()) return ZEX_OK;
  uint32_t enc = getEncodedSize();
  // The cipher works on whole blocks: make room for the padded tail first.
  if (enc && !grow(enc)) return ZEX_E_BUFFER_TOO_SMALL;
  updateEncTail();
  ZEXSTATUS st = key.gostSSEncode(true, buffPtr(), enc, sbox);
  if (st == ZEX_OK) setFlags(ZEX_KF_ENCODED, true);
  return st;
}

ZEXSTATUS TCSBaseBuff::decode(const TCSBaseKey& key, const TCSBlock* sbox) {
  if (!encoded()) return ZEX_OK;
  uint32_t enc = getEncodedSize();
  // Encrypted bytes run to the padded size, so a record whose room is smaller has lost part of its
  // last block and cannot be decrypted.
  if (enc > getAllocSize()) return ZEX_E_DECRYPT;
  ZEXSTATUS st = key.gostSSEncode(false, buffPtr(), enc, sbox);
  if (st == ZEX_OK) setFlags(ZEX_KF_ENCODED, false);
  return st;
}

ZEXSTATUS TCSBaseBuff::set_oct_str(const ASN1_OCTET_STRING* str) {
  if (str == nullptr) return setData(nullptr, 0);
  // An empty string may have a null data pointer. Passing a non-null pointer instead makes
  // setData() take its zero-length branch rather than clear the flags as for a null string.
  return setData(ASN1_STRING_get0_data(str) ? ASN1_STRING_get0_data(str)
                                            : reinterpret_cast<const unsigned char*>(""),
                 static_cast<uint32_t>(ASN1_STRING_length(str)));
}

bool TCSBaseBuff::get_oct_str(ASN1_OCTET_STRING* out) const {
  return out && ASN1_OCTET_STRING_set(out, buffPtr(), static_cast<int>(getSize())) == 1;
}

void TCSBaseBuff::get_oct_str(ASN1_OCTET_STRING& out) const {
  // No copy is made: out borrows the record's storage, so it must not free that pointer or be used
  // after the record reallocates or goes away.
  out.length = static_cast<int>(getSize());
  out.data = buffPtr();
}

TCString TCSBaseBuff::asHex() const {
  TCString s;
  if (getSize() && buffPtr()) s.assignBuffer(buffPtr(), getSize());
  return s;
}

// ---- TCDynBuff ---------------------------------------------------------------------

TCDynBuff::TCDynBuff(uint32_t room) {
  if (room) allocate(room);
}

TCDynBuff::TCDynBuff(const TCDynBuff& other) : TCSBaseBuff() { TCDynBuff::copy(other); }

TCDynBuff::~TCDynBuff() { TCDynBuff::free(); }

void TCDynBuff::BlockFree::operator()(uint8_t* block) const {
  if (freeFunc != nullptr)
    freeFunc(block, __FILE__, __LINE__);
  else
    OPENSSL_clear_free(block, room);  // records hold keys: wiped before the memory goes back
}

void TCDynBuff::setSize(uint32_t n) {
  // Going past the room replaces the block, so the old bytes are lost: setSize(300) on a 256-byte
  // record yields 300 zero bytes. Call grow() first to keep them. If allocation fails the length
  // becomes 0.
  if (n > room()) allocate(n);
  length_ = n <= room() ? n : room();
}

// Makes room without preserving contents. The old block is released before the new one is
// requested, so a failure returns 0 and leaves the record without storage.
uint32_t TCDynBuff::allocate(uint32_t n) {
  if (room() >= n) return room();
  releaseBlock();
  BlockPtr b(static_cast<uint8_t*>(OPENSSL_zalloc(n)), BlockFree{n, nullptr});
  if (!b) return 0;
  block_ = std::move(b);
  return room();
}

// Unlike allocate(), keeps the first length_ bytes, and obtains the new block before giving up the
// old, so a failure leaves the record as it was.
bool TCDynBuff::grow(uint32_t n) {
  if (room() >= n) return true;
  BlockPtr b(static_cast<uint8_t*>(OPENSSL_zalloc(n)), BlockFree{n, nullptr});
  if (!b) return false;
  // Saved because releaseBlock() sets length_ to 0.
  uint32_t keep = length_;
  if (block_ && keep) memcpy(b.get(), block_.get(), keep);
  releaseBlock();
  block_ = std::move(b);
  length_ = keep;
  return true;
}

void TCDynBuff::free() { releaseBlock(); }

void TCDynBuff::releaseBlock() {
  block_ = BlockPtr();  // the block goes the way it came; the room with it
  length_ = 0;
}

void TCDynBuff::clear() {
  // Wipes the whole room, not just length_ bytes, since padding or earlier longer contents may lie
  // beyond the length. The block itself is kept for reuse.
  if (block_ && room()) OPENSSL_cleanse(block_.get(), room());
  length_ = 0;
  flags_ = 0;
}

bool TCDynBuff::copy(const TCSBaseBuff& other) { return TCSBaseBuff::copy(other); }

void TCDynBuff::setAllocated(void* block, uint32_t n, FreeFunc f) {
  releaseBlock();
  // The record owns the block from here and frees it with f (wiped and given
  // to OpenSSL without one).
  block_ = BlockPtr(static_cast<uint8_t*>(block), BlockFree{block ? n : 0, block ? f : nullptr});
  // The whole block counts as data from the start; a null block gives an empty record.
  length_ = room();
}

// ---- TCStKey -----------------------------------------------------------------------

TCStKey::TCStKey(const void* bytes, uint32_t n) {
  // Input longer than the fixed room is cut to it without a report.
  if (bytes) setData(bytes, n < kRoom ? n : kRoom);
}

TCStKey::~TCStKey() { OPENSSL_cleanse(data_, sizeof data_); }

void TCStKey::clear() {
  OPENSSL_cleanse(data_, sizeof data_);
  length_ = 0;
  flags_ = 0;
}

// This record stores its length in one byte instead of four; the base read() and write() reach it
// through the virtual size calls and handle the data themselves.
ZEXSTATUS TCStKey::readSize(ZeXStreamFunc stream, void* ctx) {
  uint8_t b = 0;
  ZEXSTATUS st = moveExact(stream, ctx, &b, 1, ZEX_E_READ);
  if (st == ZEX_OK) length_ = b;
  return st;
}

ZEXSTATUS TCStKey::writeSize(ZeXStreamFunc stream, void* ctx) {
  // One byte cannot carry 256: refuse rather than write a length of 0.
  if (length_ > 255) return ZEX_E_WRITE;
  uint8_t b = static_cast<uint8_t>(length_);
  return moveExact(stream, ctx, &b, 1, ZEX_E_WRITE);
}

// ---- TCIdentifier ------------------------------------------------------------------

TCIdentifier::TCIdentifier(const TCASN1OctetString& str) { set(str); }
TCIdentifier::TCIdentifier(const ASN1_STRING* str) { set(str); }

void TCIdentifier::set(const ASN1_STRING* str) {
  // A null or empty string leaves the present identifier unchanged; it does not clear it.
  if (str == nullptr || ASN1_STRING_length(str) <= 0) return;
  setData(ASN1_STRING_get0_data(str), static_cast<uint32_t>(ASN1_STRING_length(str)));
}

void TCIdentifier::set(const TCASN1OctetString& str) { set(str.value()); }

// Stores the low byte first regardless of the machine's byte order: 0x0102 becomes 02 01 followed
// by six zeros.
void TCIdentifier::setInt64(uint64_t value) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  setData(b, 8);
}

// The reverse of setInt64(). Shorter identifiers are zero-extended, so bytes 02 01 read as 258; of
// longer ones the first 8 bytes count.
uint64_t TCIdentifier::getIn64() const {
  uint8_t b[8] = {};
  memcpy(b, buffPtr(), getSize() < 8 ? getSize() : 8);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

bool TCIdentifier::equal(const ASN1_STRING* str) const {
  if (str == nullptr) return false;
  return static_cast<uint32_t>(ASN1_STRING_length(str)) == getSize() &&
         (getSize() == 0 || memcmp(ASN1_STRING_get0_data(str), buffPtr(), getSize()) == 0);
}

bool TCIdentifier::equal(const TCASN1OctetString& str) const { return equal(str.value()); }

TCASN1OctetString TCIdentifier::get() const {
  return TCASN1OctetString(buffPtr(), static_cast<int>(getSize()));
}

bool TCIdentifier::as_md(const void* data, size_t n, const void* mdp) {
  const EVP_MD* md = static_cast<const EVP_MD*>(mdp);
  if (md == nullptr || n > 0x7FFFFFFF || (data == nullptr && n)) return false;
  // The digest covers the DER encoding of an OCTET STRING, not the bare data: 3 data bytes are
  // hashed as 5, with 04 03 in front. Hashing the data directly would give different identifiers.
  TCASN1OctetString str(data, static_cast<int>(n));
  int derLen = 0;
  ze::OsslBytesPtr der(str.i2d(&derLen));
  if (!der) return false;
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = digestBytes(md, der.get(), static_cast<size_t>(derLen), out);
  // Identifiers made here are 32 bytes: a shorter digest is refused and a longer one is cut.
  if (len < 32) return false;
  setData(out, 32);
  return true;
}

bool TCIdentifier::asD7564Hesh(const void* data, size_t n) {
  return as_md(data, n, dstu7564_256_md());
}

bool TCIdentifier::asG34311Hesh(const void* data, size_t n) { return as_md(data, n, g34311()); }

// Makes an 8-byte MAC of the data. With fresh set the key is random and discarded, so the same
// data gives a new value each time; otherwise the key comes from the data and the result is
// repeatable.
bool TCIdentifier::asImit(const void* data, size_t n, bool fresh) {
  if (data == nullptr && n) return false;
  uint8_t key[32] = {};
  if (fresh) {
    TCSBaseKey k;
    if (k.generate(true) != ZEX_OK || k.getSize() < 32) return false;
    memcpy(key, k.buffPtr(), 32);
  } else if (n) {
    // The data's first 32 bytes serve as its own key; 20 bytes of data leave the last 12 key bytes
    // zero.
    memcpy(key, data, n < 32 ? n : 32);
  }
  uint8_t v[8] = {};
  ZEXSTATUS st = ZeX_makeImitDS(static_cast<const uint8_t*>(data), n, key, v);
  // Wiped before the status is examined, so the key leaves the stack on both paths.
  OPENSSL_cleanse(key, sizeof key);
  if (st != ZEX_OK) return false;
  setData(v, 8);
  return true;
}

// ---- TCSBaseKey --------------------------------------------------------------------

TCSBaseKey::TCSBaseKey() : TCDynBuff(256) {}
TCSBaseKey::TCSBaseKey(const void* bytes, uint32_t n) : TCDynBuff(256) { setData(bytes, n); }
TCSBaseKey::TCSBaseKey(const ASN1_OCTET_STRING* str) : TCDynBuff(256) { set_oct_str(str); }
TCSBaseKey::TCSBaseKey(const char* text) : TCDynBuff(256) {
  // Text is hashed into a key, whereas the constructor taking bytes and a length stores them as
  // they are.
  if (text) fromData(text, strlen(text));
}
TCSBaseKey::TCSBaseKey(const TCSBaseKey& other) : TCDynBuff(256) { copy(other); }
TCSBaseKey::~TCSBaseKey() = default;

ZEXSTATUS TCSBaseKey::setData(const void* bytes, uint32_t n) {
  return TCSBaseBuff::setData(bytes, n);
}

// Condenses input of any length to the 32 bytes of a GOST key; passwords and the random pool of
// generate() share this path. Null bytes count as an empty input.
bool TCSBaseKey::fromData(const void* bytes, size_t n) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = digestBytes(g34311(), bytes ? bytes : "", bytes ? n : 0, out);
  if (len >= 32) setData(out, 32);
  OPENSSL_cleanse(out, sizeof out);
  return !empty();
}

namespace {
// The password used when a caller gives none: a setting, empty (none) unless
// set. Held in storage that is wiped when replaced or freed.
struct DefPassword {
  std::mutex lock;
  TCSecureBytes text;
};
DefPassword& defPassword() {
  static DefPassword p;
  return p;
}
}  // namespace

void setDefKeyPassword(const char* password) {
  DefPassword& p = defPassword();
  std::lock_guard<std::mutex> guard(p.lock);
  // The old password is overwritten before clear(), which by itself would leave its characters in
  // the buffer.
  zrtlWipe(p.text.data(), p.text.size());
  p.text.clear();
  // The terminator is left out, so a stored default yields the same key as passing that text to
  // fromPassw() directly.
  if (password) p.text.assign(password, password + strlen(password));
}

bool TCSBaseKey::fromPassw(const char* password) {
  if (password == nullptr) {
    DefPassword& p = defPassword();
    // Held through the hashing, because fromData() reads the stored characters in place and a
    // concurrent setDefKeyPassword() would wipe them.
    std::lock_guard<std::mutex> guard(p.lock);
    // Without a configured default there is no key to make.
    if (p.text.empty()) return false;
    return fromData(p.text.data(), p.text.size());
  }
  return fromData(password, strlen(password));
}

ZEXSTATUS TCSBaseKey::generate(bool force) {
  // An existing key is kept unless force is set, so callers can use this to fill in a missing key.
  if (!empty() && !force) return ZEX_OK;
  auto rnd = std::make_unique_for_overwrite<uint8_t[]>(1024);
  ZEXSTATUS st = randomBytes(rnd.get(), 1024);
  if (st == ZEX_OK && !fromData(rnd.get(), 1024)) st = ZEX_E_CRYPTO_OPERATION;
  OPENSSL_cleanse(rnd.get(), 1024);
  return st;
}

TCSBaseKey TCSBaseKey::operator^(const TCSBaseKey& other) const {
  TCSBaseKey r(*this);
  // The result has the left key's length. Bytes past the shorter operand pass through unchanged:
  // 32 bytes combined with 8 alter just the first 8.
  uint32_t n = getSize() < other.getSize() ? getSize() : other.getSize();
  for (uint32_t i = 0; i < n; ++i) r.buffPtr()[i] ^= other.buffPtr()[i];
  return r;
}

ZEXSTATUS TCSBaseKey::gostSSEncode(bool encrypt, void* data, size_t n, const TCSBlock* sbox) const {
  if (getSize() < ZEX_G28147_KEY_SIZE) return encrypt ? ZEX_E_ENCRYPT : ZEX_E_DECRYPT;
  const uint8_t* packed = nullptr;
  // The base test looks at the bytes alone. TCSBlock::empty() is also false for a record that has
  // an id and no bytes, which would offer no table here. If neither record has bytes, a null table
  // goes to the cipher.
  if (sbox && !sbox->TCSBaseBuff::empty()) {
    packed = sbox->buffPtr();
  } else if (const TCSBlock* def = getDefSblockPtr()) {
    packed = def->buffPtr();
  }
  ZEXSTATUS st = Gost28147ecb(encrypt ? 1 : 0, static_cast<uint8_t*>(data), n, buffPtr(), packed);
  // The cipher's own status is folded into one per direction, the same one a short key gives.
  if (st != ZEX_OK) return encrypt ? ZEX_E_ENCRYPT : ZEX_E_DECRYPT;
  return ZEX_OK;
}

// ---- TCSBlock ----------------------------------------------------------------------

TCSBlock::TCSBlock() = default;
TCSBlock::TCSBlock(const TCSBlock& other) : TCSBaseKey() { copy(other); }
TCSBlock::~TCSBlock() = default;

void TCSBlock::clear() {
  cache_.reset();
  id_.clear();
  TCSBaseKey::clear();
}

bool TCSBlock::empty() const { return length_ == 0 && id_.empty(); }

bool TCSBlock::copy(const TCSBaseBuff& other) {
  const TCSBlock* o = dynamic_cast<const TCSBlock*>(&other);
  // A record that is not an S-box is refused before anything changes, so this one keeps its
  // contents.
  if (o == nullptr) return false;
  if (o == this) return true;
  if (!TCDynBuff::copy(*o)) return false;
  // Assigned after the base copy, because that begins with clear(), which drops the id. The
  // unpacked cache is not copied; get() rebuilds it.
  id_ = o->id_;
  fresh_ = o->fresh_;
  return true;
}

const uint8_t* TCSBlock::get() {
  if (length_ < ZEX_SBOX_PACKED_SIZE || block_ == nullptr) return nullptr;
  if (cache_ == nullptr) cache_.reset(static_cast<uint8_t*>(OPENSSL_zalloc(ZEX_SBOX_UNPACKED_SIZE)));
  if (cache_ == nullptr) return nullptr;
  // Unpacked anew on each call, so changes to the packed bytes are picked up. The returned pointer
  // belongs to this record, is overwritten by the next get() and ends with clear().
  unpackSblockData(block_.get(), cache_.get());
  return cache_.get();
}

const uint8_t* TCSBlock::unpack_to(uint8_t* out) {
  if (out == nullptr) return get();
  if (length_ < ZEX_SBOX_PACKED_SIZE || block_ == nullptr) return nullptr;
  unpackSblockData(block_.get(), out);
  return out;
}

// Replaces the packed table and leaves the id as it was; a null argument or failed allocation does
// nothing visible to the caller.
void TCSBlock::set(const uint8_t* unpacked) {
  if (unpacked == nullptr || allocate(ZEX_SBOX_PACKED_SIZE) < ZEX_SBOX_PACKED_SIZE) return;
  packSblockData(block_.get(), unpacked);
  length_ = ZEX_SBOX_PACKED_SIZE;
}

// ---- TZeXSign ----------------------------------------------------------------------

TZeXSign::TZeXSign() {
  grow(1024);
  clearFields();
}

TZeXSign::TZeXSign(const TCSBaseKey& key) {
  grow(1024);
  clearFields();
  copy(key);
  if (const TZeXSign* s = dynamic_cast<const TZeXSign*>(&key)) {
    // Filled in after copy(), which starts by clearing and would put these back to zero, today's
    // date and an empty id. A plain key as source keeps those defaults.
    word_ = s->word_;
    date_ = s->date_;
    id_ = s->id_;
  }
}

TZeXSign::~TZeXSign() = default;

void TZeXSign::clearFields() {
  tag_ = kTag;
  word_ = 0;
  date_ = static_cast<uint32_t>(::today(false));
  id_.clear();
}

void TZeXSign::clear() {
  clearFields();
  TCSBaseKey::clear();
}

ZEXSTATUS TZeXSign::write(ZeXStreamFunc stream, void* ctx) {
  // Fixed header: 4 tag bytes, a 2-byte word, 1 byte of flags and a 4-byte date, numbers low byte
  // first. The id and then the key bytes follow, each with its own length. Just the low 8 bits of
  // flags_ travel.
  uint8_t head[11];
  memcpy(head, "SXeZ", 4);
  head[4] = static_cast<uint8_t>(word_);
  head[5] = static_cast<uint8_t>(word_ >> 8);
  head[6] = static_cast<uint8_t>(flags_);
  for (int i = 0; i < 4; ++i) head[7 + i] = static_cast<uint8_t>(date_ >> (8 * i));
  ZEXSTATUS st = moveExact(stream, ctx, head, sizeof head, ZEX_E_WRITE);
  if (st == ZEX_OK) st = id_.write(stream, ctx);
  if (st == ZEX_OK) st = TCSBaseBuff::write(stream, ctx);
  return st;
}

ZEXSTATUS TZeXSign::read(ZeXStreamFunc stream, void* ctx) {
  uint8_t head[11];
  ZEXSTATUS st = moveExact(stream, ctx, head, sizeof head, ZEX_E_READ);
  if (st != ZEX_OK) {
    setSize(0);
    return st;
  }
  // The same low-byte-first order turns the written characters SXeZ into 0x5A655853.
  tag_ = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
  word_ = static_cast<uint16_t>(head[4] | (head[5] << 8));
  // Must precede the base read(), which needs the encrypted flag to know whether padded bytes
  // follow.
  flags_ = head[6];
  date_ = head[7] | (head[8] << 8) | (head[9] << 16) | (static_cast<uint32_t>(head[10]) << 24);
  st = id_.read(stream, ctx);
  if (st == ZEX_OK) st = TCSBaseBuff::read(stream, ctx);
  if (st != ZEX_OK) setSize(0);
  return st;
}

// ---- TZeXGostKey -------------------------------------------------------------------

void TZeXGostKey::clear() { OPENSSL_cleanse(this, sizeof *this); }

void TZeXGostKey::fromBaseKey(const TCSBaseKey& k) {
  TCSBaseKey key32;
  // Exactly 32 bytes are taken as the key itself; another length, such as 16, is hashed to 32
  // first.
  if (k.getSize() == 32)
    key32.setData(k.buffPtr(), 32);
  else
    key32.fromData(k.buffPtr(), k.getSize());
  memset(key, 0, sizeof key);
  if (key32.getSize() >= 32) memcpy(key, key32.buffPtr(), 32);
  TCIdentifier id;
  // The identifier is the MAC of the key under itself, so equal keys get equal identifiers. It is
  // split into halves: the low 32 bits to idLow, the rest to idHigh.
  id.asImit(key, 32, false);
  uint64_t v = id.getIn64();
  idLow = static_cast<uint32_t>(v);
  idHigh = static_cast<uint32_t>(v >> 32);
}

ZEXSTATUS TZeXGostKey::generate(bool force) {
  // An identifier of 0 stands for no key yet.
  if (id() != 0 && !force) return ZEX_OK;
  TCSBaseKey k;
  ZEXSTATUS st = k.generate(true);
  if (st == ZEX_OK) fromBaseKey(k);
  return st;
}

void TZeXGostKey::toBaseKey(TCSBaseKey& k) const { k.setData(key, 32); }

// ---- process-wide records ----------------------------------------------------------

namespace {
TCSBlock& defSblock() {
  static TCSBlock record;
  return record;
}
}  // namespace

// The process-wide default S-box record: empty until a caller sets one.
TCSBlock* getDefSblockPtr() {
  TCSBlock& r = defSblock();
  // Null for a record without bytes, even if it has an id, so gostSSEncode() can test the pointer
  // alone.
  return r.getSize() > 0 ? &r : nullptr;
}

void setDefSblock(const TCSBlock* record) {
  if (record == nullptr)
    defSblock().clear();
  else
    defSblock().copy(*record);
}

const uint8_t* dmmKey() { return zexIdentifierKey(); }

// The identifier key is a setting that may be replaced after start. Each key
// gets a record of its own, made once and never rewritten, so a caller still
// holding the record of the previous key reads that key whole.
TCSBaseKey* getDefKeyPtr() {
  static std::mutex lock;
  static std::map<const uint8_t*, std::unique_ptr<TCSBaseKey>> records;
  const uint8_t* current = zexIdentifierKey();
  std::lock_guard<std::mutex> guard(lock);
  // Looked up by the key's address, not its contents, so a replacement is noticed when it arrives
  // at a new address. Records stay in the map, which keeps pointers already handed out valid.
  std::unique_ptr<TCSBaseKey>& record = records[current];
  if (!record) record = std::make_unique<TCSBaseKey>(current, 32);
  return record.get();
}

namespace {
// The one-shot MAC under the identifier key: default S-box, zero initial
// value, no copy of the data.
bool foldOctets(const uint8_t* data, size_t length, uint8_t out[8]) {
  const TCSBaseKey* key = getDefKeyPtr();
  if (key == nullptr || key->getSize() < ZEX_G28147_KEY_SIZE) return false;
  return ZeX_makeImitDS(data, length, key->buffPtr(), out) == ZEX_OK;
}
}  // namespace

// Until this runs the hook does not point at foldOctets; the identifier key is fetched on each
// call, so a later key change takes effect without installing again.
extern "C" void installOctetFold() { zexSetOctetFold(&foldOctets); }
