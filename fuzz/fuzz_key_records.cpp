// Key-record streams from outside bytes: every record kind reads the stream
// (the first byte picks the kind and the encrypted flag); what was read is
// written back and must read again to the same record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zex/TCCtxBaseKeys.h"

namespace {

// Reads advance pos through data, which is borrowed and must outlive the stream; writes append to
// out and leave pos alone.
struct Stream {
  Stream(const uint8_t* d, size_t n) : data(d), size(n) {}
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  std::vector<uint8_t> out;

  static int read(void* ctx, void* buf, int n) {
    auto* s = static_cast<Stream*>(ctx);
    if (n < 0) return 0;
    // pos never passes size, so the subtraction cannot wrap. With 3 bytes left and 8 asked for, 3
    // are copied and returned; at the end the result is 0.
    size_t k = std::min(s->size - s->pos, static_cast<size_t>(n));
    memcpy(buf, s->data + s->pos, k);
    s->pos += k;
    return static_cast<int>(k);
  }
  static int write(void* ctx, void* buf, int n) {
    auto* s = static_cast<Stream*>(ctx);
    if (n < 0) return 0;
    const uint8_t* b = static_cast<const uint8_t*>(buf);
    s->out.insert(s->out.end(), b, b + n);
    return n;
  }
};

// Input the record refuses, or a record that cannot be written, ends the run normally; only a
// written record that fails to read again or compares unequal traps.
template <class R>
void check(const uint8_t* data, size_t size, bool encrypted) {
  Stream in{data, size};
  R rec;
  if (encrypted) rec.setFlags(ZEX_KF_ENCODED);
  if (rec.read(Stream::read, &in) != ZEX_OK) return;
  rec.crc32(0);
  rec.asHex();
  Stream again{nullptr, 0};
  if (rec.write(Stream::write, &again) != ZEX_OK) return;
  // Points into again.out, so nothing may be written to again while back is in use.
  Stream back{again.out.data(), again.out.size()};
  R copy;
  if (encrypted) copy.setFlags(ZEX_KF_ENCODED);
  if (copy.read(Stream::read, &back) != ZEX_OK || copy.compare(rec) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool enc = (data[0] & 0x80) != 0;
  // The remainder is taken of the whole byte, flag bit included: 0x83 is 131, remainder 1, an
  // encrypted TCStKey.
  switch (data[0] % 5) {
    case 0: check<TCDynBuff>(data + 1, size - 1, enc); break;
    case 1: check<TCStKey>(data + 1, size - 1, enc); break;
    case 2: check<TCIdentifier>(data + 1, size - 1, enc); break;
    case 3: check<TCSBaseKey>(data + 1, size - 1, enc); break;
    default: check<TZeXSign>(data + 1, size - 1, false); break;
  }
  return 0;
}
