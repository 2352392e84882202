// DSTU 4145 public keys, private keys and signatures on the named curves: the
// first byte picks the curve and the byte order, the rest is the DER to read.
// A decoded public key must be a point of order n; a decoded signature is
// checked against a fixed key, which must never crash, and encodes back to the
// very bytes read, bare or in its OCTET STRING: a signature has one encoding.
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dstu4145_codec.h"

using namespace ze::engine::dstu4145;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto curves = namedCurves();
  const NamedCurve& curve = curves[data[0] % curves.size()];
  const ByteOrder order = (data[0] & 0x80) ? ByteOrder::Big : ByteOrder::Little;
  ++data;
  --size;
  EcGroupPtr g = newNamedGroup(curve.nid);
  BnCtxPtr ctx(BN_CTX_new());
  EcPointPtr q(EC_POINT_new(g.get()));
  if (decodePublic(g.get(), data, size, order, q.get()) && !checkPublicPoint(g.get(), q.get(), ctx.get())) std::abort();
  BnPtr d(BN_new()), r(BN_new()), s(BN_new()), h(BN_new());
  if (decodePrivate(g.get(), data, size, order, d.get()) &&
      (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(g.get())) >= 0))
    std::abort();
  std::vector<uint8_t> again;
  auto sameBytes = [&] { return again.size() == size && std::memcmp(again.data(), data, size) == 0; };
  if (decodeRawSignature(g.get(), data, size, order, r.get(), s.get()) &&
      !(encodeRawSignature(g.get(), r.get(), s.get(), order, again) && sameBytes()))
    std::abort();
  if (decodeSignature(g.get(), data, size, order, r.get(), s.get())) {
    if (!(encodeSignature(g.get(), r.get(), s.get(), order, again) && sameBytes())) std::abort();
    BN_set_word(h.get(), 0x1234);
    EC_POINT_copy(q.get(), EC_GROUP_get0_generator(g.get()));
    verify(g.get(), q.get(), h.get(), r.get(), s.get(), ctx.get());
  }
  ERR_clear_error();
  return 0;
}
