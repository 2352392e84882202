// What the core asks of the layers above it (the profile registry, the key
// media, the registration database, the service object, the devices),
// checked through the libraries as a program starts them: their load entries
// and ZeX_Initalize, with nothing filled in by the test. A service left
// unwired shows here by name, or as a missing caption, header, medium,
// signature or progress text, or as user identifiers that ignore the profile.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>

#include "zex/Asn1OctetString.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509API.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXCspServices.h"
#include "zex/ZeXDeviceServices.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXMediaServices.h"
#include "zex/ZeXMemCsp.h"
#include "zex/ZeXObjRecordServices.h"
#include "zex/ZeXOwnExt.h"
#include "zex/ZeXProfileServices.h"
#include "zex/xml_signer.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"
#include "zex/startup_hooks.h"
#include "zex/profiles.h"
#include "zex/xml_parser.h"

namespace {

// Whether the start-up put services of its own in place of the neutral ones
// (looked at by swapping them out and back).
template <class S>
bool filled(const S* (*set)(const S*)) {
  const S* inPlace = set(nullptr);
  set(inPlace);
  return inPlace != nullptr;
}

// Profile identifiers under an arc no known profile uses, so the extension's
// text comes from the registry's caption, not from an OID name.
constexpr const char* kProfileArc = "1.3.6.1.4.1.99845.2.1.99.";

class StartedLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(ZeX_Initalize(), ZEX_OK);
    TCXMLNodeParser parser(false);
    ASSERT_EQ(parser.doParse("<profiles>"
                             "<pf_seamA capt=\"Профіль сорок чотири\" id=\"44\" subj=\"CN,O,C=UA\""
                             " uidMask=\"x509serialNumber\"><presetExts/><editedExts/></pf_seamA>"
                             "<pf_seamB capt=\"Профіль сорок п'ять\" id=\"45\" subj=\"CN,O,C=UA\">"
                             "<presetExts/><editedExts/></pf_seamB>"
                             "<pf_seamC capt=\"Профіль сорок шість\" id=\"46\" subj=\"CN,O,C=UA\">"
                             "<presetExts/><editedExts/></pf_seamC>"
                             "</profiles>"),
              ZEX_OK);
    ASSERT_EQ(registerXProfiles(parser.rootPtr()), 3);
    // Print texts and the caption used for user identifiers, as a profile
    // file with a print section and the native-caption flag leaves them.
    TCXProfileDescriptor* a = getXProfileInt(44);
    ASSERT_NE(a, nullptr);
    a->header = "<p>ШАПКА-44</p>";
    a->footer = "<p>ПІДВАЛ-44</p>";
    for (int id : {45, 46}) {
      TCXProfileDescriptor* p = getXProfileInt(id);
      ASSERT_NE(p, nullptr);
      p->uidCaption = "Спільний підпис";
      p->setFlags(pfHeshCaption4UserID, true);
    }
  }

  // A certificate of the profile (0: none) with a subject, a serial number and,
  // when asked, a token-information extension.
  static X509* makeCert(int profileId, const char* cn, long serial, bool withToken = false) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1,
                               -1, 0);
    X509_set_issuer_name(x, name);
    if (profileId != 0) {
      ZPKIX_PROFILE* p = ZPKIX_PROFILE_new();
      ASN1_OBJECT_free(p->profileObject);
      p->profileObject = OBJ_txt2obj((std::string(kProfileArc) + std::to_string(profileId)).c_str(), 1);
      X509_add1_ext_i2d(x, zexNid(zexobj::zelmarProfileID), p, 0, 0);
      ZPKIX_PROFILE_free(p);
    }
    if (withToken) {
      TOKEN_INFO* t = TOKEN_INFO_new();
      t->tokenType = 7;
      TOKEN_ENTRY_free(t->Manfr);
      t->Manfr = TOKEN_ENTRY_new();
      t->Manfr->type = 1;
      t->Manfr->value.stNull = ASN1_NULL_new();
      TOKEN_ENTRY_free(t->serial);
      t->serial = TOKEN_ENTRY_new();
      t->serial->type = 0;
      t->serial->value.str = ASN1_IA5STRING_new();
      ASN1_STRING_set(t->serial->value.str, "ab12cd34ef56ab78cd90", -1);
      X509_add1_ext_i2d(x, zexNid(zexobj::tokenInfo), t, 0, 0);
      TOKEN_INFO_free(t);
    }
    return x;
  }
};

// The profile's uidMask chooses what makes the user identifier: two holders
// with the same serial number but different names are one user under it. With
// the native-caption flag, two profiles with one caption give one identifier.
TEST_F(StartedLibrary, UserIdentifierFollowsTheProfile) {
  TZeX509 first(makeCert(44, "Перший", 4242));
  TZeX509 second(makeCert(44, "Другий", 4242));
  TZeX509 other(makeCert(44, "Перший", 4243));
  ASSERT_NE(first.profile(), nullptr);
  ASSERT_NE(makeUserID(&first), 0u);
  EXPECT_EQ(makeUserID(&first), makeUserID(&second)) << "the mask names the serial number only";
  EXPECT_NE(makeUserID(&first), makeUserID(&other));

  TZeX509 in45(makeCert(45, "Власник", 1));
  TZeX509 in46(makeCert(46, "Власник", 2));
  TZeX509 plain(makeCert(0, "Власник", 3));
  EXPECT_EQ(makeUserID(&in45), makeUserID(&in46)) << "one native caption, one user";
  EXPECT_NE(makeUserID(&in45), makeUserID(&plain)) << "the caption is part of the identifier";
}

// A printed certificate carries its profile's header and footer, in that order
// around the body; on screen neither.
TEST_F(StartedLibrary, PrintedViewCarriesProfileHeaderAndFooter) {
  X509* x = makeCert(44, "Друк", 7);
  // A view needs a signed certificate; any key will do.
  ze::EvpPkeyPtr key(EVP_EC_gen("P-256"));
  ASSERT_NE(key, nullptr);
  X509_set_pubkey(x, key.get());
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  ASSERT_GT(X509_sign(x, key.get(), EVP_sha256()), 0);
  TZeX509 cert(x);
  TCString printed;
  cert.getView(printed, true);
  const std::string html = printed.str();
  const size_t head = html.find("<p>ШАПКА-44</p>");
  const size_t foot = html.find("<p>ПІДВАЛ-44</p>");
  ASSERT_NE(head, std::string::npos) << html;
  ASSERT_NE(foot, std::string::npos) << html;
  EXPECT_LT(head, foot);
  TCString screen;
  cert.getView(screen, false);
  EXPECT_EQ(screen.str().find("ШАПКА-44"), std::string::npos);
}

// The profile extension reads as the registry's caption of the profile.
TEST_F(StartedLibrary, ProfileExtensionTextShowsTheCaption) {
  ze::X509Ptr x(makeCert(44, "Текст", 9));
  const int at = X509_get_ext_by_NID(x.get(), zexNid(zexobj::zelmarProfileID), -1);
  ASSERT_GE(at, 0);
  ze::BioPtr bio(BIO_new(BIO_s_mem()));
  ASSERT_EQ(X509V3_EXT_print(bio.get(), X509_get_ext(x.get(), at), 0, 0), 1);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  const std::string text(data, static_cast<size_t>(n));
  EXPECT_EQ(text, "Профіль сорок чотири");
}

// The medium record of a certificate made on a token: its type, its serial
// cut to 16 characters, and the option-value flag for a medium named by option.
TEST_F(StartedLibrary, MediaInfoOfATokenCertificate) {
  TZeX509 cert(makeCert(0, "Носій", 11, true));
  TZeXCFSDevInfo info;
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_TRUE(cert.getMediaInfo(&info));
  EXPECT_EQ(info.mediaType, 7u);
  EXPECT_STREQ(info.mediaID, "ab12cd34ef56ab78");
  EXPECT_EQ(info.state, 0x100u);
  EXPECT_EQ(info.descr[0], '\0');

  TZeX509 none(makeCert(0, "Без носія", 12));
  EXPECT_FALSE(none.getMediaInfo(&info));
  EXPECT_FALSE(cert.getMediaInfo(nullptr));
}

// Every service the core declares for the floors above it is in place after
// the libraries' own start-up, with nothing filled in by the test.
TEST_F(StartedLibrary, EverySeamIsFilled) {
  struct Seam {
    const char* name;
    bool (*isFilled)();
  } seams[] = {
      {"ZeXProfileServices", [] { return filled(zexSetProfileServices); }},
      {"ZeXExtListServices", [] { return filled(zexSetExtListServices); }},
      {"ZeXAttrServices", [] { return filled(zexSetAttrServices); }},
      {"ZeXMediaServices", [] { return filled(zexSetMediaServices); }},
      {"ZeXObjRecordServices", [] { return filled(zexSetObjRecordServices); }},
      {"ZeXCspServices", [] { return filled(zexSetCspServices); }},
      {"ZeXDeviceServices", [] { return filled(zexSetDeviceServices); }},
      {"ZeXCoreSteps", [] { return filled(zexSetCoreSteps); }},
      {"ZeXOctetFoldFunc", [] {
         const ZeXOctetFoldFunc inPlace = zexSetOctetFold(nullptr);
         zexSetOctetFold(inPlace);
         return inPlace != nullptr;
       }},
  };
  for (const Seam& s : seams) EXPECT_TRUE(s.isFilled()) << s.name;
}

// A certificate signs with the key of the service object it is given, reached
// through the service-object calls; an XML signer makes a service object of
// its own.
TEST_F(StartedLibrary, ObjectsSignThroughTheServiceObject) {
  X509* x = makeCert(0, "Підпис", 13);
  ze::EvpPkeyPtr key(EVP_EC_gen("P-256"));
  ASSERT_NE(key, nullptr);
  X509_set_pubkey(x, key.get());
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  TZeX509 cert(x);
  TZeXMemCsp csp;
  ASSERT_EQ(EVP_PKEY_up_ref(key.get()), 1);
  csp.addKey(key.get(), nullptr);
  ASSERT_EQ(cert.sign(&csp), ZEX_OK);
  EXPECT_EQ(X509_verify(cert.getCert(), key.get()), 1);
  EXPECT_NE(cert.sign(nullptr), ZEX_OK) << "no service object, no signature";

  TZeXMLSigner signer;
  EXPECT_NE(signer.csp(), nullptr);
}

// A container's work on a medium shows the device progress, with the
// medium's name, and hides it when done, through the device layer's callbacks.
TEST_F(StartedLibrary, ContainerShowsDeviceProgress) {
  static int shown = 0, hidden = 0;
  static std::string text;
  ZeX_SetDevPogress([](const char* t, void*) { ++shown, text = t; }, [](void*) { ++hidden; }, nullptr);
  TCBaseUserKeysContext ctx;
  EXPECT_NE(ctx.devLoad("#:seam-no-such-medium", ""), ZEX_OK);
  ZeX_SetDevPogress(nullptr, nullptr, nullptr);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(hidden, 1);
  EXPECT_NE(text.find("seam-no-such-medium"), std::string::npos) << text;
}

}  // namespace
