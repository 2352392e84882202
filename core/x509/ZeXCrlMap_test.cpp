// The revocation map against a scan of the CRL pair it was built from, its
// updates and look-ups, and the CRL cache image: stream form, staleness,
// writing from the image, and its mutex under two threads.
#include "zex/ZeXCrlMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "ZeX509_testkit.h"
#include "zex/ZeXCrl.h"

using namespace zextest;

namespace {

TCASN1Integer serialOf(uint64_t n, bool longForm) {
  if (!longForm) return TCASN1Integer(n);
  // Twelve bytes: the map keys these by a MAC.
  std::vector<uint8_t> b(12, 0x5A);
  // The number goes big-endian into the last eight bytes behind a fixed prefix, so distinct n give
  // distinct serials. For n = 7 the last byte is 7 and the seven before it are 0.
  for (int i = 0; i < 8; ++i) b[4 + i] = static_cast<uint8_t>(n >> (8 * (7 - i)));
  return TCASN1Integer(b.data(), static_cast<int>(b.size()));
}

// Appends one entry per call, so repeated calls for a serial form its history in call order.
void add(TZeXCrl& crl, uint64_t serial, int reason, bool longForm = false, time_t date = 1500000000) {
  TZeX509Rev e(serialOf(serial, longForm), TCASN1Time(date));
  e.setReason(reason);
  crl.addRev(e);
}

// A base numbered 10 with a delta numbered 11 attached, so a test can tell from the map's number
// which one it came from.
struct Pair {
  TZeXCrl base, delta;
  Pair() {
    base.setCrlNumber(10);
    base.assignDeltaCrl(&delta);
    delta.setCrlNumber(11);
  }
};

class RevocationMap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startCore(); }
};

// Each case writes a history for serial 1, spread over base and delta, and expects one reason from
// the map. The cases that matter most are those where the last entry must not win.
TEST_F(RevocationMap, BaseAndDeltaAsTheScanAnswers) {
  // base entries, delta entries (serial 1), pack status, the map's answer.
  const struct {
    const char* name;
    std::vector<int> base, delta;
    bool pack;
    int expected;
  } cases[] = {
      {"hold then release", {6}, {8}, false, 8},
      {"hold then release, packed", {6}, {8}, true, -1},
      {"hold then revoke", {6}, {1}, false, 1},
      {"revoked then held: the revocation stands", {1}, {6}, false, 1},
      {"revoked, held, released", {1, 6, 8}, {}, false, 1},
      {"revoked, held, released, packed", {1, 6, 8}, {}, true, 1},
      {"revoked, then held and released in the delta", {1}, {6, 8}, false, 1},
      {"revoked, then another final reason", {1}, {4}, false, 4},
      {"revoked then renewal lifts nothing", {1}, {8}, false, 1},
      {"revoked then renewal, packed", {1}, {8}, true, 1},
      {"held twice in the base, released", {6, 6}, {8}, true, -1},
      {"hold, release, hold", {6, 8}, {6}, true, 6},
      {"base only", {4}, {}, false, 4},
      {"delta only", {}, {3}, false, 3},
      {"lone renewal", {}, {8}, false, 8},
      {"not listed", {}, {}, false, -1},
  };
  for (const auto& c : cases) {
    Pair p;
    // A second serial with a fixed reason shows that folding the history of serial 1 does not
    // spill over to its neighbour.
    add(p.base, 99, 2);
    for (int r : c.base) add(p.base, 1, r);
    for (int r : c.delta) add(p.delta, 1, r);
    TZeXCrlMap map;
    map.setPackStatus(c.pack);
    map.assign(p.base);
    EXPECT_EQ(map.getLastReason(TCASN1Integer(1), nullptr), c.expected) << c.name;
    // The scan is compared only for unpacked maps: packing drops lifted holds from the map, while
    // the scan still sees their entries.
    if (!c.pack) { EXPECT_EQ(p.base.getCurrentReason(TCASN1Integer(1), nullptr), c.expected) << c.name << " (scan)"; }
    EXPECT_EQ(map.getLastReason(TCASN1Integer(99), nullptr), 2) << c.name;
    // The map reports the delta's number, 11, and has counted the entries of both CRLs.
    EXPECT_EQ(map.crlNumber(), 11);
    EXPECT_EQ(map.lastNumRevoked(), p.base.totalRev());
  }
}

TEST_F(RevocationMap, RandomPairsMatchTheScan) {
  // The fixed seed makes every run produce the same histories, so a failure can be repeated.
  std::mt19937 rnd(20261217);
  // Reasons 6 and 8 appear twice, so holds and releases make up four draws in nine and meet often
  // on one serial.
  const int reasons[] = {0, 1, 3, 4, 6, 6, 8, 8, 9};
  for (int round = 0; round < 4; ++round) {
    Pair p;
    const int pool = 400;
    // 1500 entries over 400 serials give nearly four per serial on average. The first 1000 go to
    // the base and the rest to the delta, so many histories cross the border.
    for (int i = 0; i < 1500; ++i) {
      uint64_t serial = 1 + rnd() % pool;
      // Every seventh serial takes the twelve-byte form, which mixes MAC keys with plain ones. The
      // look-up below applies the same rule; otherwise it would ask for other serials.
      bool longForm = serial % 7 == 0;
      add(i < 1000 ? p.base : p.delta, serial, reasons[rnd() % 9], longForm);
    }
    TZeXCrlMap map;
    map.assign(p.base);
    // Serials above 400 are never drawn, so the last twenty are certain to test the answer for an
    // unlisted serial.
    for (uint64_t s = 1; s <= static_cast<uint64_t>(pool) + 20; ++s) {
      TCASN1Integer serial = serialOf(s, s % 7 == 0);
      TZeX509RevInfo info;
      int fromMap = map.getLastReason(serial, &info);
      TCRevokeInfo scanned;
      int fromScan = p.base.getCurrentReason(serial, &scanned);
      ASSERT_EQ(fromMap, fromScan) << "serial " << s << " round " << round;
      if (fromMap >= 0) {
        // Equal dates show that both sides chose the same entry, or at least one of the same date,
        // beyond agreeing on the reason.
        EXPECT_EQ(info.revDate, scanned.revDate);
        EXPECT_EQ(info.reason, fromMap);
      } else {
        EXPECT_EQ(info.reason, -1);
      }
    }
  }
}

// Grows one CRL step by step and checks that each update reads only the added entries, then goes
// through the forms of look-up.
TEST_F(RevocationMap, UpdatesAndLookups) {
  TZeXCrl base;
  base.setCrlNumber(3);
  add(base, 10, 6);
  add(base, 0x1122334455667788ull, 1);
  TZeXCrlMap map;
  // The map has had no CRL yet, so this first update builds it in full through assign.
  ASSERT_EQ(map.update(base), ZEX_OK);
  EXPECT_EQ(map.lastNumRevoked(), 2);
  add(base, 10, 8);
  add(base, 12, 3);
  ASSERT_EQ(map.update(base), ZEX_OK);
  EXPECT_EQ(map.lastNumRevoked(), 4) << "exactly the two new entries";
  // Four entries but three records: serial 10 has two, and its release replaces the hold in place.
  EXPECT_EQ(map.count(), 3);
  EXPECT_EQ(map.getLastReason(TCASN1Integer(10), nullptr), 8);
  // Packing applies to entries read from now on. The record of serial 10 already stands at 8 and
  // stays, as the look-up of "0A" below shows.
  map.setPackStatus(true);
  add(base, 12, 6);
  add(base, 12, 8);
  add(base, 14, 6);
  // Both entries for 14 arrive in one update: the hold is inserted and the release takes it out
  // again.
  add(base, 14, 8);
  ASSERT_EQ(map.update(base), ZEX_OK);
  EXPECT_EQ(map.getLastReason(TCASN1Integer(12), nullptr), 3) << "a hold and a release after a final revocation";
  EXPECT_EQ(map.getLastReason(TCASN1Integer(14), nullptr), -1) << "a packed release of a hold drops the serial";

  // Serial texts: short ones are keys, long ones INTEGERs, others no number.
  EXPECT_EQ(map.getLastReason(TCString("0A"), nullptr), 8);
  // Exactly sixteen digits still go by the 64-bit key. The next line pads the same number to 28
  // digits, which takes the INTEGER path and must find the same record.
  EXPECT_EQ(map.getLastReason(TCString("1122334455667788"), nullptr), 1);
  EXPECT_EQ(map.getLastReason(TCString("0000000000001122334455667788"), nullptr), 1);
  EXPECT_EQ(map.getLastReason(TCString("xyz"), nullptr), -2);
  TZeX509RevInfo info;
  // A value that is no answer here, so the check below proves that a miss overwrites info.
  info.reason = 5;
  EXPECT_EQ(map.getLastReason(TCString("0B"), &info), -1);
  EXPECT_EQ(info.reason, -1);
  ASSERT_NE(map.bySerial(TCASN1Integer(10)), nullptr);
  // The entry was added with a UTC time while revoke_time answers in local time, so the expected
  // value is converted.
  EXPECT_EQ(map.revoke_time(map.bySerial(TCASN1Integer(10))), gmToLocal(1500000000));

  TZeXCrl delta;
  // A base number is what makes this CRL a delta, which update must refuse while keeping its three
  // records.
  delta.setBaseCrlNumber(3);
  EXPECT_EQ(map.update(delta), ZEX_E_NO_CRL);
  EXPECT_EQ(map.count(), 3) << "left unchanged";
  map.clean();
  EXPECT_EQ(map.count(), 0);
  EXPECT_EQ(map.crlNumber(), 0);
}

TEST_F(RevocationMap, LongSerialFoundByItsMacIsConfirmed) {
  TZeXCrl base;
  base.setCrlNumber(1);
  add(base, 7, 1, true);
  TZeXCrlMap map;
  map.assign(base);
  TCASN1Integer listed = serialOf(7, true);
  ASSERT_NE(map.bySerial(listed), nullptr);
  // A map record under the key of the listed serial, but the CRL entry it
  // points to carries another serial: the look-up is not confirmed.
  TZeXCrl other;
  other.setCrlNumber(1);
  add(other, 8, 1, true);
  TZeXCrlMap wrong;
  wrong.assign(other);
  uint64_t key = mapSerialNmber(serialOf(8, true).value());
  ASSERT_NE(wrong.bySerial(key), nullptr);
  // The search by key alone and the confirmed search by full serial must lead to the same record.
  EXPECT_EQ(wrong.bySerial(serialOf(8, true)), wrong.bySerial(key));
  EXPECT_EQ(wrong.bySerial(listed), nullptr);
}

// ---- cache image ------------------------------------------------------------------------------

class CacheImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startCore(); }
  // Every test gets a new CA with a certificate of its own, because issue looks for the signer's
  // certificate and checks its right to issue CRLs.
  void SetUp() override {
    ca = std::make_unique<Holder>(CertSpec{"Cache CA", true, "critical,keyCertSign,cRLSign", 1}, KeyKind::Ecdsa);
    ASSERT_TRUE(*ca);
    ASSERT_EQ(ca->selfIssue(), ZEX_OK);
  }
  // An issued CRL with the number and last update given (by the fixture's CA
  // unless another is given).
  std::unique_ptr<TZeXCrl> issued(long number, time_t last, int entries = 3, Holder* by = nullptr) {
    auto crl = std::make_unique<TZeXCrl>();
    // Serials count up from 1000 and reasons alternate between 1 and 6. The number of entries sets
    // the size of the encoding, which some tests compare.
    for (int i = 0; i < entries; ++i) add(*crl, static_cast<uint64_t>(1000 + i), i % 2 ? 6 : 1);
    // Issuing raises the number by one, so the CRL is prepared with the one before: for 300 it is
    // set to 299.
    crl->setCrlNumber(number - 1);
    // EXPECT is used because a fatal ASSERT needs a function returning void.
    EXPECT_EQ(crl->issue(by != nullptr ? &by->csp : &ca->csp, 0, static_cast<long>(last)), ZEX_OK);
    EXPECT_EQ(crl->crlNumber(), number);
    return crl;
  }
  std::unique_ptr<Holder> ca;
};

// Checks the stored form byte by byte, reads it back, damages it in several places, and finally
// compares the file and the DER holder made from the image.
TEST_F(CacheImage, StreamFormRoundTrips) {
  auto crl = issued(300, 1700000000);
  TZeXCRLCacheBLOB blob;
  ASSERT_EQ(blob.cacheCRL(crl.get()), 0);
  EXPECT_TRUE(crl->haseCachedBLOB());
  EXPECT_TRUE(blob.isTheSame(crl->getKeyIDStr()));
  int n = 0;
  unsigned char* der = crl->i2d(&n);
  ASSERT_NE(der, nullptr);
  TCMemoryIOStream stream;
  ASSERT_EQ(blob.saveToStream(stream), 0);
  // Ten bytes surround the DER: kind 2, length 4 and number 4.
  ASSERT_EQ(stream.size(), static_cast<size_t>(n) + 10);
  const uint8_t* b = stream.data();
  EXPECT_EQ(b[0], 6);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2] | (b[3] << 8) | (b[4] << 16) | (b[5] << 24), n);
  EXPECT_EQ(memcmp(b + 6, der, static_cast<size_t>(n)), 0);
  // The number is little-endian: 300 is 0x012C, so the bytes after the DER are 2C, 01, 00, 00.
  EXPECT_EQ(b[6 + n] | (b[7 + n] << 8), 300);
  EXPECT_EQ(b[8 + n] | b[9 + n], 0);

  stream.seek(0);
  TZeXCRLCacheBLOB back;
  ASSERT_EQ(back.loadFromStream(stream), 0);
  EXPECT_EQ(back.crlNumber(), 300);
  EXPECT_EQ(back.getSize(), static_cast<uint32_t>(n));
  EXPECT_EQ(memcmp(back.buffPtr(), der, static_cast<size_t>(n)), 0);
  // The issuer's identifier is not in the stream; the loaded image got it from the parsed CRL, and
  // it must match the original's.
  EXPECT_TRUE(back.isActual(crl.get()));

  // Damaged forms are refused: another kind, a cut DER, a number that is not the CRL's.
  for (size_t at : {size_t(0), size_t(6 + 1), size_t(6 + n)}) {
    TCMemoryIOStream bad(stream.data(), stream.size());
    // Flipping the lowest bit turns the kind 6 into 7, alters the length octet of the outer DER
    // sequence, or turns the number 300 into 301.
    bad.data()[at] ^= 0x01;
    TZeXCRLCacheBLOB refused;
    EXPECT_NE(refused.loadFromStream(bad), 0u) << at;
    EXPECT_EQ(refused.crlNumber(), 0);
  }
  // One byte short leaves three for the number, which the length check refuses before the DER is
  // parsed.
  TCMemoryIOStream cut(stream.data(), stream.size() - 1);
  EXPECT_NE(TZeXCRLCacheBLOB().loadFromStream(cut), 0u);
  OPENSSL_free(der);

  // Written from the image: the file holds the image's bytes.
  std::string file = ::testing::TempDir() + "zexcrl_cache_" + std::to_string(getpid()) + ".crl";
  ASSERT_TRUE(crl->write(file.c_str()));
  std::ifstream f(file, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), std::string(reinterpret_cast<const char*>(blob.buffPtr()), blob.getSize()));
  std::remove(file.c_str());
  TZeXCRLAsn1DER holder(crl.get());
  EXPECT_EQ(holder.length, static_cast<int>(blob.getSize()));
  EXPECT_EQ(holder.crlNumber(), 300);
  EXPECT_FALSE(holder.isDelta());
  EXPECT_NE(holder.description(true).pos("№ 300"), -1) << holder.description(true).c_str();
}

TEST_F(CacheImage, AStaleCrlNeverReplacesANewerOne) {
  auto newer = issued(5, 1700000000);
  auto older = issued(4, 1690000000);
  auto numberedUpButOlder = issued(6, 1600000000);
  TZeXCRLCacheBLOB blob;
  ASSERT_EQ(blob.cacheCRL(newer.get()), 0);
  uint32_t size = blob.getSize();
  // The older CRL fails by number, 4 against 5. The next one passes by number, 6 against 5, but
  // fails by its last update.
  EXPECT_EQ(blob.cacheCRL(older.get()), ZEX_E_CRL_OUTDATED);
  EXPECT_EQ(blob.cacheCRL(numberedUpButOlder.get()), ZEX_E_CRL_OUTDATED) << "newer by number alone is not enough";
  EXPECT_EQ(blob.crlNumber(), 5);
  EXPECT_EQ(blob.getSize(), size);

  // The same number again is taken as cached, without encoding.
  add(*newer, 5000, 1);
  ASSERT_EQ(blob.cacheCRL(newer.get()), 0);
  EXPECT_EQ(blob.getSize(), size);
  // Forty entries make the encoding clearly larger than the three-entry image, so the size shows
  // the replacement.
  auto next = issued(7, 1710000000, 40);
  ASSERT_EQ(blob.cacheCRL(next.get()), 0);
  EXPECT_EQ(blob.crlNumber(), 7);
  EXPECT_GT(blob.getSize(), size);
  EXPECT_FALSE(newer->haseCachedBLOB()) << "the image now holds another number";
}

// Encodes the CRL into memory of its own and gives an empty string on failure, so callers check
// for empty before comparing.
std::string ownDer(TZeXCrl& crl) {
  int n = 0;
  ze::OsslBytesPtr der(crl.i2d(&n));
  return der ? std::string(reinterpret_cast<const char*>(der.get()), static_cast<size_t>(n)) : std::string();
}

// Binary mode keeps the bytes as they are on disk; a file that cannot be opened gives an empty
// string.
std::string fileBytes(const std::string& file) {
  std::ifstream f(file, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// One image serves the CRLs of two issuers whose numbers meet: a CRL whose image
// was taken over by the other issuer's writes and hands out its own bytes.
TEST_F(CacheImage, ACrlWhoseImageWasTakenOverKeepsItsOwnBytes) {
  Holder other({"Other cache CA", true, "critical,keyCertSign,cRLSign", 2}, KeyKind::Ecdsa);
  ASSERT_TRUE(other);
  ASSERT_EQ(other.selfIssue(), ZEX_OK);
  // Both CRLs have the same number and date, so only the issuer's key identifier can tell them
  // apart. Different entry counts make the encodings differ too.
  auto mine = issued(7, 1700000000, 3);
  auto theirs = issued(7, 1700000000, 5, &other);
  ASSERT_NE(mine->getKeyIDStr(), theirs->getKeyIDStr());
  // The expected bytes are taken before either CRL has been put in an image, so they do not depend
  // on the cache under test.
  const std::string mineDer = ownDer(*mine), theirsDer = ownDer(*theirs);
  ASSERT_FALSE(mineDer.empty());
  ASSERT_NE(mineDer, theirsDer);

  TZeXCRLCacheBLOB blob;
  ASSERT_EQ(blob.cacheCRL(mine.get()), 0);
  // With another identifier the number and date are not compared; equal numbers would otherwise
  // have ended as already cached, with the first CRL still in the image.
  ASSERT_EQ(blob.cacheCRL(theirs.get()), 0) << "another issuer replaces the image";
  EXPECT_FALSE(blob.isActual(mine.get()));
  EXPECT_FALSE(mine->haseCachedBLOB());
  EXPECT_TRUE(theirs->haseCachedBLOB());

  const std::string base = ::testing::TempDir() + "zexcrl_taken_" + std::to_string(getpid());
  const struct {
    TZeXCrl* crl;
    const std::string* der;
    const char* what;
  } cases[] = {{mine.get(), &mineDer, "the CRL whose image was taken over"},
               {theirs.get(), &theirsDer, "the CRL the image holds"}};
  int i = 0;
  for (const auto& c : cases) {
    const std::string file = base + "_" + std::to_string(i++) + ".crl";
    ASSERT_TRUE(c.crl->write(file.c_str())) << c.what;
    EXPECT_TRUE(fileBytes(file) == *c.der) << c.what << ": the file holds its own CRL";
    std::remove(file.c_str());
    // For the first CRL the holder has to encode it anew, for the second it can copy the image.
    // Both must give the CRL's own bytes.
    TZeXCRLAsn1DER holder(c.crl);
    ASSERT_NE(holder.der, nullptr) << c.what;
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(holder.der), static_cast<size_t>(holder.length)) ==
                *c.der)
        << c.what << ": the holder carries its own CRL";
    EXPECT_EQ(holder.crlNumber(), 7) << c.what;
  }
}

TEST_F(CacheImage, LockTimesOut) {
  TZeXCRLCacheBLOB blob;
  blob.setLockTimeout(100);
  std::atomic<bool> held{false}, done{false};
  // The mutex has to be held by another thread, since its owner could enter it again and would not
  // time out.
  std::thread holder([&] {
    ASSERT_EQ(blob.lock(), 0);
    held = true;
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    blob.unlock();
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(blob.lock(), ZEX_E_CRL_CACHE_TIMEOUT);
  // Ninety of the hundred milliseconds are required, which leaves room for timer granularity while
  // proving that the call waited.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  TCMemoryIOStream stream;
  EXPECT_EQ(blob.saveToStream(stream), ZEX_E_CRL_CACHE_TIMEOUT);
  // saveToStream takes the mutex before writing, so a timeout leaves no partial header in the
  // stream.
  EXPECT_EQ(stream.size(), 0u);
  done = true;
  holder.join();
  EXPECT_EQ(blob.lock(), 0);
  blob.unlock();
}

// One thread serves the image (stream, file, holder) while another updates it
// from CRLs paired and read under their locks: with the lock order kept neither
// waits out the mutex.
TEST_F(CacheImage, ServingAndUpdatingFromTwoThreads) {
  std::vector<std::unique_ptr<TZeXCrl>> crls;
  // Numbers run from 20 to 25 with dates 100 seconds apart, so each CRL is newer than the one
  // before by both measures.
  for (int i = 0; i < 6; ++i) crls.push_back(issued(20 + i, 1700000000 + i * 100, 5 + i));
  TZeXCRLCacheBLOB blob;
  // A deadlock would appear as a time-out after five seconds and be counted as a failure, so the
  // test does not hang on the image's mutex.
  blob.setLockTimeout(5000);
  ASSERT_EQ(blob.cacheCRL(crls[0].get()), 0);
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  std::string file = ::testing::TempDir() + "zexcrl_threads_" + std::to_string(getpid()) + ".crl";
  std::thread server([&] {
    while (!stop) {
      TCMemoryIOStream s;
      if (blob.saveToStream(s) != 0) ++failures;
      for (auto& c : crls) {
        // Entering the CRL's section here meets the other thread encoding the same CRL while it
        // holds the image, the meeting in which a wrong lock order would block.
        TZeXCrlLockScope l(*c, true);
        (void)c->numRev();
      }
      TZeXCRLAsn1DER holder(crls.back().get());
      if (holder.length <= 0) ++failures;
      // The image soon passes to later CRLs, so this write also covers a CRL whose image is
      // replaced while it is being served.
      if (!crls[2]->write(file.c_str())) ++failures;
    }
  });
  for (int round = 0; round < 30; ++round) {
    for (auto& c : crls) {
      ZEXSTATUS st = blob.cacheCRL(c.get());
      // Outdated is a normal answer: once 25 is held, each later round has 20 to 24 refused and 25
      // accepted as already cached. That is why the image ends at 25.
      if (st != 0 && st != ZEX_E_CRL_OUTDATED) ++failures;
    }
  }
  stop = true;
  server.join();
  std::remove(file.c_str());
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(blob.crlNumber(), 25);
}

}  // namespace
