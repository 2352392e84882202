// The database binding and the exported database functions over a plug-in
// with steered answers (test_db_plugin.cpp).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZeX509_testkit.h"
#include "dbapi_internal.h"
#include "../handles/handle_race_testkit.h"
#include "zelrtl2/log.h"
#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509API.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeXDBCtx.h"
#include "zex/ZeXKeysContext.h"

// The second export name, as an outside program finds it.
extern "C" ZEXAPISTATUS _ZeXDB_GetX509Object(HZeXDB, int32_t, const char*, void*, uint32_t*, ...);
// Closes the handle under both export names from C and returns the size of the date bounds as the
// C compiler lays them out.
extern "C" int zexDbCloseFromC(HZeXDB hDB, ZEXAPISTATUS* plain, ZEXAPISTATUS* underscored);

namespace {

using namespace zextest;

// The test plug-in's steering functions, reached in the copy the binding loaded.
struct Plugin {
  void (*set)(const char*, int64_t) = nullptr;
  int64_t (*get)(const char*) = nullptr;
  const char* (*text)(const char*) = nullptr;
  void (*reset)() = nullptr;

  // RTLD_NOLOAD yields a handle only when the library is already in the process, so this cannot
  // load a second copy with counters of its own. It therefore has to run after a connection has
  // been opened.
  explicit Plugin(const char* path) {
    void* m = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    // The pointers stay null then; the fixture notices by testing reset.
    if (m == nullptr) return;
    set = reinterpret_cast<decltype(set)>(dlsym(m, "testdb_set"));
    get = reinterpret_cast<decltype(get)>(dlsym(m, "testdb_get"));
    text = reinterpret_cast<decltype(text)>(dlsym(m, "testdb_text"));
    reset = reinterpret_cast<decltype(reset)>(dlsym(m, "testdb_reset"));
    // Gives back only the reference taken here. The pointers stay usable as long as the binding
    // keeps the library loaded.
    dlclose(m);
  }
};

class DbBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    startCore();
    // The path has to be set before the first open, which is what loads the plug-in.
    zexDbSetPluginFile(ZE_TEST_DB_PLUGIN);
    ASSERT_EQ(ZeXDB_OpenEx(&h, "db1", nullptr, "user", "secret"), ZEX_OK);
    plugin = std::make_unique<Plugin>(ZE_TEST_DB_PLUGIN);
    ASSERT_NE(plugin->reset, nullptr);
    // Forgets what the fixture's own open counted. A test therefore sees counters at zero although
    // one connection is open.
    plugin->reset();
  }
  void TearDown() override {
    // A test that closes the connection itself sets h to 0, so it is not closed twice.
    if (h != 0) {
      EXPECT_EQ(ZeXDB_Close(h), ZEX_OK);
    }
  }
  int64_t knob(const char* name) { return plugin->get(name); }

  HZeXDB h = 0;
  std::unique_ptr<Plugin> plugin;
};

// A self-signed certificate whose DER image is about `size` bytes.
std::unique_ptr<Holder> bigCertificate(size_t size) {
  auto holder = std::make_unique<Holder>(CertSpec{"Big", true, "critical,keyCertSign,cRLSign", 7}, KeyKind::Ecdsa);
  // The comment fills the size apart from 600 bytes left for the rest of the certificate: 20000
  // gives 19400 letters. The size must be above 600, because the unsigned subtraction would wrap.
  std::string comment(size - 600, 'x');
  addExt(holder->cert->getCert(), NID_netscape_comment, comment.c_str());
  // Signed after the extension is added, since the signature covers the extensions.
  EXPECT_EQ(holder->selfIssue(), ZEX_OK);
  return holder;
}

TEST_F(DbBinding, HandlesDieWithTheirConnectionAndForgedOnesFindNothing) {
  const HZeXDB closed = h;
  ASSERT_EQ(ZeXDB_Close(h), ZEX_OK);
  h = 0;
  TZeXObjectRec rec;
  uint32_t size = 0;
  // Zero, a handle already closed, the same one with its lowest bit flipped, and the bare tag:
  // each must be refused by every kind of call below.
  for (HZeXDB bad : {HZeXDB{0}, closed, closed ^ 1u, kZeXDBTag}) {
    EXPECT_EQ(ZeXDB_Close(bad), ZEX_E_BAD_HANDLE) << bad;
    EXPECT_EQ(ZeXDB_GetX509ObjDescriptor(bad, 2, "AA", &rec), ZEX_E_BAD_HANDLE);
    EXPECT_EQ(ZeXDB_GetX509Object(bad, 2, "AA", nullptr, &size), ZEX_E_BAD_HANDLE);
    EXPECT_EQ(putRecordIntoBase(bad, &rec), ZEX_E_BAD_HANDLE);
    EXPECT_EQ(checkDbStatusUpdation(bad, [](void*, const TZeXObjectRec*) { return 0; }, nullptr, 0, 0, 0, 0),
              ZEX_E_BAD_HANDLE);
    EXPECT_EQ(dbCtxFromHandle(bad), nullptr);
    ZEXAPISTATUS plain = 0, underscored = 0;
    // The size that C sees for the date bounds; another number would mean that the two languages
    // disagree on the struct.
    EXPECT_EQ(zexDbCloseFromC(bad, &plain, &underscored), 36);
    EXPECT_EQ(plain, ZEX_E_BAD_HANDLE);
    EXPECT_EQ(underscored, ZEX_E_BAD_HANDLE);
  }
  // The fixture's connection was the only one, so its close must leave none bound.
  EXPECT_EQ(zexDbBoundContexts(), 0);
}

// Two threads close one connection at once: one closes it, the other is
// refused, and the connection's object is gone once.
TEST_F(DbBinding, ConcurrentClosesOfOneConnectionOneSucceeds) {
  // Includes the fixture's own connection, so the race must bring the count back to this number
  // and not to zero.
  const int bound = zexDbBoundContexts();
  // The first function opens a new connection for a round, and the second is what the racing
  // threads run on it. The result counts the rounds that did not end with one success and one
  // refusal.
  const int wrong = zextest::racedEnds<HZeXDB>(
      200, ZEX_OK, ZEX_E_BAD_HANDLE,
      [] {
        HZeXDB other = 0;
        EXPECT_EQ(ZeXDB_OpenEx(&other, "db", nullptr, "u", "p"), ZEX_OK);
        return other;
      },
      [](int, int, HZeXDB h) { return ZeXDB_Close(h); });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(zexDbBoundContexts(), bound);
}

TEST_F(DbBinding, OpenFormatsTheConnectionAndTakesTheConfiguredLoginWhenNoneIsGiven) {
  struct Case {
    const char* host;
    const char* login;
    const char* password;
    const char* connect;
    const char* loginSeen;
  } const cases[] = {
      {nullptr, "user", "secret", "Server=,Database=db2,User_Name=user,Password=secret", "user"},
      {"pg.local", "u", "", "Server=pg.local,Database=db2,User_Name=u,Password=", "u"},
      {nullptr, nullptr, nullptr, "Server=,Database=db2,User_Name=admin,Password=cfg-pass", "admin"},
  };
  // Set for all three rows, but only the one with a null login may use them. The row with an empty
  // password keeps it empty, so a given login is not completed from the configuration.
  zexDbSetDefaultCredentials("admin", "cfg-pass");
  for (const Case& c : cases) {
    HZeXDB other = 0;
    ASSERT_EQ(ZeXDB_OpenEx(&other, "db2", c.host, c.login, c.password), ZEX_OK);
    EXPECT_STREQ(plugin->text("connect"), c.connect);
    EXPECT_STREQ(plugin->text("login"), c.loginSeen);
    EXPECT_NE(other, h);
    EXPECT_EQ(ZeXDB_Close(other), ZEX_OK);
  }
  // These defaults belong to no connection, so they are changed again here before the plain open,
  // which has no login to pass.
  zexDbSetDefaultCredentials("sysdba", "");
  HZeXDB plain = 0;
  ASSERT_EQ(ZeXDB_Open(&plain, "db3", nullptr), ZEX_OK);
  EXPECT_STREQ(plugin->text("connect"), "Server=,Database=db3,User_Name=sysdba,Password=");
  EXPECT_EQ(ZeXDB_Close(plain), ZEX_OK);
}

TEST_F(DbBinding, FailedOpenLeavesNoHandleAndAnEmptyNameNeverReachesThePlugin) {
  const int bound = zexDbBoundContexts();
  // Starts nonzero, so the zero seen afterwards must come from the failed open.
  HZeXDB other = 0x1234;
  EXPECT_EQ(ZeXDB_OpenEx(&other, "", nullptr, "u", "p"), ZEX_E_MISSING_PARAM);
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(ZeXDB_OpenEx(&other, nullptr, nullptr, "u", "p"), ZEX_E_MISSING_PARAM);
  // Both calls above were refused before the plug-in was asked to open anything.
  EXPECT_EQ(knob("initialize"), 0);
  // An error from the plug-in must reach the caller as the same number, with the half-made context
  // destroyed.
  plugin->set("initializeFails", 0xC0B01003);
  EXPECT_EQ(ZeXDB_OpenEx(&other, "db", nullptr, "u", "p"), 0xC0B01003u);
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(zexDbBoundContexts(), bound) << "every failed context is gone";
  // Information and warnings of the plug-in open the connection all the same.
  plugin->set("initializeFails", 0);
  plugin->set("initializeAnswer", 0x80B01004);
  ASSERT_EQ(ZeXDB_OpenEx(&other, "db", nullptr, "u", "p"), ZEX_OK);
  EXPECT_NE(other, 0u);
  EXPECT_EQ(ZeXDB_Close(other), ZEX_OK);
}

TEST_F(DbBinding, BigImageIsReadWithOneRetryAndTheBufferKeepsItsSize) {
  auto big = bigCertificate(20000);
  // Stored without an issuer or a record, so the database row has to come from the certificate
  // alone.
  ASSERT_EQ(putObjectIntoBase(h, *big->cert, nullptr, 0, nullptr), ZEX_OK);
  const TCString id = big->cert->getDBIDStr();
  const int der = big->cert->derSize();
  ASSERT_GT(der, 19000);
  // The use ends with this statement and only the pointer is kept. It stays valid because the
  // fixture holds h open to the end of the test.
  TZeXDBCtx* ctx = dbCtxFromHandle(h).get();
  ASSERT_NE(ctx, nullptr);
  // That is 16384 bytes, less than the image of over 19000, so the first read has to come back
  // short.
  EXPECT_EQ(ctx->bufferSize, 0x4000u);

  TZeX509 back;
  ASSERT_EQ(loadObjectFromBase(h, back, id.c_str()), ZEX_OK);
  EXPECT_EQ(knob("blobCalls"), 2) << "one short answer, one call again";
  // Grown to the size the plug-in asked for, with nothing added.
  EXPECT_EQ(ctx->bufferSize, static_cast<uint32_t>(der));
  EXPECT_EQ(X509_cmp(back.getCert(), big->cert->getCert()), 0);
  TZeX509 again;
  ASSERT_EQ(loadObjectFromBase(h, again, id.c_str()), ZEX_OK);
  EXPECT_EQ(knob("blobCalls"), 3) << "the grown buffer serves the next read";

  // A plug-in that keeps asking is not followed round: one retry, then its answer.
  struct Case {
    int shortAnswers;
    int64_t askSize;
    int callsMade;
  } const cases[] = {{2, der + 100, 2}, {5, 0x40000, 2}, {1, 100, 1}};
  // In the first two rows the requested size is larger than the buffer, so there is one retry, and
  // the second short answer is final. In the third, the plug-in asks for 100 bytes when the buffer
  // already has more; a retry could not help, so one call is made.
  for (const Case& c : cases) {
    plugin->set("blobCalls", 0);
    plugin->set("shortAnswers", c.shortAnswers);
    plugin->set("askSize", c.askSize);
    TZeX509 stubborn;
    EXPECT_EQ(loadObjectFromBase(h, stubborn, id.c_str()), ZEXDB_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(knob("blobCalls"), c.callsMade) << c.shortAnswers << " " << c.askSize;
  }
  plugin->set("shortAnswers", 0);
}

TEST_F(DbBinding, CallersBufferTooSmallGivesTheSizeNeeded) {
  auto holder = bigCertificate(2000);
  ASSERT_EQ(putObjectIntoBase(h, *holder->cert, nullptr, 0, nullptr), ZEX_OK);
  const TCString id = holder->cert->getDBIDStr();
  const uint32_t der = static_cast<uint32_t>(holder->cert->derSize());
  std::vector<uint8_t> buffer(der + 10);
  // Far too small on purpose; the call must replace it with the full size.
  uint32_t size = 16;
  EXPECT_EQ(ZeXDB_GetX509Object(h, 0, id.c_str(), buffer.data(), &size, 0), ZEX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, der);
  EXPECT_EQ(knob("lastClass"), 2) << "class 0 means certificate";
  size = 0;
  // A null buffer with size 0 asks only for the size. This goes through the second export name and
  // leaves out the optional arguments that the call above passed.
  EXPECT_EQ(_ZeXDB_GetX509Object(h, 2, id.c_str(), nullptr, &size), ZEX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, der);
  size = static_cast<uint32_t>(buffer.size());
  ASSERT_EQ(ZeXDB_GetX509Object(h, 2, id.c_str(), buffer.data(), &size), ZEX_OK);
  ASSERT_EQ(size, der);
  unsigned char* mine = nullptr;
  // With a null pointer, i2d_X509 allocates the output itself, which is why OPENSSL_free follows
  // the comparison.
  const int n = i2d_X509(holder->cert->getCert(), &mine);
  EXPECT_EQ(std::memcmp(mine, buffer.data(), static_cast<size_t>(n)), 0);
  OPENSSL_free(mine);

  // By binary key identifier: the 40-character upper-case text of its 20 bytes.
  uint8_t key[256];
  // Two digits make one byte, so 40 digits give 20, which also stands in key[0].
  ASSERT_EQ(zexdbapi::hexToKeyId(id.c_str(), key), 20);
  size = static_cast<uint32_t>(buffer.size());
  ASSERT_EQ(ZeXDB_GetCertificate(h, key, buffer.data(), &size), ZEX_OK);
  EXPECT_STREQ(plugin->text("lastId"), id.c_str());
  EXPECT_EQ(std::strlen(plugin->text("lastId")), 40u);
  TZeXObjectRec rec;
  uint32_t extra = 0;
  ASSERT_EQ(ZeXDB_GetCertificateDescriptor(h, key, &rec, &extra), ZEX_OK);
  EXPECT_EQ(extra, 0x1234u) << "the plug-in's out word reaches the caller";
  EXPECT_STREQ(rec.SubjectKeyID, id.c_str());
  EXPECT_STREQ(rec.SubjectCommonName, "Big");
  EXPECT_EQ(uint32_t{rec.size}, ZEX_OBJECT_REC_SIZE);
  EXPECT_EQ(ZeXDB_GetX509ObjDescriptor(h, 0, id.c_str(), &rec), ZEX_OK);
  EXPECT_EQ(knob("lastClass"), 2);
  // The same identifier under another class finds nothing, so class and identifier select a row
  // together.
  EXPECT_EQ(ZeXDB_GetX509ObjDescriptor(h, 6, id.c_str(), &rec), 0xC0B01002u) << "no CRL of that id";
}

TEST_F(DbBinding, PluginWarningsBecomeSuccessAndErrorsPassUnchanged) {
  TZeXObjectRec rec;
  ZeXRec_Clear(&rec);
  rec.objClass = 3;
  ZeXRec_setSubjectKeyID(&rec, "0A0B");
  // Cyrillic letters take two bytes each in UTF-8; the read below must return them unchanged.
  ZeXRec_setSubjectCommonName(&rec, "Запит");
  // The top bits of an answer give its weight: 0x8 is a warning and 0x4 information, and both
  // become ZEX_OK. With 0xC it is an error and passes as it is.
  struct Case {
    uint32_t answer;
    ZEXSTATUS expected;
  } const cases[] = {{0x80B01001, ZEX_OK}, {0x40B01001, ZEX_OK}, {0xC0B01005, 0xC0B01005}};
  for (const Case& c : cases) {
    plugin->set("putAnswer", c.answer);
    EXPECT_EQ(putRecordIntoBase(h, &rec), c.expected) << std::hex << c.answer;
  }
  EXPECT_EQ(knob("putA"), 0);
  EXPECT_EQ(knob("putB"), 1);
  plugin->set("putAnswer", 0);
  TZeXObjectRec back;
  ASSERT_EQ(ZeXDB_GetX509ObjDescriptor(h, 3, "0A0B", &back), ZEX_OK);
  EXPECT_STREQ(back.SubjectCommonName, "Запит");
  EXPECT_EQ(deleteObjectFromBase(h, &back), ZEX_OK);
  EXPECT_EQ(ZeXDB_GetX509ObjDescriptor(h, 3, "0A0B", &back), 0xC0B01002u);
  // Deleting what is already gone gives the same code as reading it.
  EXPECT_EQ(deleteObjectFromBase(h, &back), 0xC0B01002u);
}

TEST_F(DbBinding, SearchReportsKeyIdentifiersAndSkipsIdsThatAreNoHex) {
  // The last two fail for different reasons: "NOTHEX" has an even length but letters outside A to
  // F, while "ABC" has valid digits but an odd number of them.
  for (const char* id : {"00FF10", "ABCDEF12", "NOTHEX", "ABC"}) {
    TZeXObjectRec rec;
    ZeXRec_Clear(&rec);
    rec.objClass = 2;
    ZeXRec_setSubjectKeyID(&rec, id);
    ZeXRec_setSubjectCommonName(&rec, "Same Name");
    ASSERT_EQ(putRecordIntoBase(h, &rec), ZEX_OK);
  }
  TZeXObjectRec pattern;
  ZeXRec_Clear(&pattern);
  // Matches "Same Name": case is ignored, and the star stands for the rest of the text.
  ZeXRec_setSubjectCommonName(&pattern, "same*");
  std::vector<std::string> seen;
  auto collect = [](void* user, const uint8_t* key) {
    static_cast<std::vector<std::string>*>(user)->push_back(zexdbapi::keyIdToHex(key).c_str());
  };
  ASSERT_EQ(ZeXDB_SearchCertificates(h, &pattern, collect, &seen, 7, true), ZEX_OK);
  EXPECT_EQ(seen, (std::vector<std::string>{"00FF10", "ABCDEF12"}));
  EXPECT_EQ(knob("lastClass"), 2);
  EXPECT_EQ(knob("lastFlag"), 1);
  EXPECT_EQ(knob("lastOption"), 7);
  EXPECT_STREQ(plugin->text("selectExtra"), "");
  seen.clear();
  ASSERT_EQ(ZeXDB_SearchCertificates(h, &pattern, collect, &seen, 0, false), ZEX_OK);
  EXPECT_EQ(knob("lastFlag"), 0);
}

int32_t countRows(void* user, const TZeXObjectRec* rec) {
  static_cast<std::vector<std::string>*>(user)->push_back(rec->SubjectKeyID);
  // Zero lets the enumeration go on, so each matching row is seen.
  return 0;
}

TEST_F(DbBinding, EnumerationTakesBoundsTypeAndOptionAndConvertsEachRow) {
  struct Row {
    const char* id;
    uint32_t registered;
  } const rows[] = {{"01", 1000}, {"02", 200000}, {"03", 400000}};
  for (const Row& r : rows) {
    TZeXObjectRec rec;
    ZeXRec_Clear(&rec);
    rec.objClass = 2;
    ZeXRec_setSubjectKeyID(&rec, r.id);
    ZeXRec_setRegistrationDate(&rec, r.registered);
    ZeXRec_setStatus(&rec, 0x2002);
    ASSERT_EQ(putRecordIntoBase(h, &rec), ZEX_OK);
  }
  TZeXObjectRec pattern;
  ZeXRec_Clear(&pattern);  // class 0: certificates
  std::vector<std::string> seen;
  TZeXDBDateBounds none = {};
  ASSERT_EQ(doEnumDBX509Objects(h, &pattern, countRows, &seen, 3, 5, &none), ZEX_OK);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(knob("lastOption"), 5);
  // The plug-in receives the type less one: 3 arrives as 2 here, and below 1 arrives as 0 and 2 as
  // 1.
  EXPECT_EQ(knob("lastArcType"), 2);
  // Bounds that are all zero must add no date condition to the query.
  EXPECT_EQ(std::string(plugin->text("sql")).find("Date"), std::string::npos) << plugin->text("sql");

  TZeXDBDateBounds bounds = {};
  // Row 01, registered at 1000, lies below this bound and falls out; 200000 and 400000 stay.
  bounds.RegistrationDateFrom = 100000;
  seen.clear();
  ASSERT_EQ(doEnumDBX509Objects(h, &pattern, countRows, &seen, 1, 0, &bounds), ZEX_OK);
  EXPECT_EQ(seen, (std::vector<std::string>{"02", "03"}));
  EXPECT_EQ(knob("lastArcType"), 0);
  seen.clear();
  ASSERT_EQ(doEnumDBX509Objects(h, &pattern, countRows, &seen, 2, 0, nullptr), ZEX_OK);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(knob("lastArcType"), 1);

  // The debug dump wraps the caller's callback and still gives its answers.
  const uint32_t mask = csSetDbgOutMask(16);
  seen.clear();
  EXPECT_EQ(doEnumDBX509Objects(h, &pattern, countRows, &seen, 3, 0, nullptr), ZEX_OK);
  // Puts back the mask from before, so later tests do not run with dumping on.
  csSetDbgOutMask(mask);
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(DbBinding, StatusUpdateAnswerPassesAsItIsWithEachRowConverted) {
  TZeXObjectRec rec;
  ZeXRec_Clear(&rec);
  rec.objClass = 2;
  ZeXRec_setSubjectKeyID(&rec, "77");
  ASSERT_EQ(putRecordIntoBase(h, &rec), ZEX_OK);
  std::vector<std::string> seen;
  // Elsewhere a warning turns into ZEX_OK; this call hands it through unchanged.
  EXPECT_EQ(checkDbStatusUpdation(h, countRows, &seen, 1, 2, 3, 4), 0x80B01001u);
  EXPECT_EQ(seen, (std::vector<std::string>{"77"}));
  // The plug-in joins the four numbers into one, which shows that they arrived in order.
  EXPECT_EQ(knob("statusArgs"), 1234);
}

TEST_F(DbBinding, SupportIsInitialisedAgainAfterShutDown) {
  // The fixture's open bound the plug-in (its counters reset afterwards).
  EXPECT_EQ(closeDbSupport(), ZEX_OK);
  EXPECT_EQ(knob("closeSupport"), 1);
  EXPECT_EQ(closeDbSupport(), ZEX_OK);
  EXPECT_EQ(knob("closeSupport"), 1) << "closed once";
  HZeXDB other = 0;
  // Opening is what brings the support back; no separate call is needed after a shut-down.
  ASSERT_EQ(ZeXDB_OpenEx(&other, "db", nullptr, "u", "p"), ZEX_OK);
  EXPECT_EQ(knob("initSupport"), 1) << "initialised again";
  EXPECT_EQ(ZeXDB_Close(other), ZEX_OK);
  ASSERT_EQ(ZeXDB_OpenEx(&other, "db", nullptr, "u", "p"), ZEX_OK);
  EXPECT_EQ(knob("initSupport"), 1) << "once per shut-down";
  EXPECT_EQ(ZeXDB_Close(other), ZEX_OK);
}

TEST_F(DbBinding, ChainIsLoadedFromTheDatabaseByIssuerKey) {
  Holder root(CertSpec{"Root", true, "critical,keyCertSign,cRLSign", 1}, KeyKind::Ecdsa);
  ASSERT_EQ(root.selfIssue(), ZEX_OK);
  Holder mid(CertSpec{"Mid", true, "critical,keyCertSign,cRLSign", 2}, KeyKind::Ecdsa);
  ASSERT_EQ(mid.issueBy(root), ZEX_OK);
  Holder user(CertSpec{"User", false, "critical,digitalSignature", 3}, KeyKind::Ecdsa);
  ASSERT_EQ(user.issueBy(mid), ZEX_OK);
  // Only the root and the middle certificate are stored. The user's own is given to loadChain
  // directly.
  ASSERT_EQ(putObjectIntoBase(h, *root.cert, nullptr, 0, nullptr), ZEX_OK);
  ASSERT_EQ(putObjectIntoBase(h, *mid.cert, root.cert.get(), 0, nullptr), ZEX_OK);
  TCXCertsChain chain;
  EXPECT_EQ(loadChain(h, &chain, nullptr), ZEX_E_CERT_NOT_FOUND);
  ASSERT_EQ(loadChain(h, &chain, user.cert.get()), ZEX_OK);
  // The user's certificate, then Mid and Root, each found through the issuer key of the one
  // before.
  EXPECT_EQ(chain.count(), 3);
  ASSERT_NE(chain.getRoot(), nullptr);
  EXPECT_EQ(X509_cmp(chain.getRoot()->getCert(), root.cert->getCert()), 0);
}

TEST_F(DbBinding, ContainerSearchMatchesItsOwnCertificatesWithoutTheDatabase) {
  // The handle is looked at first, so the null pattern plays no part in the answer.
  EXPECT_EQ(ZeX_SearchCertificatesInCtx(0, nullptr, nullptr, nullptr, nullptr), ZEX_E_BAD_HANDLE);
  TZeXObjectRec rec;
  // A length byte of 2 and two bytes that belong to none of the certificates.
  const uint8_t unknown[] = {2, 0xAB, 0xCD};
  EXPECT_EQ(ZeX_CtxGetCertificateDescriptor(0x51, &rec, unknown), ZEX_E_BAD_HANDLE);
  EXPECT_EQ(ZeX_CtxGetCertificateDescriptor(h, &rec, unknown), ZEX_E_BAD_HANDLE) << "a database handle is no context";

  HZeXCnt ctx = 0;
  ASSERT_EQ(ZeX_CreateCnt(&ctx, 0), ZEX_OK);
  std::vector<std::unique_ptr<Holder>> certs;
  for (const char* cn : {"Олена Коваль", "Олег Коваль", "Іван Петренко"}) {
    certs.push_back(std::make_unique<Holder>(CertSpec{cn, false, "critical,digitalSignature", 5}, KeyKind::Ecdsa));
    ASSERT_EQ(certs.back()->selfIssue(), ZEX_OK);
    unsigned char* der = nullptr;
    const int n = i2d_X509(certs.back()->cert->getCert(), &der);
    ZeX_PutStorageCertificate(ctx, der, static_cast<uint32_t>(n));
    OPENSSL_free(der);
  }
  std::vector<std::string> seen;
  auto collect = [](void* user, const uint8_t* key) {
    static_cast<std::vector<std::string>*>(user)->push_back(zexdbapi::keyIdToHex(key).c_str());
  };
  struct Case {
    const char* pattern;  // null: an empty mask
    std::vector<int> expected;
  } const cases[] = {{nullptr, {0, 1, 2}}, {"ОЛЕ* коваль", {0, 1}}, {"*петренко", {2}}, {"Nobody", {}}};
  // Taken before the searches, so an equal sum afterwards proves that no database read took place.
  const int blobCalls = static_cast<int>(knob("blobCalls")) + static_cast<int>(knob("descriptorCalls"));
  // An empty mask matches all three. The pattern with a star ignores case for Cyrillic too: it
  // takes both people named Коваль, and Іван Петренко differs from the first letter.
  for (const Case& c : cases) {
    TZeX509ObjInfo pattern;
    if (c.pattern != nullptr) pattern.setSubjectCommonName(c.pattern);
    seen.clear();
    // Starts at -1, so the case without a match shows that the count is really written as 0.
    int32_t count = -1;
    ASSERT_EQ(ZeX_SearchCertificatesInCtx(ctx, &pattern, collect, &seen, &count), ZEX_OK);
    std::vector<std::string> expected;
    for (int i : c.expected) expected.push_back(certs[static_cast<size_t>(i)]->cert->getKeyIDStr().c_str());
    // Both sides are sorted, so the test does not depend on the order in which the container lists
    // its certificates.
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected) << (c.pattern ? c.pattern : "(empty)");
    EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
  }
  EXPECT_EQ(static_cast<int>(knob("blobCalls")) + static_cast<int>(knob("descriptorCalls")), blobCalls)
      << "the database is not touched";

  uint8_t key[256];
  ASSERT_GT(zexdbapi::hexToKeyId(certs[2]->cert->getKeyIDStr().c_str(), key), 0);
  ASSERT_EQ(ZeX_CtxGetCertificateDescriptor(ctx, &rec, key), ZEX_OK);
  EXPECT_STREQ(rec.SubjectCommonName, "Іван Петренко");
  EXPECT_STREQ(rec.SubjectKeyID, certs[2]->cert->getKeyIDStr().c_str());
  EXPECT_EQ(ZeX_CtxGetCertificateDescriptor(ctx, &rec, unknown), ZEX_E_CERT_NOT_FOUND);
  EXPECT_EQ(ZeX_DestroyCnt(ctx), ZEX_OK);
  // The handle is dead after the destruction, and that is reported although the pattern is null,
  // which a live context would answer with ZEX_OK.
  EXPECT_EQ(ZeX_SearchCertificatesInCtx(ctx, nullptr, collect, &seen, nullptr), ZEX_E_BAD_HANDLE) << "destroyed";
}

}  // namespace
