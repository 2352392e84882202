// An owner's planned key change with the registration database, through the
// exported calls on an SQLite file and the real plug-in: the new signed
// requests are stored under the owner's certificate with the status its
// profile asks for, the centre stores requests owners send in after checking
// their signer, the new keys survive a reload and come into service with the
// certificate the centre issued, and every refusal leaves the container file
// and the database as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../../core/x509/ZeX509_testkit.h"
#include "reg_internal.h"
#include "reg_testkit.h"
#include "zelrtl2/log.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509API.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeXCntHandles.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXCrlCache.h"
#include "zex/ZeXDBCtx.h"
#include "zex/ZeXFlatKeys.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXSignedReq.h"

namespace {

using zextest::LogCapture;
using zextest::readBytes;

constexpr time_t kDay = 86400;
constexpr const char* kOwner = "Іван Петренко";

std::string hexOf(const TCIdentifier& id) { return id.get().toHex(false).upper().c_str(); }

std::vector<TZeXObjectRec> gRows;
int32_t collect(void*, const TZeXObjectRec* rec) {
  if (rec != nullptr) gRows.push_back(*rec);
  return 0;
}

class RegKeyChange : public ::testing::Test {
 protected:
  // Certified owners take time to make: each kind is made once, on first use
  // (a user's key and request, the centre's certificate for it), and copied
  // for every test.
  static void SetUpTestSuite() {
    regtest::startCore();
    templates = new zextest::TestDir("zexregkc");
    ASSERT_EQ("", regtest::makeCentre(*templates / "rc.p12", "rc-pass", regtest::fullCentre()));
  }
  static std::string templateOf(const char* kind) {
    const std::string path = *templates / kind;
    if (!readBytes(path).empty()) return path;
    const char* profile = std::string(kind) == "p110.p12" ? "1.3.6.1.4.1.99845.2.1.12.110" : nullptr;
    EXPECT_EQ("", regtest::makeUser(path, "user-pass", kOwner, false, nullptr, profile));
    TZeX509Csp centre, user;
    EXPECT_EQ(ZEX_OK, centre.load((*templates / "rc.p12").c_str(), "rc-pass"));
    EXPECT_EQ(ZEX_OK, user.load(path.c_str(), "user-pass"));
    EXPECT_EQ(ZEX_OK, zexreg::confirmUserRequest(&centre, &user, zexreg::kActionIssue | zexreg::kModeNoStore, 365,
                                                 nullptr, nullptr));
    return path;
  }
  static void TearDownTestSuite() {
    delete templates;
    templates = nullptr;
  }

  void SetUp() override {
    zexCrlCache().clear();
    ASSERT_EQ(0, std::system(("cp '" + *templates / "rc.p12" + "' '" + dir / "rc.p12" + "'").c_str()));
    db = dir / "reg.db";
    ASSERT_EQ(0u, ZeX_CreateCtx(&admin));
    ASSERT_EQ(0u, ZeX_LoadCtx(admin, (dir / "rc.p12").c_str(), "rc-pass"));
    ASSERT_EQ(0u, ZeX_OpenDataBase(admin, db.c_str(), "", "", ""));
    centre = zexCspFromHandle(admin).get();
    hDB = centre->hDBCtx();
    ASSERT_EQ(ZEX_OK, putObjectIntoBase(hDB, *centre->getSelfCrt(), nullptr, 0, nullptr));
  }
  void TearDown() override {
    for (HZeXCnt h : contexts) ZeX_DestroyCtx(h);
    ZeX_DestroyCtx(admin);
    zexCrlCache().clear();
  }

  // A context on a copy of a certified owner's container, with (when asked)
  // its certificate in the database and a connection of its own.
  HZeXCnt owner(const char* kind, bool storeCertificate = true, bool connect = true) {
    const std::string path = dir / (std::string("u-") + kind);
    if (readBytes(path).empty()) {
      EXPECT_EQ(0, std::system(("cp '" + templateOf(kind) + "' '" + path + "'").c_str()));
    }
    HZeXCnt h = 0;
    EXPECT_EQ(0u, ZeX_CreateCtx(&h));
    EXPECT_EQ(0u, ZeX_LoadCtx(h, path.c_str(), "user-pass"));
    contexts.push_back(h);
    if (storeCertificate) {
      EXPECT_EQ(ZEX_OK, putObjectIntoBase(hDB, *zexCspFromHandle(h)->getSelfCrt(), centre->getSelfCrt(), 0, nullptr));
    }
    if (connect) { EXPECT_EQ(0u, ZeX_OpenDataBase(h, db.c_str(), "", "", "")); }
    return h;
  }
  std::string ownerPath(const char* kind) { return dir / (std::string("u-") + kind); }

  // The centre's CRL listing these certificates as revoked, in the database;
  // the cache forgets what it held.
  void publishCrl(std::vector<TZeX509*> revoked = {}) {
    TZeXCrl crl;
    for (TZeX509* cert : revoked) crl.addRev(cert->makeRev(1, static_cast<long>(std::time(nullptr) - 60), 0, false));
    const time_t now = std::time(nullptr);
    ASSERT_EQ(ZEX_OK, centre->issueCrl(&crl, static_cast<long>(now), static_cast<long>(now + kDay)));
    ASSERT_EQ(ZEX_OK, putObjectIntoBase(hDB, crl, centre->getSelfCrt(), crl.crlNumber(), nullptr));
    zexCrlCache().clear();
  }

  // The owner's certificate issued again by the centre for other dates, in
  // the container and (when asked) in the database.
  void reissueOwnCertificate(HZeXCnt h, time_t notBefore, time_t notAfter, bool inDatabase) {
    TZeX509Csp* csp = zexCspFromHandle(h).get();
    TZeX509 cert(*csp->getSelfCrt());
    TZeXMKCertPars pars(notBefore, notAfter);
    ASSERT_EQ(ZEX_OK, centre->produceCertificate(&cert, &pars));
    ASSERT_EQ(ZEX_OK, csp->putStorageCertificate(&cert, true));
    if (inDatabase) { ASSERT_EQ(ZEX_OK, putObjectIntoBase(hDB, cert, centre->getSelfCrt(), 0, nullptr)); }
  }

  // Stored rows of a class.
  std::vector<TZeXObjectRec> rows(int objClass) {
    gRows.clear();
    TZeXObjectRec pattern;
    ZeXRec_Clear(&pattern);
    pattern.objClass = objClass;
    EXPECT_EQ(0u, ZeX_EnumDBX509Objects(admin, &pattern, collect, nullptr));
    return gRows;
  }

  // The centre issues the certificate for a stored request and stores it.
  void issueForStoredRequest(const char* id) {
    TZeXSignedReq request;
    ASSERT_EQ(ZEX_OK, loadObjectFromBase(hDB, request, id));
    TZeX509 cert;
    TZeXMKCertPars pars(std::time(nullptr), std::time(nullptr) + 365 * kDay);
    ASSERT_EQ(ZEX_OK, centre->produceCertificate(&request.getReq(), &cert, &pars));
    ASSERT_EQ(ZEX_OK, putObjectIntoBase(hDB, cert, centre->getSelfCrt(), 0, nullptr));
  }

  static int32_t count(HZeXCnt h, bool newKeys) {
    int32_t n = -1;
    EXPECT_EQ(0u, ZeX_GetPrivateKeysCount(h, &n, newKeys));
    return n;
  }

  static zextest::TestDir* templates;
  zextest::TestDir dir{"zexregkcase"};
  std::string db;
  HZeXCnt admin = 0;
  TZeX509Csp* centre = nullptr;
  HZeXDB hDB = 0;
  std::vector<HZeXCnt> contexts;
};

zextest::TestDir* RegKeyChange::templates = nullptr;

// The new requests go into the database under the owner's certificate: with
// 0x1004 for owners of the profile 110, else 0x1005, one per changed key.
TEST_F(RegKeyChange, StoresTheNewRequestsUnderTheOwnersProfile) {
  struct Case {
    const char* owner;
    uint32_t kinds;
    int status;
    std::vector<std::string> kindTexts;
  };
  const Case cases[] = {
      {"plain.p12", ZEX_KK_SIGN, 0x1005, {" ЭП"}},
      {"p110.p12", ZEX_KK_SIGN | ZEX_KK_KEY_AGREEMENT, 0x1004, {" ЭП", " связи"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    const HZeXCnt h = owner(c.owner);
    TZeX509Csp* csp = zexCspFromHandle(h).get();
    const std::string ownId = csp->getSelfCrt()->getKeyIDStr().upper().c_str();
    for (const TZeXObjectRec& r : rows(ZEX_KIND_SIGN_REQ)) deleteObjectFromBase(hDB, &r);
    LogCapture log;
    ASSERT_EQ(0u, ZeX_ChangeCtxKeysEx(h, c.kinds));

    std::vector<std::string> ids{hexOf(csp->ctx()->newSignKey()->keyID())};
    if (c.kinds & ZEX_KK_KEY_AGREEMENT) ids.push_back(hexOf(csp->ctx()->newAgreementKey()->keyID()));
    EXPECT_EQ(ids.size(), rows(ZEX_KIND_SIGN_REQ).size());
    for (const std::string& id : ids) {
      SCOPED_TRACE(id);
      TZeXObjectRec rec;
      ZeXRec_Clear(&rec);
      ASSERT_EQ(0u, ZeX_GetDBX509Record(admin, ZEX_KIND_SIGN_REQ, id.c_str(), &rec));
      EXPECT_EQ(static_cast<uint32_t>(c.status), static_cast<uint32_t>(rec.Status));
      EXPECT_STREQ(ownId.c_str(), TCString(rec.IssuerKeyID).upper().c_str());
      // What is stored is the owner's signed request of that key.
      std::vector<unsigned char> der(65536);
      uint32_t size = static_cast<uint32_t>(der.size());
      ASSERT_EQ(0u, ZeX_GetDBX509Object(admin, ZEX_KIND_SIGN_REQ, der.data(), &size, id.c_str()));
      TZeXSignedReq stored;
      ASSERT_NE(nullptr, stored.d2i(der.data(), static_cast<long>(size)));
      EXPECT_EQ(ZEX_OK, stored.x509verify(csp->getSelfCrt()));
      EXPECT_STREQ(kOwner, stored.commonName().c_str());
    }
    std::vector<std::string> expected;
    for (const std::string& kind : c.kindTexts)
      expected.push_back("Запроc на сертификат очередных ключей" + kind + " владельца \"" + kOwner +
                         "\" успешно сохранен в базу данных");
    EXPECT_EQ(expected, log.lines(ZEX_I_NEW_KEYS_REQUEST_IN_DB));
  }
}

// Through the exported calls from one end to the other: the owner changes
// keys (handing the request over, or storing it with the change), the
// container is closed and opened again and still holds the new key waiting
// for its certificate; the centre issues it, the owner picks it up from the
// database and the new key comes into service.
TEST_F(RegKeyChange, NewKeysSurviveAReloadAndComeIntoServiceWithTheirCertificate) {
  publishCrl();
  for (const bool handedOver : {true, false}) {
    SCOPED_TRACE(handedOver ? "request handed over" : "request stored with the change");
    const char* kind = handedOver ? "plain.p12" : "p110.p12";
    HZeXCnt h = owner(kind);
    const std::string oldId = zexCspFromHandle(h)->getSelfCrt()->getKeyIDStr().upper().c_str();
    if (handedOver) {
      std::vector<unsigned char> request(ZEX_REQUEST_BUFFER);
      uint32_t length = static_cast<uint32_t>(request.size());
      ASSERT_EQ(0u, ZeX_ChangeCtxKeys(h, request.data(), &length));
      ASSERT_EQ(0u, ZeX_SaveRequestInDB(admin, request.data(), length));
    } else {
      ASSERT_EQ(0u, ZeX_ChangeCtxKeysEx(h, ZEX_KK_SIGN));
    }
    const std::string newId = hexOf(zexCspFromHandle(h)->ctx()->newSignKey()->keyID());
    ZeX_DestroyCtx(h);
    contexts.pop_back();

    h = owner(kind, false);
    EXPECT_EQ(1, count(h, true)) << "the new key is read back as a new key";
    EXPECT_EQ(1, count(h, false));
    int32_t requests = 0;
    EXPECT_EQ(0u, ZeX_GetStorageRequestsCount(h, &requests));
    EXPECT_EQ(1, requests);
    uint8_t waiting[ZEX_ID_RECORD_SIZE] = {};
    EXPECT_EQ(ZEX_E_NO_KEY, ZeX_NeedSearchNewKeysCertificate(h, waiting));

    issueForStoredRequest(newId.c_str());
    EXPECT_EQ(ZEX_I_CERT_FOUND_IN_DB, ZeX_CheckRegisterNewCert(h));
    EXPECT_EQ(0, count(h, true));
    EXPECT_STREQ(newId.c_str(), zexCspFromHandle(h)->getSelfCrt()->getKeyIDStr().upper().c_str());
    ZeX_DestroyCtx(h);
    contexts.pop_back();

    // And so it is in the file.
    h = owner(kind, false, false);
    EXPECT_EQ(0, count(h, true));
    EXPECT_STREQ(newId.c_str(), zexCspFromHandle(h)->getSelfCrt()->getKeyIDStr().upper().c_str());
    EXPECT_STRNE(oldId.c_str(), newId.c_str());
  }
}

// A signed request an owner sends in is stored only when its signer's
// certificate is in the database, valid, not revoked, and its signature holds.
TEST_F(RegKeyChange, SavingAnOwnersRequestChecksItsSigner) {
  const HZeXCnt h = owner("plain.p12", false, false);
  TZeX509* own = zexCspFromHandle(h)->getSelfCrt();
  std::vector<unsigned char> request(ZEX_REQUEST_BUFFER);
  uint32_t length = static_cast<uint32_t>(request.size());
  ASSERT_EQ(0u, ZeX_ChangeCtxKeys(h, request.data(), &length));
  request.resize(length);
  const std::string id = hexOf(zexCspFromHandle(h)->ctx()->newSignKey()->keyID());

  // The bytes are read before the handle: with real bytes a handle that is
  // not live is refused as such.
  HZeXCnt stale = 0;
  ASSERT_EQ(0u, ZeX_CreateCtx(&stale));
  ASSERT_EQ(0u, ZeX_DestroyCtx(stale));
  for (const HZeXCnt bad : {HZeXCnt{0}, stale, HZeXCnt{0xFFFFFFFFu}})
    EXPECT_EQ(ZEX_E_BAD_HANDLE, ZeX_SaveRequestInDB(bad, request.data(), length));

  EXPECT_EQ(ZEX_E_ISSUER_NOT_FOUND, ZeX_SaveRequestInDB(admin, request.data(), length)) << "signer not stored";
  ASSERT_EQ(ZEX_OK, putObjectIntoBase(hDB, *own, centre->getSelfCrt(), 0, nullptr));
  publishCrl({own});
  EXPECT_EQ(ZEX_E_ISSUER_STATUS, ZeX_SaveRequestInDB(admin, request.data(), length)) << "signer revoked";
  publishCrl();
  std::vector<unsigned char> forged = request;
  forged.back() ^= 0x01;
  const ZEXAPISTATUS refused = ZeX_SaveRequestInDB(admin, forged.data(), length);
  EXPECT_TRUE(zexFailed(refused)) << std::hex << refused;
  EXPECT_NE(ZEX_E_ASN1_DECODE, refused) << "the forged copy still reads";
  EXPECT_TRUE(rows(ZEX_KIND_SIGN_REQ).empty());

  ASSERT_EQ(0u, ZeX_SaveRequestInDB(admin, request.data(), length));
  const std::vector<TZeXObjectRec> stored = rows(ZEX_KIND_SIGN_REQ);
  ASSERT_EQ(1u, stored.size());
  EXPECT_STREQ(id.c_str(), TCString(stored[0].SubjectKeyID).upper().c_str());
  EXPECT_STREQ(own->getKeyIDStr().upper().c_str(), TCString(stored[0].IssuerKeyID).upper().c_str());

  // A signer whose certificate has expired.
  const time_t now = std::time(nullptr);
  reissueOwnCertificate(h, now - 30 * kDay, now - kDay, true);
  EXPECT_EQ(ZEX_E_ISSUER_STATUS, ZeX_SaveRequestInDB(admin, request.data(), length));
}

// Refusals of the key change with the database: nothing changes in the
// container file, no new key is made and nothing is stored.
TEST_F(RegKeyChange, RefusalsLeaveTheContainerAndTheDatabaseAsTheyWere) {
  publishCrl();
  const time_t now = std::time(nullptr);
  HZeXCnt empty = 0;
  ASSERT_EQ(0u, ZeX_CreateCtx(&empty));
  contexts.push_back(empty);
  ASSERT_EQ(0u, ZeX_OpenDataBase(empty, db.c_str(), "", "", ""));
  EXPECT_EQ(ZEX_E_NO_KEY, ZeX_ChangeCtxKeysDB(empty));
  EXPECT_EQ(ZEX_E_NO_DATA, ZeX_ChangeCtxKeysEx(empty, ZEX_KK_SIGN));

  struct Case {
    const char* what;
    ZEXSTATUS expected;
    std::function<void(HZeXCnt)> prepare;
    std::function<ZEXSTATUS(HZeXCnt)> call;
  };
  const Case cases[] = {
      {"no connection", ZEX_E_NOT_INITIALIZED, [&](HZeXCnt h) { ZeX_CloseDataBase(h); }, ZeX_ChangeCtxKeysDB},
      {"own certificate expired", ZEX_E_CERT_STATUS,
       [&](HZeXCnt h) { reissueOwnCertificate(h, now - 30 * kDay, now - kDay, false); }, ZeX_ChangeCtxKeysDB},
      {"own certificate not valid yet", ZEX_E_CERT_STATUS,
       [&](HZeXCnt h) { reissueOwnCertificate(h, now + 3 * kDay, now + 30 * kDay, false); }, ZeX_ChangeCtxKeysDB},
      {"own certificate revoked", ZEX_E_CERT_STATUS,
       [&](HZeXCnt h) { publishCrl({zexCspFromHandle(h)->getSelfCrt()}); }, ZeX_ChangeCtxKeysDB},
      // The connection is lost under the context: the request cannot be stored.
      {"connection lost", ZEX_E_BAD_HANDLE, [&](HZeXCnt h) { ZeXDB_Close(zexCspFromHandle(h)->hDBCtx()); },
       [](HZeXCnt h) { return ZeX_ChangeCtxKeysEx(h, ZEX_KK_SIGN | ZEX_KK_KEY_AGREEMENT); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(ownerPath("plain.p12").c_str());
    const HZeXCnt h = owner("plain.p12");
    c.prepare(h);
    const std::vector<unsigned char> before = readBytes(ownerPath("plain.p12"));
    LogCapture log;
    EXPECT_EQ(c.expected, c.call(h));
    EXPECT_EQ(0, count(h, true));
    EXPECT_EQ(before, readBytes(ownerPath("plain.p12")));
    EXPECT_TRUE(rows(ZEX_KIND_SIGN_REQ).empty());
    EXPECT_TRUE(log.lines(ZEX_I_NEW_KEYS_REQUEST_IN_DB).empty());
    publishCrl();
  }
}

// A change whose container cannot be saved after its requests were stored
// takes them out of the database again.
TEST_F(RegKeyChange, AChangeThatCannotBeSavedTakesItsRequestsBack) {
  publishCrl();
  const HZeXCnt h = owner("plain.p12");
  const std::vector<unsigned char> before = readBytes(ownerPath("plain.p12"));
  TZeX509Csp* csp = zexCspFromHandle(h).get();
  csp->setContainerName((dir / "no-such-folder/u.p12").c_str());
  EXPECT_TRUE(zexFailed(ZeX_ChangeCtxKeysDB(h)));
  EXPECT_TRUE(rows(ZEX_KIND_SIGN_REQ).empty());
  EXPECT_EQ(0, count(h, true));
  EXPECT_EQ(before, readBytes(ownerPath("plain.p12")));

  // Saved where it belongs, the same change goes through: one request,
  // stored under the owner's certificate, with the line of the log.
  csp->setContainerName(ownerPath("plain.p12").c_str());
  LogCapture log;
  ASSERT_EQ(0u, ZeX_ChangeCtxKeysDB(h));
  const std::vector<TZeXObjectRec> stored = rows(ZEX_KIND_SIGN_REQ);
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ(0x1005u, static_cast<uint32_t>(stored[0].Status));
  EXPECT_STREQ(hexOf(csp->ctx()->newSignKey()->keyID()).c_str(), TCString(stored[0].SubjectKeyID).upper().c_str());
  EXPECT_EQ(std::vector<std::string>{std::string("Запроc на сертификат очередных ключей владельца \"") + kOwner +
                                     "\" успешно сохранен в базу данных"},
            log.lines(ZEX_I_NEW_KEYS_REQUEST_IN_DB));
  EXPECT_NE(before, readBytes(ownerPath("plain.p12")));

  // The request of a key: none for a key without one, and none stored when
  // the container lacks the certificate that signed it.
  EXPECT_EQ(ZEX_E_NO_KEY, zexreg::storeNewKeyRequestInDb(hDB, csp, nullptr, nullptr));
  EXPECT_EQ(ZEX_E_NO_KEY, zexreg::storeNewKeyRequestInDb(hDB, csp, csp->ctx()->signKey(), nullptr));
  TZeX509* own = csp->getSelfCrt();
  ASSERT_EQ(ZEX_OK, csp->container()->deleteCertificate(TCIdentifier(own->getSubjectKeyIdRef())));
  EXPECT_EQ(ZEX_E_ISSUER_NOT_FOUND, zexreg::storeNewKeyRequestInDb(hDB, csp, csp->ctx()->newSignKey(), nullptr));
}

}  // namespace
