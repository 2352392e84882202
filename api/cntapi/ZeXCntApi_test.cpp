// Exported container functions over real container files: handles that are
// not live are refused by every function, buffers answer the size they need,
// flat key records carry the container's keys, a new password replaces the
// file whole, two threads each drive their own container at once, and a context
// destroyed while in use, or by two threads at once, is deleted once and safely.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../core/x509/ZeX509_testkit.h"
#include "../dbapi/dbapi_internal.h"
#include "../handles/handle_race_testkit.h"
#include "zelrtl2/log.h"
#include "zex/ZeX509API.h"
#include "zex/ZeXCntHandles.h"
#include "zex/ZeXFlatKeys.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXPchk.h"

using namespace zextest;

namespace {

// Owns one uniquely named directory and everything put in it. It is a member of the fixture, and
// gtest builds a new fixture object for each test, so two tests can use the same file name, such
// as owner.p12, without meeting.
class TempDir {
 public:
  TempDir() {
    std::string t = ::testing::TempDir() + "zexcnt_XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer ending in
    // zero. path_ copies the result before the vector goes away.
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    path_ = mkdtemp(b.data());
  }
  // The quotes keep a temporary path containing spaces as one argument of the shell command. Open
  // files do not stop the removal on POSIX systems.
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const char* name) const { return path_ + "/" + name; }
  // Lists the entries whose names do not start with a dot, which drops "." and ".." but also any
  // hidden file. The order is whatever readdir gives, so a comparison with more than one expected
  // name would have to sort first. A directory that cannot be opened gives an empty list.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.emplace_back(e->d_name);
      closedir(d);
    }
    return out;
  }

 private:
  std::string path_;
};

// Global because the log callback has no user pointer through which a test could pass its own
// destination. It grows until cleared, so a test empties it before installing captureLog.
std::vector<std::pair<uint32_t, std::string>> gLog;
// A null text is stored as an empty string, since building a std::string from a null pointer is
// undefined.
void captureLog(ZLogLevel, uint32_t status, const char* text) { gLog.emplace_back(status, text ? text : ""); }

// Given a null output pointer, i2d_X509 allocates the buffer itself, and it has to be freed with
// OPENSSL_free. If encoding fails, n is not positive and p stays null, so the result is an empty
// vector rather than a copy of a negative length.
std::vector<uint8_t> der(X509* x) {
  unsigned char* p = nullptr;
  const int n = i2d_X509(x, &p);
  std::vector<uint8_t> out(p, p + (n > 0 ? n : 0));
  OPENSSL_free(p);
  return out;
}

// The test PKI: a root, and container files holding the root and an owner's
// current signature key with its certificate (and a key-agreement key when asked).
class CntApi : public ::testing::Test {
 protected:
  // Runs once before the first CntApi test, not before each one. The CntHandles tests are outside
  // this fixture, so the one that opens a database connection calls startCore itself.
  static void SetUpTestSuite() { startCore(); }
  // Both the skip and a failed ASSERT here keep the test body from running, so a test can rely on
  // root being self-issued. That matters because addKey signs each owner certificate with it.
  void SetUp() override {
    if (!haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    root = std::make_unique<Holder>(CertSpec{"Кореневий ЦСК", true, "critical,keyCertSign,cRLSign", 1}, KeyKind::Dstu);
    ASSERT_TRUE(*root);
    ASSERT_EQ(ZEX_OK, root->selfIssue());
  }

  // Builds a container in memory and saves it: keys with their certificates first, then the root
  // certificate, then loaded() and save(). Without the agreement key the file holds one private
  // key and two certificates, the numbers the tests count. Each call overwrites signId and ownDer,
  // so a test that writes two containers must copy them in between. The ASSERTs leave this
  // function only; the calling test goes on after a failure.
  void writeContainer(const std::string& path, const char* password, const char* cn, bool withAgreement = false) {
    TCBaseUserKeysContext ctx;
    addKey(ctx, ZEX_KF_SIGN, cn, "critical,digitalSignature,nonRepudiation", 2, signId, ownDer);
    if (withAgreement) {
      // The agreement certificate's encoding is dropped, so that ownDer keeps meaning the
      // signature certificate.
      std::vector<uint8_t> ignored;
      addKey(ctx, ZEX_KF_KEY_AGREEMENT, cn, "critical,keyAgreement", 3, agreeId, ignored);
    }
    ASSERT_EQ(ZEX_OK, ctx.addCertificate(root->cert.get(), false));
    ctx.loaded();
    ASSERT_EQ(ZEX_OK, ctx.save(path.c_str(), password));
  }

  // Makes a fresh key, wraps it in a certificate signed by the root and puts both into the
  // context's lists. The key identifier and the finished certificate's DER go back through the
  // last two parameters, which is what the tests later compare the interface's answers with.
  void addKey(TCBaseUserKeysContext& ctx, uint32_t flags, const char* cn, const char* usage, long serial,
              TCIdentifier& id, std::vector<uint8_t>& certDer) {
    auto key = std::make_unique<TCPrivateEVPKey>(makeKey(KeyKind::Dstu), false);
    ASSERT_TRUE(key->initID());
    // The identifier has to exist before the certificate is built, because it is also written
    // there as the subject key identifier.
    id = key->keyID();
    X509* x = X509_new();
    // X.509 versions are encoded from zero, so 2 means version 3, the version that allows the
    // extensions added below.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_NAME_add_entry_by_NID(X509_get_subject_name(x), NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_pubkey(x, key->get(false));
    const time_t now = std::time(nullptr);
    TCASN1OctetString ski = id.get();
    // The certificate carries the same identifier as the key. Tests pass that identifier in
    // hexadecimal to fetch or delete this certificate.
    X509_add1_ext_i2d(x, NID_subject_key_identifier, ski.get(false), 0, X509V3_ADD_DEFAULT);
    addExt(x, NID_key_usage, usage);
    auto cert = std::make_unique<TZeX509>();
    cert->setCert(x);
    root->cert->setCSP(&root->csp);
    // The start lies in the past so that the certificate is valid at once, even with a small clock
    // difference. The end, 300 days ahead, is what PlannedKeyChange measures against: a 30-day
    // window does not reach it, a 400-day window does.
    ASSERT_EQ(ZEX_OK, root->cert->produseCertificateTM(cert.get(), TCASN1Time(now - kDay), TCASN1Time(now + 300 * kDay)));
    // Taken after issuing, because the signature and validity are part of the encoding; the same
    // call earlier would give bytes that match nothing in the container.
    certDer = der(cert->getCert());
    key->setFlags(flags);
    key->attach(nullptr);
    // release() gives the key up to the list, so this function must not delete it or use it again.
    // The certificate is different: its unique_ptr still deletes the wrapper when this function
    // returns.
    ctx.ctx_ActKeysList()->insert(key.release());
    ctx.ctx_CertificatesList()->addCertificate(cert.get(), false);
  }

  // Uses EXPECT because ASSERT cannot return from a function with a result. After a failed load
  // the handle still comes back, so the caller sees the failure recorded and destroys the handle
  // as usual.
  HZeXCnt open(const std::string& path, const char* password) {
    HZeXCnt h = 0;
    EXPECT_EQ(ZEX_OK, ZeX_CreateCnt(&h, 0));
    EXPECT_EQ(ZEX_OK, ZeX_LoadCnt(h, path.c_str(), password));
    return h;
  }

  std::unique_ptr<Holder> root;
  TCIdentifier signId, agreeId;
  std::vector<uint8_t> ownDer;
  TempDir dir;
};

// ---- handles ------------------------------------------------------------------------

TEST(CntHandles, CreateTakesTypes0And17Only) {
  // 16 sits directly below the accepted 17, so a range check from 0 to 17 in place of two exact
  // values would fail on that row. -1 covers the signed side.
  const struct {
    int32_t type;
    ZEXSTATUS status;
  } cases[] = {{0, ZEX_OK}, {17, ZEX_OK}, {5, ZEX_E_BAD_OBJECT_TYPE}, {-1, ZEX_E_BAD_OBJECT_TYPE}, {16, ZEX_E_BAD_OBJECT_TYPE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // A recognisable starting value: if a refused create wrote anything to the output, even 0, the
    // comparison below would show it.
    HZeXCnt h = 0xABCDu;
    ASSERT_EQ(c.status, ZeX_CreateCnt(&h, c.type));
    if (c.status != ZEX_OK) {
      EXPECT_EQ(h, 0xABCDu);  // nothing made
      continue;
    }
    // The kind comes back as the return value itself, not through an output parameter, hence the
    // cast to the status type.
    EXPECT_EQ(static_cast<ZEXSTATUS>(ZEX_CNT_TYPE), ZeX_GetCntType(h));
    HZeXCnt copy = 0;
    EXPECT_EQ(ZEX_OK, ZeX_DuplicateCnt(&copy, h));
    // A duplicate is a handle of its own and needs its own destroy. Destroying the copy leaves the
    // original live, which the successful destroy of h afterwards shows.
    EXPECT_NE(copy, h);
    EXPECT_EQ(static_cast<ZEXSTATUS>(ZEX_CNT_TYPE), ZeX_GetCntType(copy));
    EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(copy));
    EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(h));
    // The first destroy used the handle up; a second one is answered with an error rather than
    // acted on.
    EXPECT_EQ(ZEX_E_BAD_HANDLE, ZeX_DestroyCnt(h));
  }
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_CreateCnt(nullptr, 0));
}

// Outside programs find each function by both names (those of containers at
// one address), and the underscore-only ones by that name.
TEST(CntHandles, ExportedNames) {
  const char* both[] = {
      "ZeX_CreateCnt", "ZeX_DuplicateCnt", "ZeX_DestroyCnt", "ZeX_GetCntType", "ZeX_LoadCnt", "ZeX_DecodeCnt",
      "ZeX_ChangeCntPassword", "ZeX_SetNewPassword", "ZeX_GetDefSignPrivateKey", "ZeX_GetDefEncodePrivateKey",
      "ZeX_GetDefSignParams", "ZeX_GetDefEncodeParams", "ZeX_GetDHEncodeKey", "ZeX_GetDHEncodeKeyCrt",
      "ZeX_GetDefRootCertificate", "ZeX_GetStorageCertificate", "ZeX_PutStorageCertificate",
      "ZeX_DeleteStorageCertificate", "ZeX_EnumStorageCerts", "ZeX_GetStorageCertsCount", "ZeX_GetStorageRequest",
      "ZeX_GetPutStorageRequest", "ZeX_EnumStorageRequests", "ZeX_GetStorageRequestsCount", "ZeX_GetPrivateKeysCount",
      "ZeX_NeedChangeDefaultKeys", "ZeX_ChangeDefaultKeys", "ZeX_ChangeDefaultKeysEx",
      "ZeX_NeedSearchNewKeysCertificate", "ZeX_ActivateDefaultNewKeys", "ZeX_GetDefKeysRequest",
      "ZeX_GetDefKeysRequestEx", "ZeX_AddDSTU4145EncodeKeys", "ZeX_GetCtxCertificate", "ZeX_PutCtxCertificate",
      "ZeX_DeleteCtxCertificate", "ZeX_EnumCtxCertificates"};
  for (const char* name : both) {
    SCOPED_TRACE(name);
    // RTLD_DEFAULT searches the symbols visible in the running process, the way a separately built
    // program would find them.
    void* plain = dlsym(RTLD_DEFAULT, name);
    // This check is needed beside the next one: if both names were absent, both lookups would give
    // null and the comparison of addresses would pass.
    EXPECT_NE(nullptr, plain);
    EXPECT_EQ(plain, dlsym(RTLD_DEFAULT, (std::string("_") + name).c_str()));
  }
  // Parameter checks, devices and status texts: both names are there.
  const char* others[] = {
      "ZeX_PCHK_Create", "ZeX_PCHK_CreateFromFile", "ZeX_PCHK_Destroy", "ZeX_PCHK_SetProfileID",
      "ZeX_PCHK_CheckParamString", "ZeX_PCHK_GetParamList", "ZeX_PCHK_GetParamCaption",
      "ZeX_PCHK_GetParamDefaultValue", "ZeX_PCHK_GetParameterInfo", "ZeX_PCHK_GetProfileStartKeysLifeDays",
      "ZeX_PCHK_GetDomainParameters", "ZeX_PCHK_EnumProfiles", "ZeX_SetDevPogress", "ZeX_SetGetDevPin",
      "ZeX_GetDevPin", "ZeX_InitSupportedDevices", "ZeX_GetStorageOptions", "ZeX_IsFileContainer", "ZeX_FileExists",
      "ZeX_FileExistsEx", "ZeX_CleanStorage", "ZeX_GetDeviceInfo", "ZeX_GetNearestConnected", "ZeX_GetContainerType",
      "ZeX_CheckDefPassword", "ZeX_GetTokenPfx", "ZeX_GetTokenType", "ZeX_TKN_ListTokens", "ZeX_TKN_AlreadyHaseKeys",
      "ZeX_TKN_CleanStorage", "getPassSDKDlg", "makePassSDKDlg", "getNCTXErrorText", "ZeXGetErrorText",
      "ZeX_GetTextByCode"};
  // For these names presence is enough. The two addresses are not compared, so the underscore name
  // may be a separate function.
  for (const char* name : others) {
    SCOPED_TRACE(name);
    EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, name));
    EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, (std::string("_") + name).c_str()));
  }
  // These five are looked up under the underscore name alone. For the two update functions the
  // plain name must also be absent, as the last two checks demand.
  for (const char* name : {"ZeX_BeginUpdate", "ZeX_EndUpdate", "ZeX_PCHK_EnumAlgs", "ZeX_GetAPIVersionStr",
                           "osslLogLastError"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, (std::string("_") + name).c_str()));
  }
  EXPECT_EQ(nullptr, dlsym(RTLD_DEFAULT, "ZeX_BeginUpdate"));
  EXPECT_EQ(nullptr, dlsym(RTLD_DEFAULT, "ZeX_EndUpdate"));
}

// Every function that takes a container handle, called with values that are
// not live container handles: 0, never issued, destroyed, and a live handle of
// another kind. None may be read through.
TEST(CntHandles, EveryFunctionRefusesHandlesThatAreNotLive) {
  // The order matters: live is created while stale still exists, and stale is destroyed
  // afterwards. Destroyed first, its place could be handed to live, and the stale value might then
  // name a live object.
  HZeXCnt stale = 0;
  ASSERT_EQ(ZEX_OK, ZeX_CreateCnt(&stale, 0));
  HZeXCnt live = 0;
  ASSERT_EQ(ZEX_OK, ZeX_CreateCnt(&live, 0));
  ASSERT_EQ(ZEX_OK, ZeX_DestroyCnt(stale));
  int other = 0;
  // Registers the address of a plain int under another kind's tag. A container function that
  // skipped the kind check would treat that int as a context. The registration must be released
  // before the variable goes out of scope.
  const uint32_t otherKind = zexHandleRegister(&other, TZeXP12APITemplate::kTag);

  uint8_t buf[4096];
  uint32_t len = sizeof buf;
  int32_t count = 0;
  HZeXCnt out = 0;
  TZeXObjectRec rec{};
  // The record is given its proper size so that a refusal in the calls below cannot be put down to
  // the record.
  rec.size = ZEX_OBJECT_REC_SIZE;
  // Each entry pairs a name for the failure trace with a call whose handle is left open. Many of
  // the other arguments are null, or name a file that does not exist, yet the expected answer is
  // the bad-handle status throughout. So the table also fixes an order: the handle is judged
  // before the parameters, and LoadCnt with "/nonexistent" must not answer with a file error. A
  // new function taking a container handle belongs here too.
  const std::vector<std::pair<const char*, std::function<ZEXSTATUS(HZeXCnt)>>> calls = {
      {"DuplicateCnt", [&](HZeXCnt h) { return ZeX_DuplicateCnt(&out, h); }},
      {"DestroyCnt", [&](HZeXCnt h) { return ZeX_DestroyCnt(h); }},
      {"GetCntType", [&](HZeXCnt h) { return ZeX_GetCntType(h); }},
      {"LoadCnt", [&](HZeXCnt h) { return ZeX_LoadCnt(h, "/nonexistent", "x"); }},
      {"DecodeCnt", [&](HZeXCnt h) { return ZeX_DecodeCnt(h, buf, 1, "x"); }},
      {"ChangeCntPassword", [&](HZeXCnt h) { return ZeX_ChangeCntPassword(h, "a", "b"); }},
      {"SetNewPassword", [&](HZeXCnt h) { return ZeX_SetNewPassword(h, "new"); }},
      {"_BeginUpdate", [&](HZeXCnt h) { return _ZeX_BeginUpdate(h); }},
      {"_EndUpdate", [&](HZeXCnt h) { return _ZeX_EndUpdate(h, true); }},
      {"GetDefRootCertificate", [&](HZeXCnt h) { return ZeX_GetDefRootCertificate(h, buf, &len); }},
      {"GetStorageCertificate", [&](HZeXCnt h) { return ZeX_GetStorageCertificate(h, buf, &len, nullptr); }},
      {"PutStorageCertificate", [&](HZeXCnt h) { return ZeX_PutStorageCertificate(h, buf, 10); }},
      {"DeleteStorageCertificate", [&](HZeXCnt h) { return ZeX_DeleteStorageCertificate(h, buf); }},
      {"EnumStorageCerts", [&](HZeXCnt h) { return ZeX_EnumStorageCerts(h, nullptr, nullptr); }},
      {"EnumStorageRequests", [&](HZeXCnt h) { return ZeX_EnumStorageRequests(h, nullptr, nullptr); }},
      {"GetStorageCertsCount", [&](HZeXCnt h) { return ZeX_GetStorageCertsCount(h, &count); }},
      {"GetStorageRequestsCount", [&](HZeXCnt h) { return ZeX_GetStorageRequestsCount(h, &count); }},
      {"GetPrivateKeysCount", [&](HZeXCnt h) { return ZeX_GetPrivateKeysCount(h, &count, true); }},
      {"GetStorageRequest", [&](HZeXCnt h) { return ZeX_GetStorageRequest(h, buf, &len, nullptr); }},
      {"GetPutStorageRequest", [&](HZeXCnt h) { return ZeX_GetPutStorageRequest(h, buf, 10); }},
      {"GetCtxCertificate", [&](HZeXCnt h) { return ZeX_GetCtxCertificate(h, buf, &len, "0102030405060708"); }},
      {"PutCtxCertificate", [&](HZeXCnt h) { return ZeX_PutCtxCertificate(h, buf, 10); }},
      {"DeleteCtxCertificate", [&](HZeXCnt h) { return ZeX_DeleteCtxCertificate(h, "0102030405060708"); }},
      {"EnumCtxCertificates", [&](HZeXCnt h) { return ZeX_EnumCtxCertificates(h, nullptr, nullptr); }},
      {"GetDefSignPrivateKey", [&](HZeXCnt h) { return ZeX_GetDefSignPrivateKey(h, buf, false); }},
      {"GetDefEncodePrivateKey", [&](HZeXCnt h) { return ZeX_GetDefEncodePrivateKey(h, buf, false); }},
      {"GetDefSignParams", [&](HZeXCnt h) { return ZeX_GetDefSignParams(h, buf); }},
      {"GetDefEncodeParams", [&](HZeXCnt h) { return ZeX_GetDefEncodeParams(h, buf); }},
      {"GetDHEncodeKey", [&](HZeXCnt h) { return ZeX_GetDHEncodeKey(h, buf, &len, false); }},
      {"GetDHEncodeKeyCrt", [&](HZeXCnt h) { return ZeX_GetDHEncodeKeyCrt(h, buf, &len, false); }},
      {"AddDSTU4145EncodeKeys", [&](HZeXCnt h) { return ZeX_AddDSTU4145EncodeKeys(h, buf, &len); }},
      {"NeedChangeDefaultKeys", [&](HZeXCnt h) { return ZeX_NeedChangeDefaultKeys(h, 30); }},
      {"ChangeDefaultKeys", [&](HZeXCnt h) { return ZeX_ChangeDefaultKeys(h, buf, &len); }},
      {"ChangeDefaultKeysEx", [&](HZeXCnt h) { return ZeX_ChangeDefaultKeysEx(h, buf, &len); }},
      {"NeedSearchNewKeysCertificate", [&](HZeXCnt h) { return ZeX_NeedSearchNewKeysCertificate(h, buf); }},
      {"ActivateDefaultNewKeys", [&](HZeXCnt h) { return ZeX_ActivateDefaultNewKeys(h); }},
      {"GetDefKeysRequest", [&](HZeXCnt h) { return ZeX_GetDefKeysRequest(h, buf, &len); }},
      {"GetDefKeysRequestEx", [&](HZeXCnt h) { return ZeX_GetDefKeysRequestEx(h, buf, &len, 0); }},
      // Registration and database calls through a context.
      {"OpenDataBase", [&](HZeXCnt h) { return ZeX_OpenDataBase(h, "db", "", nullptr, nullptr); }},
      {"OpenDataBaseInt", [&](HZeXCnt h) { return ZeX_OpenDataBaseInt(h, "db", "", nullptr, nullptr); }},
      {"CloseDataBase", [&](HZeXCnt h) { return ZeX_CloseDataBase(h); }},
      {"ConfirmUserRequest", [&](HZeXCnt h) { return ZeX_ConfirmUserRequest(h, h, 1, 10, nullptr); }},
      {"ConfirmUserRequestInt", [&](HZeXCnt h) { return ZeX_ConfirmUserRequestInt(h, h, 1, 10, nullptr); }},
      {"ConfirmUserRequestA", [&](HZeXCnt h) { return ZeX_ConfirmUserRequestA(h, h); }},
      {"ProduseRevokeRequest", [&](HZeXCnt h) { return ZeX_ProduseRevokeRequest(h, 1, 0, 0, &rec); }},
      {"ProduseRevokeRequestCert", [&](HZeXCnt h) { return ZeX_ProduseRevokeRequestCert(h, 1, 0, 0, buf, 10); }},
      {"ProduseRevokeRequestCertNoDB",
       [&](HZeXCnt h) { return ZeX_ProduseRevokeRequestCertNoDB(h, 1, 0, 0, buf, 10, buf, &len); }},
      {"ProduseLockRequest", [&](HZeXCnt h) { return ZeX_ProduseLockRequest(h, 1, &rec); }},
      {"ProduseLockRequestCert", [&](HZeXCnt h) { return ZeX_ProduseLockRequestCert(h, 1, buf, 10); }},
      {"DeleteIssuedObject", [&](HZeXCnt h) { return ZeX_DeleteIssuedObject(h, &rec); }},
      {"EnumDBX509Objects", [&](HZeXCnt h) { return ZeX_EnumDBX509Objects(h, &rec, nullptr, nullptr); }},
      {"EnumDBX509ObjectsEx",
       [&](HZeXCnt h) { return ZeX_EnumDBX509ObjectsEx(h, &rec, nullptr, nullptr, 0, 0, nullptr); }},
      {"GetDBX509Object", [&](HZeXCnt h) { return ZeX_GetDBX509Object(h, 0, buf, &len, "0102030405060708"); }},
      {"GetDBX509Record", [&](HZeXCnt h) { return ZeX_GetDBX509Record(h, 0, "0102030405060708", &rec); }},
      {"_CheckDBStatusUpdation",
       [&](HZeXCnt h) { return _ZeX_CheckDBStatusUpdation(h, nullptr, nullptr, 0, 0, 0, 0); }},
      {"CheckRegisterNewCert", [&](HZeXCnt h) { return ZeX_CheckRegisterNewCert(h); }},
      {"ChangeCtxKeysEx", [&](HZeXCnt h) { return ZeX_ChangeCtxKeysEx(h, 0x30000); }},
      {"ChangeCtxKeysDB", [&](HZeXCnt h) { return ZeX_ChangeCtxKeysDB(h); }},
      {"CheckCertCRLStatus", [&](HZeXCnt h) {
         uint32_t out3[3] = {};
         return ZeX_CheckCertCRLStatus(h, "0102030405060708", out3);
       }},
      {"CheckCertCRLStatusEx", [&](HZeXCnt h) { return ZeX_CheckCertCRLStatusEx(h, "0102030405060708", buf); }},
      {"CheckRecCRLStatus", [&](HZeXCnt h) { return ZeX_CheckRecCRLStatus(h, &rec, buf); }},
      {"SearchCertificatesInCtx",
       [&](HZeXCnt h) { return ZeX_SearchCertificatesInCtx(h, nullptr, nullptr, nullptr, &count); }},
      {"CtxGetCertificateDescriptor", [&](HZeXCnt h) { return ZeX_CtxGetCertificateDescriptor(h, &rec, buf); }},
      // Contexts, keys and objects.
      {"DuplicateCtx", [&](HZeXCnt h) { return ZeX_DuplicateCtx(&out, h); }},
      {"DestroyCtx", [&](HZeXCnt h) { return ZeX_DestroyCtx(h); }},
      {"LoadCtx", [&](HZeXCnt h) { return ZeX_LoadCtx(h, "/nonexistent", "x"); }},
      {"DecodeCtx", [&](HZeXCnt h) { return ZeX_DecodeCtx(h, buf, 1, "x"); }},
      {"GenerateKeysEx", [&](HZeXCnt h) { return ZeX_GenerateKeysEx(h, 0, 5, "COMMON_NAME=x", "/nonexistent", "x", 0); }},
      {"NeedChangeCtxKeys", [&](HZeXCnt h) { return ZeX_NeedChangeCtxKeys(h, 30); }},
      {"NeedChangeCtxKeysEx", [&](HZeXCnt h) {
         uint32_t kinds = 0;
         return ZeX_NeedChangeCtxKeysEx(h, 30, &kinds);
       }},
      {"ChangeCtxKeys", [&](HZeXCnt h) { return ZeX_ChangeCtxKeys(h, buf, &len); }},
      {"GetX509Object", [&](HZeXCnt h) { return ZeX_GetX509Object(h, buf, &len, 1); }},
      {"GetX509ObjectView", [&](HZeXCnt h) {
         uint32_t size = sizeof buf;
         return ZeX_GetX509ObjectView(h, reinterpret_cast<char*>(buf), &size, 1, false);
       }},
      {"GetX509ObjectDescriptor", [&](HZeXCnt h) {
         TZeXObjectRec rec{};
         rec.size = ZEX_OBJECT_REC_SIZE;
         return ZeX_GetX509ObjectDescriptor(h, &rec, 1);
       }},
      {"EnumObjectRights", [&](HZeXCnt h) { return ZeX_EnumObjectRights(h, nullptr, nullptr, 1); }},
      {"CheckObjectRight", [&](HZeXCnt h) { return ZeX_CheckObjectRight(h, "clientAuth", 1); }},
      {"CheckAdminCtx", [&](HZeXCnt h) { return ZeX_CheckAdminCtx(h, 1); }},
      {"CheckAdminCtxInt", [&](HZeXCnt h) { return ZeX_CheckAdminCtxInt(h, 1); }},
      {"VerifyOSSL_X509", [&](HZeXCnt h) { return ZeX_VerifyOSSL_X509(h, nullptr, nullptr); }},
      {"VerifyOSSL_P7", [&](HZeXCnt h) { return ZeX_VerifyOSSL_P7(h, nullptr, nullptr); }},
      {"VerifyMemCRL", [&](HZeXCnt h) { return ZeX_VerifyMemCRL(h, nullptr, nullptr); }},
      {"VerifyFileCRL", [&](HZeXCnt h) { return ZeX_VerifyFileCRL(h, "/nonexistent", nullptr); }},
  };
  // The forged value is the live handle with one bit, 0x00010000, flipped. It shows that a value
  // close to a live handle is refused as well, not just plainly foreign numbers.
  const std::pair<const char*, HZeXCnt> bad[] = {
      {"zero", 0}, {"stale", stale}, {"forged", live ^ 0x00010000u}, {"all ones", 0xFFFFFFFFu}, {"other kind", otherKind}};
  // Runs the full product of functions and bad values. One failure does not stop the rest, and the
  // trace names the pair, for instance "LoadCnt with a stale handle".
  for (const auto& [name, call] : calls) {
    for (const auto& [what, value] : bad) {
      SCOPED_TRACE(std::string(name) + " with a " + what + " handle");
      // Clears the shared buffer so that nothing one call might have written becomes input for the
      // next.
      std::memset(buf, 0, sizeof buf);
      EXPECT_EQ(ZEX_E_BAD_HANDLE, call(value));
    }
  }
  // The live one still answers.
  EXPECT_EQ(static_cast<ZEXSTATUS>(ZEX_CNT_TYPE), ZeX_GetCntType(live));
  EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(live));
  // The release succeeds only if the entry is still there, so it also shows that neither
  // DestroyCnt nor DestroyCtx removed a handle of a kind that is not theirs.
  EXPECT_TRUE(zexHandleRelease(otherKind, TZeXP12APITemplate::kTag));
}

// Database connections and parameter checkers: the same for their handles.
TEST(CntHandles, DatabaseAndCheckerHandlesThatAreNotLive) {
  uint8_t buf[512] = {};
  uint32_t len = sizeof buf;
  TZeXObjectRec rec{};
  rec.size = ZEX_OBJECT_REC_SIZE;
  TZeXParameterInfo info{};
  int32_t days = 0;
  // Same scheme as the container table: name, call, and otherwise filled arguments. The last entry
  // goes through zexPchkEnumAlgs although its trace name is the underscore one.
  const std::vector<std::pair<const char*, std::function<ZEXSTATUS(uint32_t)>>> calls = {
      {"ZeXDB_Close", [&](uint32_t h) { return ZeXDB_Close(h); }},
      {"ZeXDB_GetX509ObjDescriptor", [&](uint32_t h) { return ZeXDB_GetX509ObjDescriptor(h, 0, "01020304", &rec); }},
      {"ZeXDB_GetX509Object", [&](uint32_t h) { return ZeXDB_GetX509Object(h, 0, "01020304", buf, &len); }},
      {"ZeXDB_GetCertificate", [&](uint32_t h) { return ZeXDB_GetCertificate(h, buf, buf, &len); }},
      {"ZeXDB_GetCertificateDescriptor", [&](uint32_t h) { return ZeXDB_GetCertificateDescriptor(h, buf, &rec, nullptr); }},
      {"ZeXDB_SearchCertificates", [&](uint32_t h) { return ZeXDB_SearchCertificates(h, &rec, nullptr, nullptr, 0, false); }},
      {"ZeX_PCHK_Destroy", [&](uint32_t h) { return ZeX_PCHK_Destroy(h); }},
      {"ZeX_PCHK_SetProfileID", [&](uint32_t h) { return ZeX_PCHK_SetProfileID(h, 5); }},
      {"ZeX_PCHK_CheckParamString", [&](uint32_t h) { return ZeX_PCHK_CheckParamString(h, "A=1", nullptr, 0); }},
      {"ZeX_PCHK_GetParamList", [&](uint32_t h) { return ZeX_PCHK_GetParamList(h, reinterpret_cast<char*>(buf), &len, 3, ';'); }},
      {"ZeX_PCHK_GetParamCaption", [&](uint32_t h) { return ZeX_PCHK_GetParamCaption(h, "A", reinterpret_cast<char*>(buf), 64); }},
      {"ZeX_PCHK_GetParamDefaultValue",
       [&](uint32_t h) { return ZeX_PCHK_GetParamDefaultValue(h, "A", reinterpret_cast<char*>(buf), 64); }},
      {"ZeX_PCHK_GetParameterInfo", [&](uint32_t h) { return ZeX_PCHK_GetParameterInfo(h, "A", &info); }},
      {"ZeX_PCHK_GetProfileStartKeysLifeDays", [&](uint32_t h) { return ZeX_PCHK_GetProfileStartKeysLifeDays(h, &days); }},
      {"ZeX_PCHK_GetDomainParameters", [&](uint32_t h) { return ZeX_PCHK_GetDomainParameters(h, 5, 0x20000, buf, &len); }},
      {"ZeX_PCHK_EnumProfiles", [&](uint32_t h) { return ZeX_PCHK_EnumProfiles(h, nullptr, nullptr, 1); }},
      {"_ZeX_PCHK_EnumAlgs", [&](uint32_t h) { return zexPchkEnumAlgs(h, nullptr, nullptr, 5, 0); }},
  };
  // A live container handle is of another kind for all of them.
  HZeXCnt container = 0;
  ASSERT_EQ(ZEX_OK, ZeX_CreateCnt(&container, 0));
  // The container handle is live, so it passes any check for existence and can be refused by its
  // kind alone.
  const std::pair<const char*, uint32_t> bad[] = {
      {"zero", 0}, {"forged", 0x12345678u}, {"all ones", 0xFFFFFFFFu}, {"container", container}};
  for (const auto& [name, call] : calls) {
    for (const auto& [what, value] : bad) {
      SCOPED_TRACE(std::string(name) + " with a " + what + " handle");
      EXPECT_EQ(ZEX_E_BAD_HANDLE, call(value));
    }
  }
  // Success here means that ZeXDB_Close and ZeX_PCHK_Destroy refused the container handle without
  // destroying it.
  EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(container));
}

// A context destroyed while other threads use it: every call either works on
// the live object or answers that the handle is not live; nothing is read
// through a deleted object.
TEST(CntHandles, ConcurrentDestroyWhileThreadsUseTheContext) {
  // What each call answers on a live empty context.
  const std::vector<std::pair<const char*, std::function<ZEXSTATUS(HZeXCnt)>>> calls = {
      {"ZeX_GetX509Object",
       [](HZeXCnt h) {
         // The buffer is local because two threads run this same lambda at once; a shared one
         // would be a data race in the test itself.
         unsigned char buf[256];
         uint32_t n = sizeof buf;
         return ZeX_GetX509Object(h, buf, &n, 5);
       }},
      {"ZeX_CheckAdminCtx", [](HZeXCnt h) { return ZeX_CheckAdminCtx(h, 7); }},
      {"ZeX_NeedChangeCtxKeys", [](HZeXCnt h) { return ZeX_NeedChangeCtxKeys(h, 10); }},
      {"ZeX_GetStorageCertsCount",
       [](HZeXCnt h) {
         int32_t count = 0;
         return ZeX_GetStorageCertsCount(h, &count);
       }},
  };
  // The expected answers are recorded from a fresh context instead of being written down. The test
  // does not care which status each call gives on an empty context, only that it stays the same
  // under load. This works because each context made later is equally fresh.
  std::vector<ZEXSTATUS> liveAnswer;
  HZeXCnt first = 0;
  ASSERT_EQ(ZEX_OK, ZeX_CreateCtx(&first));
  for (const auto& c : calls) liveAnswer.push_back(c.second(first));

  // The handle the threads are told to use. The main thread swaps it while they read it, so it has
  // to be atomic.
  std::atomic<HZeXCnt> shared{first};
  std::atomic<bool> stop{false};
  // Atomic because both user threads count here, while failedDestroys further down is touched by
  // the main thread alone and can be a plain int.
  std::atomic<int> wrongAnswers{0};
  auto user = [&] {
    while (!stop.load()) {
      // The handle is read once and used for the whole row of calls, so a destroy can fall between
      // two of them or in the middle of one. Reading it anew for each call would make such
      // overlaps rarer.
      const HZeXCnt h = shared.load();
      for (size_t i = 0; i < calls.size(); ++i) {
        const ZEXSTATUS st = calls[i].second(h);
        // Two answers are right: the recorded one if the context was still live when the call
        // began, or the bad-handle status if it was already destroyed. Anything else means the
        // call saw a half-destroyed object.
        if (st != liveAnswer[i] && st != ZEX_E_BAD_HANDLE) ++wrongAnswers;
      }
    }
  };
  std::thread users[2] = {std::thread(user), std::thread(user)};
  int failedDestroys = 0;
  for (int i = 0; i < 1500; ++i) {
    HZeXCnt next = 0;
    if (ZeX_CreateCtx(&next) != ZEX_OK) break;
    // The new handle is published before the old one is destroyed, so a thread that reads shared
    // afterwards gets a live context. A thread that read it before the exchange still holds the
    // old value, and that is the race wanted here. If creating fails, the loop ends with shared
    // still naming a live context.
    const HZeXCnt old = shared.exchange(next);
    // The destroy leaves the old context to the calls still using it.
    if (ZeX_DestroyCtx(old) != ZEX_OK) ++failedDestroys;
  }
  // The threads must be stopped and joined before the counts are judged and before the last
  // context is destroyed at the end.
  stop = true;
  for (auto& t : users) t.join();
  EXPECT_EQ(0, failedDestroys);
  EXPECT_EQ(0, wrongAnswers.load());
  EXPECT_EQ(ZEX_OK, ZeX_DestroyCtx(shared.load()));
}

// Two threads destroy one context at once: exactly one succeeds, the other
// answers that the handle is not live, and the object is deleted once.
TEST(CntHandles, ConcurrentDestroysOfOneContextOneSucceeds) {
  // Passes the number of rounds, the status of the destroy that wins and the status of the one
  // that loses, then how to make a handle and how to end it. The result counts deviations, so 0 is
  // the only good answer.
  const int wrong = zextest::racedEnds<HZeXCnt>(
      1000, ZEX_OK, ZEX_E_BAD_HANDLE,
      [] {
        HZeXCnt h = 0;
        EXPECT_EQ(ZEX_OK, ZeX_CreateCtx(&h));
        return h;
      },
      // Both exported destroys: the context's and the container's.
      [](int me, int round, HZeXCnt h) {
        // Thread 0 uses the context's destroy in each round. The other uses the same one in even
        // rounds and the container's in odd rounds, so the race is run both within one function
        // and across the two.
        return me == 0 || round % 2 == 0 ? ZeX_DestroyCtx(h) : ZeX_DestroyCnt(h);
      });
  EXPECT_EQ(0, wrong);
}

// The registration-database connection opened for a container goes with the
// container, whichever call destroys it, also when another thread's call
// still used the container at the destroy (then when that call returns).
TEST(CntHandles, DestroyClosesTheContainersDatabaseConnectionAlsoForAThreadStillInside) {
  startCore();
  // The plug-in file has to be set before ZeXDB_Open, which relies on it. The path comes from the
  // build as a macro.
  zexDbSetPluginFile(ZE_TEST_DB_PLUGIN);
  const std::pair<const char*, ZEXSTATUS (*)(HZeXCnt)> destroys[] = {{"ZeX_DestroyCnt", ZeX_DestroyCnt},
                                                                     {"ZeX_DestroyCtx", ZeX_DestroyCtx}};
  for (const auto& [name, destroy] : destroys) {
    // Each destroy function is tried alone and with a second thread holding the container, four
    // runs in all, each with its own container and connection.
    for (const bool usedElsewhere : {false, true}) {
      SCOPED_TRACE(std::string(name) + (usedElsewhere ? ", another thread inside" : ""));
      HZeXCnt h = 0;
      ASSERT_EQ(ZEX_OK, ZeX_CreateCnt(&h, 0));
      HZeXDB db = 0;
      ASSERT_EQ(ZEX_OK, ZeXDB_Open(&db, "db1", nullptr));
      {
        // The inner block limits how long this thread holds the object. Kept past the closing
        // brace, csp would itself count as a user, and the connection would stay open after the
        // destroy.
        auto csp = zexCspFromHandle(h);
        ASSERT_NE(csp.get(), nullptr);
        csp->setHDBCtx(db);
      }
      // Two meetings order the threads. At the first, the helper already holds the object and the
      // destroy may start; at the second, the destroy is done and the helper may look at the
      // object again. Each side must arrive twice, or the other waits for ever.
      std::barrier<> sync(2);
      std::thread inside;
      if (usedElsewhere) {
        inside = std::thread([&] {
          // Taken before the first meeting, so the lookup happens while the handle is still live.
          // The object is held until the lambda ends.
          auto csp = zexCspFromHandle(h);
          sync.arrive_and_wait();  // inside a call on the container
          sync.arrive_and_wait();  // the container was destroyed meanwhile
          EXPECT_EQ(csp->hDBCtx(), db) << "the object stays whole for the call that uses it";
        });
        sync.arrive_and_wait();
      }
      EXPECT_EQ(ZEX_OK, destroy(h));
      // The handle is dead from the first destroy on, even while the helper thread still keeps the
      // object itself alive.
      EXPECT_EQ(ZEX_E_BAD_HANDLE, destroy(h));
      if (usedElsewhere) {
        sync.arrive_and_wait();
        // The helper lets go of the object as its lambda ends. Before the join the connection
        // could still be open, and the check below would depend on timing.
        inside.join();
      }
      // Had the container left the connection open, this close would succeed. The bad-handle
      // answer shows that it was closed already.
      EXPECT_EQ(ZEX_E_BAD_HANDLE, ZeXDB_Close(db)) << "closed with the container";
    }
  }
}

// ---- a container file through the interface ---------------------------------------------

TEST_F(CntApi, StoredCertificatesCountsAndBuffers) {
  const std::string path = dir / "owner.p12";
  writeContainer(path, "pass-1", "Власник");
  HZeXCnt h = 0;
  // The only test here that loads a real file into a container of type 17; the others use type 0.
  ASSERT_EQ(ZEX_OK, ZeX_CreateCnt(&h, 17));
  // A failed load does not spoil the handle: the next line loads the same file through it with the
  // right password.
  EXPECT_EQ(ZEX_E_WRONG_PASSWORD, ZeX_LoadCnt(h, path.c_str(), "wrong"));
  ASSERT_EQ(ZEX_OK, ZeX_LoadCnt(h, path.c_str(), "pass-1"));

  // Starting from -1 tells a count of 0 that was really written from a variable the call never
  // touched. Two of the four expected counts are 0.
  int32_t certs = -1, reqs = -1, current = -1, fresh = -1;
  EXPECT_EQ(ZEX_OK, ZeX_GetStorageCertsCount(h, &certs));
  EXPECT_EQ(ZEX_OK, ZeX_GetStorageRequestsCount(h, &reqs));
  // The last argument chooses the group: false counts the current keys, true the new ones that are
  // not in service yet.
  EXPECT_EQ(ZEX_OK, ZeX_GetPrivateKeysCount(h, &current, false));
  EXPECT_EQ(ZEX_OK, ZeX_GetPrivateKeysCount(h, &fresh, true));
  EXPECT_EQ(2, certs);  // root and own
  EXPECT_EQ(0, reqs);
  EXPECT_EQ(1, current);
  EXPECT_EQ(0, fresh);
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_GetStorageCertsCount(h, nullptr));

  // Own certificate: a size query, a room one byte short, the exact room.
  uint32_t length = 0;
  EXPECT_EQ(ZEX_OK, ZeX_GetStorageCertificate(h, nullptr, &length, nullptr));
  EXPECT_EQ(ownDer.size(), length);
  std::vector<uint8_t> got(ownDer.size());
  // One byte short is the tightest case of too little room. The refused call writes the needed
  // size back into length, which is why the next call can use it unchanged as the exact room.
  length = static_cast<uint32_t>(got.size() - 1);
  EXPECT_EQ(ZEX_E_BUFFER_TOO_SMALL, ZeX_GetStorageCertificate(h, got.data(), &length, nullptr));
  EXPECT_EQ(ownDer.size(), length);
  EXPECT_EQ(ZEX_OK, ZeX_GetStorageCertificate(h, got.data(), &length, nullptr));
  EXPECT_EQ(ownDer, got);
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_GetStorageCertificate(h, got.data(), nullptr, nullptr));

  // The same by its key identifier in hexadecimal; a text of 5 bytes is refused.
  const std::string hex = bin2hex(signId.buffPtr(), signId.getSize()).c_str();
  // Clears the bytes left by the earlier read; otherwise the comparison would pass even if this
  // call wrote nothing.
  std::fill(got.begin(), got.end(), 0);
  length = static_cast<uint32_t>(got.size());
  EXPECT_EQ(ZEX_OK, ZeX_GetCtxCertificate(h, got.data(), &length, hex.c_str()));
  EXPECT_EQ(ownDer, got);
  // Separates unreadable text from an unknown identifier. "0102030405" is good hexadecimal but
  // gives 5 bytes, so it fails as a parse error. "0102030405060708" gives 8 bytes, gets past
  // parsing and then matches no certificate. A null text counts as unreadable, not as a missing
  // parameter.
  const struct {
    const char* text;
    ZEXSTATUS status;
  } ids[] = {{"0102030405", ZEX_E_PARSE}, {"not hex at all", ZEX_E_PARSE}, {nullptr, ZEX_E_PARSE},
             {"0102030405060708", ZEX_E_CERT_NOT_FOUND}};
  for (const auto& c : ids) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    // Set again for each row, because the calls treat length as input and output.
    length = static_cast<uint32_t>(got.size());
    EXPECT_EQ(c.status, ZeX_GetCtxCertificate(h, got.data(), &length, c.text));
  }

  // Root certificate.
  const std::vector<uint8_t> rootDer = der(root->cert->getCert());
  length = 0;
  EXPECT_EQ(ZEX_OK, ZeX_GetDefRootCertificate(h, nullptr, &length));
  EXPECT_EQ(rootDer.size(), length);

  // Enumerations report nothing.
  int called = 0;
  // Counts its calls through the user pointer, so a single report would be noticed.
  auto cb = [](const void*, uint32_t, void* user) -> int {
    ++*static_cast<int*>(user);
    return 0;
  };
  // The container holds two certificates at this point, so the result is not a matter of there
  // being nothing to list.
  EXPECT_EQ(0xFFFFFFFFu, ZeX_EnumStorageCerts(h, cb, &called));
  EXPECT_EQ(0xFFFFFFFFu, ZeX_EnumStorageRequests(h, cb, &called));
  EXPECT_EQ(0xFFFFFFFFu, ZeX_EnumCtxCertificates(h, cb, &called));
  EXPECT_EQ(0, called);

  // Not offered.
  EXPECT_EQ(ZEX_E_NOT_SUPPORTED, ZeX_DecodeCnt(h, got.data(), 1, "x"));
  EXPECT_EQ(ZEX_E_NOT_SUPPORTED, ZeX_GetStorageRequest(h, got.data(), &length, nullptr));
  EXPECT_EQ(ZEX_E_NOT_SUPPORTED, ZeX_GetDHEncodeKey(h, got.data(), &length, false));

  // Deleting the own certificate by its identifier lands in the file.
  EXPECT_EQ(ZEX_OK, ZeX_DeleteCtxCertificate(h, hex.c_str()));
  EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(h));
  // Counting through a new handle reads the file, not the memory of the old container. One
  // certificate, the root, shows that the deletion was saved although the test never asked for a
  // save.
  h = open(path, "pass-1");
  EXPECT_EQ(ZEX_OK, ZeX_GetStorageCertsCount(h, &certs));
  EXPECT_EQ(1, certs);
  // ... and putting it back too.
  EXPECT_EQ(ZEX_OK, ZeX_PutCtxCertificate(h, ownDer.data(), static_cast<uint32_t>(ownDer.size())));
  EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(h));
  h = open(path, "pass-1");
  EXPECT_EQ(ZEX_OK, ZeX_GetStorageCertsCount(h, &certs));
  EXPECT_EQ(2, certs);
  EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(h));
}

// Checks the fixed-layout records against what the container itself says about its keys: first the
// current signature key, then keys that are absent, then a container with a new key-agreement key,
// and last an empty container.
TEST_F(CntApi, FlatKeyRecordsOfTheDefaultKeys) {
  const std::string path = dir / "owner.p12";
  writeContainer(path, "pass-1", "Власник");
  const HZeXCnt h = open(path, "pass-1");
  // The raw pointer is good only as long as h is live, because the handle keeps the object. It
  // must not be used after h is destroyed.
  TZeX509Csp* csp = zexCspFromHandle(h).get();
  ASSERT_NE(nullptr, csp);

  auto record = std::make_unique<TZeXPrivateKeyRecord>();
  // Fills the record with a pattern so that a field the call leaves alone is noticed. The reserved
  // field, for one, must come back as 0.
  std::memset(record.get(), 0xEE, sizeof *record);
  ASSERT_EQ(ZEX_OK, ZeX_GetDefSignPrivateKey(h, record.get(), false));
  // An ASSERT, because the comparison on the next line relies on this length.
  ASSERT_EQ(signId.getSize(), record->keyId.length);
  EXPECT_EQ(0, std::memcmp(signId.buffPtr(), record->keyId.data, signId.getSize()));
  // The record's second identifier is the container's number in the form TCIdentifier gives a
  // 64-bit integer.
  TCIdentifier cid(static_cast<uint64_t>(csp->getContainerId()));
  ASSERT_EQ(cid.getSize(), record->identifier.length);
  EXPECT_EQ(0, std::memcmp(cid.buffPtr(), record->identifier.data, cid.getSize()));
  EXPECT_EQ(257u, +record->params.m);
  // Unary plus passes the value on as a copy, so the test macro takes no reference to the field
  // inside the record.
  EXPECT_GT(+record->privateKey.length, 0);
  EXPECT_EQ(0u, +record->reserved2);

  uint8_t params[ZEX_FLAT_PARAMS_RECORD_SIZE];
  ASSERT_EQ(ZEX_OK, ZeX_GetDefSignParams(h, params));
  // The parameter record equals the first ZEX_FLAT_PARAMS_RECORD_SIZE bytes of the key record. A
  // caller may therefore read the start of a key record as parameters, and a layout change to one
  // must be made to both.
  EXPECT_EQ(0, std::memcmp(params, record.get(), sizeof params));

  // Keys that are not there.
  std::memset(record.get(), 0xEE, sizeof *record);
  // The pattern is in the record again, and the container has a current signature key but no new
  // one. The failed call must still clear the record, so a caller who ignores the status does not
  // read old key bytes.
  EXPECT_EQ(ZEX_E_NO_KEY, ZeX_GetDefSignPrivateKey(h, record.get(), true));
  EXPECT_EQ(0u, +record->params.m);  // cleared, no stale bytes
  EXPECT_EQ(ZEX_E_NO_KEY, ZeX_GetDefEncodePrivateKey(h, record.get(), false));
  // The two missing-data cases answer differently: no key for the private key call, no data for
  // the parameter call.
  EXPECT_EQ(ZEX_E_NO_DATA, ZeX_GetDefEncodeParams(h, params));
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_GetDefSignPrivateKey(h, nullptr, false));

  // Only a new key-agreement key: its parameters stand for the key agreement.
  TCIdentifier agreement;
  // The generated key counts as new, not current. The parameter call has no such choice and falls
  // back on it, while the private key call must ask for it with true.
  ASSERT_EQ(ZEX_OK, csp->generateNewEncodeKeys(&agreement, nullptr));
  ASSERT_EQ(ZEX_OK, ZeX_GetDefEncodeParams(h, params));
  ASSERT_EQ(ZEX_OK, ZeX_GetDefEncodePrivateKey(h, record.get(), true));
  EXPECT_EQ(0, std::memcmp(params, record.get(), sizeof params));
  EXPECT_EQ(agreement.getSize(), record->keyId.length);
  EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(h));

  // An empty container has no keys and no parameters.
  HZeXCnt empty = 0;
  ASSERT_EQ(ZEX_OK, ZeX_CreateCnt(&empty, 0));
  EXPECT_EQ(ZEX_E_NO_KEY, ZeX_GetDefSignPrivateKey(empty, record.get(), false));
  // On an empty container the signature parameters give the missing-parameter status, unlike the
  // encoding parameters on the next line. Callers can see the difference, so it is fixed here.
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_GetDefSignParams(empty, params));
  EXPECT_EQ(ZEX_E_NO_DATA, ZeX_GetDefEncodeParams(empty, params));
  EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(empty));
}

// Follows one file through a password change: refusals first, then the change, a later save
// through the same handle, and finally a fresh handle that shows which password the file really
// has.
TEST_F(CntApi, NewPasswordReplacesTheFileWholeAndStays) {
  const std::string path = dir / "owner.p12";
  writeContainer(path, "old-pass", "Власник");
  HZeXCnt h = 0;
  ASSERT_EQ(ZEX_OK, ZeX_CreateCnt(&h, 0));
  // The password itself is good, as the same text is accepted further down. The refusal comes from
  // nothing having been loaded yet.
  EXPECT_EQ(ZEX_E_NOT_INITIALIZED, ZeX_SetNewPassword(h, "new-pass1"));  // empty
  ASSERT_EQ(ZEX_OK, ZeX_LoadCnt(h, path.c_str(), "old-pass"));
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_SetNewPassword(h, ""));
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_SetNewPassword(h, nullptr));
  // A password below the quality rule is refused, and the file keeps the old one.
  for (const char* weak : {"new-pass", "12345678", "Ab1"})
    EXPECT_EQ(ZEX_E_WRONG_PASSWORD_ENTERED, ZeX_SetNewPassword(h, weak)) << weak;
  ASSERT_EQ(ZEX_OK, ZeX_SetNewPassword(h, "new-pass1"));
  EXPECT_EQ(std::vector<std::string>{"owner.p12"}, dir.names());  // no temporary file left

  // A change saved afterwards keeps the new password.
  gLog.clear();
  // The previous log function is kept and put back. Only EXPECT checks stand between the two
  // calls, so a failed check cannot leave the test early with captureLog still installed.
  const QV_HLogOutFunc previous = csSetQV_HLogOutFunc(captureLog);
  const std::string hex = bin2hex(signId.buffPtr(), signId.getSize()).c_str();
  // The deletion runs inside an update opened here and closed with true. The refused null
  // identifier in the middle must not spoil the update, which the following two calls show.
  EXPECT_EQ(ZEX_OK, _ZeX_BeginUpdate(h));
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_DeleteStorageCertificate(h, nullptr));
  EXPECT_EQ(ZEX_OK, ZeX_DeleteCtxCertificate(h, hex.c_str()));
  EXPECT_EQ(ZEX_OK, _ZeX_EndUpdate(h, true));
  csSetQV_HLogOutFunc(previous);
  bool logged = false;
  // One entry has to meet all three conditions: status ZEX_OK, the Russian words for "successfully
  // saved", and this file's path. Spread over several entries they would not count.
  for (const auto& [status, text] : gLog)
    logged |= status == ZEX_OK && text.find("успешно сохранен") != std::string::npos && text.find(path) != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(h));

  ASSERT_EQ(ZEX_OK, ZeX_CreateCnt(&h, 0));
  // The fresh handle proves that the later save used the new password. Had it used the one given
  // at load, the old password would open the file again.
  EXPECT_EQ(ZEX_E_WRONG_PASSWORD, ZeX_LoadCnt(h, path.c_str(), "old-pass"));
  ASSERT_EQ(ZEX_OK, ZeX_LoadCnt(h, path.c_str(), "new-pass1"));
  int32_t certs = 0;
  EXPECT_EQ(ZEX_OK, ZeX_GetStorageCertsCount(h, &certs));
  // Only the root is left, so the deletion made inside the update also reached the file.
  EXPECT_EQ(1, certs);
  EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(h));
}

// The planned key change through the handle: the check, new signature keys
// with their signed request, the identifier of the key whose certificate is
// awaited, new key-agreement keys.
TEST_F(CntApi, PlannedKeyChange) {
  const std::string path = dir / "owner.p12";
  writeContainer(path, "pass-1", "Власник");
  const HZeXCnt h = open(path, "pass-1");
  // The certificate ends in 300 days.
  EXPECT_EQ(ZEX_OK, ZeX_NeedChangeDefaultKeys(h, 30));
  // The answer for "a change is due" is a status of its own, not ZEX_OK. With the end 300 days
  // away, a window of 30 days does not reach it, and one of 400 days does.
  EXPECT_EQ(0x80800002u, ZeX_NeedChangeDefaultKeys(h, 400));
  // The record begins with one length byte, followed by that many bytes of identifier; the
  // comparison below reads it that way.
  uint8_t id[ZEX_ID_RECORD_SIZE] = {};
  EXPECT_EQ(ZEX_OK, ZeX_NeedSearchNewKeysCertificate(h, id));  // no new key yet

  std::vector<uint8_t> request(ZEX_REQUEST_BUFFER);
  // Goes in as the room available and comes out as the length of the request.
  uint32_t length = static_cast<uint32_t>(request.size());
  ASSERT_EQ(ZEX_OK, ZeX_ChangeDefaultKeys(h, request.data(), &length));
  ASSERT_GT(length, 0u);
  int32_t fresh = 0;
  EXPECT_EQ(ZEX_OK, ZeX_GetPrivateKeysCount(h, &fresh, true));
  EXPECT_EQ(1, fresh);
  auto record = std::make_unique<TZeXPrivateKeyRecord>();
  // Fetches the new key, not the current one, to have an independent source for the identifier
  // checked next.
  ASSERT_EQ(ZEX_OK, ZeX_GetDefSignPrivateKey(h, record.get(), true));
  // The new key waits for its certificate: its identifier comes back.
  EXPECT_EQ(ZEX_E_NO_KEY, ZeX_NeedSearchNewKeysCertificate(h, id));
  // Stops the test on a wrong length, since that length decides how many bytes the next comparison
  // reads.
  ASSERT_EQ(record->keyId.length, id[0]);
  EXPECT_EQ(0, std::memcmp(record->keyId.data, id + 1, id[0]));
  // Nothing is due for service yet.
  EXPECT_EQ(ZEX_OK, ZeX_ActivateDefaultNewKeys(h));

  // New key-agreement keys from the own certificate.
  length = static_cast<uint32_t>(request.size());
  ASSERT_EQ(ZEX_OK, ZeX_AddDSTU4145EncodeKeys(h, request.data(), &length));
  uint8_t params[ZEX_FLAT_PARAMS_RECORD_SIZE];
  EXPECT_EQ(ZEX_OK, ZeX_GetDefEncodeParams(h, params));
  EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(h));

  // Both requests are in the file.
  const HZeXCnt again = open(path, "pass-1");
  int32_t requests = 0;
  EXPECT_EQ(ZEX_OK, ZeX_GetStorageRequestsCount(again, &requests));
  // One request comes from the change of signature keys and one from the added key-agreement keys.
  // Reading them through a new handle shows that both calls saved the file.
  EXPECT_EQ(2, requests);
  EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(again));
}

// Two threads, each with its own container, through the interface at once.
TEST_F(CntApi, TwoThreadsEachDriveTheirOwnContainer) {
  const std::string paths[2] = {dir / "first.p12", dir / "second.p12"};
  const char* names[2] = {"Перший", "Другий"};
  std::vector<uint8_t> own[2];
  TCIdentifier ids[2];
  // Both files are written here, one after the other, because writeContainer works through members
  // of the fixture. Its results are copied at once, since the second pass overwrites them.
  for (int i = 0; i < 2; ++i) {
    writeContainer(paths[i], "pass-word-0", names[i]);
    own[i] = ownDer;
    ids[i] = signId;
  }
  std::string hex[2];
  for (int i = 0; i < 2; ++i) hex[i] = bin2hex(ids[i].buffPtr(), ids[i].getSize()).c_str();
  // Each thread writes its own element and the main thread reads them after the joins, so no lock
  // is needed.
  ZEXSTATUS failures[2] = {};
  // Goes through the whole life of a container twice. Each step runs only if all before it
  // succeeded, so st ends up holding the first failure. The passwords form a chain: round 0 loads
  // with pass-word-0 and sets pass-word-1, round 1 loads with that and sets pass-word-2.
  auto drive = [&](int i) {
    for (int round = 0; round < 2 && failures[i] == 0; ++round) {
      HZeXCnt h = 0;
      const std::string old = "pass-word-" + std::to_string(round),
                        fresh = "pass-word-" + std::to_string(round + 1);
      ZEXSTATUS st = ZeX_CreateCnt(&h, 0);
      if (st == ZEX_OK) st = ZeX_LoadCnt(h, paths[i].c_str(), old.c_str());
      std::vector<uint8_t> got(own[i].size());
      uint32_t length = static_cast<uint32_t>(got.size());
      if (st == ZEX_OK) st = ZeX_GetStorageCertificate(h, got.data(), &length, nullptr);
      // Wrong content is turned into a status, so one value per thread reports failed calls and
      // wrong answers alike.
      if (st == ZEX_OK && got != own[i]) st = ZEX_E_VERIFY;
      auto record = std::make_unique<TZeXPrivateKeyRecord>();
      if (st == ZEX_OK) st = ZeX_GetDefSignPrivateKey(h, record.get(), false);
      if (st == ZEX_OK && std::memcmp(record->keyId.data, ids[i].buffPtr(), ids[i].getSize()) != 0) st = ZEX_E_VERIFY;
      if (st == ZEX_OK) st = ZeX_DeleteCtxCertificate(h, hex[i].c_str());
      // Puts back what the line before removed. The next round and the final check both expect the
      // certificate to be there.
      if (st == ZEX_OK) st = ZeX_PutCtxCertificate(h, own[i].data(), static_cast<uint32_t>(own[i].size()));
      if (st == ZEX_OK) st = ZeX_SetNewPassword(h, fresh.c_str());
      // The order of the conditions matters. A handle that was created is destroyed even after an
      // earlier failure, because the call stands before the test of st; that test only keeps a
      // failed destroy from hiding the first error.
      if (h != 0 && ZeX_DestroyCnt(h) != ZEX_OK && st == ZEX_OK) st = ZEX_E_BAD_HANDLE;
      failures[i] = st;
    }
  };
  std::thread a(drive, 0), b(drive, 1);
  a.join();
  b.join();
  EXPECT_EQ(ZEX_OK, failures[0]);
  EXPECT_EQ(ZEX_OK, failures[1]);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    // Opens with the last password of the chain, which works only if both rounds saved their
    // change to the right file.
    const HZeXCnt h = open(paths[i], "pass-word-2");
    std::vector<uint8_t> got(own[i].size());
    uint32_t length = static_cast<uint32_t>(got.size());
    EXPECT_EQ(ZEX_OK, ZeX_GetStorageCertificate(h, got.data(), &length, nullptr));
    EXPECT_EQ(own[i], got);
    int32_t certs = 0;
    EXPECT_EQ(ZEX_OK, ZeX_GetStorageCertsCount(h, &certs));
    EXPECT_EQ(2, certs);
    EXPECT_EQ(ZEX_OK, ZeX_DestroyCnt(h));
  }
}

}  // namespace

namespace {

// The device texts an outside program reads into its own buffer.
TEST(CDeviceTexts, BufferRule) {
  char buf[16];
  uint32_t size = sizeof buf;
  // A given password stands.
  ASSERT_EQ(ZEX_OK, ZeX_CheckDefPassword("/tmp/a.p12", "given", buf, &size));
  EXPECT_STREQ("given", buf);
  // Sizes count the ending zero: five letters and the zero make 6.
  EXPECT_EQ(6u, size);
  // Room for the text but not its zero; a size query; no size at all.
  size = 5;
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(ZEX_E_BUFFER_TOO_SMALL, ZeX_CheckDefPassword("/tmp/a.p12", "given", buf, &size));
  EXPECT_EQ(6u, size);
  // The refused call leaves the buffer alone; it does not write a shortened text.
  EXPECT_EQ('x', buf[0]);
  // With no buffer the incoming size does not matter. Even 0 gives ZEX_OK and the needed size,
  // unlike a buffer that is too small.
  size = 0;
  EXPECT_EQ(ZEX_OK, ZeX_CheckDefPassword("/tmp/a.p12", "given", nullptr, &size));
  EXPECT_EQ(6u, size);
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_CheckDefPassword("/tmp/a.p12", "given", buf, nullptr));
  // A media type nobody registered has an empty prefix.
  size = sizeof buf;
  EXPECT_EQ(ZEX_OK, ZeX_GetTokenPfx(0x7777u, false, buf, &size));
  EXPECT_STREQ("", buf);
  // An empty text still takes one byte, its zero.
  EXPECT_EQ(1u, size);
  // A file name is no device.
  size = sizeof buf;
  EXPECT_EQ(ZEX_E_DEVICE_UNSUPPORTED, ZeX_GetDeviceInfo("/tmp/a.p12", buf, &size));
  EXPECT_EQ(ZEX_E_DEVICE_UNSUPPORTED, ZeX_FileExistsEx("/tmp/a.p12", nullptr, buf, &size));
  EXPECT_STREQ("ZeX509API v0.1.0.0", _ZeX_GetAPIVersionStr());
}

}  // namespace
