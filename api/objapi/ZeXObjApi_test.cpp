// The exported functions over contexts, keys and objects, driven through
// their handles on real file containers in temporary folders: the objects of
// a context as DER, text and flat records, rights, administrator checks,
// loading without prompts, key generation refused before any key is made,
// CRL and certificate verification with the test PKI, and the log hooks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "../../core/x509/ZeX509_testkit.h"
#include "../../core/x509/lang_testkit.h"
#include "zelrtl2/log.h"
#include "zelrtl2/translate.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeXCntHandles.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXPchk.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXSignedReq.h"
#include "zex/ZeX509Rev.h"
#include "zex/ZeX509API.h"
#include "zex/ZeX509Routines.h"
#include "zex/objects.h"

using namespace zextest;

namespace {

// Ends with a slash because the tests append bare file names to it.
const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";


// A fresh folder per test, removed with all it holds.
struct TempDir : TestDir {
  TempDir() : TestDir("zexobj") {}
};

// Maps the core's number to OpenSSL's before asking for the text. The last argument forces the
// dotted form, which can be put into an extended key usage string and compared as it stands.
std::string oidOf(int docNid) {
  char text[128];
  OBJ_obj2txt(text, sizeof text, OBJ_nid2obj(zexNid(docNid)), 1);
  return text;
}

// A certificate for the key issued by the authority, valid for [now - 1, now + days] days.
std::unique_ptr<TZeX509> issue(Holder& ca, EVP_PKEY* key, const TCIdentifier& keyId, const char* cn,
                               const char* usage, const std::string& eku, int days, long serial) {
  X509* x = X509_new();
  // Value 2 means version 3, the version that may carry extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_NAME_add_entry_by_NID(X509_get_subject_name(x), NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_pubkey(x, key);
  TCASN1OctetString ski = keyId.get();
  // The identifier computed from the key becomes the subject key identifier, so the certificate
  // and the private key can be matched.
  X509_add1_ext_i2d(x, NID_subject_key_identifier, ski.get(false), 0, X509V3_ADD_DEFAULT);
  addExt(x, NID_key_usage, usage);
  // An empty string means no extended key usage at all, which is different from an extension with
  // an empty list.
  if (!eku.empty()) addExt(x, NID_ext_key_usage, eku.c_str());
  auto cert = std::make_unique<TZeX509>();
  cert->setCert(x);
  const time_t now = std::time(nullptr);
  // The authority needs its key store before it signs. Validity starts a day in the past so that
  // the certificate is already valid when the test uses it; with days 10 it ends ten days from
  // now.
  ca.cert->setCSP(&ca.csp);
  if (ca.cert->produseCertificateTM(cert.get(), TCASN1Time(now - kDay), TCASN1Time(now + days * kDay)) != ZEX_OK)
    return nullptr;
  return cert;
}

// A PKCS#10 request over the key, with its identifier as subject key identifier.
std::vector<uint8_t> requestFor(EVP_PKEY* key, const TCIdentifier& id, const char* cn) {
  X509_REQ* req = X509_REQ_new();
  X509_REQ_set_pubkey(req, key);
  X509_NAME_add_entry_by_NID(X509_REQ_get_subject_name(req), NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // The identifier goes into the request as an extension. It has to be added before signing,
  // because the signature covers the attributes.
  TCASN1OctetString ski = id.get();
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  sk_X509_EXTENSION_push(exts, X509V3_EXT_i2d(NID_subject_key_identifier, 0, ski.get(false)));
  X509_REQ_add_extensions(req, exts);
  // The request holds the extensions encoded in an attribute by now, so the stack and its elements
  // are released here.
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  // No digest is named; the key's own method chooses it.
  X509_REQ_sign(req, key, nullptr);
  unsigned char* der = nullptr;
  // With a null pointer OpenSSL allocates the output. A failed encoding gives a length that is not
  // positive, and the function then returns an empty vector.
  const int n = i2d_X509_REQ(req, &der);
  std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_REQ_free(req);
  ERR_clear_error();
  return out;
}

// What the log and debug hooks received.
struct Heard {
  // Code and text of each log line, in the order of arrival.
  std::vector<std::pair<uint32_t, std::string>> log;
  std::vector<std::string> debug;
  // Looks through both channels, so a single negative check shows that a text appeared in neither
  // the log nor the debug lines.
  bool contains(const std::string& part) const {
    for (const auto& l : log)
      if (l.second.find(part) != std::string::npos) return true;
    for (const auto& d : debug)
      if (d.find(part) != std::string::npos) return true;
    return false;
  }
};
// Stateless on its own: the receiving object comes back through user. A null text is stored as an
// empty string, since std::string cannot be built from null.
void hearLog(void* user, uint32_t code, const char* text) {
  static_cast<Heard*>(user)->log.emplace_back(code, text != nullptr ? text : "");
}
void hearDebug(void* user, const char* text) { static_cast<Heard*>(user)->debug.emplace_back(text ? text : ""); }
// Swallows log lines, so that expected errors do not clutter the test output.
void quietLog(ZLogLevel, uint32_t, const char*) {}

// Describes the container to write. The setters return the object itself, so a test names only
// what differs from the defaults: OwnSpec().rights("clientAuth").noRoot(). By default there is one
// signature key valid for 300 days and the root is stored.
struct OwnSpec {
  const char* usage = "critical,digitalSignature,nonRepudiation";
  std::string eku;
  int days = 300;
  bool withAgreement = false;
  bool withRoot = true;
  OwnSpec& rights(std::string text) { eku = std::move(text); return *this; }
  OwnSpec& lifeDays(int n) { days = n; return *this; }
  OwnSpec& agreement() { withAgreement = true; return *this; }
  OwnSpec& noRoot() { withRoot = false; return *this; }
};

class ObjApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startCore(); }
  void SetUp() override {
    // Skipping returns from SetUp at once; the test body is then not run, and the lines below may
    // count on the engine.
    if (!haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    // Points the registry file and both shared folders into the temporary folder, so that a test
    // neither reads nor changes settings of the machine. The first letter tells the registry
    // variable from the two folder variables.
    for (const char* v : {"ZEX_REGISTRY_FILE", "PUBLIC", "ALLUSERSPROFILE"})
      setenv(v, (v[0] == 'Z' ? dir / "registry" : dir / "data").c_str(), 1);
    // Kept so that TearDown can put the earlier output back; tests that install their own output
    // rely on that as well.
    savedLog_ = csSetQV_HLogOutFunc(quietLog);
    // Every test gets its own authority. Its key usage allows signing certificates and CRLs, and
    // it issues itself before anything is issued by it.
    root = std::make_unique<Holder>(CertSpec{"Тестовий ЦСК", true, "critical,keyCertSign,cRLSign", 1}, KeyKind::Dstu);
    ASSERT_TRUE(*root);
    ASSERT_EQ(ZEX_OK, root->selfIssue());
  }
  void TearDown() override {
    // A test may have destroyed some handles already. Those answer with a bad handle here, and the
    // result is ignored for that reason.
    for (HZeXCnt h : handles_) ZeX_DestroyCtx(h);
    csSetQV_HLogOutFunc(savedLog_);
  }

  // A container file with a current signature key and its certificate, the
  // root (when asked) and a key-agreement key with its certificate (when asked).
  void writeContainer(const std::string& path, const char* password, const OwnSpec& spec) {
    // A failed ASSERT leaves only this helper, not the test; the test then goes on and fails when
    // it loads the container.
    TCBaseUserKeysContext ctx;
    // The serial numbers 2 and 3 differ from each other and from the root's 1, so that no two
    // certificates of this issuer share one.
    addKey(ctx, ZEX_KF_SIGN, spec.usage, spec.eku, spec.days, 2);
    if (spec.withAgreement) addKey(ctx, ZEX_KF_KEY_AGREEMENT, "critical,keyAgreement", "", spec.days, 3);
    if (spec.withRoot) {
      ASSERT_EQ(ZEX_OK, ctx.addCertificate(root->cert.get(), false));
    }
    // Called once all keys and certificates are in, and before the container is saved.
    ctx.loaded();
    ASSERT_EQ(ZEX_OK, ctx.save(path.c_str(), password));
  }
  void addKey(TCBaseUserKeysContext& ctx, uint32_t flags, const char* usage, const std::string& eku, int days,
              long serial) {
    auto key = std::make_unique<TCPrivateEVPKey>(makeKey(KeyKind::Dstu), false);
    // The identifier must exist before the certificate is issued, because keyID() goes into the
    // certificate.
    ASSERT_TRUE(key->initID());
    auto cert = issue(*root, key->get(false), key->keyID(), "Підписувач", usage, eku, days, serial);
    ASSERT_TRUE(cert);
    key->setFlags(flags);
    key->attach(nullptr);
    // The list takes over the key, hence release(). The key must not be used through the
    // unique_ptr afterwards.
    ctx.ctx_ActKeysList()->insert(key.release());
    ctx.ctx_CertificatesList()->addCertificate(cert.get(), false);
  }

  // Every handle is remembered, so a test does not have to destroy its contexts even when it fails
  // halfway.
  HZeXCnt newCtx() {
    HZeXCnt h = 0;
    EXPECT_EQ(ZEX_OK, ZeX_CreateCtx(&h));
    handles_.push_back(h);
    return h;
  }
  // A context over a new container file written as the description asks.
  HZeXCnt openCtx(const OwnSpec& spec = {}) {
    // The count of handles makes the file name unique within a test: the first context is read
    // from own0.p12, and with one handle open the next comes from own1.p12.
    const std::string path = dir / ("own" + std::to_string(handles_.size()) + ".p12");
    writeContainer(path, "pass-1", spec);
    HZeXCnt h = newCtx();
    EXPECT_EQ(ZEX_OK, ZeX_LoadCtx(h, path.c_str(), "pass-1"));
    return h;
  }
  // The own request: a new signature key and its PKCS#10 request.
  void addOwnRequest(HZeXCnt h) {
    // The plain pointer outlives the temporary reference. It stays good because the handle remains
    // open for as long as the test uses it.
    TZeX509Csp* csp = zexCspFromHandle(h).get();
    ASSERT_NE(nullptr, csp);
    TCIdentifier id;
    ASSERT_EQ(ZEX_OK, csp->generateNewSignKeys(&id, nullptr));
    // The request is made over the key that was just generated and carries its identifier, so both
    // belong together in the container.
    const std::vector<uint8_t> req = requestFor(csp->ctx()->newSignKey()->get(false), id, "Запит власника");
    ASSERT_TRUE(csp->addRequest(req.data(), static_cast<uint32_t>(req.size()), 3, false));
  }

  // An empty result means that the context has no such object; tests check for it before they use
  // the bytes. The first call asks for the length, the second fetches.
  std::vector<uint8_t> objectDer(HZeXCnt h, int selector) {
    uint32_t length = 0;
    if (ZeX_GetX509Object(h, nullptr, &length, selector) != ZEX_OK) return {};
    std::vector<uint8_t> der(length);
    EXPECT_EQ(ZEX_OK, ZeX_GetX509Object(h, der.data(), &length, selector));
    der.resize(length);
    return der;
  }
  // Starts from size 0, which makes the first call a pure size query. The size includes the
  // terminator, so one is taken off at the end.
  static std::string view(HZeXCnt h, int selector) {
    uint32_t size = 0;
    if (ZeX_GetX509ObjectView(h, nullptr, &size, selector, false) != ZEX_OK) return "";
    std::string text(size, '\0');
    EXPECT_EQ(ZEX_OK, ZeX_GetX509ObjectView(h, text.data(), &size, selector, false));
    text.resize(size > 0 ? size - 1 : 0);
    return text;
  }

  // A checker over a template with one M257 parameter set and profile 5,
  // whose description asks for COMMON_NAME.
  HZeXPCHK sealChecker();

  // Declared first and therefore destroyed last: the folder goes only after the other members are
  // gone.
  TempDir dir;
  std::unique_ptr<Holder> root;
  std::vector<HZeXCnt> handles_;
  // The log output found by SetUp and put back by TearDown.
  QV_HLogOutFunc savedLog_ = nullptr;
};

// COMMON_NAME has no "optional" entry and is therefore mandatory, while EDRPOU may be left out.
// The generation test depends on this difference.
const char kSealJson[] =
    "{\"pf_Seal\": {\"caption\": \"Печатка\", \"fields\": ["
    "{\"name\": \"COMMON_NAME\", \"caption\": \"Назва\"},"
    "{\"name\": \"EDRPOU\", \"caption\": \"ЄДРПОУ\", \"optional\": \"yes\"}]}}";

HZeXPCHK ObjApi::sealChecker() {
  TZeXP12Template t;
  X509_ALGOR* alg = X509_ALGOR_new();
  // The parameter set is the little-endian DSTU 4145 algorithm with its curve given as an object
  // identifier.
  X509_ALGOR_set0(alg, OBJ_nid2obj(NID_dstu4145le), V_ASN1_OBJECT, OBJ_nid2obj(NID_uacurve6));
  // The result is kept first so that the algorithm can be freed on success and on failure alike.
  const bool added = t.addParameters(alg, 0, "М257") == ZEX_OK;
  X509_ALGOR_free(alg);
  // Any step that fails makes the function return 0, which is no valid handle; the tests assert on
  // that. The descriptor call reports success as 1, not as ZEX_OK.
  if (!added || t.addProfile(5, "Печатка організації", "0", "0") == nullptr ||
      t.setProfileParamsDescriptor(5, kSealJson) != 1)
    return 0;
  unsigned char* der = nullptr;
  int length = 0;
  if (packP12Template(t, &der, &length) != ZEX_OK) return 0;
  HZeXPCHK pchk = 0;
  // The checker is built from the packed template, as a program would do it. The caller ends the
  // handle with ZeX_PCHK_Destroy.
  const ZEXSTATUS st = ZeX_PCHK_Create(&pchk, der, static_cast<uint32_t>(length));
  OPENSSL_free(der);
  return st == ZEX_OK ? pchk : 0;
}

// ---- objects of a context ---------------------------------------------------------------

// Each selector reaches its object: the text view of a context's object is
// the view of its DER read on its own, and the record names its owner.
// Selectors of objects the container lacks, and those outside the table, give 0xC0800019.
TEST_F(ObjApi, SelectorsReachTheirObjects) {
  // The key-agreement pair and the added request are there so that as many selectors as possible
  // have an object to reach.
  const HZeXCnt h = openCtx(OwnSpec().agreement());
  addOwnRequest(h);
  struct Case {
    int selector;
    int kind;
    const char* owner;  // common name in the view and the record; null: absent
  };
  // The request was added unsigned, so the signed one is absent. Root and issuer are the same
  // certificate here, because the root issued the owner's. The last three numbers lie outside the
  // selector range; a null owner stands for "absent".
  for (const Case& c : {Case{ZEX_SEL_REQUEST, ZEX_KIND_REQ, "Запит власника"},
                        Case{ZEX_SEL_SIGNED_REQUEST, 0, nullptr},
                        Case{ZEX_SEL_CERTIFICATE, ZEX_KIND_X509, "Підписувач"},
                        Case{ZEX_SEL_NEW_CERTIFICATE, 0, nullptr},
                        Case{ZEX_SEL_ROOT, ZEX_KIND_X509, "Тестовий ЦСК"},
                        Case{ZEX_SEL_ISSUER, ZEX_KIND_X509, "Тестовий ЦСК"},
                        Case{ZEX_SEL_KA_REQUEST, 0, nullptr},
                        Case{ZEX_SEL_KA_CERTIFICATE, ZEX_KIND_X509, "Підписувач"},
                        Case{ZEX_SEL_KA_NEW_CERTIFICATE, 0, nullptr},
                        Case{0, 0, nullptr},
                        Case{11, 0, nullptr},
                        Case{-3, 0, nullptr}}) {
    SCOPED_TRACE(c.selector);
    uint32_t size = 0;
    // Both records start zeroed, so parts that are not filled do not disturb the byte comparison
    // at the end.
    TZeXObjectRec rec{};
    rec.size = ZEX_OBJECT_REC_SIZE;
    // View and record must agree that the object is absent; they share the same lookup.
    if (c.owner == nullptr) {
      EXPECT_EQ(ZEX_E_NO_KEY, ZeX_GetX509ObjectView(h, nullptr, &size, c.selector, false));
      EXPECT_EQ(ZEX_E_NO_KEY, ZeX_GetX509ObjectDescriptor(h, &rec, c.selector));
      continue;
    }
    // These bytes are decoded again without the context, which gives an independent result to
    // compare with.
    const std::vector<uint8_t> der = objectDer(h, c.selector);
    ASSERT_FALSE(der.empty());
    const std::string text = view(h, c.selector);
    EXPECT_NE(std::string::npos, text.find(c.owner)) << text;

    uint32_t bufSize = 0;
    ASSERT_EQ(ZEX_OK, ZeX_GetX509ObjectBufView(der.data(), static_cast<uint32_t>(der.size()), nullptr, &bufSize,
                                               c.kind, false));
    std::string bufText(bufSize, '\0');
    ASSERT_EQ(ZEX_OK, ZeX_GetX509ObjectBufView(der.data(), static_cast<uint32_t>(der.size()), bufText.data(),
                                               &bufSize, c.kind, false));
    // bufText still includes the terminator in its length, while text does not; going through
    // c_str() evens this out.
    EXPECT_EQ(text, std::string(bufText.c_str()));

    ASSERT_EQ(ZEX_OK, ZeX_GetX509ObjectDescriptor(h, &rec, c.selector));
    EXPECT_STREQ(c.owner, rec.SubjectCommonName);
    EXPECT_EQ(c.kind, rec.objClass);
    TZeXObjectRec bufRec{};
    bufRec.size = ZEX_OBJECT_REC_SIZE;
    ASSERT_EQ(ZEX_OK, ZeX_GetX509ObjectBufDescriptor(der.data(), static_cast<uint32_t>(der.size()), &bufRec, c.kind));
    // Compares the whole record, so a field that depended on the context and not on the object
    // itself would show.
    EXPECT_EQ(0, std::memcmp(&rec, &bufRec, sizeof rec));
  }
}

// A duplicate answers as its source did and outlives it; a destroyed
// context's handle is refused from then on.
TEST_F(ObjApi, ContextsDuplicatedAndDestroyed) {
  // Without a place for the handle nothing can be returned.
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_CreateCtx(nullptr));
  const HZeXCnt source = openCtx();
  HZeXCnt copy = 0;
  ASSERT_EQ(ZEX_OK, ZeX_DuplicateCtx(&copy, source));
  // Only the copy needs TearDown; openCtx has remembered the source, which the test ends itself.
  handles_.push_back(copy);
  ASSERT_NE(source, copy);
  // Taken while the source is alive, to be compared with the copy before and after the source is
  // destroyed.
  const std::string text = view(source, ZEX_SEL_CERTIFICATE);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text, view(copy, ZEX_SEL_CERTIFICATE));

  EXPECT_EQ(ZEX_OK, ZeX_DestroyCtx(source));
  uint32_t size = 0;
  EXPECT_EQ(ZEX_E_BAD_HANDLE, ZeX_GetX509ObjectView(source, nullptr, &size, ZEX_SEL_CERTIFICATE, false));
  // A second destroy is refused like any other use of an ended handle.
  EXPECT_EQ(ZEX_E_BAD_HANDLE, ZeX_DestroyCtx(source));
  EXPECT_EQ(text, view(copy, ZEX_SEL_CERTIFICATE));
  // A failed duplication leaves the output at 0, so a caller cannot mistake it for a handle.
  HZeXCnt none = 0;
  EXPECT_EQ(ZEX_E_BAD_HANDLE, ZeX_DuplicateCtx(&none, source));
  EXPECT_EQ(0u, none);
}

// The issuer is looked for in the container: without the root stored there is none.
TEST_F(ObjApi, IssuerNotStoredIsMissing) {
  // The owner's certificate is still shown below, so the missing issuer is what fails and not the
  // container.
  const HZeXCnt h = openCtx(OwnSpec().noRoot());
  uint32_t size = 0;
  EXPECT_EQ(ZEX_E_NO_KEY, ZeX_GetX509ObjectView(h, nullptr, &size, ZEX_SEL_ISSUER, false));
  EXPECT_EQ(ZEX_OK, ZeX_GetX509ObjectView(h, nullptr, &size, ZEX_SEL_CERTIFICATE, false));
}

// The view rule: a size query, an exact fit, one byte short, and a room
// larger than needed without a buffer.
TEST_F(ObjApi, ViewRule) {
  const HZeXCnt h = openCtx();
  uint32_t size = 0;
  // Size 0 cannot hold even an empty text, so the call reports the need and succeeds, having no
  // buffer.
  ASSERT_EQ(ZEX_OK, ZeX_GetX509ObjectView(h, nullptr, &size, ZEX_SEL_CERTIFICATE, false));
  const uint32_t need = size;
  ASSERT_GT(need, 1u);

  // Eight spare bytes filled with a marker show whether anything is written before or beyond the
  // text.
  std::vector<char> out(need + 8, '#');
  // Room for the text but not for its terminator is still too little.
  size = need - 1;
  EXPECT_EQ(ZEX_E_BUFFER_TOO_SMALL, ZeX_GetX509ObjectView(h, out.data(), &size, ZEX_SEL_CERTIFICATE, false));
  EXPECT_EQ(need, size);
  EXPECT_EQ('#', out[0]) << "nothing is copied into too small a buffer";

  // The exact size must be enough: the text takes need - 1 bytes, the terminator one, and the
  // marker after it survives.
  size = need;
  ASSERT_EQ(ZEX_OK, ZeX_GetX509ObjectView(h, out.data(), &size, ZEX_SEL_CERTIFICATE, false));
  EXPECT_EQ(need, size);
  EXPECT_EQ(need - 1, std::strlen(out.data()));
  EXPECT_EQ('#', out[need]) << "nothing past the terminator";

  // Sizes that already suffice are not lowered when there is no buffer, which is why a size query
  // should start from 0.
  size = 100000;
  EXPECT_EQ(ZEX_OK, ZeX_GetX509ObjectView(h, nullptr, &size, ZEX_SEL_CERTIFICATE, false));
  EXPECT_EQ(100000u, size) << "a room without a buffer is left as it was";
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_GetX509ObjectView(h, out.data(), nullptr, ZEX_SEL_CERTIFICATE, false));
}

// A flat record is written only when the caller's size field says it fits;
// bytes that do not decode and kinds without a class are refused.
TEST_F(ObjApi, RecordsAndBuffersRefusedAsTheyShould) {
  const HZeXCnt h = openCtx();
  const std::vector<uint8_t> der = objectDer(h, ZEX_SEL_CERTIFICATE);
  ASSERT_FALSE(der.empty());
  const uint32_t n = static_cast<uint32_t>(der.size());

  // Filled with a pattern so that any write into a refused record can be seen.
  std::vector<uint8_t> raw(sizeof(TZeXObjectRec), 0x5A);
  auto* rec = reinterpret_cast<TZeXObjectRec*>(raw.data());
  // One byte less than required, the closest size that must be refused.
  rec->size = ZEX_OBJECT_REC_SIZE - 1;
  EXPECT_EQ(ZEX_E_INCOMPATIBLE_PARAMS, ZeX_GetX509ObjectDescriptor(h, rec, ZEX_SEL_CERTIFICATE));
  EXPECT_EQ(ZEX_E_INCOMPATIBLE_PARAMS, ZeX_GetX509ObjectBufDescriptor(der.data(), n, rec, ZEX_KIND_X509));
  EXPECT_EQ(ZEX_E_INCOMPATIBLE_PARAMS, ZeX_GetX509ObjectBufDescriptor(der.data(), n, nullptr, ZEX_KIND_X509));
  // Starts behind the size field, which the test has set itself.
  for (size_t i = sizeof rec->size; i < raw.size(); ++i) ASSERT_EQ(0x5A, raw[i]) << "byte " << i << " written";

  // The first half of a real certificate: its header announces more bytes than there are.
  std::vector<uint8_t> broken(der.begin(), der.begin() + n / 2);
  uint32_t size = 0;
  // Well-formed DER, a sequence holding the integer 5, but no certificate. Good encoding alone
  // must not be enough.
  const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  struct Case {
    const void* der;
    uint32_t length;
    int kind;
    ZEXSTATUS expected;
  };
  // Broken bytes, the wrong kind for good bytes, and no bytes at all give the decoding error; 13
  // and 99 are kinds without a class and give the type error although the bytes are good.
  for (const Case& c : {Case{broken.data(), static_cast<uint32_t>(broken.size()), ZEX_KIND_X509, ZEX_E_ASN1_DECODE},
                        Case{junk, sizeof junk, ZEX_KIND_X509, ZEX_E_ASN1_DECODE},
                        Case{der.data(), n, ZEX_KIND_CRL, ZEX_E_ASN1_DECODE},
                        Case{nullptr, 0, ZEX_KIND_X509, ZEX_E_ASN1_DECODE},
                        Case{der.data(), n, 13, ZEX_E_BAD_OBJECT_TYPE},
                        Case{der.data(), n, 99, ZEX_E_BAD_OBJECT_TYPE}}) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(c.expected, ZeX_GetX509ObjectBufView(c.der, c.length, nullptr, &size, c.kind, false));
    // The size is right this time, so the record itself cannot be the reason for the refusal.
    rec->size = ZEX_OBJECT_REC_SIZE;
    EXPECT_EQ(c.expected, ZeX_GetX509ObjectBufDescriptor(c.der, c.length, rec, c.kind));
  }
  // The flat record of the test PKI's CRL read from its bytes.
  const std::vector<uint8_t> crl = readBytes(kSamples + "testpki-full.crl");
  rec->size = ZEX_OBJECT_REC_SIZE;
  // Shows that the buffer functions also serve an object no context selector gives.
  ASSERT_EQ(ZEX_OK, ZeX_GetX509ObjectBufDescriptor(crl.data(), static_cast<uint32_t>(crl.size()), rec, ZEX_KIND_CRL));
  EXPECT_EQ(ZEX_KIND_CRL, rec->objClass);
  EXPECT_STREQ("ЦСК ТЕСТ", rec->IssuerCommonName);
}

// ---- rights -----------------------------------------------------------------------------

TEST_F(ObjApi, RightsByOidAndShortName) {
  const std::string regOid = oidOf(zexobj::regRequests);
  // One right OpenSSL knows, one nobody has registered and one the core registers: the three cases
  // a name lookup can meet.
  const HZeXCnt h = openCtx(OwnSpec().rights("clientAuth,1.3.6.1.4.1.99845.777.1," + regOid));
  const std::vector<uint8_t> der = objectDer(h, ZEX_SEL_CERTIFICATE);
  const uint32_t n = static_cast<uint32_t>(der.size());
  struct Case {
    const char* right;
    ZEXSTATUS expected;
  };
  // The dotted form and the short name in any case are found. The prefix 1.3.6.1.5.5.7.3, the long
  // name and the empty string are not.
  for (const Case& c : {Case{"1.3.6.1.5.5.7.3.2", ZEX_OK}, Case{"CLIENTAUTH", ZEX_OK}, Case{"clientAuth", ZEX_OK},
                        Case{"1.3.6.1.4.1.99845.777.1", ZEX_OK}, Case{regOid.c_str(), ZEX_OK},
                        Case{"serverAuth", ZEX_E_MISSING_PARAM}, Case{"1.3.6.1.5.5.7.3", ZEX_E_MISSING_PARAM},
                        Case{"TLS Web Client Authentication", ZEX_E_MISSING_PARAM}, Case{"", ZEX_E_MISSING_PARAM}}) {
    SCOPED_TRACE(c.right);
    EXPECT_EQ(c.expected, ZeX_CheckCertRight(der.data(), n, c.right));
    EXPECT_EQ(c.expected, ZeX_CheckObjectRight(h, c.right, ZEX_SEL_CERTIFICATE));
  }
  // Ten bytes missing from the end make this a decoding error, not a missing right.
  EXPECT_EQ(ZEX_E_ASN1_DECODE, ZeX_CheckCertRight(der.data(), n - 10, "clientAuth"));
  // The root has no extended key usage: no rights, and nothing to report.
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_CheckObjectRight(h, "clientAuth", ZEX_SEL_ROOT));
  // Objects past 5 are not for the rights functions.
  EXPECT_EQ(ZEX_E_NO_KEY, ZeX_CheckObjectRight(h, "clientAuth", ZEX_SEL_ISSUER));
  EXPECT_EQ(ZEX_E_NO_KEY, ZeX_CheckObjectRight(h, "clientAuth", ZEX_SEL_NEW_CERTIFICATE));

  using Seen = std::vector<std::tuple<std::string, std::string, std::string>>;
  // A lambda without captures converts to a plain function pointer; the list is reached through
  // user. The strings are copied because they need not outlive the call.
  auto collect = [](const char* oid, const char* sn, const char* ln, void* user) -> int32_t {
    static_cast<Seen*>(user)->emplace_back(oid, sn ? sn : "(null)", ln ? ln : "(null)");
    return 0;
  };
  Seen seen;
  ASSERT_EQ(ZEX_OK, ZeX_EnumCertRights(der.data(), n, collect, &seen));
  // The rights arrive in the order in which they stand in the certificate, so they can be checked
  // by index.
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(std::make_tuple(std::string("1.3.6.1.5.5.7.3.2"), std::string("clientAuth"),
                            std::string("TLS Web Client Authentication")),
            seen[0]);
  EXPECT_EQ("1.3.6.1.4.1.99845.777.1", std::get<0>(seen[1]));
  EXPECT_EQ("(null)", std::get<1>(seen[1])) << "OpenSSL does not know it";
  EXPECT_EQ(regOid, std::get<0>(seen[2]));
  EXPECT_EQ(OBJ_nid2sn(zexNid(zexobj::regRequests)), std::get<1>(seen[2]));

  Seen fromCtx;
  ASSERT_EQ(ZEX_OK, ZeX_EnumObjectRights(h, collect, &fromCtx, ZEX_SEL_CERTIFICATE));
  // The context and the bare bytes of its certificate must report exactly the same.
  EXPECT_EQ(seen, fromCtx);
  // A non-zero answer stops the walk.
  int calls = 0;
  // The incremented counter is also the answer: the first call returns 1, which is not zero, so a
  // second call would bring the count to 2.
  auto stop = [](const char*, const char*, const char*, void* user) -> int32_t { return ++*static_cast<int*>(user); };
  ASSERT_EQ(ZEX_OK, ZeX_EnumCertRights(der.data(), n, stop, &calls));
  EXPECT_EQ(1, calls);
  Seen none;
  // A certificate without the extension is a success with nothing reported, while the absent
  // request below is an error.
  EXPECT_EQ(ZEX_OK, ZeX_EnumObjectRights(h, collect, &none, ZEX_SEL_ROOT));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(ZEX_E_NO_KEY, ZeX_EnumObjectRights(h, collect, &none, ZEX_SEL_REQUEST));
  EXPECT_EQ(ZEX_E_ASN1_DECODE, ZeX_EnumCertRights(der.data(), 3, collect, &none));
}

// Each mode bit requires its flag of the context's own certificate.
TEST_F(ObjApi, AdministratorModes) {
  const std::string reg = oidOf(zexobj::regRequests), rev = oidOf(zexobj::certRevRequests),
                    start = oidOf(zexobj::issueStartCerts);
  struct Case {
    std::string eku;
    std::vector<std::pair<uint32_t, ZEXSTATUS>> modes;
  };
  // Mode 5 combines requests and revocations, so it passes with both rights and fails with one of
  // them. Mode 7 adds the start certificates. Mode 0 needs no right and passes even with
  // clientAuth alone.
  const Case cases[] = {
      {reg + "," + rev,
       {{0, ZEX_OK},
        {ZEX_ADMIN_CERTIFIES_REQUESTS, ZEX_OK},
        {ZEX_ADMIN_CERTIFIES_REVOCATIONS, ZEX_OK},
        {5, ZEX_OK},
        {ZEX_ADMIN_ISSUES_START_CERTS, ZEX_E_CERT_RIGHTS},
        {7, ZEX_E_CERT_RIGHTS}}},
      {reg, {{5, ZEX_E_CERT_RIGHTS}, {ZEX_ADMIN_CERTIFIES_REQUESTS, ZEX_OK}}},
      {rev, {{5, ZEX_E_CERT_RIGHTS}, {ZEX_ADMIN_CERTIFIES_REVOCATIONS, ZEX_OK}}},
      {start, {{ZEX_ADMIN_ISSUES_START_CERTS, ZEX_OK}, {ZEX_ADMIN_CERTIFIES_REQUESTS, ZEX_E_CERT_RIGHTS}}},
      {"clientAuth", {{0, ZEX_OK}, {ZEX_ADMIN_CERTIFIES_REQUESTS, ZEX_E_CERT_RIGHTS}}},
  };
  for (const Case& c : cases) {
    // The rights sit in the certificate, so each set of them needs a container of its own.
    const HZeXCnt h = openCtx(OwnSpec().rights(c.eku));
    for (const auto& [mode, expected] : c.modes) {
      SCOPED_TRACE(c.eku + " mode " + std::to_string(mode));
      EXPECT_EQ(expected, ZeX_CheckAdminCtx(h, mode));
      // Both variants must agree; they differ only in the debug line.
      EXPECT_EQ(expected, ZeX_CheckAdminCtxInt(h, mode));
    }
  }
  // A context with nothing loaded.
  const HZeXCnt empty = newCtx();
  // Even mode 0 needs a loaded certificate.
  EXPECT_EQ(ZEX_E_NOT_INITIALIZED, ZeX_CheckAdminCtx(empty, 0));
}

// ---- loading ----------------------------------------------------------------------------

bool programPrompt(void*, char* buffer, unsigned size) {
  // "asked" opens none of the containers used here. The tests mainly need the function's address,
  // to see whether it is registered again.
  std::snprintf(buffer, size, "%s", "asked");
  return true;
}

// Loading never prompts, and the program's own password callback is back in
// place however the load ends.
TEST_F(ObjApi, LoadLeavesThePasswordCallbackAsItFoundIt) {
  const std::string path = dir / "own.p12";
  writeContainer(path, "right-pass", OwnSpec());
  // Only the address matters: it shows that the user pointer comes back along with the function.
  int tag = 0;
  registerGPCBK(programPrompt, &tag);
  const HZeXCnt h = newCtx();
  struct Case {
    std::string path;
    const char* password;
    bool ok;
  };
  // The failures come first and all loads use one handle, so the last case also shows that a
  // failed load leaves the context usable.
  for (const Case& c : {Case{path, "wrong-pass", false}, Case{dir / "absent.p12", "x", false},
                        Case{path, "right-pass", true}}) {
    SCOPED_TRACE(c.path + " " + c.password);
    const ZEXSTATUS st = ZeX_LoadCtx(h, c.path.c_str(), c.password);
    EXPECT_EQ(c.ok, zexSucceeded(st)) << std::hex << st;
    void* user = nullptr;
    // Checked after every load, because the callback has to return on the error paths too.
    EXPECT_EQ(programPrompt, getGPCBK(&user));
    EXPECT_EQ(&tag, user);
  }
  EXPECT_EQ(ZEX_OK, ZeX_CheckAdminCtx(h, 0));
  // Removed before the test ends, since the registered pointer refers to a local variable.
  registerGPCBK(nullptr, nullptr);
  EXPECT_EQ(ZEX_E_BAD_HANDLE, ZeX_LoadCtx(0, path.c_str(), "right-pass"));
}

// Two threads each drive a container of their own through the interface at
// once; both containers answer for themselves throughout, and the program's
// password callback is back in place when both loads are done.
TEST_F(ObjApi, TwoThreadsTwoContainers) {
  const std::string paths[2] = {dir / "a.p12", dir / "b.p12"};
  // Each container grants a right the other lacks, so an answer taken from the wrong context is
  // noticed.
  writeContainer(paths[0], "pass-a", OwnSpec().rights("clientAuth"));
  writeContainer(paths[1], "pass-b", OwnSpec().rights("serverAuth"));
  int tag = 0;
  registerGPCBK(programPrompt, &tag);
  // Counted by both threads and asserted once they have finished.
  std::atomic<int> failures{0};
  auto work = [&](int i) {
    const char* password = i == 0 ? "pass-a" : "pass-b";
    const char* mine = i == 0 ? "clientAuth" : "serverAuth";
    const char* other = i == 0 ? "serverAuth" : "clientAuth";
    // Repeated so that the loads of the two threads have several chances to overlap and to share
    // the password callback's replacement.
    for (int round = 0; round < 3; ++round) {
      HZeXCnt h = 0;
      if (ZeX_CreateCtx(&h) != ZEX_OK || ZeX_LoadCtx(h, paths[i].c_str(), password) != ZEX_OK) ++failures;
      for (int k = 0; k < 5; ++k) {
        uint32_t size = 0;
        TZeXObjectRec rec{};
        rec.size = ZEX_OBJECT_REC_SIZE;
        // The right of its own must be there and the other's must not; the size must cover more
        // than a terminator, and the root must be named correctly.
        if (ZeX_CheckObjectRight(h, mine, ZEX_SEL_CERTIFICATE) != ZEX_OK ||
            ZeX_CheckObjectRight(h, other, ZEX_SEL_CERTIFICATE) != ZEX_E_MISSING_PARAM ||
            ZeX_GetX509ObjectView(h, nullptr, &size, ZEX_SEL_CERTIFICATE, false) != ZEX_OK || size < 2 ||
            ZeX_GetX509ObjectDescriptor(h, &rec, ZEX_SEL_ROOT) != ZEX_OK ||
            std::strcmp(rec.SubjectCommonName, "Тестовий ЦСК") != 0)
          ++failures;
      }
      if (ZeX_DestroyCtx(h) != ZEX_OK) ++failures;
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(0, failures.load());
  void* user = nullptr;
  // Whichever thread finished its last load later must have restored the program's callback, not
  // the one that refuses prompts.
  EXPECT_EQ(programPrompt, getGPCBK(&user));
  EXPECT_EQ(&tag, user);
  registerGPCBK(nullptr, nullptr);
}

// ---- key generation ---------------------------------------------------------------------

// A parameter string without a mandatory parameter stops before any key is
// made: no container file appears and the context stays empty.
TEST_F(ObjApi, GenerationWithoutAMandatoryParameterMakesNothing) {
  const HZeXPCHK pchk = sealChecker();
  ASSERT_NE(0u, pchk);
  const HZeXCnt h = newCtx();
  const std::string target = dir / "new.p12";
  Heard heard;
  // Listens during the failing call to see what is said about the parameters.
  ASSERT_EQ(ZEX_OK, ZeX_SetOnLog(hearLog, &heard));
  EXPECT_EQ(ZEX_E_MISSING_PARAM,
            ZeX_GenerateKeysEx(h, pchk, 5, "EDRPOU=12345678;LOCK_PASSWORD=lock-secret", target.c_str(), "pw", 0));
  // Removed before the checks, so that heard is no longer written to.
  EXPECT_EQ(ZEX_OK, ZeX_SetOnLog(nullptr, nullptr));
  EXPECT_TRUE(heard.contains("COMMON_NAME")) << "the missing parameter is named in the log";
  EXPECT_FALSE(heard.contains("lock-secret"));
  // access() gives 0 for an existing file, so any other value means that no container was written.
  EXPECT_NE(0, access(target.c_str(), F_OK));
  // A context without loaded keys may have no key store at all; that counts as having no new key
  // too.
  EXPECT_EQ(nullptr, zexCspFromHandle(h)->ctx() != nullptr ? zexCspFromHandle(h)->ctx()->newSignKey() : nullptr);
  EXPECT_EQ(ZEX_E_NOT_INITIALIZED, ZeX_CheckAdminCtx(h, 0));
  // A handle altered by a few bits was not given out and must be refused. With context handle 0 on
  // the next line the refusal comes before the checker is used.
  EXPECT_EQ(ZEX_E_BAD_HANDLE, ZeX_GenerateKeysEx(h, pchk ^ 0x55u, 5, "COMMON_NAME=x", target.c_str(), "pw", 0));
  EXPECT_EQ(ZEX_E_BAD_HANDLE, ZeX_GenerateKeysEx(0, pchk, 5, "COMMON_NAME=x", target.c_str(), "pw", 0));
  EXPECT_EQ(ZEX_E_NOT_SUPPORTED, ZeX_GenerateKeys());
  EXPECT_EQ(ZEX_OK, ZeX_PCHK_Destroy(pchk));
}

// ---- key change -------------------------------------------------------------------------

TEST_F(ObjApi, KeyChangeCheckReportsTheKinds) {
  struct Case {
    int certDays;
    int days;
    ZEXSTATUS expected;
    uint32_t kinds;
  };
  // Ten days left is less than the 30 asked about, so a change is due and the signature bit is
  // set. With 300 days left nothing is due and the kinds are 0.
  for (const Case& c : {Case{10, 30, 0x80800002, 0x20000}, Case{300, 30, ZEX_OK, 0}}) {
    SCOPED_TRACE(c.certDays);
    const HZeXCnt h = openCtx(OwnSpec().lifeDays(c.certDays));
    // Filled with a value that is never expected, to prove that the function writes the kinds even
    // when the answer is 0.
    uint32_t kinds = 0xFFFF;
    EXPECT_EQ(c.expected, ZeX_NeedChangeCtxKeysEx(h, c.days, &kinds));
    EXPECT_EQ(c.kinds, kinds);
    // The simple variant must come to the same status as the one that reports the kinds.
    EXPECT_EQ(c.expected, ZeX_NeedChangeCtxKeys(h, c.days));
  }
  uint32_t kinds = 0xFFFF;
  // An empty context has no keys to judge: an error, with the kinds cleared all the same.
  EXPECT_EQ(ZEX_E_NO_DATA, ZeX_NeedChangeCtxKeysEx(newCtx(), 30, &kinds));
  EXPECT_EQ(0u, kinds);
  EXPECT_EQ(ZEX_E_BAD_HANDLE, ZeX_NeedChangeCtxKeysEx(0, 30, &kinds));
}

// The planned change makes a new signature key and its signed request; with
// no buffer the request stays in the container only, with one it is returned
// too, signed with the current key.
TEST_F(ObjApi, KeysChangedWithAndWithoutABuffer) {
  for (bool withBuffer : {false, true}) {
    SCOPED_TRACE(withBuffer);
    const HZeXCnt h = openCtx();
    std::vector<uint8_t> out(ZEX_REQUEST_BUFFER);
    uint32_t length = static_cast<uint32_t>(out.size());
    // Without a buffer the length is null as well; the function then has to bring its own for
    // both.
    ASSERT_EQ(ZEX_OK, ZeX_ChangeCtxKeys(h, withBuffer ? out.data() : nullptr, withBuffer ? &length : nullptr));
    TZeX509Csp* csp = zexCspFromHandle(h).get();
    ASSERT_NE(nullptr, csp->ctx()->newSignKey());
    // The request is kept in the container in both cases, which makes it available later to a
    // caller that passed no buffer.
    EXPECT_EQ(1, csp->reqCount());
    if (withBuffer) {
      TZeXSignedReq envelope;
      ASSERT_NE(nullptr, envelope.d2i(out.data(), length));
      // No signer is given, so it has to be found in the container. The envelope verifies because
      // the current key signed it, not the new one.
      EXPECT_EQ(ZEX_OK, ZeX_VerifyOSSL_P7(h, envelope.get(false), nullptr));
    }
  }
  EXPECT_EQ(ZEX_E_BAD_HANDLE, ZeX_ChangeCtxKeys(0, nullptr, nullptr));
}

// ---- verification -----------------------------------------------------------------------

// The test PKI root's key under a certificate of the same subject made again
// with ordinary key-usage bits (the original carries them where OpenSSL does
// not read them, so OpenSSL sees no right to sign CRLs).
X509* remadeTestPkiRoot(X509* original) {
  // The private key is stored as 32 bare bytes, without any structure; another length means the
  // wrong file.
  const std::vector<uint8_t> d = readBytes(kSamples + "testpki-root-privkey-le.bin");
  if (d.size() != 32) return nullptr;
  X509_ALGOR* alg = nullptr;
  // The algorithm and its curve are taken from the certificate's public key, so that the private
  // key is rebuilt with the same parameters.
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, X509_get_X509_PUBKEY(original));
  const ASN1_OBJECT* obj = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, alg);
  // Allocated by OpenSSL's allocator because the structure filled below takes the bytes over and
  // frees them itself. For the same reason the object identifier and the parameter are passed as
  // duplicates.
  auto* priv = static_cast<unsigned char*>(OPENSSL_malloc(d.size()));
  std::memcpy(priv, d.data(), d.size());
  PKCS8_PRIV_KEY_INFO* p8 = PKCS8_PRIV_KEY_INFO_new();
  PKCS8_pkey_set0(p8, OBJ_dup(obj), 0, ptype, ASN1_STRING_dup(static_cast<const ASN1_STRING*>(pval)), priv,
                  static_cast<int>(d.size()));
  EVP_PKEY* key = EVP_PKCS82PKEY(p8);
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (key == nullptr) return nullptr;
  TZeXMemCsp csp;
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 77);
  // Subject, public key and key identifier are the original's, so what the old root signed also
  // fits this certificate. Only the constraints and the key usage are written anew.
  X509_set_subject_name(x, X509_get_subject_name(original));
  X509_set_pubkey(x, X509_get0_pubkey(original));
  X509_add_ext(x, X509_get_ext(original, X509_get_ext_by_NID(original, NID_subject_key_identifier, -1)), -1);
  addExt(x, NID_basic_constraints, "critical,CA:TRUE");
  addExt(x, NID_key_usage, "critical,keyCertSign,cRLSign");
  TZeX509 cert;
  cert.setCert(x);
  // The key is stored under the certificate's identifier, where self-issuing looks for it.
  csp.addKey(key, cert.getSubjectKeyIdRef());
  const time_t now = std::time(nullptr);
  if (cert.mkSelfIssued(&csp, static_cast<long>(now - kDay), static_cast<long>(now + kDay)) != ZEX_OK) return nullptr;
  ERR_clear_error();
  // The wrapper and its certificate end with this function; the caller gets a duplicate to free.
  return X509_dup(cert.getCert());
}

TEST_F(ObjApi, TestPkiCrlsAndCertificateVerify) {
  // Nothing is loaded into this context: the issuer is passed in each time, so no container is
  // needed.
  const HZeXCnt h = newCtx();
  using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
  auto load = [](const char* name) {
    const std::vector<uint8_t> der = readBytes(kSamples + name);
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
  };
  X509Ptr root = load("testpki-root.cer"), user = load("testpki-userfiz.cer");
  ASSERT_TRUE(root && user);
  // Stands in for the root as a CRL issuer in the checks that must succeed.
  X509Ptr remade(remadeTestPkiRoot(root.get()), X509_free);
  ASSERT_TRUE(remade);

  for (const char* name : {"testpki-full.crl", "testpki-delta.crl"}) {
    SCOPED_TRACE(name);
    const std::string file = kSamples + name;
    // The same file is tried with three issuers: the remade root passes, the original lacks the
    // CRL right as OpenSSL reads it, and the user is not the issuer.
    EXPECT_EQ(ZEX_OK, ZeX_VerifyFileCRL(h, file.c_str(), remade.get()));
    EXPECT_EQ(ZEX_E_CERT_RIGHTS, ZeX_VerifyFileCRL(h, file.c_str(), root.get())) << "no cRLSign as OpenSSL reads it";
    EXPECT_EQ(ZEX_E_CERT_RIGHTS, ZeX_VerifyFileCRL(h, file.c_str(), user.get())) << "not its issuer";

    const std::vector<uint8_t> der = readBytes(file);
    const unsigned char* p = der.data();
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())),
                                                            X509_CRL_free);
    ASSERT_TRUE(crl);
    EXPECT_EQ(ZEX_OK, ZeX_VerifyMemCRL(h, crl.get(), remade.get()));
    // The last signature byte changed: the signature no longer verifies.
    std::vector<uint8_t> bad = der;
    // The end of a CRL's encoding is its signature. Flipping one bit there leaves all lengths
    // intact, so the CRL still decodes and only the verification fails.
    bad.back() ^= 0x01;
    // d2i moves the pointer forward, so it has to be set again for each decoding.
    p = bad.data();
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> forged(
        d2i_X509_CRL(nullptr, &p, static_cast<long>(bad.size())), X509_CRL_free);
    ASSERT_TRUE(forged);
    EXPECT_EQ(ZEX_E_VERIFY, ZeX_VerifyMemCRL(h, forged.get(), remade.get()));
  }
  // A readable file that holds a certificate and no CRL counts as a reading error, the same as an
  // absent file.
  EXPECT_EQ(ZEX_E_READ, ZeX_VerifyFileCRL(h, (kSamples + "testpki-root.cer").c_str(), remade.get()));
  EXPECT_EQ(ZEX_E_READ, ZeX_VerifyFileCRL(h, (dir / "absent.crl").c_str(), remade.get()));
  EXPECT_EQ(ZEX_E_BAD_HANDLE, ZeX_VerifyFileCRL(h ^ 0x1000u, (kSamples + "testpki-full.crl").c_str(), remade.get()));

  // The user certificate was signed with the root's key; the user's own key did not sign it.
  EXPECT_EQ(ZEX_OK, ZeX_VerifyOSSL_X509(h, user.get(), remade.get()));
  // Only the failure matters here, so no particular code is expected.
  EXPECT_NE(ZEX_OK, ZeX_VerifyOSSL_X509(h, user.get(), user.get()));
  // The original root may sign certificates: keyCertSign stands where its key usage has it.
  EXPECT_EQ(ZEX_OK, ZeX_VerifyOSSL_X509(h, user.get(), root.get()));
  // The root is self-signed and therefore verifies with itself as issuer.
  EXPECT_EQ(ZEX_OK, ZeX_VerifyOSSL_X509(h, root.get(), root.get()));
}

// Through the interface too, an issuer whose basic constraints say CA:FALSE
// vouches for nothing, whatever its key usage says.
TEST_F(ObjApi, AnIssuerThatIsNoCaIsRefused) {
  const HZeXCnt h = newCtx();
  Holder ca({"Root", true, "critical,keyCertSign,cRLSign", 1}, KeyKind::Ecdsa);
  ASSERT_EQ(ca.selfIssue(), ZEX_OK);
  // The key usage claims the right to sign certificates while the basic constraints deny it. The
  // constraints have to win.
  CertSpec spec{"Not a CA", false, "critical,digitalSignature,keyCertSign,cRLSign", 2};
  spec.constraints = "critical,CA:FALSE";
  Holder notCa(spec, KeyKind::Ecdsa);
  ASSERT_EQ(notCa.issueBy(ca), ZEX_OK);
  Holder leaf({"Leaf", false, "critical,digitalSignature", 3}, KeyKind::Ecdsa);
  // The issuer's name is part of what is signed, so it must be set before sign().
  leaf.cert->setIssuerName(notCa.cert->getSubjectName());
  // The signature is genuine, made with the key of the certificate that is no CA. A refusal can
  // then come only from the issuer's role, not from the mathematics.
  ASSERT_EQ(leaf.cert->sign(&notCa.csp), ZEX_OK);
  // The certificate in the middle is itself valid under the real CA, which rules out another cause
  // for the refusal on the next line.
  EXPECT_EQ(ZEX_OK, ZeX_VerifyOSSL_X509(h, notCa.cert->getCert(), ca.cert->getCert()));
  EXPECT_EQ(ZEX_E_CERT_RIGHTS, ZeX_VerifyOSSL_X509(h, leaf.cert->getCert(), notCa.cert->getCert()));
}

// A signed request of the context's own key verifies through the interface,
// with the signer found in the container or given; another signer fails.
TEST_F(ObjApi, OwnEnvelopeVerifies) {
  const HZeXCnt h = openCtx();
  TZeX509Csp* csp = zexCspFromHandle(h).get();
  ASSERT_NE(nullptr, csp);
  // The request is for a different key than the one that signs the envelope, as in a real key
  // change.
  TCPrivateEVPKey key(makeKey(KeyKind::Dstu), false);
  ASSERT_TRUE(key.initID());
  TZeX509Req request;
  // The request names the same owner as the context's certificate.
  ASSERT_EQ(ZEX_OK, request.create(&key, TZeX509Name(csp->getSelfCrt()->getSubjectName()), nullptr));
  std::vector<uint8_t> out(ZEX_REQUEST_BUFFER);
  uint32_t length = static_cast<uint32_t>(out.size());
  // The context's current key signs the envelope; length goes in as the room available and comes
  // out as the bytes used.
  ASSERT_EQ(ZEX_OK, csp->makeSignedRequest(&request, out.data(), &length, 0));
  TZeXSignedReq envelope;
  ASSERT_NE(nullptr, envelope.d2i(out.data(), length));

  EXPECT_EQ(ZEX_OK, ZeX_VerifyOSSL_P7(h, envelope.get(false), nullptr));
  EXPECT_EQ(ZEX_OK, ZeX_VerifyOSSL_P7(h, envelope.get(false), csp->getSelfCrt()->getCert()));
  // The root did not sign this envelope, so naming it as the signer must fail although it is a
  // valid certificate.
  EXPECT_NE(ZEX_OK, ZeX_VerifyOSSL_P7(h, envelope.get(false), root->cert->getCert()));
  EXPECT_EQ(ZEX_E_BAD_HANDLE, ZeX_VerifyOSSL_P7(0, envelope.get(false), nullptr));
}

// ---- extension texts --------------------------------------------------------------------

int32_t printPolicyNote(const char*, const void* data, uint32_t length, void* user, char* out, uint32_t size) {
  // Puts the registered text and the length of the value into the output, for example
  // "примітка:5", so the test can see that both arrived.
  std::snprintf(out, size, "%s:%u", static_cast<const char*>(user), length);
  return data != nullptr ? 0 : 1;
}

// A certificate's extensions are reported with their values; an extension
// OpenSSL cannot print shows the text of the view registered for it.
TEST_F(ObjApi, ExtensionsEnumeratedAndShownByRegisteredViews) {
  // An identifier OpenSSL does not know, so it has no way of printing the value by itself.
  const char* noteOid = "1.3.6.1.4.1.99845.777.2";
  TZeXMemCsp csp;
  EVP_PKEY* key = makeKey(KeyKind::Dstu);
  ASSERT_NE(nullptr, key);
  auto cert = newCert({"Власник примітки", false, "critical,digitalSignature", 5}, key);
  X509* x = cert->getCert();
  ASN1_OBJECT* obj = OBJ_txt2obj(noteOid, 1);
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  // A UTF-8 string in DER: the tag 0x0C, the length 3 and "abc", five bytes together. This is the
  // 5 expected in the view.
  const unsigned char inner[] = {0x0C, 0x03, 'a', 'b', 'c'};
  ASN1_OCTET_STRING_set(value, inner, sizeof inner);
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, value);
  // Added before the certificate is signed. The certificate keeps its own copy, so all the parts
  // are freed right after.
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  ASN1_OCTET_STRING_free(value);
  ASN1_OBJECT_free(obj);
  // Self-issuing looks for the private key under the certificate's subject key identifier.
  csp.addKey(key, cert->getSubjectKeyIdRef());
  ASSERT_EQ(ZEX_OK, cert->mkSelfIssued(&csp, static_cast<long>(std::time(nullptr) - kDay),
                                       static_cast<long>(std::time(nullptr) + kDay)));
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert->getCert(), &der);
  ASSERT_GT(n, 0);
  std::vector<uint8_t> bytes(der, der + n);
  OPENSSL_free(der);

  using Seen = std::vector<std::pair<std::string, uint32_t>>;
  auto collect = [](const char* oid, const char*, const char*, const void*, uint32_t length, void* user) -> int32_t {
    static_cast<Seen*>(user)->emplace_back(oid, length);
    return 0;
  };
  Seen none, two, one;
  // A null list does not mean "all": nothing is reported, and the call still succeeds.
  EXPECT_EQ(ZEX_OK, ZeX_EnumCertExts(bytes.data(), static_cast<uint32_t>(n), nullptr, collect, &none));
  EXPECT_TRUE(none.empty()) << "only the extensions asked for are reported";
  // Mixes the separators and ends with an identifier the certificate does not have. Two of the
  // three are to be found; the third is passed over silently.
  const std::string both = std::string("2.5.29.15;\n") + noteOid + ";1.2.3.4";
  EXPECT_EQ(ZEX_OK, ZeX_EnumCertExts(bytes.data(), static_cast<uint32_t>(n), both.c_str(), collect, &two));
  ASSERT_EQ(2u, two.size());
  EXPECT_EQ("2.5.29.15", two[0].first);
  EXPECT_EQ(noteOid, two[1].first);
  EXPECT_EQ(sizeof inner, two[1].second);
  // Ten bytes are only the start of the certificate and do not decode.
  EXPECT_EQ(ZEX_E_ASN1_DECODE, ZeX_EnumCertExts(bytes.data(), 10, nullptr, collect, &one));

  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_RegisterPrintExtFunc(nullptr, nullptr, nullptr, printPolicyNote, nullptr));
  // A short name alone must already be known to OpenSSL; here it cannot be resolved.
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ZeX_RegisterPrintExtFunc(nullptr, "noSuchShortName", nullptr, printPolicyNote, nullptr));
  // Static because the registration outlives this test and keeps the pointer; a local array would
  // leave it dangling.
  static char tag[] = "примітка";
  ASSERT_EQ(ZEX_OK, ZeX_RegisterPrintExtFunc(noteOid, "zexTestNote", "Примітка тесту", printPolicyNote, tag));
  // Giving an identifier and a short name together has also made the name known to OpenSSL.
  EXPECT_NE(NID_undef, OBJ_sn2nid("zexTestNote"));
  uint32_t size = 0;
  ASSERT_EQ(ZEX_OK, ZeX_GetX509ObjectBufView(bytes.data(), static_cast<uint32_t>(n), nullptr, &size, ZEX_KIND_X509,
                                             false));
  std::string text(size, '\0');
  ASSERT_EQ(ZEX_OK, ZeX_GetX509ObjectBufView(bytes.data(), static_cast<uint32_t>(n), text.data(), &size,
                                             ZEX_KIND_X509, false));
  EXPECT_NE(std::string::npos, text.find("примітка:5")) << text;
  // A positive answer means success; 0 is what the function returns on failure.
  EXPECT_GT(ZeX_SetExtBufSize(8192), 0);
}

// ---- texts, hooks and exports -----------------------------------------------------------

TEST_F(ObjApi, Texts) {
  EXPECT_STREQ("ДСТУ 4145-2002", ZeX_GetAlgIDDescription(0));
  // Includes numbers beyond the known reasons, such as -2 and 42: the exported function must
  // answer just as the core does for those too.
  for (int reason : {-2, -1, 0, 1, 6, 8, 10, 42}) EXPECT_STREQ(getRevokedReason(reason), ZeX_GetRevokeText(reason));
  EXPECT_EQ(ZEX_E_NOT_SUPPORTED, ZeX_VerifyOSSL_TSR(0, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ZEX_E_NOT_SUPPORTED, ZeX_CreateNSKZTimeStampReq(0, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(ZEX_E_NOT_SUPPORTED, ZeX_DecodeCtx(newCtx(), nullptr, 0, nullptr));
}

// The text call after the program chose Ukrainian: the key usage of a
// certificate reads in Ukrainian, as in the core's views.
TEST(ObjApiLanguage, CertificateTextInUkrainian) {
  // This test does not use the fixture, so it starts the core itself; it only reads a certificate
  // and needs no key of its own.
  startCore();
  // Kept for the whole test, since both views below are made under it.
  const zextest::UkrainianBitNames uk;
  ASSERT_TRUE(uk.ok());
  const std::vector<uint8_t> der = readBytes(kSamples + "jkurwa-self-signed-m257.cer");
  ASSERT_FALSE(der.empty());
  uint32_t size = 0;
  ASSERT_EQ(ZEX_OK, ZeX_GetX509ObjectBufView(der.data(), static_cast<uint32_t>(der.size()), nullptr, &size,
                                             ZEX_KIND_X509, false));
  std::string text(size, '\0');
  ASSERT_EQ(ZEX_OK, ZeX_GetX509ObjectBufView(der.data(), static_cast<uint32_t>(der.size()), text.data(), &size,
                                             ZEX_KIND_X509, false));
  // The Ukrainian names must be there and the English one must not, so a text holding both would
  // fail.
  EXPECT_NE(std::string::npos, text.find("Цифровий підпис, Неспростовність")) << text;
  EXPECT_EQ(std::string::npos, text.find("Digital Signature")) << text;
}

// These outputs take no user pointer, so what they receive has to go to global lists.
std::vector<std::string> gEarlier;
void earlierLog(ZLogLevel, uint32_t, const char* text) { gEarlier.emplace_back(text); }
std::vector<std::string> gEarlierDebug;
void earlierDisplay(const char* text) { gEarlierDebug.emplace_back(text); }

// The log hook gets every line and the earlier output still does; removing
// the hook gives the earlier output back, also after setting it twice. The
// debug hook alone gets the debug lines while it is set.
TEST_F(ObjApi, HooksTakeAndGiveBackTheOutputs) {
  // The lists are global and may hold lines from an earlier run of this test in the same process.
  gEarlier.clear();
  gEarlierDebug.clear();
  csSetQV_HLogOutFunc(earlierLog);
  const CSDisplayFunc display = csSetDisplayFunc(earlierDisplay);
  // Lets the debug lines of this interface through; the old mask is put back at the end.
  const uint32_t mask = csSetDbgOutMask(0x200);
  Heard first, second;
  ASSERT_EQ(ZEX_OK, ZeX_SetOnLog(hearLog, &first));
  // Setting the hook twice is the critical case: the second call must not take the hook itself for
  // the earlier output, or removing it would not give the real one back.
  ASSERT_EQ(ZEX_OK, ZeX_SetOnLog(hearLog, &second));
  void* user = nullptr;
  EXPECT_EQ(hearLog, ZEX_GetOnLog(&user));
  EXPECT_EQ(&second, user);
  QV_HLogFmtText(0xC0800002, "рядок %d", 1);
  // Only the object registered last hears the line, while the earlier output gets it exactly once.
  ASSERT_EQ(1u, second.log.size());
  EXPECT_EQ(0xC0800002u, second.log[0].first);
  EXPECT_NE(std::string::npos, second.log[0].second.find("рядок 1"));
  EXPECT_TRUE(first.log.empty());
  ASSERT_EQ(1u, gEarlier.size()) << "the earlier output is called once, not through the hook itself";

  ASSERT_EQ(ZEX_OK, ZeX_SetOnDebug(hearDebug, &second));
  EXPECT_EQ(hearDebug, ZEX_GetOnDebug(&user));
  // Creating a context is used only for the debug line it writes.
  const HZeXCnt h = newCtx();
  ASSERT_FALSE(second.debug.empty());
  EXPECT_NE(std::string::npos, second.debug.back().find("ZeX_CreateCtx, hCtx:"));
  // Unlike the log hook, the debug hook replaces the earlier output for as long as it is set.
  EXPECT_TRUE(gEarlierDebug.empty());
  (void)h;

  ASSERT_EQ(ZEX_OK, ZeX_SetOnLog(nullptr, nullptr));
  ASSERT_EQ(ZEX_OK, ZeX_SetOnDebug(nullptr, nullptr));
  // Both original outputs must be in place again, and the hooks with their user pointers must read
  // as null.
  EXPECT_EQ(earlierLog, csGetHLogOutFunc());
  EXPECT_EQ(earlierDisplay, csGetDisplayFunc());
  EXPECT_EQ(nullptr, ZEX_GetOnLog(&user));
  EXPECT_EQ(nullptr, user);
  EXPECT_EQ(nullptr, ZEX_GetOnDebug(&user));
  // The removed hook stays at one line, and the earlier output gets its second.
  QV_HLogFmtText(0xC0800002, "рядок %d", 2);
  EXPECT_EQ(1u, second.log.size());
  EXPECT_EQ(2u, gEarlier.size());
  csSetDbgOutMask(mask);
  csSetDisplayFunc(display);
}

// Nothing the hooks receive while a context is loaded with wrong and right
// passwords, with every debug category on, carries the password.
TEST_F(ObjApi, HooksNeverReceiveThePassword) {
  const std::string path = dir / "own.p12";
  writeContainer(path, "Pa55-right-secret", OwnSpec());
  // With every category on, a password in any debug line would be caught, not just one in the
  // lines of this interface.
  const uint32_t mask = csSetDbgOutMask(0xFFFFFFFF);
  Heard heard;
  ASSERT_EQ(ZEX_OK, ZeX_SetOnLog(hearLog, &heard));
  ASSERT_EQ(ZEX_OK, ZeX_SetOnDebug(hearDebug, &heard));
  const HZeXCnt h = newCtx();
  // The wrong password matters as well: error messages are a likely place for it to turn up.
  EXPECT_NE(ZEX_OK, ZeX_LoadCtx(h, path.c_str(), "Pa55-wrong-secret"));
  EXPECT_EQ(ZEX_OK, ZeX_LoadCtx(h, path.c_str(), "Pa55-right-secret"));
  // The lock password of new requests stays out of the debug line of key generation.
  const HZeXPCHK pchk = sealChecker();
  ASSERT_NE(0u, pchk);
  // The secret value has spaces around it and another parameter behind it, to show that it is
  // hidden up to the separator. The result is not checked; only the output counts.
  ZeX_GenerateKeysEx(newCtx(), pchk, 5, "COMMON_NAME=Печатка;LOCK_PASSWORD= lock-secret ;EDRPOU=1",
                     (dir / "new.p12").c_str(), "Pa55-new-secret", 0);
  ZeX_PCHK_Destroy(pchk);
  // The hooks are removed before the checks, and before the object they write to goes out of
  // scope.
  ZeX_SetOnLog(nullptr, nullptr);
  ZeX_SetOnDebug(nullptr, nullptr);
  csSetDbgOutMask(mask);
  // These two show that the hooks did receive lines; without them the negative checks below would
  // pass on silence.
  EXPECT_TRUE(heard.contains("ZeX_LoadCtx"));
  EXPECT_TRUE(heard.contains("LOCK_PASSWORD=***"));
  EXPECT_FALSE(heard.contains("lock-secret"));
  // All three container passwords begin with this text, so one search covers them.
  EXPECT_FALSE(heard.contains("Pa55-"));
}

// Every function of this section is exported under both names at one address.
TEST(ObjApiExports, BothNamesOneAddress) {
  // A null name opens the running program with the libraries it has loaded, so the exports are
  // looked up just as another module would find them.
  void* self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(nullptr, self);
  // Must be kept in step with the export lists; it also names the four functions that set and
  // return the log and debug hooks.
  for (const char* name :
       {"ZeX_CreateCtx", "ZeX_DuplicateCtx", "ZeX_DestroyCtx", "ZeX_LoadCtx", "ZeX_DecodeCtx", "ZeX_GenerateKeys",
        "ZeX_GenerateKeysEx", "ZeX_NeedChangeCtxKeys", "ZeX_NeedChangeCtxKeysEx", "ZeX_ChangeCtxKeys",
        "ZeX_GetX509Object", "ZeX_GetX509ObjectView", "ZeX_GetX509ObjectDescriptor", "ZeX_GetX509ObjectBufView",
        "ZeX_GetX509ObjectBufDescriptor", "ZeX_EnumCertRights", "ZeX_EnumObjectRights", "ZeX_CheckObjectRight",
        "ZeX_CheckCertRight", "ZeX_CheckAdminCtx", "ZeX_CheckAdminCtxInt", "ZeX_EnumCertExts",
        "ZeX_RegisterPrintExtFunc", "ZeX_SetExtBufSize", "ZeX_SetOnLog", "ZEX_GetOnLog", "ZeX_SetOnDebug",
        "ZEX_GetOnDebug", "ZeX_VerifyOSSL_X509", "ZeX_VerifyOSSL_P7", "ZeX_VerifyOSSL_TSR",
        "ZeX_CreateNSKZTimeStampReq", "ZeX_VerifyMemCRL", "ZeX_VerifyFileCRL", "ZeX_GetAlgIDDescription",
        "ZeX_GetRevokeText"}) {
    void* plain = dlsym(self, name);
    void* underscored = dlsym(self, ("_" + std::string(name)).c_str());
    // Needed besides the comparison: two names that are both absent would give null twice and
    // count as equal.
    EXPECT_NE(nullptr, plain) << name;
    EXPECT_EQ(plain, underscored) << name;
  }
  dlclose(self);
}

}  // namespace
