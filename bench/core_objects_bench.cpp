/*
 * Times three small core operations: deriving a 64-bit key from a serial, finding a certificate by
 * key identifier in a list, and writing a buffer to a stream and reading it back. Each benchmark
 * prepares its input before the loop, and the stream is an in-memory sink driven through
 * callbacks.
 */
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "zex/Asn1OctetString.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509BaseList.h"

namespace {

// The 64-bit key of a serial: short serials are copied, long ones go through
// the MAC under the identifier key.
void BM_SerialKey(benchmark::State& state) {
  std::vector<uint8_t> serial(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < serial.size(); ++i) serial[i] = static_cast<uint8_t>(i * 7 + 1);
  TCASN1OctetString s(serial.data(), static_cast<int>(serial.size()));
  for (auto _ : state) benchmark::DoNotOptimize(s.asI64());
}
BENCHMARK(BM_SerialKey)->Arg(8)->Arg(20)->Arg(32);

// A minimal list entry that has nothing but a subject key identifier made from a number, in the
// same encoding as the identifier searched for.
class KeyedObject : public TZeX509Base {
 public:
  explicit KeyedObject(uint64_t id) {
    init(2);
    TCASN1OctetString k;
    k.assignI64(id);
    setSubjectKeyID(k.value());
  }
};

// Lookup by key identifier in a mixed list of n certificates (linear).
void BM_AnyListFindByKeyID(benchmark::State& state) {
  TZeX509AnyList list;
  for (int64_t i = 0; i < state.range(0); ++i) list.insert(new KeyedObject(static_cast<uint64_t>(i + 1)));
  // Looks for identifier n, that of the entry inserted last.
  TCASN1OctetString last;
  last.assignI64(static_cast<uint64_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(list.findIssuer(last));
}
BENCHMARK(BM_AnyListFindByKeyID)->Arg(16)->Arg(256);

// Stands in for a file: write appends at the end, read copies from pos onwards. Read does not
// check the length, so a reader must ask for no more than was written.
struct Sink {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  static int write(void* c, void* b, int n) {
    auto* s = static_cast<Sink*>(c);
    s->bytes.insert(s->bytes.end(), static_cast<uint8_t*>(b), static_cast<uint8_t*>(b) + n);
    return n;
  }
  static int read(void* c, void* b, int n) {
    auto* s = static_cast<Sink*>(c);
    memcpy(b, s->bytes.data() + s->pos, static_cast<size_t>(n));
    s->pos += static_cast<size_t>(n);
    return n;
  }
};

void BM_RecordStreamRoundTrip(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 0x5A);
  TCDynBuff rec;
  rec.setData(data.data(), static_cast<uint32_t>(data.size()));
  for (auto _ : state) {
    // A new sink for each pass starts empty with pos at 0, so the read finds just the record
    // written before it.
    Sink s;
    rec.write(Sink::write, &s);
    TCDynBuff back;
    back.read(Sink::read, &s);
    benchmark::DoNotOptimize(back.getSize());
  }
}
BENCHMARK(BM_RecordStreamRoundTrip)->Arg(64)->Arg(4096);

}  // namespace
