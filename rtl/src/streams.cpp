/*
 * Holds a growable byte buffer with a single cursor and moves raw bytes, integers and strings
 * through it. Reading and writing share pos_, so data just written can be read back only after a
 * seek. Integers are stored least significant byte first, and strings as a 32-bit byte count
 * followed by the bytes without a terminator. Seeking, truncating and clearing keep pos_ at or
 * below buf_.size(), which the reading code relies on when it subtracts the two.
 */
#include "zelrtl2/streams.h"

#include <algorithm>
#include <cstring>

#include "internal.h"

void zrtlWipe(void* p, size_t n) {
  // explicit_bzero is not removed by the optimizer, as a memset on memory that is never read again
  // may be.
  if (p != nullptr && n != 0) explicit_bzero(p, n);
}

TCMemoryIOStream::TCMemoryIOStream(const void* data, size_t length) {
  if (data && length) buf_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
}

TCMemoryIOStream::~TCMemoryIOStream() = default;

bool TCMemoryIOStream::seek(size_t position) {
  if (position > buf_.size()) return false;
  pos_ = position;
  return true;
}

void TCMemoryIOStream::clear() {
  buf_.clear();
  pos_ = 0;
}

void TCMemoryIOStream::truncate(size_t size) {
  if (size < buf_.size()) buf_.resize(size);
  // A cursor beyond the new end would make buf_.size() - pos_ wrap to a huge count in the next
  // read.
  if (pos_ > buf_.size()) pos_ = buf_.size();
}

size_t TCMemoryIOStream::write(const void* data, size_t length) {
  if (!data || length == 0) return 0;
  // Overwrites in place and grows only for the part past the end: with 10 bytes and pos_ at 8, a
  // 4-byte write resizes to 12.
  if (pos_ + length > buf_.size()) buf_.resize(pos_ + length);
  std::memcpy(buf_.data() + pos_, data, length);
  pos_ += length;
  return length;
}

size_t TCMemoryIOStream::read(void* out, size_t length) {
  const size_t n = std::min(length, buf_.size() - pos_);
  // A null out copies nothing but still advances, so it skips bytes.
  if (n && out) std::memcpy(out, buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

bool TCMemoryIOStream::readExact(void* out, size_t length) {
  // Tested before copying, so a short buffer leaves both the cursor and out as they were.
  if (length > buf_.size() - pos_) return false;
  return read(out, length) == length;
}

bool TCMemoryIOStream::writeString(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  return writeUInt32(static_cast<uint32_t>(n)) && write(text, n) == n;
}

bool TCMemoryIOStream::writeString(const TCString& text) {
  if (text.size() > UINT32_MAX) return false;
  return writeUInt32(static_cast<uint32_t>(text.size())) && write(text.data(), text.size()) == text.size();
}

bool TCMemoryIOStream::readString(TCString& out, size_t maxLength) {
  // readUInt32 has already moved the cursor by 4 when the count turns out too large, so the start
  // is kept to go back to.
  const size_t start = pos_;
  uint32_t n;
  if (!readUInt32(n) || n > maxLength || n > buf_.size() - pos_) {
    pos_ = start;
    return false;
  }
  out.assign(reinterpret_cast<const char*>(buf_.data() + pos_), n);
  pos_ += n;
  return true;
}

namespace {
template <class T>
bool putLE(TCMemoryIOStream& s, T v) {
  uint8_t b[sizeof(T)];
  // 0x0102 becomes the bytes 02 01 whatever the byte order of the host.
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return s.write(b, sizeof(T)) == sizeof(T);
}
template <class T>
bool getLE(TCMemoryIOStream& s, T& v) {
  uint8_t b[sizeof(T)];
  if (!s.readExact(b, sizeof(T))) return false;
  T r = 0;
  for (size_t i = 0; i < sizeof(T); ++i) r |= static_cast<T>(static_cast<T>(b[i]) << (8 * i));
  v = r;
  return true;
}
}  // namespace

bool TCMemoryIOStream::writeUInt16(uint16_t v) { return putLE(*this, v); }
bool TCMemoryIOStream::writeUInt32(uint32_t v) { return putLE(*this, v); }
bool TCMemoryIOStream::writeUInt64(uint64_t v) { return putLE(*this, v); }
bool TCMemoryIOStream::readUInt16(uint16_t& v) { return getLE(*this, v); }
bool TCMemoryIOStream::readUInt32(uint32_t& v) { return getLE(*this, v); }
bool TCMemoryIOStream::readUInt64(uint64_t& v) { return getLE(*this, v); }

int TCMemoryIOStream::saveToFile(const char* fileName) const {
  return -zrtl::writeFileAtomic(fileName, buf_.data(), buf_.size(), -1);
}

int TCMemoryIOStream::loadFromFile(const char* fileName) {
  std::string data;
  const int r = zrtl::readWholeFile(fileName, data, 1u << 30);
  // Returns before buf_ is touched, so a failed load keeps the old content and cursor. The sign is
  // flipped to give callers a positive errno value.
  if (r != 0) return -r;
  buf_.assign(data.begin(), data.end());
  pos_ = 0;
  return 0;
}
