// Parameter-check objects through their handles: made from a template's DER
// and file, profiles selected and enumerated, parameters checked, stale or
// forged handles refused, and a template destroyed once while in use.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../handles/handle_race_testkit.h"
#include "zelrtl2/log.h"
#include "zex/ZeXPchk.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

const char kSealJson[] =
    "{\"pf_Seal\": {\"caption\": \"Печатка\", \"startKeysLifeDays\": 21, \"fields\": ["
    "{\"name\": \"COMMON_NAME\", \"caption\": \"Назва\"},"
    "{\"name\": \"EDRPOU\", \"caption\": \"ЄДРПОУ\", \"default\": \"00000000\", \"optional\": \"yes\"}]}}";

X509_ALGOR* namedCurve(int curve) {
  X509_ALGOR* a = X509_ALGOR_new();
  X509_ALGOR_set0(a, OBJ_nid2obj(NID_X9_62_id_ecPublicKey), V_ASN1_OBJECT, OBJ_nid2obj(curve));
  return a;
}

class PchkApi : public ::testing::Test {
 protected:
  static void quiet(ZLogLevel, uint32_t, const char*) {}
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
  // Sets 0 (P-256) and 1 (P-384). Profiles: 0 default without description,
  // 5 with a description, 6 with one that does not parse, 7 with one without
  // caption, 8 without description.
  void SetUp() override {
    saved_ = csSetQV_HLogOutFunc(quiet);
    TZeXP12Template t;
    for (auto [curve, n, caption] : {std::tuple{NID_X9_62_prime256v1, 0, "P-256"},
                                     std::tuple{NID_secp384r1, 1, "P-384"}}) {
      X509_ALGOR* alg = namedCurve(curve);
      ASSERT_EQ(t.addParameters(alg, n, caption), ZEX_OK);
      X509_ALGOR_free(alg);
    }
    ASSERT_NE(t.addProfile(0, "Типовий профіль", "0", nullptr), nullptr);
    ASSERT_NE(t.addProfile(5, "Печатка організації", "1,0", "0"), nullptr);
    ASSERT_NE(t.addProfile(6, "Зламаний", "0", nullptr), nullptr);
    ASSERT_NE(t.addProfile(7, "Без підпису", "0", nullptr), nullptr);
    ASSERT_NE(t.addProfile(8, "Без опису", "0", nullptr), nullptr);
    ASSERT_EQ(t.setProfileParamsDescriptor(5, kSealJson), 1);
    ASSERT_EQ(t.setProfileParamsDescriptor(6, "{\"x\": "), 1);
    ASSERT_EQ(t.setProfileParamsDescriptor(7, "{\"pf\": {\"fields\": []}}"), 1);
    unsigned char* der = nullptr;
    int length = 0;
    ASSERT_EQ(packP12Template(t, &der, &length), ZEX_OK);
    der_.assign(der, der + length);
    OPENSSL_free(der);
  }
  void TearDown() override { csSetQV_HLogOutFunc(saved_); }

  uint32_t create() {
    uint32_t h = 0;
    EXPECT_EQ(ZeX_PCHK_Create(&h, der_.data(), static_cast<uint32_t>(der_.size())), ZEX_OK);
    return h;
  }

  std::vector<unsigned char> der_;
  QV_HLogOutFunc saved_ = nullptr;
};

}  // namespace

TEST_F(PchkApi, ProfilesSelectedAndChecked) {
  const uint32_t h = create();
  ASSERT_NE(h, 0u);
  int32_t days = 0;
  EXPECT_EQ(ZeX_PCHK_GetProfileStartKeysLifeDays(h, &days), ZEX_E_NOT_INITIALIZED);
  char err[32] = "";
  EXPECT_EQ(ZeX_PCHK_CheckParamString(h, "COMMON_NAME=x", err, sizeof err), ZEX_E_NOT_INITIALIZED);

  ASSERT_EQ(ZeX_PCHK_SetProfileID(h, 5), ZEX_OK);
  EXPECT_EQ(ZeX_PCHK_SetProfileID(h, 5), ZEX_OK);  // already selected
  EXPECT_EQ(ZeX_PCHK_GetProfileStartKeysLifeDays(h, &days), ZEX_OK);
  EXPECT_EQ(days, 21);
  EXPECT_EQ(ZeX_PCHK_CheckParamString(h, "COMMON_NAME=ТОВ Ромашка", err, sizeof err), ZEX_OK);
  EXPECT_EQ(ZeX_PCHK_CheckParamString(h, "EDRPOU=12345678", err, sizeof err), ZEX_E_MISSING_PARAM);
  EXPECT_STREQ(err, "COMMON_NAME");
  char buf[64];
  EXPECT_EQ(ZeX_PCHK_GetParamDefaultValue(h, "EDRPOU", buf, sizeof buf), ZEX_OK);
  EXPECT_STREQ(buf, "00000000");
  EXPECT_EQ(ZeX_PCHK_GetParamCaption(h, "COMMON_NAME", buf, sizeof buf), ZEX_OK);
  EXPECT_STREQ(buf, "Назва");
  uint32_t size = sizeof buf;
  EXPECT_EQ(ZeX_PCHK_GetParamList(h, buf, &size, 3, ';'), ZEX_OK);
  EXPECT_STREQ(buf, "COMMON_NAME;EDRPOU");
  TZeXParameterInfo info{};
  EXPECT_EQ(ZeX_PCHK_GetParameterInfo(h, "EDRPOU", &info), ZEX_OK);
  EXPECT_EQ(info.flags, ZEX_PARAM_OPTIONAL);

  // A profile without a description: the built-in one, with its warning.
  EXPECT_EQ(ZeX_PCHK_SetProfileID(h, 8), ZEX_W_BUILTIN_PARAM_DESCR);
  EXPECT_EQ(ZeX_PCHK_CheckParamString(h, "COMMON_NAME=А", err, sizeof err), ZEX_E_MISSING_PARAM);
  EXPECT_STREQ(err, "COUNTRY_NAME");
  // A description that does not parse leaves no profile selected.
  EXPECT_EQ(ZeX_PCHK_SetProfileID(h, 6), ZEX_E_PARSE);
  EXPECT_EQ(ZeX_PCHK_GetProfileStartKeysLifeDays(h, &days), ZEX_E_NOT_INITIALIZED);

  // Domain parameters of the profile's signature set: P-384.
  uint32_t length = 0;
  ASSERT_EQ(ZeX_PCHK_GetDomainParameters(h, 5, 0x20000, nullptr, &length), ZEX_OK);
  std::vector<unsigned char> params(length);
  ASSERT_EQ(ZeX_PCHK_GetDomainParameters(h, 5, 0x20000, params.data(), &length), ZEX_OK);
  std::vector<std::string> algs;
  auto collect = [](const char* caption, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(caption);
    return 1;  // not consulted
  };
  EXPECT_EQ(zexPchkEnumAlgs(h, collect, &algs, 5, 0), ZEX_OK);
  EXPECT_EQ(algs, (std::vector<std::string>{"P-384", "P-256"}));
  algs.clear();
  EXPECT_EQ(zexPchkEnumAlgs(h, collect, &algs, 5, 1), ZEX_OK);
  EXPECT_EQ(algs, (std::vector<std::string>{"P-256"}));
  EXPECT_EQ(ZeX_PCHK_Destroy(h), ZEX_OK);
}

TEST_F(PchkApi, ProfilesEnumerated) {
  const uint32_t h = create();
  using Seen = std::vector<std::pair<int, std::string>>;
  auto collect = [](uint32_t, int id, const char* caption, void* user) {
    static_cast<Seen*>(user)->emplace_back(id, caption);
    return 0;
  };
  Seen seen;
  EXPECT_EQ(ZeX_PCHK_EnumProfiles(h, collect, &seen, 0), ZEX_OK);
  EXPECT_EQ(seen, (Seen{{5, "Печатка"}}));
  seen.clear();
  EXPECT_EQ(ZeX_PCHK_EnumProfiles(h, collect, &seen, 1), ZEX_OK);
  EXPECT_EQ(seen, (Seen{{0, "Типовий профіль"}, {5, "Печатка"}, {8, "Без опису"}}));
  // A non-zero answer stops the walk and is the result.
  auto stop = [](uint32_t, int, const char*, void*) { return 7; };
  EXPECT_EQ(ZeX_PCHK_EnumProfiles(h, stop, nullptr, 1), 7u);
  ZeX_PCHK_Destroy(h);
}

TEST_F(PchkApi, HandlesAndCreation) {
  const uint32_t h = create();
  // Stale, forged and zero handles are refused by every function.
  const uint32_t forged = h ^ 0x100u;
  for (uint32_t bad : {0u, forged}) {
    EXPECT_EQ(ZeX_PCHK_SetProfileID(bad, 5), ZEX_E_BAD_HANDLE);
    EXPECT_EQ(ZeX_PCHK_CheckParamString(bad, "", nullptr, 0), ZEX_E_BAD_HANDLE);
  }
  ASSERT_EQ(ZeX_PCHK_Destroy(h), ZEX_OK);
  EXPECT_EQ(ZeX_PCHK_Destroy(h), ZEX_E_BAD_HANDLE);
  char buf[8];
  EXPECT_EQ(ZeX_PCHK_GetParamCaption(h, "X", buf, sizeof buf), ZEX_E_BAD_HANDLE);
  int32_t days;
  EXPECT_EQ(ZeX_PCHK_GetProfileStartKeysLifeDays(h, &days), ZEX_E_BAD_HANDLE);

  // Bytes that are not a template: no object, the handle untouched.
  uint32_t none = 0xABCDu;
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  EXPECT_NE(ZeX_PCHK_Create(&none, junk, sizeof junk), ZEX_OK);
  EXPECT_EQ(none, 0xABCDu);
  // A good template with nowhere to put its handle is refused, not kept unreachable.
  EXPECT_EQ(ZeX_PCHK_Create(nullptr, der_.data(), static_cast<uint32_t>(der_.size())), ZEX_E_MISSING_PARAM);

  // From a file.
  const std::string file = ::testing::TempDir() + std::to_string(getpid()) + "_pchk.pft";
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(der_.data(), 1, der_.size(), f);
  std::fclose(f);
  uint32_t fh = 0;
  ASSERT_EQ(ZeX_PCHK_CreateFromFile(&fh, file.c_str()), ZEX_OK);
  EXPECT_EQ(ZeX_PCHK_SetProfileID(fh, 5), ZEX_OK);
  EXPECT_EQ(ZeX_PCHK_Destroy(fh), ZEX_OK);
  std::remove(file.c_str());
  EXPECT_NE(ZeX_PCHK_CreateFromFile(&none, file.c_str()), ZEX_OK);

  // Exported names: both forms, but the enumeration of algorithms only with '_'.
  void* self = dlopen(nullptr, RTLD_NOW);
  for (const char* name : {"ZeX_PCHK_Create", "_ZeX_PCHK_Create", "_ZeX_PCHK_EnumProfiles", "_ZeX_PCHK_EnumAlgs"})
    EXPECT_NE(dlsym(self, name), nullptr) << name;
  EXPECT_EQ(dlsym(self, "ZeX_PCHK_EnumAlgs"), nullptr);
  dlclose(self);
}

// A template destroyed while another thread walks its profiles: the walk either
// sees the whole live template or answers that the handle is not live.
TEST_F(PchkApi, ConcurrentDestroyWhileAThreadEnumeratesProfiles) {
  std::atomic<uint32_t> shared{create()};
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread user([&] {
    auto count = [](uint32_t, int, const char*, void* user) {
      ++*static_cast<int*>(user);
      return 0;
    };
    while (!stop.load()) {
      int seen = 0;
      const ZEXSTATUS st = ZeX_PCHK_EnumProfiles(shared.load(), count, &seen, 1);
      if (!(st == ZEX_OK && seen == 3) && st != ZEX_E_BAD_HANDLE) ++wrong;
    }
  });
  int failedDestroys = 0;
  for (int i = 0; i < 300; ++i) {
    const uint32_t old = shared.exchange(create());
    if (ZeX_PCHK_Destroy(old) != ZEX_OK) ++failedDestroys;
  }
  stop = true;
  user.join();
  EXPECT_EQ(failedDestroys, 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ZeX_PCHK_Destroy(shared.load()), ZEX_OK);
}

// Two threads destroy one template at once: one succeeds, the other is refused.
TEST_F(PchkApi, ConcurrentDestroysOfOneTemplateOneSucceeds) {
  const int wrong = zextest::racedEnds<uint32_t>(
      300, ZEX_OK, ZEX_E_BAD_HANDLE, [this] { return create(); },
      [](int, int, uint32_t h) { return ZeX_PCHK_Destroy(h); });
  EXPECT_EQ(wrong, 0);
}

// Two threads walk the profiles of two templates; each walk's callback, once
// both are inside, destroys the other thread's template (a program dropping
// objects from an event). Neither destroy waits for the other walk: both
// succeed, both walks end, and each template is deleted once when the walk
// that still used it returns.
TEST_F(PchkApi, ConcurrentWalksDestroyEachOthersTemplateFromTheirCallbacks) {
  struct Walk {
    std::barrier<>* bothInside;
    uint32_t other;
    std::vector<ZEXSTATUS> destroyed;
    int seen = 0;
  };
  auto dropOther = [](uint32_t, int, const char*, void* user) {
    auto* w = static_cast<Walk*>(user);
    if (w->seen++ == 0) {
      w->bothInside->arrive_and_wait();
      w->destroyed.push_back(ZeX_PCHK_Destroy(w->other));
      w->bothInside->arrive_and_wait();  // both destroys done while inside
    }
    return 0;
  };
  for (int round = 0; round < 20; ++round) {
    const uint32_t h1 = create();
    const uint32_t h2 = create();
    std::barrier<> bothInside(2);
    Walk w1{&bothInside, h2, {}}, w2{&bothInside, h1, {}};
    ZEXSTATUS walked[2] = {ZEX_E_OPERATION, ZEX_E_OPERATION};
    std::thread t1([&] { walked[0] = ZeX_PCHK_EnumProfiles(h1, dropOther, &w1, 1); });
    std::thread t2([&] { walked[1] = ZeX_PCHK_EnumProfiles(h2, dropOther, &w2, 1); });
    t1.join();
    t2.join();
    EXPECT_EQ(walked[0], ZEX_OK);
    EXPECT_EQ(walked[1], ZEX_OK);
    EXPECT_EQ(w1.seen, 3) << "the walk goes on over its live template";
    EXPECT_EQ(w1.destroyed, std::vector<ZEXSTATUS>{ZEX_OK});
    EXPECT_EQ(w2.destroyed, std::vector<ZEXSTATUS>{ZEX_OK});
    for (uint32_t h : {h1, h2}) {
      EXPECT_EQ(ZeX_PCHK_SetProfileID(h, 5), ZEX_E_BAD_HANDLE);
      EXPECT_EQ(ZeX_PCHK_Destroy(h), ZEX_E_BAD_HANDLE);
    }
  }
}

// The enumeration's callback gets the handle; destroying it from there would
// delete the template under the walk: refused, and the walk goes on.
TEST_F(PchkApi, DestroyFromItsOwnEnumerationCallbackIsRefused) {
  const uint32_t h = create();
  std::vector<ZEXSTATUS> answers;
  auto destroy = [](uint32_t handle, int, const char*, void* user) {
    static_cast<std::vector<ZEXSTATUS>*>(user)->push_back(ZeX_PCHK_Destroy(handle));
    return 0;
  };
  EXPECT_EQ(ZeX_PCHK_EnumProfiles(h, destroy, &answers, 1), ZEX_OK);
  EXPECT_EQ(answers, std::vector<ZEXSTATUS>(3, ZEX_E_BAD_HANDLE));
  EXPECT_EQ(ZeX_PCHK_Destroy(h), ZEX_OK);
}
