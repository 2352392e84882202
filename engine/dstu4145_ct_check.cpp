// Runs the ladder of every named curve under valgrind's memcheck with the
// scalar marked undefined: a branch or a memory address chosen by a scalar bit
// then shows as a use of an uninitialised value, and --error-exitcode fails the
// test. With the argument "leak" it branches on the scalar on purpose, to show
// that the check sees such a fault. Exit 77 (skipped) when not under valgrind.
#include <openssl/bn.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "dstu4145_ladder.h"

#if ZE_HAVE_MEMCHECK_H
#include <valgrind/memcheck.h>
#endif

using namespace ze::engine::dstu4145;
using namespace ze::engine::dstu4145::gf2m;

int main(int argc, char** argv) {
#if ZE_HAVE_MEMCHECK_H
  if (!RUNNING_ON_VALGRIND) {
    std::puts("not under valgrind: skipped");
    return 77;
  }
  const bool leak = argc > 1 && std::strcmp(argv[1], "leak") == 0;
  int failures = 0;
  for (const NamedCurve& c : namedCurves()) {
    for (FieldOps::Mul how : {FieldOps::Mul::Portable, FieldOps::Mul::Clmul}) {
      const CurveArith arith(c, how);
      if (how == FieldOps::Mul::Clmul && !arith.field().usesClmul()) continue;
      // A scalar below n: random bits under the order's top bit.
      uint64_t k[kScalarWords] = {};
      if (RAND_bytes(reinterpret_cast<unsigned char*>(k), sizeof k) != 1) return 2;
      const int top = arith.orderBits() - 1;
      for (int i = 0; i < kScalarWords; ++i) {
        const int lo = 64 * i;
        if (lo >= top) k[i] = 0;
        else if (top - lo < 64) k[i] &= (uint64_t(1) << (top - lo)) - 1;
      }
      k[0] |= 1;
      Affine clear, secret;
      const uint64_t okClear = arith.mulWords(clear, k, arith.generator());

      VALGRIND_MAKE_MEM_UNDEFINED(k, sizeof k);
      if (leak && (k[0] & 2)) std::puts("scalar bit 1 set");
      uint64_t ok = arith.mulWords(secret, k, arith.generator());
      // The point is public once computed.
      VALGRIND_MAKE_MEM_DEFINED(&secret, sizeof secret);
      VALGRIND_MAKE_MEM_DEFINED(&ok, sizeof ok);
      VALGRIND_MAKE_MEM_DEFINED(k, sizeof k);
      if (ok != okClear || !ok || std::memcmp(&clear, &secret, sizeof clear) != 0) {
        std::printf("%s: ladder results differ\n", c.name);
        ++failures;
      }
    }
  }
  std::printf("%d failures\n", failures);
  return failures == 0 ? 0 : 1;
#else
  (void)argc;
  (void)argv;
  std::puts("built without valgrind/memcheck.h: skipped");
  return 77;
#endif
}
