// The request-parameter maker: new DSTU 4145 keys and their requests in new
// file containers from a profile and a parameter string, checked with stock
// openssl and read back from the saved container; the parameter errors; what
// a failure leaves behind.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "../../core/x509/ZeX509_testkit.h"
#include "reg_testkit.h"
#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zelrtl2/password.h"
#include "zex/ZeX509AttrGetters.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXApiStartup.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXReqCtx.h"
#include "zex/ZeXReqParamMaker.h"
#include "zex/ZeXSignedReq.h"
#include "zex/p12Template.h"
#include "zex/profiles.h"
#include "zex/xml_parser.h"

using namespace zextest;

namespace {


// A fresh folder per test, removed with all it holds.
struct TempDir : TestDir {
  TempDir() : TestDir("zexrpm") {}
};
// A profile whose subject and extensions take every parameter of the table.
const char* kProfileXml =
    "<profiles><pf_SPDStamp capt=\"Печатка ФОП\" id=\"12\" "
    "subj=\"CN,O?~,OU?~,SN?~,GN?~,title?~,ST?~,L?~,street?~,postalCode?~,postalAddress?~,serialNumber?~,"
    "organizationIdentifier?~,C=UA\" lifeDays=\"365\">"
    "<presetExts><keyUsage type=\"set\" crit=\"yes\" val=\"digitalSignature,nonRepudiation\"/>"
    "<extendedKeyUsage type=\"set\" val=\"\"/></presetExts>"
    "<editedExts><subjectAltName><email type=\"str\" optional=\"yes\"/><DNS type=\"str\" optional=\"yes\"/>"
    "<IP type=\"str\" optional=\"yes\"/></subjectAltName>"
    "<subjectDirectoryAttributes><zelmarExtUserID type=\"str\" opts=\"1\"/><zelmarPSPNumber type=\"str\" opts=\"1\"/>"
    "<cardID type=\"str\" opts=\"1\"/><DRFOU_Code type=\"str\" opts=\"1\"/><EDRPOU_Code type=\"str\" opts=\"1\"/>"
    "<unzr type=\"str\" opts=\"1\"/><telephoneNumber type=\"str\" opts=\"1\"/></subjectDirectoryAttributes>"
    "</editedExts></pf_SPDStamp></profiles>";

constexpr const char* kPassword = "Pa55word!";

// The algorithm identifier, with its domain parameters, of a DSTU 4145 key on the curve.
ze::X509AlgorPtr dstuAlgorithm(int curve) {
  TZeX509GenParams params;
  params.setDSTUNamedCurve(curve, NID_dstu4145le);
  return regtest::keyAlgorithm(params);
}

class MakerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startCore(); }

  void SetUp() override {
    if (!haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    setenv("ZEX_API_INI_FILE", "/nonexistent/ZeX509API.ini", 1);
    ASSERT_EQ(ZeX_Initalize(), ZEX_OK);
    TCXMLNodeParser parser(false);
    ASSERT_EQ(parser.doParse(kProfileXml), ZEX_OK);
    ASSERT_EQ(registerXProfiles(parser.rootPtr()), 1);
    // Set 0 signs (curve 6), set 1 agrees keys (curve 9); profiles 12 and 0
    // use both, profile 3 only signs.
    for (auto [curve, n, caption] : {std::tuple{NID_uacurve6, 0, "Підпис"}, std::tuple{NID_uacurve9, 1, "Зв'язок"}}) {
      const ze::X509AlgorPtr alg = dstuAlgorithm(curve);
      ASSERT_NE(alg, nullptr);
      ASSERT_EQ(ZEX_OK, tmpl.addParameters(alg.get(), n, caption));
    }
    ASSERT_NE(nullptr, tmpl.addProfile(12, "Печатка ФОП", "0", "1"));
    ASSERT_NE(nullptr, tmpl.addProfile(0, "Типовий", "0", "1"));
    ASSERT_NE(nullptr, tmpl.addProfile(3, "Користувач", "0", nullptr));
  }

  void TearDown() override { unsetenv("ZEX_API_INI_FILE"); }

  // A new container at path from the parameter string.
  ZEXSTATUS make(const std::string& path, const char* params, uint32_t flags, int profile = 12) {
    TZeX509Csp csp;
    TCBaseRequestParamMaker maker;
    return maker.createNewCSP_ex(&tmpl, profile, params, path.c_str(), kPassword, &csp, flags);
  }

  // The DER of objects of the saved container (ZeX_GetX509Object kinds; a
  // missing one empty), read with one load.
  std::vector<std::vector<uint8_t>> objectsOf(const std::string& path, std::initializer_list<int> kinds) {
    std::vector<std::vector<uint8_t>> all;
    TZeX509Csp csp;
    const bool loaded = csp.load(path.c_str(), kPassword) == ZEX_OK;
    for (int kind : kinds) {
      std::vector<uint8_t> out(32768);
      uint32_t length = static_cast<uint32_t>(out.size());
      if (!loaded || csp.ZeX_GetX509Object(out.data(), &length, kind) != ZEX_OK) length = 0;
      out.resize(length);
      all.push_back(std::move(out));
    }
    return all;
  }
  std::vector<uint8_t> objectOf(const std::string& path, int kind) { return objectsOf(path, {kind})[0]; }

  // openssl's text of a request after its signature verified.
  std::string verifiedText(const std::vector<uint8_t>& der, const std::string& name) {
    const std::string file = dir / name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(der.data()), der.size());
    std::string out;
    const int rc = runOpenSSL(dir.path(), "req -inform DER -in '" + file + "' -verify -text -noout -nameopt oneline,-esc_msb", out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    return out;
  }

  TZeXP12Template tmpl;
  TempDir dir;
};

// Every parameter name at least once across the cases; each case names what
// openssl must print for the signature request (and the key-agreement one),
// and what the attribute getters read from the subject directory attributes.
TEST_F(MakerTest, ParameterStringsMakeKeysAndRequests) {
  struct Case {
    const char* params;
    uint32_t flags;
    std::vector<std::string> signText;  // in openssl's text of the signature request
    std::vector<std::string> notInSign;
    std::vector<std::pair<const char*, const char*>> attrs;  // attribute getter, value
    std::vector<std::string> kaText;    // in the key-agreement request (none: no such key)
  } cases[] = {
      {"COMMON_NAME=Іван Петренко;SURNAME=Петренко\nGIVEN_NAME=Іван Іванович;COUNTRY_NAME=UA;"
       "LOCALITY_NAME=Львів;STATE_OR_PROVINCE_NAME=Львівська;STREET_ADDRESS=вул. Шевченка, 1;"
       "POSTAL_ADDRESS=а/с 15;POSTAL_CODE=79000;TITLE=Директор;ORGANIZATION_NAME=ТОВ Тест;"
       "ORGANIZATIONAL_UNIT_NAME=Відділ;SERIAL=TINUA-1234567890;NTRUA_ORGANIZATION_ID=NTRUA-12345678;"
       "MAIL=ivan@example.com;DNS=host.example.com;IP=192.168.1.10;DRFOU=1234567890;EDRPOU=12345678;"
       "UNZR=19800101-12345;EXTERNAL_USER_ID=ext-42;LOCK_PASSWORD= zamok ;SIGN_PARAMS_INDEX=0;sign_md=dstu34311",
       ZEX_RPM_SIGN_KEY,
       {"CN = Іван Петренко", "SN = Петренко", "GN = Іван Іванович", "C = UA", "L = Львів", "ST = Львівська",
        "street = \"вул. Шевченка, 1\"", "postalAddress = а/с 15", "postalCode = 79000", "title = Директор",
        "O = ТОВ Тест", "OU = Відділ", "serialNumber = TINUA-1234567890", "organizationIdentifier = NTRUA-12345678",
        "email:ivan@example.com", "DNS:host.example.com", "IP Address:192.168.1.10", "challengePassword",
        "zamok", "Digital Signature, Non Repudiation", "critical"},
       {"Key Encipherment", " zamok "},
       {{"ext_DRFOUCode", "1234567890"}, {"ext_EDRPOUCode", "12345678"}, {"unzr", "19800101-12345"},
        {"zelmarExternalUserID", "ext-42"}},
       {}},
      // The capital names no region: the region line is dropped.
      {"COMMON_NAME=Олена;LOCALITY_NAME=м. Київ;STATE_OR_PROVINCE_NAME=Київська;TELEPHONE_NUMBER=+380441234567;"
       "PASSPORT=АА123456;CARD_ID=000123;CHALLENGE_PASSWORD=pw2;KA_PARAMS_INDEX=0;ka_md=dstu34311",
       ZEX_RPM_SIGN_KEY | ZEX_RPM_KA_KEY,
       {"CN = Олена", "L = м. Київ", "pw2", "Digital Signature, Non Repudiation"},
       {"ST = ", "Key Agreement"},
       {{"pspNumber", "АА123456"}},
       {"CN = Олена", "Key Agreement"}},
      // Usages: by OID and by name, flags once however often given, custom
      // rights and a custom extension of an unknown OID.
      {"COMMON_NAME=Печатка;DIGITAL_STAMP=yes;HIDDEN=TRUE;HIDDEN=true;ENFORSED=1;"
       "EXTENDED_KEY_USAGE=1.3.6.1.5.5.7.3.2,emailProtection;CUSTOM_EXT=!1.2.3.4:0401FF;"
       "CUSTOM_RIGTHS=1.2.804.2.1.1.1.3.9,1.3.6.1.5.5.7.3.4",
       0,
       {"TLS Web Client Authentication", "E-mail Protection", "1.2.3.4: critical", "1.2.804.2.1.1.1.2.2"},
       {},
       {},
       {}},
      // "no" adds nothing; the key-agreement parameters go into the
      // signature request, and no key-agreement key is made.
      {"COMMON_NAME=Без печатки;DIGITAL_STAMP=no;HIDDEN=0;ENFORSED=no",
       ZEX_RPM_SIGN_KEY | ZEX_RPM_KA_IN_SIGN_REQ | ZEX_RPM_KA_KEY,
       {"CN = Без печатки"},
       {"1.2.804.2.1.1.1.2.2", "X509v3 Extended Key Usage: \n                TLS"},
       {},
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const std::string path = dir / ("c" + std::to_string(n++) + ".zpk");
    ASSERT_EQ(make(path, c.params, c.flags), ZEX_OK);
    ASSERT_TRUE(fileExists(path.c_str()));
    const auto objects = objectsOf(path, {ZEX_OBJ_REQUEST, ZEX_OBJ_KA_REQUEST});
    const std::vector<uint8_t>& der = objects[0];
    ASSERT_FALSE(der.empty());
    const std::string text = verifiedText(der, "sign.der");
    for (const std::string& s : c.signText) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    for (const std::string& s : c.notInSign) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
    TZeX509Req req(der.data(), static_cast<unsigned>(der.size()));
    for (const auto& [name, value] : c.attrs) EXPECT_EQ(getX509Par(TCString(name), &req).str(), value) << name;
    const std::vector<uint8_t>& ka = objects[1];
    if (c.kaText.empty()) {
      EXPECT_TRUE(ka.empty());
      continue;
    }
    ASSERT_FALSE(ka.empty());
    const std::string kaText = verifiedText(ka, "ka.der");
    for (const std::string& s : c.kaText) EXPECT_NE(kaText.find(s), std::string::npos) << s << "\n" << kaText;
  }
}

// The key-agreement parameters flag alone still makes the signature key, and
// its request carries the parameters; no key-agreement key is made.
TEST_F(MakerTest, KeyAgreementParametersInTheSignatureRequest) {
  const std::string path = dir / "ka.zpk";
  ASSERT_EQ(make(path, "COMMON_NAME=Тест", ZEX_RPM_SIGN_KEY | ZEX_RPM_KA_IN_SIGN_REQ), ZEX_OK);
  const auto objects = objectsOf(path, {ZEX_OBJ_REQUEST, ZEX_OBJ_KA_REQUEST});
  ASSERT_FALSE(objects[0].empty());
  TZeX509Req req(objects[0].data(), static_cast<unsigned>(objects[0].size()));
  ASSERT_NE(req.getExtList(), nullptr);
  X509_ALGOR* ka = req.getExtList()->getKAExtPars();
  ASSERT_NE(ka, nullptr);
  X509_ALGOR_free(ka);
  EXPECT_TRUE(objects[1].empty());
}

// A new container from a template file: which keys the flags make, the
// profile (a profile without its own registration takes the default one under
// its id), and the refusals that leave no file behind. Flags that name no key
// once adjusted (0x1000 clears 0x10000) are refused: the container would be
// saved empty and reported made.
TEST_F(MakerTest, CreateNewCsp0FromATemplateFile) {
  const std::string templateFile = dir / "keys.tpl";
  ASSERT_EQ(saveP12Template(templateFile.c_str(), tmpl), ZEX_OK);
  struct Case {
    const char* name;
    const char* templateFile;
    uint32_t flags;
    int profile;
    int signIndex;
    ZEXSTATUS status;
    bool signKey;  // new keys the saved container holds
    bool kaKey;
  } cases[] = {
      {"flags 0: the signature key only", templateFile.c_str(), 0, 12, 0, ZEX_OK, true, false},
      {"both keys", templateFile.c_str(), ZEX_RPM_SIGN_KEY | ZEX_RPM_KA_KEY, 12, 0, ZEX_OK, true, true},
      {"key-agreement key only", templateFile.c_str(), ZEX_RPM_KA_KEY, 12, 0, ZEX_OK, false, true},
      {"parameters in the signature request, no key-agreement key", templateFile.c_str(),
       ZEX_RPM_SIGN_KEY | ZEX_RPM_KA_IN_SIGN_REQ | ZEX_RPM_KA_KEY, 12, 0, ZEX_OK, true, false},
      {"unregistered profile takes the default", templateFile.c_str(), 0, 3, 0, ZEX_OK, true, false},
      {"flags that name no key", templateFile.c_str(), ZEX_RPM_KA_IN_SIGN_REQ | ZEX_RPM_KA_KEY, 12, 0,
       ZEX_E_INCOMPATIBLE_PARAMS, false, false},
      {"signed requests only, no key named", templateFile.c_str(), ZEX_RPM_SIGNED_REQUEST, 12, 0,
       ZEX_E_INCOMPATIBLE_PARAMS, false, false},
      {"no template file", "/nonexistent/keys.tpl", 0, 12, 0, ZEX_E_FILE_OPEN, false, false},
      {"parameter index out of range", templateFile.c_str(), 0, 12, 2, ZEX_E_INCOMPATIBLE_PARAMS, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("csp0-" + std::to_string(n++) + ".zpk");
    TZeX509Csp csp;
    TCBaseRequestParamMaker maker;
    const ZEXSTATUS st =
        maker.createNewCSP0(c.templateFile, path.c_str(), kPassword, &csp, c.flags, c.profile, c.signIndex, 0);
    if (c.status == ZEX_E_FILE_OPEN) {
      EXPECT_TRUE(zexFailed(st)) << std::hex << st;
    } else {
      EXPECT_EQ(st, c.status) << std::hex << st;
    }
    if (c.status != ZEX_OK) {
      EXPECT_FALSE(fileExists(path.c_str()));
      continue;
    }
    TZeX509Csp saved;
    ASSERT_EQ(saved.load(path.c_str(), kPassword), ZEX_OK);
    EXPECT_EQ(saved.ctx()->newSignKey() != nullptr, c.signKey);
    EXPECT_EQ(saved.ctx()->newAgreementKey() != nullptr, c.kaKey);
    if (c.signKey) {
      const std::vector<uint8_t> der = objectOf(path, ZEX_OBJ_REQUEST);
      ASSERT_FALSE(der.empty());
      TZeX509Req req(der.data(), static_cast<unsigned>(der.size()));
      EXPECT_EQ(req.getProfileID(), c.profile);
      // The key-agreement parameters ride in the signature request when asked.
      X509_ALGOR* ka = req.getExtList() != nullptr ? req.getExtList()->getKAExtPars() : nullptr;
      EXPECT_EQ(ka != nullptr, (c.flags & ZEX_RPM_KA_IN_SIGN_REQ) != 0);
      X509_ALGOR_free(ka);
    }
    // New keys of these kinds are there now: the same service object refuses.
    const std::string again = dir / ("again-" + std::to_string(n) + ".zpk");
    EXPECT_EQ(maker.createNewCSP0(templateFile.c_str(), again.c_str(), kPassword, &csp, c.flags, c.profile, 0, 0),
              ZEX_E_NEXT_KEY_EXISTS);
    EXPECT_FALSE(fileExists(again.c_str()));
  }
}

// A profile without its own registration takes the default profile under its id.
TEST_F(MakerTest, UnregisteredProfileFallsBackToDefault) {
  const std::string path = dir / "def.zpk";
  ASSERT_EQ(make(path, "COMMON_NAME=Тест;MAIL=a@b.ua;IP=10.0.0.1", 0, 3), ZEX_OK);
  const std::vector<uint8_t> der = objectOf(path, ZEX_OBJ_REQUEST);
  TZeX509Req req(der.data(), static_cast<unsigned>(der.size()));
  EXPECT_EQ(req.getEmail(0).str(), "a@b.ua");
  EXPECT_EQ(req.getProfileID(), 3);
  const std::string text = verifiedText(objectOf(path, ZEX_OBJ_REQUEST), "def.der");
  EXPECT_NE(text.find("IP Address:10.0.0.1"), std::string::npos) << text;
}

// Bad parameter strings: the status and log line of each, no file written.
TEST_F(MakerTest, BadParameterStrings) {
  struct Case {
    const char* params;
    ZEXSTATUS status;
    const char* logged;  // part of the log line, null when none is expected
  } cases[] = {
      {"COMMON_NAME=", ZEX_E_BAD_STRUCTURE, nullptr},
      {"=x", ZEX_E_BAD_STRUCTURE, nullptr},
      {"FOO=1", ZEX_E_PARSE, "Строка 0. Обработка параметра \"FOO\""},
      {"COMMON_NAME=A;SIGN_PARAMS_INDEX=x", ZEX_E_PARSE, "SIGN_PARAMS_INDEX"},
      {"COMMON_NAME=A;SIGN_PARAMS_INDEX=1", ZEX_E_PARSE, "SIGN_PARAMS_INDEX"},
      {"COMMON_NAME=A;EXTENDED_KEY_USAGE=clientAuth,1.2.3.4.5.6.7.8.99", ZEX_E_PARSE, "1.2.3.4.5.6.7.8.99"},
      {"COMMON_NAME=A;EXTENDED_KEY_USAGE=noSuchUsage", ZEX_E_PARSE, "noSuchUsage"},
      {"COMMON_NAME=A;sign_md=noSuchDigest", ZEX_E_PARSE, "sign_md"},
      {"COMMON_NAME=A;CUSTOM_EXT=1.2.3.4:", ZEX_E_PARSE, "CUSTOM_EXT"},
      {"COMMON_NAME=A;CUSTOM_EXT=!:0401", ZEX_E_PARSE, "CUSTOM_EXT"},
      {"COMMON_NAME=A;CUSTOM_RIGTHS=1.2.x", ZEX_E_PARSE, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    LogCapture log;
    const std::string path = dir / ("bad" + std::to_string(n++) + ".zpk");
    EXPECT_EQ(make(path, c.params, 0), c.status);
    EXPECT_FALSE(fileExists(path.c_str()));
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.has(c.status, c.logged));
    }
  }
}

// Parameter handling that needs no key: names, values, flags.
TEST_F(MakerTest, ParametersIntoEntries) {
  TCBaseRequestParamMaker maker(getXProfileInt(12), nullptr);
  ASSERT_EQ(maker.setReqParams("EXTENDED_KEY_USAGE=clientAuth"), ZEX_OK);
  // A name is matched whole: "Auth" is not taken as present in "clientAuth".
  ASSERT_EQ(maker.setReqParams("CUSTOM_RIGTHS=1.3.6.1.5.5.7.3.2"), ZEX_OK);
  EXPECT_EQ(maker.addEKUFlag("Auth"), true);
  TCString eku;
  ASSERT_TRUE(maker.fullExtensions().getValue(TCString("extendedKeyUsage"), eku));
  EXPECT_EQ(eku.str(), "clientAuth,Auth");
  // An unknown custom OID gets a short name of its digits.
  ASSERT_EQ(maker.setReqParams("CUSTOM_EXT=!1.2.3.77:0401FF"), ZEX_OK);
  TCXEditsEntry* custom = maker.fullExtensions().findByName("sn12377", false);
  ASSERT_NE(custom, nullptr);
  EXPECT_TRUE(static_cast<TCX509Entry*>(custom)->isCritical());
  EXPECT_EQ(custom->getValue().str(), "0401FF");
  // The address entry is found without any trailing blank.
  ASSERT_EQ(maker.setReqParams("IP=10.1.2.3"), ZEX_OK);
  TCXEditsEntry* ip = maker.editExtensions().findByPath(TCString("subjectAltName\\IP"));
  ASSERT_NE(ip, nullptr);
  EXPECT_EQ(ip->getValue().str(), "10.1.2.3");
  ASSERT_EQ(maker.setReqParams("LOCK_PASSWORD=  a b  "), ZEX_OK);
  EXPECT_EQ(maker.challengePassword().str(), "a b");
  // Lower-case names of the table match in any case.
  EXPECT_EQ(maker.setParameter(TCString("common_name"), TCString("x")), ZEX_OK);
  EXPECT_EQ(maker.setParameter(TCString("NOPE"), TCString("x")), ZEX_E_PARSE);
}

// An existing container is never replaced unless the caller asks.
TEST_F(MakerTest, ExistingContainerKept) {
  const std::string path = dir / "kept.zpk";
  ASSERT_EQ(make(path, "COMMON_NAME=Перший", 0), ZEX_OK);
  const std::vector<uint8_t> before = readBytes(path);
  EXPECT_EQ(make(path, "COMMON_NAME=Другий", 0), ZEX_E_NEXT_KEY_EXISTS);
  EXPECT_EQ(readBytes(path), before);
  ASSERT_EQ(make(path, "COMMON_NAME=Другий", ZEX_RPM_OVERWRITE), ZEX_OK);
  const std::string text = verifiedText(objectOf(path, ZEX_OBJ_REQUEST), "second.der");
  EXPECT_NE(text.find("CN = Другий"), std::string::npos) << text;
  // The service object's own container holding keys is refused as well.
  TZeX509Csp csp;
  ASSERT_EQ(csp.load(path.c_str(), kPassword), ZEX_OK);
  TCBaseRequestParamMaker maker;
  const std::string other = dir / "other.zpk";
  EXPECT_EQ(maker.createNewCSP_ex(&tmpl, 12, "COMMON_NAME=x", other.c_str(), kPassword, &csp, 0),
            ZEX_E_NEXT_KEY_EXISTS);
  EXPECT_FALSE(fileExists(other.c_str()));
}

// A new file container's password meets the quality rule before anything is
// made; the rule follows the process's minimum length.
TEST_F(MakerTest, AWeakPasswordMakesNothing) {
  const std::string path = dir / "weak.zpk";
  for (const char* weak : {"", "password", "12345678", "Pa55"}) {
    TZeX509Csp csp;
    TCBaseRequestParamMaker maker;
    EXPECT_EQ(maker.createNewCSP_ex(&tmpl, 12, "COMMON_NAME=Тест", path.c_str(), weak, &csp, 0),
              ZEX_E_WRONG_PASSWORD_ENTERED)
        << weak;
    EXPECT_FALSE(fileExists(path.c_str())) << weak;
    ASSERT_NE(csp.ctx(), nullptr);
    EXPECT_EQ(csp.ctx()->newSignKey(), nullptr) << weak;
  }
  setPassMinMax(4, 0);
  {
    TZeX509Csp csp;
    TCBaseRequestParamMaker maker;
    EXPECT_EQ(maker.createNewCSP_ex(&tmpl, 12, "COMMON_NAME=Тест", path.c_str(), "Pa55", &csp, 0), ZEX_OK);
  }
  setPassMinMax(8, 0);
  TZeX509Csp reread;
  EXPECT_EQ(reread.load(path.c_str(), "Pa55"), ZEX_OK);
}

// A generation that fails after its key was made takes the key back and
// writes nothing: a new container has no signer for its signed request.
TEST_F(MakerTest, FailureHalfWayLeavesNothing) {
  const std::string path = dir / "half.zpk";
  TZeX509Csp csp;
  TCBaseRequestParamMaker maker;
  const ZEXSTATUS st =
      maker.createNewCSP_ex(&tmpl, 12, "COMMON_NAME=Тест", path.c_str(), kPassword, &csp,
                            ZEX_RPM_SIGN_KEY | ZEX_RPM_SIGNED_REQUEST);
  EXPECT_TRUE(zexFailed(st)) << std::hex << st;
  EXPECT_FALSE(fileExists(path.c_str()));
  ASSERT_NE(csp.ctx(), nullptr);
  EXPECT_EQ(csp.ctx()->newSignKey(), nullptr);
  EXPECT_EQ(csp.ctx()->ctx_RequestsList()->count(), 0);
  EXPECT_EQ(csp.ctx()->updateCounter(), 0);
  EXPECT_FALSE(csp.ctx()->modified());
}

// Key change in a container with a current certificate: the new key's request
// is signed by the current key and takes the place of its PKCS#10 request;
// the container saves and reloads with it.
TEST_F(MakerTest, SignedRequestOfANewKey) {
  Holder root(CertSpec{"Тестовий ЦСК", true, "critical,keyCertSign,cRLSign", 1}, KeyKind::Dstu);
  ASSERT_TRUE(root);
  ASSERT_EQ(ZEX_OK, root.selfIssue());
  const std::string path = dir / "change.zpk";
  std::unique_ptr<TZeX509> cert;
  {
    TCBaseUserKeysContext ctx;
    auto key = std::make_unique<TCPrivateEVPKey>(makeKey(KeyKind::Dstu), false);
    ASSERT_TRUE(key->initID());
    cert = newCert({"Підписувач", false, "critical,digitalSignature,nonRepudiation", 2},
                                            key->get(false));
    X509_EXTENSION* old = X509_delete_ext(cert->getCert(), X509_get_ext_by_NID(cert->getCert(),
                                                                                NID_subject_key_identifier, -1));
    X509_EXTENSION_free(old);
    TCASN1OctetString ski = key->keyID().get();
    X509_add1_ext_i2d(cert->getCert(), NID_subject_key_identifier, ski.get(false), 0, X509V3_ADD_DEFAULT);
    const time_t now = std::time(nullptr);
    root.cert->setCSP(&root.csp);
    ASSERT_EQ(ZEX_OK, root.cert->produseCertificateTM(cert.get(), TCASN1Time(now - kDay), TCASN1Time(now + 300 * kDay)));
    key->setFlags(ZEX_KF_SIGN);
    ctx.ctx_ActKeysList()->insert(key.release());
    ctx.ctx_CertificatesList()->addCertificate(cert.get(), false);
    ASSERT_EQ(ZEX_OK, ctx.addCertificate(root.cert.get(), false));
    ctx.loaded();
    ASSERT_NE(nullptr, ctx.signKey());
    ASSERT_EQ(ZEX_OK, ctx.save(path.c_str(), kPassword));
  }
  TZeX509Csp csp;
  ASSERT_EQ(ZEX_OK, csp.load(path.c_str(), kPassword));
  TCBaseRequestParamMaker maker(getXProfileInt(12), &csp);
  maker.p12Template().copyFrom(tmpl);
  ASSERT_EQ(ZEX_OK, maker.initCtxCryptoPars(12, 0, 0));
  // The subject and extensions come from the current certificate.
  maker.setPattern(cert.get(), true);
  ASSERT_EQ(ZEX_OK, maker.setReqParams("MAIL=p@example.ua"));
  ASSERT_EQ(ZEX_OK, maker.generateKeys(&csp, ZEX_RPM_SIGN_KEY | ZEX_RPM_SIGNED_REQUEST, nullptr, 0));
  ASSERT_NE(nullptr, csp.ctx()->newSignKey());
  const TCIdentifier newId = csp.ctx()->newSignKey()->keyID();
  // One request in the container: the signed one, also after a reload.
  for (TZeX509Csp* c : {&csp, static_cast<TZeX509Csp*>(nullptr)}) {
    TZeX509Csp reloaded;
    if (c == nullptr) {
      ASSERT_EQ(ZEX_OK, reloaded.load(path.c_str(), kPassword));
      c = &reloaded;
    }
    ASSERT_EQ(c->reqCount(), 1);
    TCX509ObjBuffer* b = c->getReqAt(0);
    TZeXSignedReq signedReq;
    ASSERT_TRUE(b->asReqCtx() != nullptr && b->asReqCtx()->asP7Req(&signedReq));
    EXPECT_EQ(1, signedReq.numOfSign());
    EXPECT_EQ(ZEX_OK, c->verifyOSSL_P7(signedReq.get(false), nullptr));
    EXPECT_EQ(signedReq.commonName().str(), "Підписувач");
    EXPECT_EQ(signedReq.getEmail(0).str(), "p@example.ua");
    // The inner request is the new key's, and stock openssl verifies it.
    unsigned char* der = nullptr;
    const int n = i2d_X509_REQ(signedReq.get(), &der);
    ASSERT_GT(n, 0);
    const std::vector<uint8_t> inner(der, der + n);
    OPENSSL_free(der);
    TZeX509Req req(inner.data(), static_cast<unsigned>(inner.size()));
    EXPECT_EQ(TCIdentifier(req.getKeyID().get(false)).asHex().str(), newId.asHex().str());
    verifiedText(inner, "inner.der");
  }
}

// A flag goes into and out of an extension entry that exists already, as a member of its set.
TEST(SetFlagsValue, ExistingSetEntryTakesAndLosesAFlag) {
  startCore();
  TCXExtList list;
  ASSERT_NE(list.addEntry("extendedKeyUsage?set:clientAuth"), nullptr);
  TCXEditsEntry* eku = list.findByName("extendedKeyUsage", false);
  ASSERT_NE(eku, nullptr);
  setFlagsValue(&list, "extendedKeyUsage", "emailProtection", 1, 1, "set", false);
  EXPECT_EQ(eku->getValue().str(), "clientAuth,emailProtection");
  setFlagsValue(&list, "extendedKeyUsage", "emailProtection", 1, 1, "set", false);
  EXPECT_EQ(eku->getValue().str(), "clientAuth,emailProtection");
  setFlagsValue(&list, "extendedKeyUsage", "clientAuth", 0, 1, "set", false);
  EXPECT_EQ(eku->getValue().str(), "emailProtection");
  setFlagsValue(&list, "extendedKeyUsage", "emailProtection", 0, 1, "set", true);
  EXPECT_EQ(list.findByName("extendedKeyUsage", false), nullptr);
}

}  // namespace
