// The standard PKCS#7 object against the stock tools: signatures made here
// verify with `openssl smime` and `openssl cms` (engine loaded), theirs verify
// here and convert into the own envelope, a SignerInfo with the raw DSTU 4145
// halves verifies on both sides, and data enciphered for an RSA recipient
// decrypts with `openssl smime -decrypt`.
#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "ZeX509_testkit.h"
#include "msgs_testkit.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXCspServices.h"
#include "zex/ZeXNPkcs7.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXPkcs7.h"
#include "zex/ossl_ptr.h"

using namespace zextest;
using msgstest::Bytes;
using msgstest::TempDir;

namespace {

// The service-object calls in place, except that the signer's chain is one
// given certificate; the previous calls are back when it goes.
class OneIssuerChain final : public ZeXCspServices {
 public:
  explicit OneIssuerChain(TZeX509* issuer) : base_(zexCspServices()), issuer_(issuer) {
    prev_ = zexSetCspServices(this);
  }
  ~OneIssuerChain() { zexSetCspServices(prev_); }
  OneIssuerChain(const OneIssuerChain&) = delete;
  OneIssuerChain& operator=(const OneIssuerChain&) = delete;

  ZEXSTATUS signerChain(TZeX509Csp*, TCXCertsChain& chain) const override {
    chain.addCert(issuer_, true);
    return ZEX_OK;
  }
  TZeX509Csp* create() const override { return base_.create(); }
  void destroy(TZeX509Csp* c) const override { base_.destroy(c); }
  ZEXSTATUS load(TZeX509Csp* c, const char* n, const char* p) const override { return base_.load(c, n, p); }
  TCPrivateEVPKey* signKey(TZeX509Csp* c) const override { return base_.signKey(c); }
  TCPrivateEVPKey* findKey(TZeX509Csp* c, const ASN1_OCTET_STRING* id) const override { return base_.findKey(c, id); }
  TZeX509* ownCertificate(TZeX509Csp* c) const override { return base_.ownCertificate(c); }
  ZEXSTATUS storeCertificate(TZeX509Csp* c, TZeX509* x, bool r) const override {
    return base_.storeCertificate(c, x, r);
  }
  ZEXSTATUS initSign(TZeX509Csp* c, EVP_PKEY* k, bool h) const override { return base_.initSign(c, k, h); }
  ZEXSTATUS updateHash(TZeX509Csp* c, const void* d, size_t n) const override { return base_.updateHash(c, d, n); }
  bool finalHash(TZeX509Csp* c, uint8_t* o, size_t* n) const override { return base_.finalHash(c, o, n); }
  ZEXSTATUS signHash(TZeX509Csp* c, const uint8_t* h, size_t n, TZeXSign& s) const override {
    return base_.signHash(c, h, n, s);
  }
  ZEXSTATUS verifyHash(TZeX509Csp* c, const uint8_t* h, size_t n, const TZeXSign& s) const override {
    return base_.verifyHash(c, h, n, s);
  }
  time_t adjustNotBefore(time_t t) const override { return base_.adjustNotBefore(t); }

 private:
  const ZeXCspServices& base_;
  const ZeXCspServices* prev_ = nullptr;
  TZeX509* issuer_;
};

class Pkcs7Env : public ::testing::Environment {
 public:
  void SetUp() override { startCore(); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new Pkcs7Env);

const std::string kEngine = std::string("-engine ") + ZE_BIN_DIR + "/ZeEngine.so ";
const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";

// "openssl <command> -engine ... <args>".
int openssl(const std::string& args, const std::string& log) {
  const size_t cut = args.find(' ');
  return msgstest::openssl(args.substr(0, cut) + " " + kEngine + args.substr(cut + 1), log);
}

// A key and a self-signed certificate made by the stock tool, loaded here into
// a service object of their own.
struct ToolHolder {
  TZeXMemCsp csp;
  std::unique_ptr<TZeX509> cert;
  std::string keyPem, certPem;

  bool make(const TempDir& dir, KeyKind kind) {
    keyPem = dir / "key.pem";
    certPem = dir / "cert.pem";
    const std::string gen = kind == KeyKind::Dstu
                                ? "genpkey -algorithm dstu4145le -pkeyopt curve:uacurve6 -out " + keyPem
                                : "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + keyPem;
    if (openssl(gen, dir / "gen.log") != 0) return false;
    if (openssl("req -new -x509 -key " + keyPem + " -subj /CN=Signer -days 2 -out " + certPem, dir / "req.log") != 0)
      return false;
    ze::BioPtr kb(BIO_new_file(keyPem.c_str(), "r"));
    EVP_PKEY* key = kb ? PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr) : nullptr;
    cert = std::make_unique<TZeX509>();
    if (key == nullptr || !cert->read(certPem.c_str())) return false;
    csp.addKey(key, cert->getSubjectKeyIdRef());
    csp.certificates().addCert(cert.get(), true);
    cert->setCSP(&csp);
    return true;
  }
};

class Pkcs7ByKey : public ::testing::TestWithParam<KeyKind> {
 protected:
  void SetUp() override {
    if (GetParam() == KeyKind::Dstu && !haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    ASSERT_TRUE(holder.make(dir, GetParam())) << msgstest::readText(dir / "gen.log") << msgstest::readText(dir / "req.log");
    ASSERT_TRUE(msgstest::writeText(dir / "data.txt", "Дані для підпису\n"));
  }
  TempDir dir{std::string("p7_") + kindName(GetParam())};
  ToolHolder holder;
};

// Our signature over a file verifies with both stock commands.
TEST_P(Pkcs7ByKey, FileSignatureVerifiesWithStockTools) {
  TZeXPkcs7 p7;
  ASSERT_EQ(p7.signFile(&holder.csp, (dir / "data.txt").c_str(), (dir / "sig.p7s").c_str(), p7.signMode()), ZEX_OK);
  // No certificates by default: the tools get the signer's one beside.
  EXPECT_EQ(p7.numCert(), -1);
  for (const char* tool : {"smime", "cms"}) {
    SCOPED_TRACE(tool);
    const std::string log = dir / (std::string(tool) + ".log");
    EXPECT_EQ(openssl(std::string(tool) + " -verify -binary -purpose any -inform DER -in " + (dir / "sig.p7s") +
                          " -certfile " + holder.certPem + " -CAfile " + holder.certPem + " -out " + (dir / "out.txt"),
                      log),
              0)
        << msgstest::readText(log);
    EXPECT_EQ(msgstest::readText(dir / "out.txt"), msgstest::readText(dir / "data.txt"));
  }
  // And here, the content being inside the signed-data.
  EXPECT_EQ(p7.x509verify(holder.cert.get()), ZEX_OK);
}

// Signed-data made by the stock tools over a PKCS#10 request verifies here and
// converts into the own envelope, which verifies too.
TEST_P(Pkcs7ByKey, StockSignatureVerifiesAndConverts) {
  const std::string req = dir / "req.der";
  ASSERT_EQ(openssl("req -new -key " + holder.keyPem + " -subj /CN=Request -outform DER -out " + req, dir / "r.log"), 0);
  for (const char* tool : {"smime", "cms"}) {
    SCOPED_TRACE(tool);
    const std::string out = dir / (std::string(tool) + ".p7");
    const std::string log = dir / (std::string(tool) + "_sign.log");
    ASSERT_EQ(openssl(std::string(tool) + " -sign -binary -nodetach -outform DER -in " + req +
                          " -signer " + holder.certPem + " -inkey " + holder.keyPem + " -out " + out,
                      log),
              0)
        << msgstest::readText(log);
    TZeXPkcs7 p7;
    ASSERT_TRUE(p7.read(out.c_str()));
    EXPECT_EQ(p7.x509verify(holder.cert.get()), ZEX_OK);
    TZeXNPkcs7 own;
    ASSERT_EQ(own.importP7(p7, true), ZEX_OK);
    EXPECT_EQ(own.numOfSign(), 1);
    EXPECT_EQ(own.numCert(), 1);
    EXPECT_EQ(own.x509verify(holder.cert.get()), ZEX_OK);
    // The carried bytes are the file's.
    unsigned len = 0;
    const unsigned char* data = own.getData(len);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Bytes(data, data + len), msgstest::readFile(req));
    // Written and read back as an own envelope, it still verifies.
    TZeXNPkcs7 back;
    int n = 0;
    unsigned char* der = own.i2d(&n);
    ASSERT_NE(der, nullptr);
    ASSERT_NE(back.d2i(der, n), nullptr);
    OPENSSL_free(der);
    EXPECT_EQ(back.x509verify(holder.cert.get()), ZEX_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, Pkcs7ByKey, ::testing::Values(KeyKind::Dstu, KeyKind::Ecdsa),
                         [](const auto& info) { return std::string(kindName(info.param)); });

Bytes readAll(const std::string& path) { return msgstest::readFile(path); }

// The test PKI user key as an OpenSSL key: d of the file under the
// certificate's own parameters.
EVP_PKEY* sampleKey(X509* cert, const Bytes& d) {
  X509_ALGOR* alg = nullptr;
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, X509_get_X509_PUBKEY(cert));
  const ASN1_STRING* params = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(nullptr, &ptype, reinterpret_cast<const void**>(&params), alg);
  Bytes octets = {0x04, static_cast<unsigned char>(d.size())};
  octets.insert(octets.end(), d.begin(), d.end());
  PKCS8_PRIV_KEY_INFO* p8 = PKCS8_PRIV_KEY_INFO_new();
  auto* body = static_cast<unsigned char*>(OPENSSL_memdup(octets.data(), octets.size()));
  PKCS8_pkey_set0(p8, OBJ_nid2obj(NID_dstu4145le), 0, V_ASN1_SEQUENCE, ASN1_STRING_dup(params), body,
                  static_cast<int>(octets.size()));
  EVP_PKEY* key = EVP_PKCS82PKEY(p8);
  PKCS8_PRIV_KEY_INFO_free(p8);
  return key;
}

// A CMS SignerInfo whose signature is the two halves themselves, as national
// signed data carries it: the signature is made here with the test PKI user
// key and its OCTET STRING taken off.
TEST(Pkcs7, RawDstuSignerInfoVerifiesHereAndWithStockCms) {
  if (!haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
  TempDir dir("p7raw");
  Bytes certDer = readAll(kSamples + "testpki-userfiz.cer");
  ASSERT_FALSE(certDer.empty());
  TZeX509 user(certDer.data(), static_cast<int>(certDer.size()));
  ze::EvpPkeyPtr key(sampleKey(user.getCert(), readAll(kSamples + "testpki-userfiz-privkey-le.bin")));
  ASSERT_TRUE(key) << ERR_error_string(ERR_get_error(), nullptr);

  const std::string content = "signed by the test PKI user";
  ze::BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  ze::OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free> cms(
      CMS_sign(user.getCert(), key.get(), nullptr, in.get(), CMS_BINARY | CMS_NOATTR));
  ASSERT_TRUE(cms) << ERR_error_string(ERR_get_error(), nullptr);
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
  X509_ALGOR* sigAlg = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, nullptr, &sigAlg);
  EXPECT_EQ(OBJ_obj2nid(sigAlg->algorithm), NID_dstu4145le);

  // Sign the content outside CMS (the certificate form) and store the halves.
  ze::EvpMdCtxPtr md(EVP_MD_CTX_new());
  unsigned char sig[256];
  size_t sigLen = sizeof(sig);
  ASSERT_EQ(EVP_DigestSignInit(md.get(), nullptr, EVP_get_digestbynid(NID_dstu34311), nullptr, key.get()), 1);
  ASSERT_EQ(EVP_DigestSign(md.get(), sig, &sigLen, reinterpret_cast<const unsigned char*>(content.data()),
                           content.size()),
            1);
  ASSERT_EQ(sig[0], V_ASN1_OCTET_STRING);
  ASSERT_EQ(static_cast<size_t>(sig[1]) + 2, sigLen);
  ASN1_STRING_set(CMS_SignerInfo_get0_signature(si), sig + 2, static_cast<int>(sigLen - 2));

  const std::string path = dir / "raw.p7s";
  ze::BioPtr out(BIO_new_file(path.c_str(), "wb"));
  ASSERT_EQ(i2d_CMS_bio(out.get(), cms.get()), 1);
  out.reset();
  // The test PKI's certificates carry an extension the stock tool refuses in
  // a chain check, so only the signature is checked there.
  EXPECT_EQ(openssl("cms -verify -noverify -binary -inform DER -in " + path +
                        " -out " + (dir / "out.txt"),
                    dir / "verify.log"),
            0)
      << msgstest::readText(dir / "verify.log");
  EXPECT_EQ(msgstest::readText(dir / "out.txt"), content);

  TZeXPkcs7 p7;
  ASSERT_TRUE(p7.read(path.c_str()));
  EXPECT_EQ(p7.x509verify(&user), ZEX_OK);
  // A changed half fails.
  PKCS7_SIGNER_INFO* psi = p7.signerInfoAt(0);
  psi->enc_digest->data[3] ^= 1;
  EXPECT_EQ(p7.x509verify(&user), ZEX_E_VERIFY);
}

// Sign mode: no certificates by default; without "no chain" the container's
// chain goes in, still without the signer's own while "no certificates" holds.
TEST(Pkcs7, SignModeDecidesWhatCertificatesGoIn) {
  Holder root({"Root", true, "critical,keyCertSign,cRLSign,digitalSignature", 1}, KeyKind::Ecdsa);
  Holder user({"User", false, "critical,digitalSignature", 2}, KeyKind::Ecdsa);
  ASSERT_EQ(root.selfIssue(), ZEX_OK);
  ASSERT_EQ(user.issueBy(root), ZEX_OK);
  user.csp.certificates().addCert(user.cert.get(), true);
  std::optional<OneIssuerChain> chainOfRoot(std::in_place, root.cert.get());

  TZeXPkcs7 p7;
  EXPECT_EQ(p7.signMode(), 650u);
  EXPECT_EQ(p7.getClass(), ZEX_KIND_PKCS7);
  ASSERT_EQ(p7.signData(&user.csp, "abc", 3, p7.signMode()), ZEX_OK);
  EXPECT_EQ(p7.numCert(), -1);  // no certificate sequence at all
  // OpenSSL leaves every certificate out while "no certificates" is set.
  ASSERT_EQ(p7.signData(&user.csp, "abc", 3, p7.signMode() & ~PKCS7_NOCHAIN), ZEX_OK);
  EXPECT_EQ(p7.numCert(), -1);
  ASSERT_EQ(p7.signData(&user.csp, "abc", 3, p7.signMode() & ~PKCS7_NOCERTS), ZEX_OK);
  ASSERT_EQ(p7.numCert(), 1);
  std::unique_ptr<TZeX509> carried(p7.getCert(0));
  EXPECT_EQ(X509_cmp(carried->getCert(), user.cert->getCert()), 0);
  ASSERT_EQ(p7.signData(&user.csp, "abc", 3, p7.signMode() & ~(PKCS7_NOCHAIN | PKCS7_NOCERTS)), ZEX_OK);
  ASSERT_EQ(p7.numCert(), 2);
  std::unique_ptr<TZeX509> chained(p7.getCert(1));
  EXPECT_EQ(X509_cmp(chained->getCert(), root.cert->getCert()), 0);
  EXPECT_EQ(p7.x509verify(user.cert.get()), ZEX_OK);
  chainOfRoot.reset();

  // A second signature by the same container is refused.
  EXPECT_EQ(p7.sign(&user.csp), ZEX_E_OBJECT_EXISTS);
  TZeXPkcs7 fresh;
  fresh.setData("xyz", 3);
  EXPECT_EQ(fresh.sign(&user.csp), ZEX_OK);
  EXPECT_EQ(fresh.sign(&user.csp), ZEX_E_OBJECT_EXISTS);
}

TEST(Pkcs7, DataAndKinds) {
  TZeXPkcs7 fresh;
  EXPECT_TRUE(fresh.isTypeOf(NID_pkcs7_signed));
  EXPECT_EQ(OBJ_obj2nid(fresh.get()->d.sign->contents->type), NID_pkcs7_data);
  int len = 0;
  EXPECT_EQ(fresh.getData(nullptr, len), ZEX_E_BAD_OBJECT_TYPE);

  TZeXPkcs7 data("hello", 5);
  EXPECT_TRUE(data.isTypeOf(NID_pkcs7_data));
  EXPECT_EQ(data.numCert(), -1);
  len = 0;
  EXPECT_EQ(data.getData(nullptr, len), ZEX_OK);
  EXPECT_EQ(len, 5);
  char buf[5] = {};
  len = 4;
  EXPECT_EQ(data.getData(buf, len), ZEX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(buf[0], 0);
  len = 5;
  EXPECT_EQ(data.getData(buf, len), ZEX_OK);
  EXPECT_EQ(std::memcmp(buf, "hello", 5), 0);

  // A detached signed-data has no content to give.
  TZeXPkcs7 detached;
  detached.setData("abc", 3);
  PKCS7_set_detached(detached.get(), 1);
  EXPECT_EQ(detached.getOctetString(), nullptr);

  for (int kind : {ZEX_KIND_PKCS7, ZEX_KIND_P7_REQ, ZEX_KIND_P7_REV, ZEX_KIND_P7_CHAIN}) {
    std::unique_ptr<TZeX509Base> o(buildZeXBase(kind));
    ASSERT_NE(o, nullptr) << kind;
    EXPECT_EQ(o->getClass(), kind);
    EXPECT_NE(dynamic_cast<TZeXPkcs7*>(o.get()), nullptr);
  }
  EXPECT_EQ(buildZeXBase(ZEX_KIND_NSPKCS7), nullptr);
}

// A certificate list goes into a PKCS#7 object and comes back.
TEST(Pkcs7, CertificateListRoundTrip) {
  Holder a({"A", false, "critical,digitalSignature", 5}, KeyKind::Ecdsa);
  Holder b({"B", false, "critical,digitalSignature", 6}, KeyKind::Ecdsa);
  ASSERT_EQ(a.selfIssue(), ZEX_OK);
  ASSERT_EQ(b.selfIssue(), ZEX_OK);
  TZeX509List list;
  list.addCert(a.cert.get(), true);
  list.addCert(b.cert.get(), true);
  TZeXPkcs7 p7;
  ASSERT_TRUE(list.toPKCS7(p7));
  EXPECT_EQ(p7.numCert(), 2);
  TZeX509List back;
  ASSERT_TRUE(back.fromPKCS7(p7));
  ASSERT_EQ(back.count(), 2);
  EXPECT_NE(back.containsCert(a.cert.get()), nullptr);
  TZeX509List empty;
  TZeXPkcs7 none;
  EXPECT_FALSE(empty.toPKCS7(none));
}

// Enveloped data for an RSA recipient decrypts with the stock tool.
TEST(Pkcs7, EncipheredForRsaRecipientDecryptsWithStockSmime) {
  TempDir dir("p7enc");
  const std::string key = dir / "rsa.key", cert = dir / "rsa.pem";
  ASSERT_EQ(msgstest::openssl("req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Recipient -keyout " + key +
                                  " -out " + cert,
                              dir / "gen.log"),
            0);
  ASSERT_TRUE(msgstest::writeText(dir / "plain.bin", std::string("secret \0 bytes", 14)));
  TZeX509 recipient;
  ASSERT_TRUE(recipient.read(cert.c_str()));
  TZeXPkcs7 p7;
  ASSERT_EQ(p7.encryptFile(&recipient, (dir / "plain.bin").c_str()), ZEX_OK);
  EXPECT_TRUE(p7.isTypeOf(NID_pkcs7_enveloped));
  ASSERT_TRUE(p7.write((dir / "enc.p7m").c_str(), false));
  EXPECT_EQ(msgstest::openssl("smime -decrypt -binary -inform DER -in " + (dir / "enc.p7m") + " -recip " + cert +
                                  " -inkey " + key + " -out " + (dir / "dec.bin"),
                              dir / "dec.log"),
            0)
      << msgstest::readText(dir / "dec.log");
  EXPECT_EQ(msgstest::readFile(dir / "dec.bin"), msgstest::readFile(dir / "plain.bin"));
  EXPECT_EQ(p7.encryptFile(&recipient, (dir / "missing").c_str()), ZEX_E_FILE_OPEN);
}

}  // namespace
