// Freed memory holds no secrets: the MAC maker's collected data, streams that
// grow, the default key password and an object's lock password when replaced. The program's own
// operator delete looks into every block given back, which is why this test
// is a program of its own.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "zelrtl2/streams.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509.h"
#include "zex/gost28147.h"

namespace {

// A run of 16 bytes of this value in a freed block counts as a leaked secret.
constexpr unsigned char kMark = 0xAB;
std::atomic<bool> gWatching{false};
std::atomic<int> gLeaks{0};

void check(void* p, size_t n) {
  if (!gWatching.load() || p == nullptr) return;
  const auto* b = static_cast<const unsigned char*>(p);
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    run = b[i] == kMark ? run + 1 : 0;
    if (run == 16) {
      ++gLeaks;
      return;
    }
  }
}

// Counts the blocks freed with the mark while `fn` runs.
template <class Fn>
int leaksDuring(Fn fn) {
  gLeaks = 0;
  gWatching = true;
  fn();
  gWatching = false;
  return gLeaks.load();
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p != nullptr) check(p, malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, size_t n) noexcept {
  check(p, n);
  std::free(p);
}

namespace {

TEST(SecretWipe, MacMakerGrowingItsDataLeavesNoCopy) {
  EXPECT_EQ(0, leaksDuring([] {
              uint8_t key[32] = {7};
              TZeXImitMaker mac(key, nullptr);
              mac.begin();
              uint8_t secret[32];
              std::memset(secret, kMark, sizeof secret);
              mac.update(secret, sizeof secret);
              static uint8_t more[4096] = {};
              mac.update(more, sizeof more);  // the collected data moves to a larger block
              uint8_t out[8];
              mac.get(out);
              mac.clear();
            }));
}

TEST(SecretWipe, StreamsWipeWhatTheyLetGo) {
  EXPECT_EQ(0, leaksDuring([] {
              uint8_t secret[40];
              std::memset(secret, kMark, sizeof secret);
              TCMemoryIOStream s;
              s.write(secret, sizeof secret);
              std::vector<uint8_t> more(10000);
              s.write(more.data(), more.size());
              TCMemoryIOStream other(secret, sizeof secret);
            }));
}

TEST(SecretWipe, ReplacedDefaultPasswordLeavesNoCopy) {
  const std::string first(40, static_cast<char>(kMark));
  EXPECT_EQ(0, leaksDuring([&] {
              setDefKeyPassword(first.c_str());
              TCSBaseKey key;
              EXPECT_TRUE(key.fromPassw(nullptr));
              setDefKeyPassword(std::string(200, 'x').c_str());
              setDefKeyPassword(nullptr);
            }));
}

TEST(SecretWipe, ReplacedOrCopiedLockPasswordLeavesNoCopy) {
  const TCString first(std::string(40, static_cast<char>(kMark)).c_str());
  TZeX509 kept;
  EXPECT_EQ(0, leaksDuring([&] {
              TZeX509 cert;
              cert.setLockPassword(first);
              TZeX509 copy(cert);
              kept = copy;
              cert.setLockPassword("other");
            }));
  EXPECT_EQ(first, kept.getLockPassword());
  EXPECT_EQ(0, leaksDuring([&] { kept.setLockPassword(TCString()); }));
}

}  // namespace
