// The CRL cache over the in-memory test plug-in: statuses from a base and a
// delta CRL, refresh after 20 seconds, CRLs that do not verify.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZeX509_testkit.h"
#include "dbapi_internal.h"
#include "zex/ZeX509API.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXCrlMap.h"
#include "zex/ZeXCrlCache.h"
#include "zex/ZeXDBCtx.h"

namespace {

using namespace zextest;

int64_t gNow = 0;
int64_t testClock() { return gNow; }

int64_t pluginCounter(const char* name) {
  void* m = dlopen(ZE_TEST_DB_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
  auto get = reinterpret_cast<int64_t (*)(const char*)>(dlsym(m, "testdb_get"));
  dlclose(m);
  return get(name);
}

constexpr ZEXSTATUS kRevoked = ZEX_E_CERT_STATUS;

class CrlCache : public ::testing::Test {
 protected:
  void SetUp() override {
    startCore();
    gNow = std::time(nullptr);
    zexSetCrlCacheClock(testClock);
    zexCrlCache().clear();
    zexDbSetPluginFile(ZE_TEST_DB_PLUGIN);
    ASSERT_EQ(ZeXDB_OpenEx(&h, "crl", nullptr, "u", "p"), ZEX_OK);
    ca = std::make_unique<Holder>(CertSpec{"CRL CA", true, "critical,keyCertSign,cRLSign", 1}, KeyKind::Ecdsa);
    ASSERT_EQ(ca->selfIssue(), ZEX_OK);
    ASSERT_EQ(putObjectIntoBase(h, *ca->cert, nullptr, 0, nullptr), ZEX_OK);
    for (int i = 0; i < 6; ++i) {
      users.push_back(std::make_unique<Holder>(
          CertSpec{"User " + std::to_string(i), false, "critical,digitalSignature", 100 + i}, KeyKind::Ecdsa));
      ASSERT_EQ(users.back()->issueBy(*ca), ZEX_OK);
      ASSERT_EQ(putObjectIntoBase(h, *users.back()->cert, ca->cert.get(), 0, nullptr), ZEX_OK);
    }
  }
  void TearDown() override {
    zexCrlCache().clear();
    zexSetCrlCacheClock(nullptr);
    EXPECT_EQ(ZeXDB_Close(h), ZEX_OK);
  }

  ZEXSTATUS store(TZeXCrl& crl) { return putObjectIntoBase(h, crl, ca->cert.get(), crl.crlNumber(), nullptr); }
  ZEXSTATUS issueAndStore(TZeXCrl& crl, long nextUpdate = 86400) {
    const ZEXSTATUS st = crl.issue(&ca->csp, static_cast<long>(std::time(nullptr) + nextUpdate), 0);
    return st != ZEX_OK ? st : store(crl);
  }
  ZEXSTATUS status(int user, TZeXCrlStatusRec* out = nullptr) {
    return zexCrlCache().checkCertStatus(h, users[static_cast<size_t>(user)]->cert->getDBIDStr().c_str(), out);
  }
  TZeX509Rev rev(int user, int reason) { return users[static_cast<size_t>(user)]->cert->makeRev(reason, 0, 0, false); }

  HZeXDB h = 0;
  std::unique_ptr<Holder> ca;
  std::vector<std::unique_ptr<Holder>> users;
};

TEST_F(CrlCache, AnswersFromTheBaseAndTheDelta) {
  TZeXCrl base;
  base.addRev(rev(0, 1));  // revoked
  base.addRev(rev(1, 6));  // held
  base.addRev(rev(2, 6));  // held, released by the delta
  base.addRev(rev(4, 6));  // held, held again in the delta
  ASSERT_EQ(issueAndStore(base), ZEX_OK);
  TZeXCrl delta;
  base.assignDeltaCrl(&delta);
  delta.addRev(rev(2, 8));
  delta.addRev(rev(0, 8));  // a release cannot undo a revocation
  delta.addRev(rev(4, 6));
  delta.addRev(rev(5, 3));
  ASSERT_EQ(issueAndStore(delta), ZEX_OK);
  ASSERT_TRUE(delta.isDelta());
  ASSERT_NE(delta.getDBIDStr(), base.getDBIDStr());

  struct Case {
    int user;
    ZEXSTATUS expected;
    uint32_t reason;
    uint32_t holds;
  } const cases[] = {
      {0, kRevoked, 1, 0}, {1, kRevoked, 6, 1}, {2, ZEX_OK, 0, 0},
      {3, ZEX_OK, 0, 0},   {4, kRevoked, 6, 2}, {5, kRevoked, 3, 0},
  };
  for (const Case& c : cases) {
    TZeXCrlStatusRec out = {0xAAAA, 0, 0, 0, 0};
    EXPECT_EQ(status(c.user, &out), c.expected) << "user " << c.user;
    EXPECT_EQ(out.reserved, 0xAAAAu) << "word 0 is the caller's";
    EXPECT_EQ(out.reason, c.reason) << "user " << c.user;
    EXPECT_EQ(out.holdCount, c.holds) << "user " << c.user;
    if (c.expected == kRevoked) {
      EXPECT_NE(out.revDate, 0u);
    }
  }
  EXPECT_EQ(zexCrlCache().count(), 1);
  EXPECT_EQ(status(0), kRevoked) << "no status record asked";

  // The same answer for a flat record of the certificate.
  TZeXObjectRec rec;
  ASSERT_EQ(ZeXDB_GetX509ObjDescriptor(h, 2, users[5]->cert->getDBIDStr().c_str(), &rec), ZEX_OK);
  EXPECT_EQ(zexCrlCache().checkRecordStatus(h, &rec, nullptr), kRevoked);
  ASSERT_EQ(ZeXDB_GetX509ObjDescriptor(h, 2, users[3]->cert->getDBIDStr().c_str(), &rec), ZEX_OK);
  EXPECT_EQ(zexCrlCache().checkRecordStatus(h, &rec, nullptr), ZEX_OK);
}

TEST_F(CrlCache, RefreshesOnlyAfterTwentySeconds) {
  TZeXCrl base;
  base.addRev(rev(1, 6));
  ASSERT_EQ(issueAndStore(base), ZEX_OK);
  TZeXCrl delta;
  base.assignDeltaCrl(&delta);
  delta.addRev(rev(2, 1));
  ASSERT_EQ(issueAndStore(delta), ZEX_OK);
  ASSERT_EQ(status(1), kRevoked);
  const int64_t images = pluginCounter("blobCalls");

  // A newer delta restates the old one's entry and releases the hold.
  delta.addRev(rev(1, 8));
  ASSERT_EQ(issueAndStore(delta), ZEX_OK);
  ASSERT_EQ(delta.numRev(), 2);
  gNow += 10;
  EXPECT_EQ(status(1), kRevoked) << "within 20 seconds the cache answers alone";
  EXPECT_EQ(status(2), kRevoked);
  EXPECT_EQ(pluginCounter("blobCalls"), images);
  gNow += 11;
  EXPECT_EQ(status(1), ZEX_OK) << "released by the new delta";
  EXPECT_EQ(status(2), kRevoked);
  EXPECT_EQ(pluginCounter("blobCalls"), images + 1) << "only the changed delta is read";
  gNow += 21;
  EXPECT_EQ(status(1), ZEX_OK);
  EXPECT_EQ(pluginCounter("blobCalls"), images + 1) << "unchanged numbers read no image";
  // A new base replaces the held one.
  base.addRev(rev(3, 1));
  ASSERT_EQ(issueAndStore(base), ZEX_OK);
  gNow += 21;
  EXPECT_EQ(status(3), kRevoked);
}

// The CRL's DER with its last signature byte changed.
std::unique_ptr<TZeXCrl> forged(TZeXCrl& crl) {
  int n = 0;
  unsigned char* der = crl.i2d(&n);
  der[n - 1] ^= 0x5A;
  auto bad = std::make_unique<TZeXCrl>();
  const unsigned char* end = bad->d2i(der, n);
  OPENSSL_free(der);
  return end != nullptr ? std::move(bad) : nullptr;
}

TEST_F(CrlCache, ACrlThatDoesNotVerifyIsRefused) {
  TZeXCrl base;
  base.addRev(rev(0, 1));
  ASSERT_EQ(base.issue(&ca->csp, static_cast<long>(std::time(nullptr) + 86400), 0), ZEX_OK);
  auto bad = forged(base);
  ASSERT_NE(bad, nullptr);
  ASSERT_EQ(base.getDBIDStr(), bad->getDBIDStr());
  ASSERT_EQ(putObjectIntoBase(h, *bad, ca->cert.get(), 1, nullptr), ZEX_OK);
  EXPECT_TRUE(zexIsError(status(0)));
  EXPECT_NE(status(0), kRevoked);
  EXPECT_EQ(zexCrlCache().count(), 0) << "a refused first load keeps no entry";

  // The good list is taken; a forged newer one later does not replace it.
  ASSERT_EQ(store(base), ZEX_OK);
  EXPECT_EQ(status(0), kRevoked);
  base.addRev(rev(1, 1));
  ASSERT_EQ(base.issue(&ca->csp, static_cast<long>(std::time(nullptr) + 86400), 0), ZEX_OK);
  auto newerBad = forged(base);
  ASSERT_NE(newerBad, nullptr);
  ASSERT_EQ(putObjectIntoBase(h, *newerBad, ca->cert.get(), newerBad->crlNumber(), nullptr), ZEX_OK);
  gNow += 21;
  EXPECT_TRUE(zexIsError(status(1)));
  ASSERT_EQ(zexCrlCache().count(), 1);
  EXPECT_EQ(zexCrlCache().findEntry(base.getDBIDStr().c_str())->crlNumber(), 1) << "the held list stays";
  EXPECT_EQ(zexCrlCache().findEntry(base.getDBIDStr().c_str())->map().count(), 1);

  // A list past its next update is refused as well.
  TZeXCrl stale;
  stale.addRev(rev(2, 1));
  ASSERT_EQ(stale.issue(&ca->csp, static_cast<long>(std::time(nullptr) + 60), 0), ZEX_OK);
  stale.setCrlNumber(9);
  gNow += 3600;
  ASSERT_EQ(stale.issue(&ca->csp, static_cast<long>(std::time(nullptr) + 60), 0), ZEX_OK);
  ASSERT_EQ(store(stale), ZEX_OK);
  EXPECT_EQ(status(2), ZEX_E_CRL_OUTDATED);
}

// A held list that goes past its next update answers as outdated, as a list
// read afresh does, whether or not its number in the database changed, until
// a newer list is stored; a base or a delta alike.
TEST_F(CrlCache, HeldCrlPastItsNextUpdateAnswersOutdated) {
  struct Case {
    const char* name;
    long baseNext;
    long deltaNext;  // 0: no delta
  } const cases[] = {
      {"base", 60, 0},
      {"delta", 86400, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zexCrlCache().clear();
    gNow = std::time(nullptr);
    TZeXCrl base;
    base.addRev(rev(0, 1));
    ASSERT_EQ(issueAndStore(base, c.baseNext), ZEX_OK);
    TZeXCrl delta;
    if (c.deltaNext != 0) {
      base.assignDeltaCrl(&delta);
      delta.addRev(rev(1, 6));
      ASSERT_EQ(issueAndStore(delta, c.deltaNext), ZEX_OK);
    }
    ASSERT_EQ(status(0), kRevoked);
    ASSERT_EQ(status(3), ZEX_OK);
    gNow += 50;
    EXPECT_EQ(status(3), ZEX_OK) << "still in force";  // refreshed: the check time is now
    gNow += 15;  // within 20 seconds of that check, but past the next update
    EXPECT_EQ(status(3), ZEX_E_CRL_OUTDATED);
    EXPECT_EQ(status(0), ZEX_E_CRL_OUTDATED) << "no answer from an outdated list";
    gNow += 3600;  // numbers in the database unchanged
    const ZEXSTATUS cached = status(3);
    EXPECT_EQ(cached, ZEX_E_CRL_OUTDATED);
    EXPECT_EQ(zexCrlCache().count(), 1) << "the entry stays";
    zexCrlCache().clear();
    EXPECT_EQ(status(3), cached) << "a fresh cache answers the same";

    // A newer list brings the answers back.
    TZeXCrl& renewed = c.deltaNext != 0 ? delta : base;
    renewed.addRev(rev(2, 1));
    ASSERT_EQ(renewed.issue(&ca->csp, static_cast<long>(gNow + 86400), 0), ZEX_OK);
    ASSERT_EQ(store(renewed), ZEX_OK);
    gNow += 21;
    EXPECT_EQ(status(2), kRevoked);
    EXPECT_EQ(status(3), ZEX_OK);
  }
}

TEST_F(CrlCache, MissingIssuerCertificateKeepsNoEntryAndIsTriedAgain) {
  TZeXCrl base;
  base.addRev(rev(0, 1));
  ASSERT_EQ(issueAndStore(base), ZEX_OK);
  TZeXObjectRec caRow;
  ASSERT_EQ(ZeXDB_GetX509ObjDescriptor(h, 2, ca->cert->getDBIDStr().c_str(), &caRow), ZEX_OK);
  ASSERT_EQ(deleteObjectFromBase(h, &caRow), ZEX_OK);
  EXPECT_TRUE(zexIsError(status(0)));
  EXPECT_EQ(zexCrlCache().count(), 0);
  ASSERT_EQ(putObjectIntoBase(h, *ca->cert, nullptr, 0, nullptr), ZEX_OK);
  EXPECT_EQ(status(0), kRevoked);
  EXPECT_EQ(zexCrlCache().checkCertStatus(h, "00112233", nullptr), ZEX_E_UNKNOWN_CERTIFIER);
  EXPECT_EQ(zexCrlCache().checkCertStatus(0, "00112233", nullptr), ZEX_E_BAD_HANDLE);
}

TEST_F(CrlCache, CertificateMarkedOneLevelUpIsCheckedAgainstItsIssuersIssuer) {
  Holder mid(CertSpec{"Mid CA", true, "critical,keyCertSign,cRLSign", 50}, KeyKind::Ecdsa);
  ASSERT_EQ(mid.issueBy(*ca), ZEX_OK);
  ASSERT_EQ(putObjectIntoBase(h, *mid.cert, ca->cert.get(), 0, nullptr), ZEX_OK);
  Holder leaf(CertSpec{"Leaf", false, "critical,digitalSignature", 102}, KeyKind::Ecdsa);  // serial of user 2
  ASSERT_EQ(leaf.issueBy(mid), ZEX_OK);
  ASSERT_EQ(putObjectIntoBase(h, *leaf.cert, mid.cert.get(), 0, nullptr), ZEX_OK);
  TZeXCrl base;
  base.addRev(rev(2, 1));
  ASSERT_EQ(issueAndStore(base), ZEX_OK);
  const TCString leafId = leaf.cert->getDBIDStr();
  EXPECT_EQ(zexCrlCache().checkCertStatus(h, leafId.c_str(), nullptr), 0xC0B01002u) << "no CRL of its own issuer";
  TZeXObjectRec row;
  ASSERT_EQ(ZeXDB_GetX509ObjDescriptor(h, 2, leafId.c_str(), &row), ZEX_OK);
  ZeXRec_setFlags(&row, row.Flags | 0x8);
  ASSERT_EQ(putRecordIntoBase(h, &row), ZEX_OK);
  EXPECT_EQ(zexCrlCache().checkCertStatus(h, leafId.c_str(), nullptr), kRevoked) << "the CA's CRL lists serial 102";
}

TEST_F(CrlCache, ChainsOfCachedIssuers) {
  TZeXCrl base;
  ASSERT_EQ(issueAndStore(base), ZEX_OK);
  ASSERT_EQ(status(0), ZEX_OK);
  TCXCertsChain chain;
  TZeX509* user = users[0]->cert.get();
  EXPECT_EQ(zexCrlCache().buildCAsChain(&chain, 0u, user), 0) << "flags 0 add nothing";
  EXPECT_EQ(zexCrlCache().buildCAsChain(&chain, 0x4u, nullptr), 1) << "the active self-issued issuer";
  ASSERT_EQ(chain.count(), 1);
  EXPECT_EQ(X509_cmp(chain.getFirst()->getCert(), ca->cert->getCert()), 0);
  TCXCertsChain own;
  EXPECT_EQ(zexCrlCache().buildCAsChain(&own, 0x1u, user), 2) << "the certificate with its cached issuer";
}

// Flag 0x2 takes the cached active issuers whose subject serial number begins
// with the prefix of the certificate's issuer serial number; an issuer name
// without one (or no certificate) gives the empty prefix, which every issuer
// begins with.
TEST_F(CrlCache, ChainsByAnEmptyIssuerSerialPrefixTakeEveryActiveIssuer) {
  TZeXCrl base;
  ASSERT_EQ(issueAndStore(base), ZEX_OK);
  ASSERT_EQ(status(0), ZEX_OK);
  ASSERT_TRUE(ca->cert->getSubjectSerialNumber().isEmpty());
  for (TZeX509* certificate : {users[0]->cert.get(), static_cast<TZeX509*>(nullptr)}) {
    SCOPED_TRACE(certificate != nullptr ? "issuer without a serial number" : "no certificate");
    TCXCertsChain chain;
    EXPECT_EQ(zexCrlCache().buildCAsChain(&chain, 0x2u, certificate), 1);
    ASSERT_EQ(chain.count(), 1);
    EXPECT_EQ(X509_cmp(chain.getFirst()->getCert(), ca->cert->getCert()), 0);
  }
}

// The interface's revocation map folds a serial's entries as the core's CRL
// scan and revocation map do: a hold or a release never lifts a final
// revocation, and an entry without a reason code is revoked (unspecified).
TEST(CrlMaps, EveryLookUpFoldsASerialAlike) {
  startCore();
  struct Pair {
    TZeXCrl base, delta;
    Pair() {
      base.setCrlNumber(10);
      base.assignDeltaCrl(&delta);
      delta.setCrlNumber(11);
    }
    ~Pair() { base.assignDeltaCrl(nullptr); }
  };
  // reason -1: an entry without a reason code.
  auto add = [](TZeXCrl& crl, uint64_t serial, int reason) {
    TZeX509Rev e(TCASN1Integer(serial), TCASN1Time(static_cast<time_t>(1500000000)));
    if (reason >= 0) e.setReason(reason);
    crl.addRev(e);
  };
  auto answers = [](Pair& p, uint64_t serial) {
    const TCASN1Integer number(serial);
    TZeXCrlMap core;
    core.assign(p.base);
    TZeXLibCrlMap api;
    api.load(p.base);
    return std::array<int, 3>{p.base.getCurrentReason(number, nullptr), core.getLastReason(number, nullptr),
                              api.lookup(TCASN1Integer(number).toHex().c_str(), nullptr)};
  };
  const struct {
    const char* name;
    std::vector<int> base, delta;
    int expected;
  } cases[] = {
      {"key compromise, hold, release", {1, 6, 8}, {}, 1},
      {"key compromise, then hold and release in the delta", {1}, {6, 8}, 1},
      {"key compromise and hold, then release in the delta", {1, 6}, {8}, 1},
      {"hold, release", {6, 8}, {}, 8},
      {"hold, then key compromise", {6}, {1}, 1},
      {"superseded, then key compromise", {4}, {1}, 1},
      {"no reason code", {-1}, {}, 0},
      {"no reason code, hold, release", {-1, 6}, {8}, 0},
      {"not listed", {}, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    add(p.base, 0x99, 2);
    for (int r : c.base) add(p.base, 0x1234, r);
    for (int r : c.delta) add(p.delta, 0x1234, r);
    EXPECT_EQ(answers(p, 0x1234), (std::array<int, 3>{c.expected, c.expected, c.expected}));
    if (c.delta.empty()) {
      TCRevokeVector last(4);
      p.base.getLastReasonsVector(last);
      EXPECT_EQ(std::max(last.getLastReason("1234"), c.expected < 0 ? -1 : 0), c.expected);
    }
  }
  // Any order of entries: the three answer alike.
  std::mt19937 rnd(20261218);
  const int reasons[] = {-1, 0, 1, 3, 4, 6, 6, 8, 8, 9};
  for (int round = 0; round < 3; ++round) {
    Pair p;
    const uint64_t pool = 200;
    for (int i = 0; i < 900; ++i) add(i < 600 ? p.base : p.delta, 1 + rnd() % pool, reasons[rnd() % 10]);
    TZeXCrlMap core;
    core.assign(p.base);
    TZeXLibCrlMap api;
    api.load(p.base);
    for (uint64_t s = 1; s <= pool + 5; ++s) {
      const TCASN1Integer number(s);
      const int scanned = p.base.getCurrentReason(number, nullptr);
      ASSERT_EQ(core.getLastReason(number, nullptr), scanned) << "serial " << s;
      ASSERT_EQ(api.lookup(TCASN1Integer(number).toHex().c_str(), nullptr), scanned) << "serial " << s;
    }
  }
}

}  // namespace
