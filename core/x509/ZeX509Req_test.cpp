// The certificate request: made from DSTU 4145, ECDSA and RSA keys and read by
// the stock openssl with the engine, re-certification requests from the test
// PKI, certificates issued from requests, and the lock password.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "msgs_testkit.h"
#include "zelrtl2/files.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXMemCsp.h"
#include "zex/ZeXProfileServices.h"
#include "zex/x509_ext_entries.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

using msgstest::TempDir;

const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";
const char* kLock = "Тиха вода|Де живе кіт?";

class ReqTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
  void TearDown() override { setMDMapMode(dmmGost34311); }

  static bool haveEngine() {
    ENGINE* e = nullptr;
    return EVP_PKEY_asn1_find(&e, NID_dstu4145le) != nullptr;
  }

  // Runs openssl req over the PEM file with the engine; its output.
  static std::string opensslReq(const TempDir& dir, const std::string& pem, const std::string& args, int* rc) {
    const std::string log = dir / "req.log";
    *rc = msgstest::openssl("req -engine " + std::string(ZE_BIN_DIR) + "/ZeEngine.so -in " + pem + " " + args, log);
    return msgstest::readText(log);
  }
};

enum class Kind { DstuGost, DstuKupyna, Ecdsa, Rsa };

struct KeyCase {
  const char* name;
  Kind kind;
};

std::unique_ptr<TCPrivateEVPKey> makeKey(Kind kind) {
  auto key = std::make_unique<TCPrivateEVPKey>();
  EVP_PKEY* pkey = nullptr;
  switch (kind) {
    case Kind::DstuGost:
    case Kind::DstuKupyna: {
      TZeX509GenParams params;
      params.setDSTUNamedCurve(kind == Kind::DstuGost ? NID_uacurve6 : NID_uacurve9, NID_dstu4145le);
      if (!key->generate(params)) return nullptr;
      key->initID();
      return key;
    }
    case Kind::Ecdsa:
      pkey = EVP_EC_gen("P-256");
      break;
    case Kind::Rsa:
      pkey = EVP_RSA_gen(2048);
      break;
  }
  if (pkey == nullptr || !key->set(pkey)) return nullptr;
  key->initID();
  return key;
}

TZeX509Name cyrillicSubject() {
  TZeX509Name name;
  name.addEntryByNid(NID_organizationName, "ТОВ \"Ромашка\"");
  name.addEntryByNid(NID_commonName, "Іваненко Петро Олексійович");
  name.addEntryByNid(NID_serialNumber, "TINUA-1234567890");
  name.addEntryByNid(NID_countryName, "UA");
  return name;
}

// What a profile gives a new request, with extensions only an issuer may set.
void fillProfileExtensions(TX509v3ExtList& list) {
  list.addExt(NID_key_usage, TCString("critical,digitalSignature,nonRepudiation"), nullptr);
  list.addExt(NID_ext_key_usage, TCString("emailProtection"), nullptr);
  list.addExt(NID_subject_alt_name, TCString("email:petro@example.ua"), nullptr);
  list.addExt(NID_crl_distribution_points, TCString("URI:http://ca.example.ua/full.crl"), nullptr);
  list.addExt(NID_info_access, TCString("OCSP;URI:http://ca.example.ua/ocsp"), nullptr);
  list.addExt(NID_subject_key_identifier, TCString("0102030405"), nullptr);
}

std::vector<unsigned char> readAll(const std::string& path) { return msgstest::readFile(path); }

TZeX509 loadSample(const char* name) { return TZeX509(TCString((kSamples + name).c_str())); }

EVP_PKEY* samplePrivateKey(TZeX509& cert, const char* dFile) {
  std::vector<unsigned char> d = readAll(kSamples + dFile);
  X509_ALGOR* alg = nullptr;
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, X509_get_X509_PUBKEY(cert.getCert()));
  const ASN1_STRING* params = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(nullptr, &ptype, reinterpret_cast<const void**>(&params), alg);
  std::vector<unsigned char> octets = {0x04, static_cast<unsigned char>(d.size())};
  octets.insert(octets.end(), d.begin(), d.end());
  PKCS8_PRIV_KEY_INFO* p8 = PKCS8_PRIV_KEY_INFO_new();
  auto* body = static_cast<unsigned char*>(OPENSSL_memdup(octets.data(), octets.size()));
  PKCS8_pkey_set0(p8, OBJ_nid2obj(NID_dstu4145le), 0, V_ASN1_SEQUENCE, ASN1_STRING_dup(params), body,
                  static_cast<int>(octets.size()));
  EVP_PKEY* key = EVP_PKCS82PKEY(p8);
  PKCS8_PRIV_KEY_INFO_free(p8);
  return key;
}

int countExt(TZeX509Req& req, int nid) {
  STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req.get());
  int n = 0;
  for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i)
    if (OBJ_obj2nid(X509_EXTENSION_get_object(sk_X509_EXTENSION_value(exts, i))) == nid) ++n;
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  return n;
}

// A new request for every key kind: it verifies in the core and with the
// stock openssl, carries exactly the key's identifier and the lock password,
// and a changed byte breaks it.
TEST_F(ReqTest, NewRequestsOfEveryKeyKindVerifyWithStockOpenssl) {
  if (!haveEngine()) GTEST_SKIP() << "national engine not loaded";
  const KeyCase cases[] = {
      {"DSTU 4145 M257, GOST 34.311", Kind::DstuGost},
      {"DSTU 4145 M431, DSTU 7564", Kind::DstuKupyna},
      {"ECDSA P-256", Kind::Ecdsa},
      {"RSA 2048", Kind::Rsa},
  };
  TempDir dir("req_new");
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    setMDMapMode(c.kind == Kind::DstuKupyna ? dmmDstu7564 : dmmGost34311);
    auto key = makeKey(c.kind);
    ASSERT_NE(key, nullptr);
    TX509v3ExtList exts;
    fillProfileExtensions(exts);
    TZeX509Req req;
    req.assignChallengePassword(kLock);
    ASSERT_EQ(req.create(key.get(), cyrillicSubject(), &exts), ZEX_OK);
    EXPECT_EQ(req.verify(nullptr), ZEX_OK);
    EXPECT_FALSE(req.empty());

    const int sig = req.signID_nid();
    if (c.kind == Kind::DstuKupyna) {
      EXPECT_TRUE(isKDSTU4145_nid(sig)) << OBJ_nid2sn(sig);
    }
    if (c.kind == Kind::DstuGost) {
      EXPECT_EQ(sig, NID_dstu4145le) << OBJ_nid2sn(sig);
    }

    // One subject key identifier, the key's own; nothing only an issuer sets.
    EXPECT_EQ(countExt(req, NID_subject_key_identifier), 1);
    EXPECT_EQ(req.getKeyIDStr(), key->keyID().asHex());
    for (int nid : {NID_authority_key_identifier, NID_issuer_alt_name, NID_info_access, NID_crl_distribution_points,
                    NID_freshest_crl})
      EXPECT_EQ(countExt(req, nid), 0) << OBJ_nid2sn(nid);
    // The identifier follows the national rules for the request's key.
    ASN1_OCTET_STRING* computed = req.computeKeyID();
    ASSERT_NE(computed, nullptr);
    EXPECT_EQ(TCASN1OctetString(computed, false).toHex(false), req.getKeyIDStr());

    const std::string pem = dir / "req.pem";
    ASSERT_TRUE(req.write(pem.c_str(), true));
    int rc = 0;
    std::string out = opensslReq(dir, pem, "-verify -noout -text -nameopt utf8", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find("challengePassword"), std::string::npos) << out;
    EXPECT_NE(out.find("Тиха вода|Де живе кіт?"), std::string::npos) << out;
    EXPECT_NE(out.find("Іваненко Петро Олексійович"), std::string::npos) << out;
    EXPECT_NE(out.find("X509v3 Key Usage: critical"), std::string::npos) << out;
    EXPECT_NE(out.find("E-mail Protection"), std::string::npos) << out;
    EXPECT_NE(out.find("X509v3 Subject Key Identifier"), std::string::npos) << out;

    // Read back from DER: the same request and lock password.
    int n = 0;
    unsigned char* der = req.i2d(&n);
    ASSERT_NE(der, nullptr);
    TZeX509Req back(der, static_cast<unsigned>(n));
    EXPECT_EQ(back.verify(nullptr), ZEX_OK);
    EXPECT_EQ(back.getLockPassword(), TCString(kLock));
    EXPECT_EQ(back.getSubject()->commonName(), TCString("Іваненко Петро Олексійович"));
    // One byte of the signed part changed: the signature no longer holds.
    der[n / 3] ^= 0x01;
    TZeX509Req tampered(der, static_cast<unsigned>(n));
    if (!tampered.empty()) {
      EXPECT_EQ(tampered.verify(nullptr), ZEX_E_VERIFY);
    }
    OPENSSL_free(der);
  }
}

// A signature algorithm of another key type than the request's key is refused.
TEST_F(ReqTest, SignatureAlgorithmOfAnotherKeyTypeIsRefused) {
  auto key = makeKey(Kind::Ecdsa);
  ASSERT_NE(key, nullptr);
  TZeX509Req req;
  TX509v3ExtList exts;
  ASSERT_EQ(req.create(key.get(), cyrillicSubject(), &exts), ZEX_OK);
  const X509_ALGOR* alg = nullptr;
  X509_REQ_get0_signature(req.get(), nullptr, &alg);
  X509_ALGOR_set0(const_cast<X509_ALGOR*>(alg), OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_NULL, nullptr);
  EXPECT_EQ(req.verify(nullptr), ZEX_E_VERIFY);
  TZeX509Req reread;
  int n = 0;
  unsigned char* der = req.i2d(&n);
  reread.d2i(der, n);
  OPENSSL_free(der);
  EXPECT_EQ(reread.verify(nullptr), ZEX_E_VERIFY);
}

// The key identifier of the test PKI user's key, worked out from a request
// for it, is the one its CA wrote into the certificate.
TEST_F(ReqTest, ReCertificationRequestFromTestPkiUserKeepsSubjectAndExtensions) {
  if (!haveEngine()) GTEST_SKIP() << "national engine not loaded";
  TZeX509 user = loadSample("testpki-userfiz.cer");
  ASSERT_FALSE(user.empty());
  EVP_PKEY* priv = samplePrivateKey(user, "testpki-userfiz-privkey-le.bin");
  ASSERT_NE(priv, nullptr);
  TZeXMemCsp csp;
  csp.addKey(priv, user.getSubjectKeyIdRef());
  user.setCSP(&csp);

  TZeX509Req req;
  req.assignChallengePassword("секрет");
  ASSERT_EQ(req.fromExistX509(&user, "subjectAltName;noSuchExtension", nullptr), ZEX_OK);
  EXPECT_EQ(req.verify(nullptr), ZEX_OK);
  EXPECT_EQ(req.getLockPassword(), TCString("секрет"));
  // The subject is the certificate's; its serialNumber follows the TIN of the
  // subject directory attributes, as registration codes are aligned.
  TZeX509Name expected(*user.getSubject());
  expected.delEntryByNid(NID_serialNumber);
  expected.addEntryByNid(NID_serialNumber, "TINUA-292431128");
  EXPECT_TRUE(req.getSubject()->isEquivalent(expected)) << req.getSubject()->oneLine().c_str();
  // What the certificate says of its key stays; what its issuer said goes.
  TX509v3ExtList* certExts = user.getExtList();
  for (int i = 0; i < certExts->count(); ++i) {
    const int nid = certExts->at(i)->nid();
    const bool dropped = nid == NID_authority_key_identifier || nid == NID_issuer_alt_name || nid == NID_info_access ||
                         nid == NID_crl_distribution_points || nid == NID_freshest_crl || nid == NID_subject_alt_name ||
                         nid == zexNid(zexobj::kaParams);
    EXPECT_EQ(countExt(req, nid), dropped ? 0 : 1) << OBJ_nid2sn(nid);
  }
  EXPECT_EQ(req.getKeyIDStr(), user.getKeyIDStr());
  ASN1_OCTET_STRING* computed = req.computeKeyID();
  ASSERT_NE(computed, nullptr);
  EXPECT_EQ(TCASN1OctetString(computed, false).toHex(false), user.getKeyIDStr());

  TempDir dir("req_recert");
  const std::string pem = dir / "recert.pem";
  ASSERT_TRUE(req.write(pem.c_str(), true));
  int rc = 0;
  std::string out = opensslReq(dir, pem, "-verify -noout -text", &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("verify OK"), std::string::npos) << out;

  // Extension entries the caller hands in go into the request through the
  // configuration's services, which the library's load put in place.
  TCXExtList adds;
  ASSERT_TRUE(adds.parse("extendedKeyUsage?str:"));
  adds.at(0)->Value() = "clientAuth";
  TZeX509Req withAlt;
  ASSERT_EQ(withAlt.fromExistX509(&user, "extendedKeyUsage", &adds), ZEX_OK);
  EXPECT_EQ(countExt(withAlt, NID_ext_key_usage), 1);
  EXPECT_EQ(withAlt.verify(nullptr), ZEX_OK);
  // Without those services there is nothing to read the entries with.
  const ZeXProfileServices* loaded = zexSetProfileServices(nullptr);
  TZeX509Req unmerged;
  EXPECT_EQ(unmerged.fromExistX509(&user, "extendedKeyUsage", &adds), ZEX_E_NOT_INITIALIZED);
  zexSetProfileServices(loaded);

  // Without the private key in the certificate's container there is no request.
  TZeXMemCsp empty;
  user.setCSP(&empty);
  TZeX509Req none;
  EXPECT_EQ(none.fromExistX509(&user, "", nullptr), ZEX_E_MISSING_PARAM);
}

// A request turned into a certificate and issued by the test PKI root
// verifies with the root, in the core and with the stock openssl.
TEST_F(ReqTest, CertificateFromRequestIssuedByTestPkiRootVerifies) {
  if (!haveEngine()) GTEST_SKIP() << "national engine not loaded";
  TZeX509 root = loadSample("testpki-root.cer");
  ASSERT_FALSE(root.empty());
  EVP_PKEY* rootKey = samplePrivateKey(root, "testpki-root-privkey-le.bin");
  ASSERT_NE(rootKey, nullptr);
  TZeXMemCsp csp;
  csp.addKey(rootKey, root.getSubjectKeyIdRef());
  root.setCSP(&csp);

  auto key = makeKey(Kind::DstuGost);
  ASSERT_NE(key, nullptr);
  TX509v3ExtList exts;
  fillProfileExtensions(exts);
  TZeX509Req req;
  req.assignChallengePassword(kLock);
  ASSERT_EQ(req.create(key.get(), cyrillicSubject(), &exts), ZEX_OK);

  TZeX509 cert(&req);
  EXPECT_EQ(cert.getPattern(), &req);
  EXPECT_EQ(cert.getLockPassword(), TCString(kLock));
  EXPECT_EQ(cert.getKeyIDStr(), req.getKeyIDStr());

  // The sample root's key usage has no certificate signing: the same key and
  // name with a usage that allows it issue, and the stock openssl accepts.
  TZeX509 ca(root);
  ca.addV3ext(x509v3ext(NID_key_usage, TCString("critical,keyCertSign,cRLSign"), nullptr), true);
  time_t now = std::time(nullptr);
  ASSERT_EQ(ca.mkSelfIssued(&csp, static_cast<long>(now - 86400), static_cast<long>(now + 86400 * 365)), ZEX_OK);
  ca.setCSP(&csp);
  ASSERT_EQ(ca.produseCertificateTM(&cert, TCASN1Time(now - 3600), TCASN1Time(now + 86400 * 30)), ZEX_OK);
  EXPECT_EQ(cert.x509verify(&ca), ZEX_OK);
  EXPECT_EQ(cert.verify(root.getPubKey()), ZEX_OK);
  EXPECT_TRUE(req.isOwnCertificate(&cert));
  // The same key under another subject is not the request's certificate.
  TZeX509 renamed(cert);
  TZeX509Name other = cyrillicSubject();
  other.addEntryByNid(NID_title, "Директор");
  renamed.setSubjectName(other.get(false));
  EXPECT_FALSE(req.isOwnCertificate(&renamed));
  EXPECT_EQ(cert.getSubject()->commonName(), TCString("Іваненко Петро Олексійович"));
  EXPECT_NE(X509_get_ext_by_NID(cert.getCert(), NID_key_usage, -1), -1);

  TempDir dir("req_issue");
  const std::string rootPem = dir / "root.pem", certPem = dir / "cert.pem";
  ASSERT_TRUE(ca.write(rootPem.c_str(), true));
  ASSERT_TRUE(cert.write(certPem.c_str(), true));
  std::string log = dir / "verify.log";
  int rc = msgstest::openssl("verify -engine " + std::string(ZE_BIN_DIR) + "/ZeEngine.so -CAfile " + rootPem +
                                 " -partial_chain -check_ss_sig " + certPem,
                             log);
  std::string out = msgstest::readText(log);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find(": OK"), std::string::npos) << out;

  TZeX509Req noKey;
  TZeX509 nothing;
  EXPECT_FALSE(noKey.toX509(nothing));
}

// The lock password: a Cyrillic one round-trips through UTF-8, a BMPString
// value reads as nothing, and a decoded request fills its text from the attribute.
TEST_F(ReqTest, LockPasswordTravelsAsChallengePassword) {
  auto key = makeKey(Kind::Ecdsa);
  ASSERT_NE(key, nullptr);
  TZeX509Req req;
  req.assignChallengePassword("Пароль|Питання");
  TX509v3ExtList exts;
  ASSERT_EQ(req.create(key.get(), cyrillicSubject(), &exts), ZEX_OK);
  EXPECT_EQ(req.getChallengePassword(), TCString("Пароль|Питання"));
  int at = X509_REQ_get_attr_by_NID(req.get(), NID_pkcs9_challengePassword, -1);
  ASSERT_GE(at, 0);
  EXPECT_EQ(X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(req.get(), at), 0)->type, V_ASN1_UTF8STRING);

  TZeX509Req copy(req);
  EXPECT_EQ(copy.getLockPassword(), TCString("Пароль|Питання"));

  TZeX509Req bmp;
  X509_REQ_add1_attr_by_NID(bmp.get(), NID_pkcs9_challengePassword, V_ASN1_BMPSTRING,
                            reinterpret_cast<const unsigned char*>("\0a\0b"), 4);
  EXPECT_TRUE(bmp.getChallengePassword().isEmpty());
  EXPECT_TRUE(bmp.getLockPassword().isEmpty());
}

// A request that fails to sign leaves a copy for diagnosis in the user's own
// folder, readable by the user alone and without the lock password.
TEST_F(ReqTest, FailedRequestCopyStaysPrivateAndWithoutLockPassword) {
  TempDir dir("req_diag");
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  auto key = makeKey(Kind::Rsa);
  ASSERT_NE(key, nullptr);
  key->set_md_nid(NID_dstu34311);  // no signature of RSA with this digest
  TZeX509Req req;
  req.assignChallengePassword("не для чужих очей");
  TX509v3ExtList exts;
  EXPECT_EQ(req.create(key.get(), cyrillicSubject(), &exts), ZEX_E_SIGN);

  const std::string folder = TZeX509Req::diagnosticFolder().c_str();
  EXPECT_EQ(folder.rfind(dir.path(), 0), 0u) << folder;
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    ++files;
    EXPECT_EQ(e.path().filename().string().rfind("mksBadReq", 0), 0u) << e.path();
    ASSERT_EQ(stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string bytes = msgstest::readText(e.path().string());
    EXPECT_EQ(bytes.find("не для чужих очей"), std::string::npos);
    EXPECT_NE(bytes.find("Іваненко Петро Олексійович"), std::string::npos);
  }
  EXPECT_EQ(files, 1);
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

// Key identifiers by the national rules: SHA-1 of the key bits for RSA, the
// GOST 34.311 digest for a DSTU 4145 key signing with GOST 34.311.
TEST_F(ReqTest, ComputedKeyIdentifierFollowsTheKeyAlgorithm) {
  auto rsa = makeKey(Kind::Rsa);
  ASSERT_NE(rsa, nullptr);
  TZeX509Req req;
  TX509v3ExtList exts;
  ASSERT_EQ(req.create(rsa.get(), cyrillicSubject(), &exts), ZEX_OK);
  const unsigned char* bits = nullptr;
  int len = 0;
  X509_PUBKEY_get0_param(nullptr, &bits, &len, nullptr, req.getX509_PUBKEY());
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(bits, static_cast<size_t>(len), md);
  ASN1_OCTET_STRING* id = req.computeKeyID();
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(ASN1_STRING_length(id), 20);
  EXPECT_EQ(std::memcmp(ASN1_STRING_get0_data(id), md, 20), 0);
  ASN1_OCTET_STRING_free(id);

  TZeX509Req empty;
  EXPECT_EQ(empty.computeKeyID(), nullptr);
}

}  // namespace

namespace {

// An alternative name OpenSSL cannot print (a host name with a zero byte) leaves
// the names before it in the view, and nothing behind in memory.
TEST_F(ReqTest, ViewKeepsAlternativeNamesAroundAnUnprintableOne) {
  auto key = makeKey(Kind::Ecdsa);
  ASSERT_NE(key, nullptr);
  GENERAL_NAMES* names = GENERAL_NAMES_new();
  ASN1_IA5STRING* mail = ASN1_IA5STRING_new();
  ASN1_STRING_set(mail, "petro@example.ua", -1);
  GENERAL_NAME* gn = GENERAL_NAME_new();
  GENERAL_NAME_set0_value(gn, GEN_EMAIL, mail);
  sk_GENERAL_NAME_push(names, gn);
  ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
  ASN1_STRING_set(dns, "x.u\0a", 5);
  gn = GENERAL_NAME_new();
  GENERAL_NAME_set0_value(gn, GEN_DNS, dns);
  sk_GENERAL_NAME_push(names, gn);
  TX509v3ExtList exts;
  exts.addExt(NID_subject_alt_name, names, false);
  GENERAL_NAMES_free(names);
  TZeX509Req req;
  ASSERT_EQ(req.create(key.get(), cyrillicSubject(), &exts), ZEX_OK);
  TCString html;
  req.getView(html, false, nullptr);
  EXPECT_NE(std::string(html.c_str()).find("petro@example.ua"), std::string::npos) << html.c_str();
}

}  // namespace
namespace {

// Copies of a request hold the same DER and verify, for national keys too.
// Stock X509_REQ_dup copies the public key through EVP_PKEY_dup, which needs a
// key-copy operation that a key method of an engine cannot supply on OpenSSL
// 3.0 (the method has no setter for it); that is the one way it may fail.
TEST_F(ReqTest, CopiesOfNationalRequestsKeepTheirDerAndVerify) {
  if (!haveEngine()) GTEST_SKIP() << "national engine not loaded";
  for (Kind k : {Kind::DstuGost, Kind::DstuKupyna, Kind::Ecdsa}) {
    SCOPED_TRACE(static_cast<int>(k));
    setMDMapMode(k == Kind::DstuKupyna ? dmmDstu7564 : dmmGost34311);
    auto key = makeKey(k);
    ASSERT_NE(key, nullptr);
    TX509v3ExtList exts;
    fillProfileExtensions(exts);
    TZeX509Req req;
    ASSERT_EQ(req.create(key.get(), cyrillicSubject(), &exts), ZEX_OK);
    int n = 0;
    unsigned char* der = req.i2d(&n);
    ASSERT_NE(der, nullptr);
    const std::vector<unsigned char> original(der, der + n);
    OPENSSL_free(der);
    auto derOf = [](const X509_REQ* r) {
      unsigned char* out = nullptr;
      const int len = i2d_X509_REQ(const_cast<X509_REQ*>(r), &out);
      std::vector<unsigned char> bytes(out, out + (len > 0 ? len : 0));
      OPENSSL_free(out);
      return bytes;
    };

    X509_REQ* copy = req.get(true);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(derOf(copy), original);
    EXPECT_EQ(X509_REQ_verify(copy, X509_REQ_get0_pubkey(copy)), 1);
    X509_REQ_free(copy);
    TZeX509Req again(req);
    EXPECT_EQ(again.verify(nullptr), ZEX_OK);
    EXPECT_EQ(again.getKeyIDStr(), req.getKeyIDStr());

    // X509_REQ_dup is called only where the key copies: when the copy fails,
    // stock OpenSSL also loses the half-made request.
    ERR_clear_error();
    EVP_PKEY* keyCopy = EVP_PKEY_dup(X509_REQ_get0_pubkey(req.get(false)));
    X509_REQ* dup = nullptr;
    if (keyCopy != nullptr) {
      dup = X509_REQ_dup(req.get(false));
      ASSERT_NE(dup, nullptr);
      EXPECT_EQ(derOf(dup), original);
      EXPECT_EQ(X509_REQ_verify(dup, X509_REQ_get0_pubkey(dup)), 1);
    } else {
      EXPECT_NE(k, Kind::Ecdsa) << "stock keys copy";
      const unsigned long e = ERR_peek_last_error();
      EXPECT_TRUE(ERR_GET_LIB(e) == ERR_LIB_EVP && ERR_GET_REASON(e) == EVP_R_UNSUPPORTED_KEY_TYPE)
          << ERR_error_string(e, nullptr);
      // The key itself is sound: its public-key structure copies and decodes.
      X509_PUBKEY* pub = X509_PUBKEY_dup(X509_REQ_get_X509_PUBKEY(req.get(false)));
      ASSERT_NE(pub, nullptr);
      EXPECT_NE(X509_PUBKEY_get0(pub), nullptr);
      X509_PUBKEY_free(pub);
    }
    EVP_PKEY_free(keyCopy);
    X509_REQ_free(dup);
    ERR_clear_error();
  }
}

}  // namespace
