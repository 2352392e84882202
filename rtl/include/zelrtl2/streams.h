#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "zelrtl2/export.h"
#include "zelrtl2/tcstring.h"

// Overwrites n bytes with zeros in a way the compiler cannot drop.
ZRTL_API void zrtlWipe(void* p, size_t n);

// An allocator that wipes every block before it goes back to the heap: a
// growing vector frees its old block, which may hold keys or passwords.
template <class T>
struct TCWipingAllocator {
  using value_type = T;
  TCWipingAllocator() = default;
  template <class U>
  TCWipingAllocator(const TCWipingAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    zrtlWipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const TCWipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes that may be secret: wiped when freed or grown.
using TCSecureBytes = std::vector<uint8_t, TCWipingAllocator<uint8_t>>;

// A growable in-memory byte stream with one position for reading and writing.
// Numbers are little-endian; a string is its 32-bit byte count and its bytes.
// Streams carry keys and passwords too, so their storage is wiped when freed.
class ZRTL_API TCMemoryIOStream {
 public:
  TCMemoryIOStream() = default;
  TCMemoryIOStream(const void* data, size_t length);
  virtual ~TCMemoryIOStream();

  size_t size() const { return buf_.size(); }
  size_t position() const { return pos_; }
  bool seek(size_t position);  // false past the end
  bool eof() const { return pos_ >= buf_.size(); }
  const uint8_t* data() const { return buf_.data(); }
  uint8_t* data() { return buf_.data(); }
  void clear();
  void truncate(size_t size);

  size_t write(const void* data, size_t length);
  // Reads up to length bytes; gives how many were read.
  size_t read(void* out, size_t length);
  bool readExact(void* out, size_t length);

  bool writeString(const char* text);
  bool writeString(const TCString& text);
  // False (out untouched, position kept) when the stream ends early or the count exceeds maxLength.
  bool readString(TCString& out, size_t maxLength = 64u * 1024 * 1024);
  bool writeUInt8(uint8_t v) { return write(&v, 1) == 1; }
  bool writeUInt16(uint16_t v);
  bool writeUInt32(uint32_t v);
  bool writeUInt64(uint64_t v);
  bool readUInt8(uint8_t& v) { return readExact(&v, 1); }
  bool readUInt16(uint16_t& v);
  bool readUInt32(uint32_t& v);
  bool readUInt64(uint64_t& v);

  // 0 or a system error number (errno).
  int saveToFile(const char* fileName) const;
  int loadFromFile(const char* fileName);

 private:
  TCSecureBytes buf_;
  size_t pos_ = 0;
};
