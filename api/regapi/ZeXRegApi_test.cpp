// Exported registration calls through container handles: handle and record
// checks, calls that need a database connection, revocation requests without
// the database, and the connection itself on an SQLite file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "reg_testkit.h"
#include "zex/ZeX509API.h"

namespace {

class RegApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { regtest::startCore(); }
  void SetUp() override {
    std::string t = ::testing::TempDir() + "zexregapi_XXXXXX";
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    dir = mkdtemp(b.data());
    ASSERT_EQ("", regtest::makeCentre(dir + "/rc.p12", "rc-pass", regtest::fullCentre()));
    ASSERT_EQ(0u, ZeX_CreateCnt(&admin, 0));
    ASSERT_EQ(0u, ZeX_LoadCnt(admin, (dir + "/rc.p12").c_str(), "rc-pass"));
  }
  void TearDown() override {
    ZeX_DestroyCnt(admin);
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  std::string dir;
  HZeXCnt admin = 0;
};

TEST_F(RegApi, HandlesRecordsAndConnections) {
  const HZeXCnt stale = 0x12345678;
  TZeXObjectRec rec;
  ZeXRec_Clear(&rec);
  TZeXObjectRec small = rec;
  small.size = ZEX_OBJECT_REC_SIZE - 1;
  uint32_t size = 0;
  EXPECT_EQ(0xC080001Du, ZeX_OpenDataBase(stale, "x.db", "", nullptr, nullptr));
  EXPECT_EQ(0xC080001Du, ZeX_CloseDataBase(0));
  EXPECT_EQ(0xC080001Du, ZeX_ConfirmUserRequest(stale, admin, 2, 30, nullptr));
  EXPECT_EQ(0xC080001Du, ZeX_ProduseRevokeRequestCertNoDB(stale, 1, 0, 0, "x", 1, nullptr, &size));
  EXPECT_EQ(0xC080001Du, ZeX_ProduseLockRequest(stale, 1, &rec));
  // A record below its size: refused before anything else.
  EXPECT_EQ(0xC080004Bu, ZeX_ProduseRevokeRequest(stale, 1, 0, 0, &small));
  EXPECT_EQ(0xC080004Bu, ZeX_ProduseLockRequest(admin, 1, &small));
  EXPECT_EQ(0xC080004Bu, ZeX_DeleteIssuedObject(admin, &small));
  EXPECT_EQ(0xC080004Bu, ZeX_GetDBX509Record(admin, 2, "00", &small));
  EXPECT_EQ(0xC080004Bu, ZeX_EnumDBX509Objects(admin, &small, nullptr, nullptr));
  // Without a connection.
  EXPECT_EQ(0xC0800025u, ZeX_ProduseRevokeRequest(admin, 1, 0, 0, &rec));
  EXPECT_EQ(0xC0800025u, ZeX_ProduseLockRequest(admin, 1, &rec));
  EXPECT_EQ(0xC0800025u, ZeX_DeleteIssuedObject(admin, &rec));
  EXPECT_EQ(0xC0800025u, ZeX_GetDBX509Record(admin, 2, "00", &rec));
  EXPECT_EQ(0xC0800025u, ZeX_GetDBX509Object(admin, 2, nullptr, &size, "00"));
  EXPECT_EQ(0xC0800025u, ZeX_EnumDBX509ObjectsEx(admin, &rec, nullptr, nullptr, 3, 0, nullptr));
  EXPECT_EQ(0xC0800025u, _ZeX_CheckDBStatusUpdation(admin, nullptr, nullptr, 0, 0, 0, 0));
  EXPECT_EQ(0xC0800025u, ZeX_CheckCertCRLStatus(admin, "00", nullptr));
  EXPECT_EQ(0xC0800025u, ZeX_CheckRegisterNewCert(admin));
  EXPECT_EQ(0xC080000Du, ZeX_SaveRequestInDB(admin, "x", 1)) << "not a signed request";
  EXPECT_EQ(0u, ZeX_CloseDataBase(admin));

  // The certification-centre mode answers what it was set to.
  EXPECT_TRUE(ZeX_SetCAMode(true));
  EXPECT_FALSE(ZeX_SetCAMode(false));

  // A connection on an SQLite file through the plug-in: a missing row is the
  // plug-in's error, and closing leaves the context without a connection.
  const std::string db = dir + "/reg.db";
  ASSERT_EQ(0u, ZeX_OpenDataBase(admin, db.c_str(), "", "", ""));
  ASSERT_EQ(0u, ZeX_OpenDataBaseInt(admin, db.c_str(), "", "", "")) << "a second open replaces the first";
  EXPECT_NE(0u, ZeX_GetDBX509Record(admin, 2, "0011223344556677", &rec));
  EXPECT_EQ(0u, ZeX_CloseDataBase(admin));
  EXPECT_EQ(0xC0800025u, ZeX_GetDBX509Record(admin, 2, "0011223344556677", &rec));
}

TEST_F(RegApi, RevocationRequestWithoutTheDatabase) {
  const std::vector<unsigned char> der = regtest::sample("testpki-userfiz.cer");
  ASSERT_FALSE(der.empty());
  const uint32_t n = static_cast<uint32_t>(der.size());
  uint32_t size = 0;
  ASSERT_EQ(0u, ZeX_ProduseRevokeRequestCertNoDB(admin, 1, 1700000000, 0, der.data(), n, nullptr, &size));
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> out(size);
  uint32_t small = size - 1;
  EXPECT_EQ(0xC0800006u, ZeX_ProduseRevokeRequestCertNoDB(admin, 1, 1700000000, 0, der.data(), n, out.data(), &small));
  EXPECT_EQ(size, small);
  uint32_t exact = size;
  EXPECT_EQ(0u, ZeX_ProduseRevokeRequestCertNoDB(admin, 1, 1700000000, 0, der.data(), n, out.data(), &exact));
  EXPECT_EQ(0xC080000Du, ZeX_ProduseRevokeRequestCertNoDB(admin, 1, 0, 0, "not DER", 7, out.data(), &exact));
  // A hold request is made the same way.
  EXPECT_EQ(0u, ZeX_ProduseRevokeRequestCertNoDB(admin, 6, 0, 0, der.data(), n, nullptr, &size));
}

// The confirmation checks the administrator's rights first; that check is
// part of the context functions.
TEST_F(RegApi, ConfirmationChecksTheAdministrator) {
  ASSERT_EQ("", regtest::makeUser(dir + "/u.p12", "user-pass", "Іван", false));
  HZeXCnt user = 0;
  ASSERT_EQ(0u, ZeX_CreateCnt(&user, 0));
  ASSERT_EQ(0u, ZeX_LoadCnt(user, (dir + "/u.p12").c_str(), "user-pass"));
  const ZEXAPISTATUS st = ZeX_ConfirmUserRequest(admin, user, ZEX_CONFIRM_ISSUE | ZEX_CONFIRM_NO_DB, 30, nullptr);
  ZeX_DestroyCnt(user);
  EXPECT_EQ(0u, st);
}

// Outside programs find every registration call under both names, at one
// address; the status-change query only with the underscore.
TEST(RegExports, BothNamesOneAddress) {
  for (const char* name :
       {"ZeX_OpenDataBase", "ZeX_OpenDataBaseInt", "ZeX_CloseDataBase", "ZeX_SetCAMode", "ZeX_ConfirmUserRequest",
        "ZeX_ConfirmUserRequestInt", "ZeX_ConfirmUserRequestA", "ZeX_ProduseRevokeRequest",
        "ZeX_ProduseRevokeRequestCert", "ZeX_ProduseRevokeRequestCertNoDB", "ZeX_ProduseLockRequest",
        "ZeX_ProduseLockRequestCert", "ZeX_DeleteIssuedObject", "ZeX_SaveRequestInDB", "ZeX_CheckRegisterNewCert",
        "ZeX_ChangeCtxKeysEx", "ZeX_ChangeCtxKeysDB", "ZeX_EnumDBX509Objects", "ZeX_EnumDBX509ObjectsEx",
        "ZeX_GetDBX509Object", "ZeX_GetDBX509Record", "ZeX_CheckCertCRLStatus", "ZeX_CheckCertCRLStatusEx",
        "ZeX_CheckRecCRLStatus"}) {
    void* plain = dlsym(RTLD_DEFAULT, name);
    EXPECT_NE(nullptr, plain) << name;
    EXPECT_EQ(plain, dlsym(RTLD_DEFAULT, (std::string("_") + name).c_str())) << name;
  }
  EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, "_ZeX_CheckDBStatusUpdation"));
  EXPECT_EQ(nullptr, dlsym(RTLD_DEFAULT, "ZeX_CheckDBStatusUpdation"));
}

}  // namespace
