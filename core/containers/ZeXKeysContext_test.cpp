// The key container: its image in a file, the generations of its keys, and
// images exchanged with the stock openssl tool.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../x509/ZeX509_testkit.h"
#include "zelrtl2/log.h"
#include "dstu4145_codec.h"
#include "zex/NSKZ_asn1.h"
#include "zex/dstu_key.h"
#include "zex/ossl_ptr.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXP12Bag.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXReqCtx.h"
#include "zex/ZeXSignedReq.h"
#include "SoftHsmToken.h"

using namespace zextest;

namespace {

const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";


void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs a stock openssl command with the engine; its exit code, output in out.
int runOpenSSL(const std::string& args, std::string& out, const std::string& dir) {
  std::string env;
#ifdef ZE_ASAN_RUNTIME
  env = "LD_PRELOAD=" ZE_ASAN_RUNTIME " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ";
#endif
  const std::string log = dir + "/openssl.txt";
  const std::string cmd = env + "openssl " + args + " > " + log + " 2>&1";
  const int rc = std::system(cmd.c_str());
  const std::vector<uint8_t> text = readBytes(log);
  out.assign(text.begin(), text.end());
  return rc;
}

std::string engineArg() { return std::string("-engine ") + ZE_BIN_DIR + "/ZeEngine.so "; }

// A fresh folder per test, removed with all it holds.
struct TempDir : TestDir {
  TempDir() : TestDir("zexctx") {}
};

// A test PKI key as national key files carry it: PKCS#8 with explicit curve
// parameters, the packed S-box and d itself, little-endian.
PKCS8_PRIV_KEY_INFO* nationalPkcs8(X509* cert, const std::vector<uint8_t>& d) {
  namespace d4 = ze::engine::dstu4145;
  const ASN1_OBJECT* obj = nullptr;
  const X509_ALGOR* alg = nullptr;
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, const_cast<X509_ALGOR**>(&alg), X509_get_X509_PUBKEY(cert));
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, alg);
  if (ptype != V_ASN1_SEQUENCE) return nullptr;
  const auto* named = static_cast<const ASN1_STRING*>(pval);
  d4::Params curve;
  if (!d4::decodeParams(ASN1_STRING_get0_data(named), static_cast<size_t>(ASN1_STRING_length(named)),
                        d4::ByteOrder::Little, curve) || !curve.hasSbox)
    return nullptr;
  // Written out as an explicit curve, as national key files carry it.
  EC_GROUP_set_curve_name(curve.group.get(), NID_undef);
  std::vector<uint8_t> der;
  if (!d4::encodeParams(curve.group.get(), &curve.sbox, d4::ByteOrder::Little, der) || der.size() < 100) return nullptr;
  ASN1_STRING* params = ASN1_STRING_new();
  ASN1_STRING_set(params, der.data(), static_cast<int>(der.size()));
  auto* priv = static_cast<unsigned char*>(OPENSSL_malloc(d.size()));
  std::memcpy(priv, d.data(), d.size());
  PKCS8_PRIV_KEY_INFO* p8 = PKCS8_PRIV_KEY_INFO_new();
  PKCS8_pkey_set0(p8, OBJ_dup(obj), 0, V_ASN1_SEQUENCE, params, priv, static_cast<int>(d.size()));
  return p8;
}

bool signVerifies(EVP_PKEY* key, EVP_PKEY* pub) {
  const EVP_MD* md = EVP_get_digestbynid(NID_dstu34311);
  const unsigned char msg[] = "container";
  unsigned char sig[512];
  size_t n = sizeof sig;
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  bool ok = EVP_DigestSignInit(c, nullptr, md, nullptr, key) == 1 && EVP_DigestSign(c, sig, &n, msg, sizeof msg) == 1;
  EVP_MD_CTX_free(c);
  c = EVP_MD_CTX_new();
  ok = ok && EVP_DigestVerifyInit(c, nullptr, md, nullptr, pub) == 1 &&
       EVP_DigestVerify(c, sig, n, msg, sizeof msg) == 1;
  EVP_MD_CTX_free(c);
  ERR_clear_error();
  return ok;
}

// A key of the container with a certificate issued by the root for the days
// given (relative to now); the key is the caller's.
struct IssuedKey {
  std::unique_ptr<TCPrivateEVPKey> key;
  std::unique_ptr<TZeX509> cert;
};

IssuedKey issue(Holder& root, const char* cn, const char* usage, int nb, int na, long serial) {
  IssuedKey r;
  EVP_PKEY* pkey = makeKey(KeyKind::Dstu);
  if (pkey == nullptr) return r;
  r.cert = newCert({cn, false, usage, serial}, pkey);
  r.cert->setIssuerName(root.cert->getSubjectName());
  const time_t now = std::time(nullptr);
  root.cert->setCSP(&root.csp);
  if (root.cert->produseCertificateTM(r.cert.get(), TCASN1Time(now + nb * kDay), TCASN1Time(now + na * kDay)) !=
      ZEX_OK)
    r.cert.reset();
  r.key = std::make_unique<TCPrivateEVPKey>(pkey, false);
  r.key->setKeyID(TCIdentifier(r.cert ? r.cert->getKeyID().get(false) : nullptr));
  return r;
}

// A PKCS#10 request over a key-agreement key with a subject key identifier.
std::vector<uint8_t> requestFor(EVP_PKEY* key, const ASN1_OCTET_STRING* ski, const char* cn = "Запит") {
  X509_REQ* req = X509_REQ_new();
  X509_REQ_set_pubkey(req, key);
  X509_NAME_add_entry_by_NID(X509_REQ_get_subject_name(req), NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  sk_X509_EXTENSION_push(exts, X509V3_EXT_i2d(NID_subject_key_identifier, 0, const_cast<ASN1_OCTET_STRING*>(ski)));
  sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "critical,keyAgreement"));
  X509_REQ_add_extensions(req, exts);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  X509_REQ_sign(req, key, EVP_get_digestbynid(NID_dstu34311));
  unsigned char* der = nullptr;
  const int n = i2d_X509_REQ(req, &der);
  std::vector<uint8_t> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_REQ_free(req);
  ERR_clear_error();
  return out;
}

class KeysContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startCore(); }
  void SetUp() override {
    if (!haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    root = std::make_unique<Holder>(CertSpec{"Тестовий ЦСК", true, "critical,keyCertSign,cRLSign", 1}, KeyKind::Dstu);
    ASSERT_TRUE(*root);
    ASSERT_EQ(ZEX_OK, root->selfIssue());
  }

  // A container with a current signature key (certificate valid now), a new
  // key-agreement key with a request only, the root, and a storage key.
  void fill(TCBaseUserKeysContext& ctx) {
    sign = issue(*root, "Підписувач", "critical,digitalSignature,nonRepudiation", -1, 300, 2);
    ASSERT_TRUE(sign.cert);
    signId = sign.key->keyID();
    sign.key->setFlags(ZEX_KF_SIGN);
    ctx.ctx_ActKeysList()->insert(sign.key.release());
    ASSERT_EQ(ZEX_OK, ctx.addCertificate(root->cert.get(), false));
    ASSERT_EQ(ZEX_OK, ctx.addCertificate(sign.cert.get(), false));
    ctx.loaded();
    ASSERT_NE(nullptr, ctx.signKey());

    TZeX509GenParams params;
    params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
    ASSERT_EQ(ZEX_OK, ctx.generateNewEncodeKeys(&params, nullptr));
    ASSERT_NE(nullptr, ctx.newAgreementKey());
    agreeId = ctx.newAgreementKey()->keyID();
    TCASN1OctetString ski = agreeId.get();
    request = requestFor(ctx.newAgreementKey()->get(false), ski.get(false));
    ASSERT_EQ(ZEX_OK, ctx.addRequest(request.data(), static_cast<uint32_t>(request.size()), 3, false));

    auto* storage = new TCPrivateKey();
    ASSERT_EQ(ZEX_OK, storage->gostGenerate());
    storage->setType(0x0102);
    storage->sblock().setData(std::vector<uint8_t>(64, 0x5A).data(), 64);
    storageBytes.assign(storage->buffPtr(), storage->buffPtr() + 32);
    storageId = *storage->getID();
    ctx.ctx_StorageKeysList()->insert(storage);
  }

  std::unique_ptr<Holder> root;
  IssuedKey sign;
  TCIdentifier signId, agreeId, storageId;
  std::vector<uint8_t> request, storageBytes;
  TempDir dir;
};

}  // namespace

TEST_F(KeysContextTest, NationalKeyFileWithRawLittleEndianKeyLoadsAndMatchesItsCertificate) {
  X509* cert = nullptr;
  {
    std::vector<uint8_t> der = readBytes(kSamples + "testpki-userfiz.cer");
    const unsigned char* p = der.data();
    cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  }
  ASSERT_NE(nullptr, cert);
  std::vector<uint8_t> d = readBytes(kSamples + "testpki-userfiz-privkey-le.bin");
  ASSERT_EQ(32u, d.size());
  PKCS8_PRIV_KEY_INFO* p8 = nationalPkcs8(cert, d);
  ASSERT_NE(nullptr, p8);
  // The key file as it is stored: it loads through the stock call.
  unsigned char* der = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  const unsigned char* p = der;
  PKCS8_PRIV_KEY_INFO* back = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, n);
  OPENSSL_free(der);
  EVP_PKEY* key = EVP_PKCS82PKEY(back);
  ASSERT_NE(nullptr, key) << ERR_error_string(ERR_get_error(), nullptr);
  EXPECT_TRUE(signVerifies(key, X509_get0_pubkey(cert)));
  // Written again, the key carries d itself as well.
  PKCS8_PRIV_KEY_INFO* again = EVP_PKEY2PKCS8(key);
  const unsigned char* raw = nullptr;
  int rawLen = 0;
  ASSERT_TRUE(PKCS8_pkey_get0(nullptr, &raw, &rawLen, nullptr, again));
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + rawLen), d);
  PKCS8_PRIV_KEY_INFO_free(again);
  EVP_PKEY_free(key);
  PKCS8_PRIV_KEY_INFO_free(back);
  PKCS8_PRIV_KEY_INFO_free(p8);
  X509_free(cert);
}

TEST_F(KeysContextTest, FileContainerRoundTripKeepsKeysCertificatesRequestsAndStorageKeys) {
  const std::string file = dir / "keys.pfx";
  {
    TCBaseUserKeysContext ctx;
    fill(ctx);
    ASSERT_EQ(ZEX_OK, ctx.save(file.c_str(), "Пароль-1"));
    EXPECT_STREQ(file.c_str(), ctx.fileName());
  }
  struct stat st {};
  ASSERT_EQ(0, stat(file.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);

  TCBaseUserKeysContext ctx;
  ASSERT_EQ(ZEX_OK, ctx.load(file.c_str(), "Пароль-1"));
  EXPECT_FALSE(ctx.modified());
  EXPECT_STREQ("Пароль-1", ctx.dp());
  // Generations: the signature key with its valid certificate is current, the
  // key-agreement key with only a request is new.
  ASSERT_NE(nullptr, ctx.signKey());
  EXPECT_EQ(0, ctx.signKey()->keyID().compare(signId));
  EXPECT_TRUE(ctx.signKey()->checkFlags(ZEX_KF_SIGN));
  ASSERT_NE(nullptr, ctx.newAgreementKey());
  EXPECT_EQ(0, ctx.newAgreementKey()->keyID().compare(agreeId));
  EXPECT_TRUE(ctx.newAgreementKey()->checkFlags(ZEX_KF_KEY_AGREEMENT));
  EXPECT_EQ(nullptr, ctx.agreementKey());
  EXPECT_EQ(0, ctx.ctx_PrevEncodeKeysList()->count());
  // Certificates and the root; the signature key signs for its certificate.
  EXPECT_EQ(2, ctx.ctx_CertificatesList()->count());
  ASSERT_NE(nullptr, ctx.getRootCrtBuff());
  EXPECT_TRUE(ctx.getRootCrtBuff()->asX509()->isRootCA());
  ASSERT_NE(nullptr, ctx.getSelfActCrtBuff());
  EXPECT_TRUE(signVerifies(ctx.zelmarGetEVP_SignKey(false), ctx.getSelfActCrtBuff()->asX509()->getPubKey()));
  // The request is kept as a request context around its bytes, with its identifier.
  ASSERT_EQ(1, ctx.ctx_RequestsList()->count());
  auto* req = ctx.ctx_RequestsList()->asObjBuffer(0);
  ASSERT_NE(nullptr, req->asReqCtx());
  std::vector<uint8_t> inner(request.size());
  unsigned innerLength = static_cast<unsigned>(inner.size());
  ASSERT_EQ(ZEX_OK, req->asReqCtx()->getReqData(inner.data(), &innerLength));
  EXPECT_EQ(request, inner);
  EXPECT_EQ(0, req->getID()->compare(agreeId));
  EXPECT_EQ(3, ctx.getRequestClass(agreeId.asHex().c_str()));
  // The storage key with its type, identifier and S-box.
  ASSERT_EQ(1, ctx.ctx_StorageKeysList()->count());
  TCPrivateKey* storage = ctx.ctx_StorageKeysList()->asGOSTKey(0);
  EXPECT_EQ(storageBytes, std::vector<uint8_t>(storage->buffPtr(), storage->buffPtr() + storage->getSize()));
  EXPECT_EQ(0x0102, storage->getType());
  EXPECT_EQ(0, storage->getID()->compare(storageId));
  EXPECT_EQ(64u, storage->sblock().getSize());
  // National protection although the container's flags were 0.
  EXPECT_EQ(NID_dstu34311, ctx.pfx_info().macDigest);
  EXPECT_EQ(10000, ctx.pfx_info().macIterations);
  EXPECT_EQ(NID_pbes2, ctx.pfx_info().keys.scheme);
  EXPECT_EQ(NID_dstu28147_cfb, ctx.pfx_info().keys.cipher);
  EXPECT_EQ(NID_hmacWithDstu34311, ctx.pfx_info().keys.prf);
  EXPECT_EQ(NID_dstu28147_cfb, ctx.pfx_info().certificates.cipher);
  EXPECT_TRUE(ctx.flags() & ZEX_CF_PBES2_KEYS);
  TCString html;
  ctx.get_pfx_info(html);
  EXPECT_NE(std::string::npos, std::string(html.c_str()).find(OBJ_nid2ln(NID_dstu28147_cfb)));
}

TEST_F(KeysContextTest, TestPkiKeyWithExpiredCertificateLoadsIntoThePreviousKeys) {
  std::vector<uint8_t> certDer = readBytes(kSamples + "testpki-userfiz.cer");
  std::vector<uint8_t> rootDer = readBytes(kSamples + "testpki-root.cer");
  const unsigned char* p = certDer.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
  ASSERT_NE(nullptr, cert);
  PKCS8_PRIV_KEY_INFO* p8 = nationalPkcs8(cert, readBytes(kSamples + "testpki-userfiz-privkey-le.bin"));
  ASSERT_NE(nullptr, p8);
  const std::string file = dir / "testpki.pfx";
  {
    TCBaseUserKeysContext ctx;
    auto* key = new TCPrivateEVPKey();
    ASSERT_TRUE(key->fromPKCS8(p8));
    key->setFlags(ZEX_KF_SIGN);
    TZeX509 wrapped(X509_dup(cert));
    key->setKeyID(TCIdentifier(wrapped.getKeyID().get(false)));
    ctx.ctx_ActKeysList()->insert(key);
    ctx.loaded();
    ASSERT_EQ(ZEX_OK, ctx.addDERCertificate(rootDer.data(), static_cast<uint32_t>(rootDer.size())));
    ASSERT_EQ(ZEX_OK, ctx.addDERCertificate(certDer.data(), static_cast<uint32_t>(certDer.size())));
    ASSERT_EQ(ZEX_OK, ctx.save(file.c_str(), "12345678"));
  }
  TCBaseUserKeysContext ctx;
  ASSERT_EQ(ZEX_OK, ctx.load(file.c_str(), "12345678"));
  // The certificate expired in 2023: the key is kept, out of service.
  ASSERT_EQ(1, ctx.ctx_PrevEncodeKeysList()->count());
  EXPECT_EQ(nullptr, ctx.signKey());
  TCPrivateEVPKey* key = ctx.ctx_PrevEncodeKeysList()->asPrivateKey(0);
  EXPECT_TRUE(signVerifies(key->get(false), X509_get0_pubkey(cert)));
  EXPECT_EQ(2, ctx.ctx_CertificatesList()->count());
  ASSERT_NE(nullptr, ctx.findCert(key));
  EXPECT_EQ(ctx.findCert(key)->object(), key->attached());
  PKCS8_PRIV_KEY_INFO_free(p8);
  X509_free(cert);
}

TEST_F(KeysContextTest, WrongPasswordAndDamagedImagesAreRefused) {
  const std::string file = dir / "keys.pfx";
  {
    TCBaseUserKeysContext ctx;
    fill(ctx);
    ASSERT_EQ(ZEX_OK, ctx.save(file.c_str(), "right"));
  }
  TCBaseUserKeysContext ctx;
  EXPECT_EQ(ZEX_E_WRONG_PASSWORD, ctx.load(file.c_str(), "wrong"));
  EXPECT_TRUE(ctx.empty());
  const std::vector<uint8_t> image = readBytes(file);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> truncated(image.begin(), image.begin() + static_cast<long>(image.size() / 2));
  std::vector<uint8_t> garbage(image.size(), 0xA5);
  std::vector<uint8_t> badHeader = image;
  badHeader[0] = 0x31;
  for (const Case& c : {Case{"truncated", truncated}, Case{"garbage", garbage}, Case{"header", badHeader},
                        Case{"empty", {}}}) {
    const std::string damaged = dir / "damaged.pfx";
    writeAll(damaged, c.bytes);
    EXPECT_EQ(ZEX_E_ASN1_DECODE, ctx.load(damaged.c_str(), "right")) << c.name;
    EXPECT_TRUE(ctx.empty()) << c.name;
  }
  EXPECT_EQ(0xC0400000u | ENOENT, ctx.load((dir / "absent.pfx").c_str(), "right"));
}

TEST_F(KeysContextTest, AnEmptyPasswordWritesAPlainImageThatAnyPasswordReads) {
  TCBaseUserKeysContext ctx;
  fill(ctx);
  TCMemoryIOStream stream;
  ASSERT_EQ(ZEX_OK, ctx.saveToStream(stream, ""));
  const unsigned char* p = stream.data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(stream.size()));
  ASSERT_NE(nullptr, p12);
  EXPECT_FALSE(PKCS12_mac_present(p12));
  PKCS12_free(p12);
  TCBaseUserKeysContext back;
  stream.seek(0);
  ASSERT_EQ(ZEX_OK, back.loadFromStream(stream, "anything"));
  EXPECT_NE(nullptr, back.signKey());
  EXPECT_EQ(0, back.pfx_info().keys.scheme);
}

TEST_F(KeysContextTest, AFailedSaveLeavesTheOldFileAndTheModifiedMark) {
  const std::string file = dir / "keys.pfx";
  TCBaseUserKeysContext ctx;
  fill(ctx);
  ASSERT_EQ(ZEX_OK, ctx.save(file.c_str(), "pw"));
  const std::vector<uint8_t> before = readBytes(file);
  ctx.setModified(true);
  // A full disk: files may not grow beyond a few bytes.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 16;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &tiny));
  const ZEXSTATUS st = ctx.update();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(0xC0400000u | EFBIG, st);
  EXPECT_TRUE(ctx.modified());
  EXPECT_EQ(before, readBytes(file));
  TCBaseUserKeysContext back;
  EXPECT_EQ(ZEX_OK, back.load(file.c_str(), "pw"));
  // No temporary file is left behind.
  EXPECT_EQ(0, std::system(("test $(ls '" + dir.path() + "' | grep -c keys.pfx.) -eq 0").c_str()));
}

TEST_F(KeysContextTest, ASaveOverAFileAnotherProgramSavedSinceItWasLoadedIsRefused) {
  const std::string file = dir / "keys.pfx";
  {
    TCBaseUserKeysContext ctx;
    fill(ctx);
    ASSERT_EQ(ZEX_OK, ctx.save(file.c_str(), "pw"));
  }
  // Two programs load the container and each sets a new password.
  TCBaseUserKeysContext first, second;
  ASSERT_EQ(ZEX_OK, first.load(file.c_str(), "pw"));
  ASSERT_EQ(ZEX_OK, second.load(file.c_str(), "pw"));
  EXPECT_EQ(ZEX_OK, first.save(file.c_str(), "first-pw"));
  const std::vector<uint8_t> saved = readBytes(file);
  second.setModified(true);
  EXPECT_EQ(ZEX_E_CONTAINER_CHANGED, second.save(file.c_str(), "second-pw"));
  EXPECT_EQ(ZEX_E_CONTAINER_CHANGED, second.update());
  EXPECT_TRUE(second.modified());
  EXPECT_EQ(saved, readBytes(file));
  // The password the first was told is set opens the container; the refused one does not.
  TCBaseUserKeysContext check;
  EXPECT_EQ(ZEX_OK, check.load(file.c_str(), "first-pw"));
  EXPECT_EQ(ZEX_E_WRONG_PASSWORD, check.load(file.c_str(), "second-pw"));
  // The first goes on saving over its own version; the second, once it has read the file again.
  EXPECT_EQ(ZEX_OK, first.save(file.c_str(), "first-pw-2"));
  ASSERT_EQ(ZEX_OK, second.load(file.c_str(), "first-pw-2"));
  EXPECT_EQ(ZEX_OK, second.save(file.c_str(), "second-pw"));
  EXPECT_EQ(ZEX_OK, check.load(file.c_str(), "second-pw"));
  // Saved under another name, the container writes that file whatever it holds.
  const std::string other = dir / "other.pfx";
  writeAll(other, {1, 2, 3});
  EXPECT_EQ(ZEX_OK, check.saveAs(other.c_str(), false));
  EXPECT_EQ(ZEX_OK, check.load(other.c_str(), "second-pw"));
}

TEST_F(KeysContextTest, ASaveRemovesTheTemporaryFileOfASaveThatWasKilled) {
  const std::string file = dir / "keys.pfx";
  TCBaseUserKeysContext ctx;
  fill(ctx);
  ASSERT_EQ(ZEX_OK, ctx.save(file.c_str(), "pw"));
  const pid_t killed = fork();
  if (killed == 0) _exit(0);
  waitpid(killed, nullptr, 0);
  const std::string left = file + ".tmp" + std::to_string(killed) + "-1681692777";
  writeAll(left, std::vector<uint8_t>(64, 0x30));
  ctx.setModified(true);
  ASSERT_EQ(ZEX_OK, ctx.update());
  EXPECT_NE(0, access(left.c_str(), F_OK));
  EXPECT_EQ(0, access(file.c_str(), F_OK));
}

TEST_F(KeysContextTest, UpdateSavesOnlyNamedModifiedContainersOutsideUpdateBrackets) {
  const std::string file = dir / "keys.pfx";
  TCBaseUserKeysContext ctx;
  fill(ctx);
  EXPECT_EQ(ZEX_OK, ctx.update());  // no name yet: nothing written
  EXPECT_TRUE(ctx.modified());
  ctx.setFileName(file.c_str());
  ctx.cpy_dp("pw");
  ctx.beginUpdate();
  ctx.beginUpdate();
  EXPECT_EQ(ZEX_OK, ctx.endUpdate(false));
  EXPECT_TRUE(ctx.modified());
  EXPECT_NE(0, access(file.c_str(), F_OK));
  EXPECT_EQ(ZEX_OK, ctx.update());  // still inside a bracket
  EXPECT_NE(0, access(file.c_str(), F_OK));
  ctx.beginUpdate();
  EXPECT_EQ(ZEX_OK, ctx.endUpdate(true));  // forced although nested
  EXPECT_FALSE(ctx.modified());
  EXPECT_EQ(0, access(file.c_str(), F_OK));
  EXPECT_EQ(0, ctx.updateCounter());
}

TEST_F(KeysContextTest, PasswordsLongerThanTheFieldAreRefusedNotCut) {
  TCBaseUserKeysContext ctx;
  const std::string p64(64, 'x'), p65(65, 'x');
  EXPECT_TRUE(ctx.cpy_dp(p64.c_str()));
  EXPECT_FALSE(ctx.cpy_dp(p65.c_str()));
  EXPECT_EQ(64u, std::strlen(ctx.dp()));
  fill(ctx);
  EXPECT_EQ(ZEX_E_MISSING_PARAM, ctx.save((dir / "long.pfx").c_str(), p65.c_str()));
  EXPECT_NE(0, access((dir / "long.pfx").c_str(), F_OK));
}

// An image made by stock openssl under a password longer than the container
// keeps is refused at load, with the status save gives, rather than opened and
// later saved under the cut password. 64 characters still open, change and
// open again.
TEST_F(KeysContextTest, StockImageUnderAPasswordLongerThanTheFieldIsRefusedAtLoad) {
  const std::string keyPem = dir / "ec.key", certPem = dir / "ec.crt", file = dir / "stock.p12";
  std::string out;
  ASSERT_EQ(0, runOpenSSL("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=Long -days 30 "
                          "-keyout " + keyPem + " -out " + certPem,
                          out, dir.path())) << out;
  for (size_t length : {75u, 65u, 64u}) {
    SCOPED_TRACE(length);
    std::string password;
    for (size_t i = 0; i < length; ++i) password += static_cast<char>('a' + i % 26);
    ASSERT_EQ(0, runOpenSSL("pkcs12 -export -inkey " + keyPem + " -in " + certPem + " -out " + file +
                                " -passout pass:" + password,
                            out, dir.path())) << out;
    const std::vector<uint8_t> before = readBytes(file);
    TCBaseUserKeysContext ctx;
    if (length > 64) {
      EXPECT_EQ(ZEX_E_MISSING_PARAM, ctx.load(file.c_str(), password.c_str()));
      EXPECT_EQ(0, ctx.ctx_CertificatesList()->count());
      EXPECT_STREQ("", ctx.fileName());
      TCMemoryIOStream stream;
      stream.write(before.data(), before.size());
      stream.seek(0);
      EXPECT_EQ(ZEX_E_MISSING_PARAM, ctx.loadFromStream(stream, password.c_str()));
      EXPECT_EQ(ZEX_OK, ctx.update());
      EXPECT_EQ(before, readBytes(file));
      continue;
    }
    ASSERT_EQ(ZEX_OK, ctx.load(file.c_str(), password.c_str()));
    ASSERT_EQ(ZEX_OK, ctx.addCertificate(root->cert.get(), false));
    ctx.setModified(true);
    ASSERT_EQ(ZEX_OK, ctx.update());
    EXPECT_NE(before, readBytes(file));
    TCBaseUserKeysContext back;
    EXPECT_EQ(ZEX_OK, back.load(file.c_str(), password.c_str()));
    EXPECT_EQ(2, back.ctx_CertificatesList()->count());
    EXPECT_EQ(ZEX_E_WRONG_PASSWORD, back.load(file.c_str(), password.substr(0, 63).c_str()));
  }
}

namespace {

// The image with its MAC iteration count rewritten (the MAC value is left as
// it is: a reader runs the whole derivation before it can compare).
std::vector<uint8_t> withMacIterations(const std::vector<uint8_t>& image, const char* decimal) {
  const unsigned char* p = image.data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(image.size()));
  if (p12 == nullptr) return {};
  const ASN1_INTEGER* iter = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
  BIGNUM* bn = nullptr;
  std::vector<uint8_t> out;
  if (iter != nullptr && BN_dec2bn(&bn, decimal) > 0 && BN_to_ASN1_INTEGER(bn, const_cast<ASN1_INTEGER*>(iter))) {
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12, &der);
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
  }
  BN_free(bn);
  PKCS12_free(p12);
  return out;
}

struct IterationBound {
  IterationBound(uint32_t bound) { setP12MaxIterations(bound); }
  ~IterationBound() { setP12MaxIterations(0); }
};

}  // namespace

// Iteration counts are bounded before any key derivation runs, so neither the
// right nor a wrong password makes a reader derive a key of a count above the
// bound: the MAC's, and (in images without a MAC) those of the encrypted safe
// and of shrouded keys, PBES2 and PKCS#12 PBE alike.
TEST_F(KeysContextTest, IterationCountsAboveTheBoundAreRefusedBeforeDeriving) {
  EXPECT_EQ(ZEX_P12_MAX_ITERATIONS, getP12MaxIterations());
  const std::string keyPem = dir / "ec.key", certPem = dir / "ec.crt", file = dir / "stock.p12";
  std::string out;
  ASSERT_EQ(0, runOpenSSL("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=Iter -days 30 "
                          "-keyout " + keyPem + " -out " + certPem,
                          out, dir.path())) << out;
  const IterationBound bound(4096);
  struct Case {
    const char* what;
    const char* options;
    ZEXSTATUS status;
  };
  for (const Case& c : {Case{"mac above", "-iter 4097", ZEX_E_NOT_SUPPORTED},
                        Case{"mac at the bound", "-iter 4096", ZEX_OK},
                        Case{"encrypted safe", "-nomac -iter 4097", ZEX_E_NOT_SUPPORTED},
                        Case{"pbes2 key", "-nomac -certpbe NONE -iter 4097", ZEX_E_NOT_SUPPORTED},
                        Case{"pkcs12 pbe key", "-nomac -certpbe NONE -keypbe PBE-SHA1-3DES -iter 4097",
                             ZEX_E_NOT_SUPPORTED},
                        Case{"pkcs12 pbe key at the bound", "-nomac -certpbe NONE -keypbe PBE-SHA1-3DES -iter 4096",
                             ZEX_OK}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, runOpenSSL(std::string("pkcs12 -export ") + c.options + " -inkey " + keyPem + " -in " + certPem +
                                " -out " + file + " -passout pass:stock",
                            out, dir.path())) << out;
    TCBaseUserKeysContext ctx;
    ASSERT_EQ(c.status, ctx.load(file.c_str(), "stock"));
    if (c.status == ZEX_OK) {
      EXPECT_EQ(1, ctx.ctx_ActKeysList()->count());
    } else {
      EXPECT_EQ(c.status, ctx.load(file.c_str(), "wrong"));
      EXPECT_TRUE(ctx.empty());
    }
  }

  // The national MAC costs ten SHA iterations per iteration: the writer's
  // 10000 fit a bound of 100000 and not one of 99999.
  for (bool kupyna : {false, true}) {
    SCOPED_TRACE(kupyna ? "DSTU 7564 MAC" : "GOST 34.311 MAC");
    const std::string national = dir / "national.pfx";
    TCBaseUserKeysContext ctx;
    fill(ctx);
    ctx.setFlagBits(ZEX_CF_DSTU7564_MAC, kupyna);
    ASSERT_EQ(ZEX_OK, ctx.save(national.c_str(), "pass"));
    setP12MaxIterations(99999);
    TCBaseUserKeysContext back;
    EXPECT_EQ(ZEX_E_NOT_SUPPORTED, back.load(national.c_str(), "pass"));
    setP12MaxIterations(100000);
    EXPECT_EQ(ZEX_OK, back.load(national.c_str(), "pass"));
    EXPECT_EQ(ZEX_P12_NATIONAL_ITERATIONS, back.pfx_info().macIterations);
  }

  // Counts no maker writes, up to one beyond 64 bits, under the default bound.
  setP12MaxIterations(0);
  ASSERT_EQ(0, runOpenSSL("pkcs12 -export -inkey " + keyPem + " -in " + certPem + " -out " + file +
                              " -passout pass:stock",
                          out, dir.path())) << out;
  const std::vector<uint8_t> stock = readBytes(file);
  for (const char* count : {"1000001", "2147483647", "18446744073709551616"}) {
    SCOPED_TRACE(count);
    const std::vector<uint8_t> image = withMacIterations(stock, count);
    ASSERT_FALSE(image.empty());
    TCBaseUserKeysContext ctx;
    TCMemoryIOStream stream;
    stream.write(image.data(), image.size());
    stream.seek(0);
    EXPECT_EQ(ZEX_E_NOT_SUPPORTED, ctx.loadFromStream(stream, "stock"));
  }
}

// Flag 8 asks for the DSTU 7564 MAC and the DSTU 7624 cipher.
TEST_F(KeysContextTest, StockOpenSSLReadsTheNationalImages) {
  for (bool kupyna : {false, true}) {
    const std::string file = dir / (kupyna ? "kupyna.pfx" : "gost.pfx");
    TCBaseUserKeysContext ctx;
    fill(ctx);
    ctx.setFlagBits(ZEX_CF_DSTU7564_MAC, kupyna);
    ASSERT_EQ(ZEX_OK, ctx.save(file.c_str(), "pass"));
    std::string out;
    const int rc = runOpenSSL("pkcs12 " + engineArg() + "-info -nodes -in " + file + " -passin pass:pass", out, dir.path());
    EXPECT_EQ(0, rc) << out;
    if (kupyna) {
      // The stock tool names the digest by the long name the engine gives it.
      EXPECT_NE(std::string::npos, out.find("MAC: ДСТУ 7564:2014 'Купина-256'")) << out;
      EXPECT_NE(std::string::npos, out.find("salt length: 32")) << out;
      EXPECT_NE(std::string::npos, out.find("dstu7624-cbc-256")) << out;
    } else {
      EXPECT_NE(std::string::npos, out.find("MAC: DSTU Gost 34311-95")) << out;
      EXPECT_NE(std::string::npos, out.find("Iteration 10000")) << out;
      EXPECT_NE(std::string::npos, out.find("hmacWithDstu34311")) << out;
      EXPECT_NE(std::string::npos, out.find("dstu28147-cfb")) << out;
    }
    EXPECT_NE(std::string::npos, out.find("BEGIN PRIVATE KEY")) << out;
    EXPECT_NE(std::string::npos, out.find("BEGIN CERTIFICATE")) << out;
    TCBaseUserKeysContext back;
    ASSERT_EQ(ZEX_OK, back.load(file.c_str(), "pass"));
    EXPECT_EQ(kupyna, (back.flags() & ZEX_CF_DSTU7564_MAC) != 0);
  }
}

// Images made by the stock tool: the key finds its certificate by the SHA-1
// of the certificate, which stock PKCS#12 files use as localKeyID.
TEST_F(KeysContextTest, StockOpenSSLExportsLoadWithTheKeyMatchedToItsCertificate) {
  const std::string keyPem = dir / "ec.key", certPem = dir / "ec.crt";
  std::string out;
  ASSERT_EQ(0, runOpenSSL("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=Stock -days 30 "
                          "-keyout " + keyPem + " -out " + certPem + " -addext subjectKeyIdentifier=hash",
                          out, dir.path())) << out;
  struct Case {
    const char* name;
    const char* options;
  };
  for (const Case& c : {Case{"aes256", ""},
                        Case{"3des", "-keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 "}}) {
    const std::string file = dir / "stock.p12";
    ASSERT_EQ(0, runOpenSSL(std::string("pkcs12 -export ") + c.options + "-inkey " + keyPem + " -in " + certPem +
                                " -out " + file + " -passout pass:stock",
                            out, dir.path())) << out;
    TCBaseUserKeysContext ctx;
    ASSERT_EQ(ZEX_OK, ctx.load(file.c_str(), "stock")) << c.name;
    ASSERT_EQ(1, ctx.ctx_CertificatesList()->count()) << c.name;
    ASSERT_EQ(1, ctx.ctx_ActKeysList()->count()) << c.name;
    TCPrivateEVPKey* key = ctx.ctx_ActKeysList()->asPrivateKey(0);
    TZeX509* cert = ctx.ctx_CertificatesList()->asX509(0);
    EXPECT_EQ(cert, key->attached()) << c.name;
    // The key now goes by the certificate's key identifier.
    EXPECT_EQ(0, key->keyID().compare(*ctx.ctx_CertificatesList()->at(0)->getID())) << c.name;
    EXPECT_EQ(1, EVP_PKEY_eq(key->get(false), cert->getPubKey())) << c.name;
    EXPECT_EQ(std::string(c.name) == "3des" ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_pbes2,
              ctx.pfx_info().keys.scheme);
    EXPECT_EQ(NID_sha1 == ctx.pfx_info().macDigest || NID_sha256 == ctx.pfx_info().macDigest, true);
  }
}

// A key read from an image whose key bag names a CSP and carries LocalKeySet
// keeps both in the images saved from it; a key without them gains none.
TEST_F(KeysContextTest, CspNameAndLocalKeySetOfAKeyTravelIntoTheSavedImage) {
  const std::string keyPem = dir / "csp.key", certPem = dir / "csp.crt";
  std::string out;
  ASSERT_EQ(0, runOpenSSL("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=Csp -days 30 "
                          "-keyout " + keyPem + " -out " + certPem +
                              " -addext subjectKeyIdentifier=hash",
                          out, dir.path()))
      << out;
  const std::string kCspLine = "Microsoft CSP Name: ZeX Test CSP";
  const std::string kLmkLine = "Microsoft Local Key set: <No Values>";
  struct Case {
    const char* options;
    bool csp, lmk;
  };
  for (const Case& c : {Case{"-CSP 'ZeX Test CSP' -LMK ", true, true}, Case{"-CSP 'ZeX Test CSP' ", true, false},
                        Case{"-LMK ", false, true}, Case{"", false, false}}) {
    SCOPED_TRACE(c.options);
    const std::string stock = dir / "stock.p12", saved = dir / "saved.p12", again = dir / "again.p12";
    ASSERT_EQ(0, runOpenSSL(std::string("pkcs12 -export ") + c.options + "-inkey " + keyPem + " -in " + certPem +
                                " -out " + stock + " -passout pass:stock-pass1",
                            out, dir.path()))
        << out;
    TCBaseUserKeysContext ctx;
    ASSERT_EQ(ZEX_OK, ctx.load(stock.c_str(), "stock-pass1"));
    ASSERT_EQ(1, ctx.ctx_ActKeysList()->count());
    const TCPrivateEVPKey* key = ctx.ctx_ActKeysList()->asPrivateKey(0);
    EXPECT_EQ(c.csp, X509at_get_attr_by_NID(key->bagAttributes(), NID_ms_csp_name, -1) >= 0);
    EXPECT_EQ(c.lmk, X509at_get_attr_by_NID(key->bagAttributes(), NID_LocalKeySet, -1) >= 0);
    // A copy of the record carries them too.
    TCPrivateEVPKey copy(*key);
    EXPECT_EQ(X509at_get_attr_count(key->bagAttributes()), X509at_get_attr_count(copy.bagAttributes()));

    ASSERT_EQ(ZEX_OK, ctx.save(saved.c_str(), "saved-pass1"));
    ASSERT_EQ(0, runOpenSSL("pkcs12 -info -nodes -in " + saved + " -passin pass:saved-pass1", out, dir.path()))
        << out;
    EXPECT_EQ(c.csp, out.find(kCspLine) != std::string::npos) << out;
    EXPECT_EQ(c.lmk, out.find(kLmkLine) != std::string::npos) << out;
    EXPECT_NE(std::string::npos, out.find("-----BEGIN PRIVATE KEY-----")) << out;

    // Read back by the container and saved once more: still there, once each.
    TCBaseUserKeysContext reread;
    ASSERT_EQ(ZEX_OK, reread.load(saved.c_str(), "saved-pass1"));
    ASSERT_EQ(ZEX_OK, reread.save(again.c_str(), "again-pass1"));
    ASSERT_EQ(0, runOpenSSL("pkcs12 -info -nodes -in " + again + " -passin pass:again-pass1", out, dir.path()))
        << out;
    const size_t csp = out.find(kCspLine), lmk = out.find(kLmkLine);
    EXPECT_EQ(c.csp, csp != std::string::npos) << out;
    EXPECT_EQ(c.lmk, lmk != std::string::npos) << out;
    if (csp != std::string::npos) { EXPECT_EQ(std::string::npos, out.find(kCspLine, csp + 1)) << out; }
    if (lmk != std::string::npos) { EXPECT_EQ(std::string::npos, out.find(kLmkLine, lmk + 1)) << out; }
  }
}

// Carried attributes go back into the bag value for value, whatever their
// values' types and number; other attributes of the key are not written.
TEST(KeyBagAttributes, CarriedAttributesAreWrittenValueForValue) {
  startCore();
  ze::EvpPkeyPtr pkey(EVP_EC_gen("P-256"));
  ASSERT_TRUE(pkey);
  auto key = std::make_unique<TCPrivateEVPKey>(pkey.release(), false);
  key->setFlags(ZEX_KF_SIGN);
  ASSERT_TRUE(key->initID());
  using AttrPtr = ze::OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
  // A CSP name with two values of two string types.
  AttrPtr csp(X509_ATTRIBUTE_create_by_NID(nullptr, NID_ms_csp_name, MBSTRING_ASC,
                                           reinterpret_cast<const unsigned char*>("First CSP"), -1));
  ASSERT_TRUE(csp);
  ASSERT_EQ(1, X509_ATTRIBUTE_set1_data(csp.get(), V_ASN1_UTF8STRING, "Другий", 12));
  // LocalKeySet holding a BOOLEAN, and an attribute that is not carried.
  AttrPtr lmk(X509_ATTRIBUTE_new());
  ASSERT_EQ(1, X509_ATTRIBUTE_set1_object(lmk.get(), OBJ_nid2obj(NID_LocalKeySet)));
  ASSERT_EQ(1, X509_ATTRIBUTE_set1_data(lmk.get(), V_ASN1_BOOLEAN, lmk.get(), -1));
  AttrPtr name(X509_ATTRIBUTE_create_by_NID(nullptr, NID_friendlyName, MBSTRING_ASC,
                                            reinterpret_cast<const unsigned char*>("not carried"), -1));
  for (X509_ATTRIBUTE* a : {csp.get(), lmk.get(), name.get()}) ASSERT_TRUE(key->setBagAttribute(a));
  EXPECT_TRUE(key->setBagAttribute(csp.get())) << "a second CSP name replaces the first";
  EXPECT_EQ(3, X509at_get_attr_count(key->bagAttributes()));
  EXPECT_FALSE(key->setBagAttribute(nullptr));

  auto der = [](X509_ATTRIBUTE* a) {
    unsigned char* out = nullptr;
    const int n = i2d_X509_ATTRIBUTE(a, &out);
    std::vector<uint8_t> bytes(out, out + (n > 0 ? n : 0));
    OPENSSL_free(out);
    return bytes;
  };
  const TCIdentifier id = key->keyID();
  TCBaseUserKeysContext ctx;
  ctx.ctx_ActKeysList()->insert(key.release());
  TCMemoryIOStream stream;
  ASSERT_EQ(ZEX_OK, ctx.saveToStream(stream, "attr-pass1"));
  stream.seek(0);
  TCBaseUserKeysContext back;
  ASSERT_EQ(ZEX_OK, back.loadFromStream(stream, "attr-pass1"));
  const TCPrivateEVPKey* read = back.findPrivateKey(&id);
  ASSERT_NE(nullptr, read);
  const STACK_OF(X509_ATTRIBUTE)* kept = read->bagAttributes();
  ASSERT_EQ(2, X509at_get_attr_count(kept));
  EXPECT_EQ(-1, X509at_get_attr_by_NID(kept, NID_friendlyName, -1));
  for (X509_ATTRIBUTE* a : {csp.get(), lmk.get()}) {
    const int at = X509at_get_attr_by_OBJ(kept, X509_ATTRIBUTE_get0_object(a), -1);
    ASSERT_GE(at, 0);
    EXPECT_EQ(der(a), der(X509at_get_attr(kept, at)));
  }
}

// ---- generations -------------------------------------------------------------------------

namespace {

TCPrivateEVPKey* bareKey(uint32_t flags, uint8_t idByte) {
  auto* k = new TCPrivateEVPKey();
  k->setFlags(flags);
  uint8_t id[8] = {idByte};
  k->setKeyID(TCIdentifier(id, 8));
  return k;
}

}  // namespace

TEST(KeyGenerations, FirstKeyWinsAmongEqualActivationDatesAndFlaglessKeysAreSkipped) {
  TCSBaseKeysList list(ZEX_KL_ACTUAL);
  TCPrivateEVPKey* first = bareKey(ZEX_KF_SIGN, 1);
  list.insert(bareKey(0, 9));
  list.insert(first);
  list.insert(bareKey(ZEX_KF_SIGN, 2));
  TCPrivateEVPKey* agree = bareKey(ZEX_KF_KEY_AGREEMENT, 3);
  list.insert(agree);
  TCPrivateEVPKey* sign = nullptr;
  TCPrivateEVPKey* ka = nullptr;
  TCBaseUserKeysContext::findSignEncodeKeys(&sign, &ka, &list);
  EXPECT_EQ(first, sign);
  EXPECT_EQ(agree, ka);
}

TEST(KeyGenerations, ThePreviousListKeepsTheTwoNewestKeyAgreementKeys) {
  TCBaseUserKeysContext ctx;
  std::vector<TCPrivateEVPKey*> keys;
  for (uint8_t i = 1; i <= 3; ++i) {
    keys.push_back(bareKey(ZEX_KF_KEY_AGREEMENT, i));
    ctx.ctx_ActKeysList()->insert(keys.back());
  }
  for (TCPrivateEVPKey* k : keys) ctx.pushPrevEncodeKey(k);
  ctx.pushPrevEncodeKey(keys[2]);  // already there: nothing changes
  TCSBaseKeysList* prev = ctx.ctx_PrevEncodeKeysList();
  ASSERT_EQ(2, prev->count());
  EXPECT_EQ(keys[2], prev->at(0));
  EXPECT_EQ(keys[1], prev->at(1));
  EXPECT_EQ(0, ctx.ctx_ActKeysList()->count());
  EXPECT_TRUE(ctx.modified());
}

TEST(KeyGenerations, LeftoverKeysOfAnImageGoToThePreviousList) {
  TCBaseUserKeysContext ctx;
  TCSBaseKeysList keys(ZEX_KL_NEW);
  for (uint8_t i = 1; i <= 3; ++i) keys.insert(bareKey(ZEX_KF_SIGN, i));
  ctx.parsePfxPrivateKeys(keys);
  EXPECT_EQ(0, keys.count());
  EXPECT_EQ(3, ctx.ctx_PrevEncodeKeysList()->count());
}

TEST(KeyGenerations, ActivatingOnlyANewKeyAgreementKeyRetiresTheOldOne) {
  TCBaseUserKeysContext ctx;
  TCPrivateEVPKey* oldKa = bareKey(ZEX_KF_KEY_AGREEMENT, 1);
  TCPrivateEVPKey* newKa = bareKey(ZEX_KF_KEY_AGREEMENT, 2);
  TCPrivateEVPKey* sign = bareKey(ZEX_KF_SIGN, 3);
  ctx.ctx_ActKeysList()->insert(oldKa);
  ctx.ctx_ActKeysList()->insert(sign);
  ctx.ctx_NewKeysList()->insert(newKa);
  ctx.loaded();
  EXPECT_EQ(ZEX_OK, ctx.actualizeDefNewKeys(0));
  EXPECT_EQ(newKa, ctx.agreementKey());
  EXPECT_EQ(sign, ctx.signKey());
  EXPECT_EQ(nullptr, ctx.newAgreementKey());
  ASSERT_EQ(1, ctx.ctx_PrevEncodeKeysList()->count());
  EXPECT_EQ(oldKa, ctx.ctx_PrevEncodeKeysList()->at(0));
  EXPECT_EQ(ZEX_E_NO_KEY, ctx.actualizeDefNewKeys(0));
  // Signature keys: the old one is dropped, the new one takes its place.
  TCPrivateEVPKey* newSign = bareKey(ZEX_KF_SIGN, 4);
  ctx.ctx_NewKeysList()->insert(newSign);
  ctx.loaded();
  EXPECT_EQ(ZEX_OK, ctx.actualizeDefNewKeys(ZEX_KK_SIGN));
  EXPECT_EQ(newSign, ctx.signKey());
  EXPECT_EQ(2, ctx.ctx_ActKeysList()->count());
  EXPECT_TRUE(ctx.alreadyGenerated(ZEX_KK_SIGN, false));
  EXPECT_FALSE(ctx.alreadyGenerated(ZEX_KK_SIGN, true));
}

TEST(KeyGenerations, DeletingAKeyDropsItsPointersAndAnUnknownKeyIsReported) {
  TCBaseUserKeysContext ctx;
  TCPrivateEVPKey* sign = bareKey(ZEX_KF_SIGN, 5);
  ctx.ctx_ActKeysList()->insert(sign);
  ctx.loaded();
  ASSERT_EQ(sign, ctx.signKey());
  const TCIdentifier id = sign->keyID();
  ctx.checkPKeyDeletion(sign);
  EXPECT_EQ(nullptr, ctx.signKey());
  ctx.loaded();
  EXPECT_EQ(ZEX_E_NO_KEY, ctx.deleteAllKeyData(id));  // no certificate or request: the last step reports it
  EXPECT_EQ(nullptr, ctx.signKey());
  EXPECT_EQ(0, ctx.ctx_ActKeysList()->count());
  EXPECT_EQ(ZEX_E_NO_KEY, ctx.deleteAllKeyData(id));
}

// ---- lists, buffers and storage keys ------------------------------------------------------

TEST_F(KeysContextTest, CertificateListsKeepOneBufferPerKeyIdentifier) {
  TCSBaseKeysList list(ZEX_KL_CERTIFICATES);
  const int first = list.addCertificate(root->cert.get(), false);
  ASSERT_GE(first, 0);
  TCSBaseBuff* buffer = list.at(first);
  EXPECT_EQ(first, list.addCertificate(root->cert.get(), false));
  EXPECT_EQ(buffer, list.at(first));
  list.addCertificate(root->cert.get(), true);
  EXPECT_EQ(1, list.count());
  EXPECT_EQ(nullptr, list.findCertSHA1(root->cert->sha1_hesh(), 16));
  EXPECT_NE(nullptr, list.findCertSHA1(root->cert->sha1_hesh(), 20));
  EXPECT_EQ(list.asObjBuffer(0), list.findCARootRec(nullptr));

  auto* b = list.asObjBuffer(0);
  uint32_t length = 0;
  EXPECT_EQ(ZEX_OK, b->getData(nullptr, &length));
  EXPECT_EQ(b->getSize(), length);
  uint32_t small = 10;
  std::vector<uint8_t> out(length);
  EXPECT_EQ(ZEX_E_BUFFER_TOO_SMALL, b->getData(out.data(), &small));
  EXPECT_EQ(length, small);
  EXPECT_EQ(ZEX_OK, b->getData(out.data(), &length));

  TCSBaseKeysList copy(0);
  EXPECT_TRUE(copy.copy(list));
  EXPECT_EQ(ZEX_KL_CERTIFICATES, copy.getType());
  ASSERT_EQ(1, copy.count());
  EXPECT_NE(nullptr, copy.asX509(0));
  EXPECT_EQ(nullptr, copy.asPrivateKey(0));

  TCSBaseKeysList none(0);
  EXPECT_EQ(nullptr, none.buildBaseBuff());
  none.setExtCerator([](unsigned char, void*) -> TCSBaseBuff* { return new TCSBlock(); }, nullptr);
  std::unique_ptr<TCSBaseBuff> made(none.buildBaseBuff());
  EXPECT_NE(nullptr, dynamic_cast<TCSBlock*>(made.get()));
}

// Certificates without a key identifier share the empty one: each is kept once
// (known by its bytes), and different ones all stay.
TEST(CertificateLists, CertificatesWithoutAKeyIdentifierAreKeptOncePerCertificate) {
  std::vector<std::vector<unsigned char>> certs;
  for (const char* cn : {"first", "second"}) {
    ze::EvpPkeyPtr key(EVP_EC_gen("P-256"));
    ze::X509Ptr x(X509_new());
    X509_set_version(x.get(), 2);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x.get(), X509_get_subject_name(x.get()));
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    X509_set_pubkey(x.get(), key.get());
    ASSERT_GT(X509_sign(x.get(), key.get(), EVP_sha256()), 0);
    unsigned char* der = nullptr;
    const int n = i2d_X509(x.get(), &der);
    ASSERT_GT(n, 0);
    certs.emplace_back(der, der + n);
    OPENSSL_free(der);
  }
  TCSBaseKeysList list(ZEX_KL_CERTIFICATES);
  const int first = list.addDERCertificate(certs[0].data(), static_cast<uint32_t>(certs[0].size()));
  ASSERT_GE(first, 0);
  ASSERT_TRUE(list.at(first)->getID()->empty());
  const int second = list.addDERCertificate(certs[1].data(), static_cast<uint32_t>(certs[1].size()));
  EXPECT_NE(first, second);
  EXPECT_EQ(first, list.addDERCertificate(certs[0].data(), static_cast<uint32_t>(certs[0].size())));
  EXPECT_EQ(2, list.count());
  // Nor does an empty identifier name any of them.
  EXPECT_EQ(-1, list.indexById(TCIdentifier()));
}

// ---- requests ------------------------------------------------------------------------------

std::vector<uint8_t> derOf(TCASN1Base& object) {
  int n = 0;
  unsigned char* der = object.i2d(&n);
  std::vector<uint8_t> out(der, der + (der != nullptr ? n : 0));
  OPENSSL_free(der);
  return out;
}

std::vector<uint8_t> bytesOf(const TCX509ObjBuffer* b) {
  return b != nullptr ? std::vector<uint8_t>(b->buffPtr(), b->buffPtr() + b->getSize()) : std::vector<uint8_t>();
}

// A PKCS#10 and a signed request of the new key-agreement key go into the
// container as request contexts dated when they were added; the stored date
// and the request come back from the image unchanged, and the key reads back
// bound to its request.
TEST_F(KeysContextTest, RequestContextsKeepTheirRequestAndGenerationTimeInTheImage) {
  constexpr time_t kStoredTime = 1700000000;
  for (const int kind : {ZEX_KIND_REQ, ZEX_KIND_SIGN_REQ}) {
    SCOPED_TRACE(kind);
    const std::string file = dir / ("requests-" + std::to_string(kind) + ".pfx").c_str();
    std::vector<uint8_t> p10, stored;
    TCIdentifier id;
    {
      TCBaseUserKeysContext ctx;
      TZeX509GenParams params;
      params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
      ASSERT_EQ(ZEX_OK, ctx.generateNewEncodeKeys(&params, nullptr));
      TCPrivateEVPKey* key = ctx.newAgreementKey();
      ASSERT_NE(nullptr, key);
      id = key->keyID();
      TCASN1OctetString ski = id.get();
      p10 = requestFor(key->get(false), ski.get(false));
      TZeX509Req plain(p10.data(), static_cast<uint32_t>(p10.size()));
      ASSERT_FALSE(plain.empty());
      TZeXSignedReq sreq(&plain);
      ASSERT_EQ(ZEX_OK, sreq.x509Sign(root->cert.get()));
      TZeX509Base& request = kind == ZEX_KIND_REQ ? static_cast<TZeX509Base&>(plain) : sreq;

      const time_t before = std::time(nullptr);
      ASSERT_EQ(ZEX_OK, ctx.addRequest(&request, false));
      const time_t after = std::time(nullptr);
      ASSERT_EQ(1, ctx.ctx_RequestsList()->count());
      TCX509ObjBuffer* b = ctx.findEncodeReqBuff();
      ASSERT_NE(nullptr, b);
      TZeX509ReqCtx* held = b->asReqCtx();
      ASSERT_NE(nullptr, held);
      EXPECT_EQ(kind == ZEX_KIND_SIGN_REQ ? 1 : 0, held->getType());
      EXPECT_GE(held->getGenTime(), before);
      EXPECT_LE(held->getGenTime(), after);
      EXPECT_EQ(kind, ctx.getRequestClass(id.asHex().c_str()));
      // The key is bound to the context, which answers for the request.
      EXPECT_EQ(b->object(), key->attached());
      EXPECT_TRUE(key->checkFlags(ZEX_KF_KEY_AGREEMENT));
      EXPECT_EQ(0, TCIdentifier(held->getKeyID().get(false)).compare(id));
      // The buffer holds the context's DER, which is what the image keeps.
      EXPECT_EQ(derOf(*held), bytesOf(b));
      const unsigned char* p = b->buffPtr();
      ZEX_REQ_EVP* decoded = d2i_ZEX_REQ_EVP(nullptr, &p, static_cast<long>(b->getSize()));
      EXPECT_NE(nullptr, decoded);
      ZEX_REQ_EVP_free(decoded);

      // A date set on the context is the one the image carries.
      held->setGenTime(kStoredTime);
      ASSERT_TRUE(b->set(b->object()));
      stored = bytesOf(b);
      ASSERT_EQ(ZEX_OK, ctx.save(file.c_str(), "Пароль-2"));
    }
    TCBaseUserKeysContext back;
    ASSERT_EQ(ZEX_OK, back.load(file.c_str(), "Пароль-2"));
    ASSERT_NE(nullptr, back.newAgreementKey());
    EXPECT_EQ(0, back.newAgreementKey()->keyID().compare(id));
    TCX509ObjBuffer* b = back.findEncodeReqBuff();
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(stored, bytesOf(b));
    TZeX509ReqCtx* held = b->asReqCtx();
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(kStoredTime, held->getGenTime());
    EXPECT_EQ(b->object(), back.newAgreementKey()->attached());
    std::vector<uint8_t> out(p10.size());
    unsigned length = static_cast<unsigned>(out.size());
    ASSERT_EQ(ZEX_OK, held->getP10ReqData(out.data(), &length));
    EXPECT_EQ(p10, out);
    ASSERT_NE(nullptr, b->asReq());
    EXPECT_STREQ("Запит", b->asReq()->commonName().c_str());
    length = 0;
    EXPECT_EQ(kind == ZEX_KIND_SIGN_REQ ? ZEX_E_BUFFER_TOO_SMALL : ZEX_E_NO_KEY, held->getP7ReqData(nullptr, &length));
    if (kind == ZEX_KIND_SIGN_REQ) {
      TZeXSignedReq sreq;
      ASSERT_TRUE(held->asP7Req(&sreq));
      EXPECT_EQ(ZEX_OK, sreq.x509verify(root->cert.get()));
    }
  }
}

// A request given as DER: refused when it is not of the kind named; a bare
// request in the list (as images of earlier builds hold them) becomes a
// context; replacing and deleting a request leave no key holding the old one.
TEST_F(KeysContextTest, RequestsFromDerReplaceAndDeleteWithoutDanglingKeys) {
  TCBaseUserKeysContext ctx;
  TZeX509GenParams params;
  params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
  ASSERT_EQ(ZEX_OK, ctx.generateNewEncodeKeys(&params, nullptr));
  TCPrivateEVPKey* key = ctx.newAgreementKey();
  ASSERT_NE(nullptr, key);
  const TCIdentifier id = key->keyID();
  TCASN1OctetString ski = id.get();
  const std::vector<uint8_t> first = requestFor(key->get(false), ski.get(false), "Перший");
  const std::vector<uint8_t> second = requestFor(key->get(false), ski.get(false), "Другий");
  const uint32_t n1 = static_cast<uint32_t>(first.size());

  const std::vector<uint8_t> junk = {0x30, 0x03, 0x02, 0x01, 0x01};
  struct Bad {
    const std::vector<uint8_t>* bytes;
    int type;
    ZEXSTATUS status;
  } bad[] = {{&first, ZEX_KIND_X509, ZEX_E_BAD_OBJECT_TYPE},
             {&first, ZEX_KIND_SIGN_REQ, ZEX_E_ASN1_DECODE},
             {&junk, ZEX_KIND_REQ, ZEX_E_ASN1_DECODE}};
  for (const Bad& c : bad)
    EXPECT_EQ(c.status, ctx.addRequest(c.bytes->data(), static_cast<uint32_t>(c.bytes->size()), c.type, false));
  EXPECT_EQ(0, ctx.ctx_RequestsList()->count());
  EXPECT_EQ(nullptr, key->attached());

  // Trailing bytes after the request are not kept.
  std::vector<uint8_t> padded = first;
  padded.push_back(0);
  ASSERT_EQ(ZEX_OK, ctx.addRequest(padded.data(), static_cast<uint32_t>(padded.size()), ZEX_KIND_REQ, false));
  ASSERT_EQ(1, ctx.ctx_RequestsList()->count());
  TCX509ObjBuffer* b = ctx.findEncodeReqBuff();
  ASSERT_NE(nullptr, b);
  std::vector<uint8_t> inner(n1 + 1);
  unsigned length = n1 + 1;
  ASSERT_EQ(ZEX_OK, b->asReqCtx()->getReqData(inner.data(), &length));
  EXPECT_EQ(n1, length);
  EXPECT_EQ(first, std::vector<uint8_t>(inner.begin(), inner.begin() + length));

  // Kept without replace; replaced with it, the key then bound to the new one.
  ASSERT_EQ(ZEX_OK, ctx.addRequest(second.data(), static_cast<uint32_t>(second.size()), ZEX_KIND_REQ, false));
  EXPECT_EQ(b, ctx.findEncodeReqBuff());
  ASSERT_EQ(ZEX_OK, ctx.addRequest(second.data(), static_cast<uint32_t>(second.size()), ZEX_KIND_REQ, true));
  ASSERT_EQ(1, ctx.ctx_RequestsList()->count());
  b = ctx.findEncodeReqBuff();
  ASSERT_NE(nullptr, b);
  ASSERT_NE(nullptr, b->asReq());
  EXPECT_STREQ("Другий", b->asReq()->commonName().c_str());
  EXPECT_EQ(b->object(), key->attached());
  EXPECT_EQ("Другий", std::string(static_cast<TZeX509ReqCtx*>(key->attached())->getReq()->commonName().c_str()));

  // Put into service before its certificate came, the key still holds the
  // request; deleting the request lets it go.
  ASSERT_EQ(ZEX_OK, ctx.actualizeDefNewKeys(ZEX_KK_KEY_AGREEMENT));
  ASSERT_EQ(key, ctx.agreementKey());
  EXPECT_EQ(b->object(), key->attached());
  ASSERT_EQ(ZEX_OK, ctx.deleteRequest(id, true));
  EXPECT_EQ(nullptr, key->attached());
  EXPECT_EQ(-1, ctx.getRequestClass(id.asHex().c_str()));

  // Removed aloud, the request's line names its kind.
  ASSERT_EQ(ZEX_OK, ctx.addRequest(second.data(), static_cast<uint32_t>(second.size()), ZEX_KIND_REQ, true));
  ASSERT_EQ(ZEX_OK, ctx.deleteRequest(id, false));
  const std::string said = ZRTL_lastMesage().c_str();
  EXPECT_NE(std::string::npos, said.find("успешно удален")) << said;
  EXPECT_EQ(std::string::npos, said.find("ключей ,")) << said;

  // A bare request read into the list is held as a context around its bytes.
  TCSBaseKeysList list(ZEX_KL_REQUESTS);
  const int index = list.addRequest(first.data(), n1, false);
  ASSERT_GE(index, 0);
  TCX509ObjBuffer* bare = list.asObjBuffer(index);
  EXPECT_EQ(0, bare->getID()->compare(id));
  ASSERT_NE(nullptr, bare->asReqCtx());
  EXPECT_EQ(derOf(*bare->asReqCtx()), bytesOf(bare));
  EXPECT_NE(first, bytesOf(bare));
  ASSERT_NE(nullptr, list.asTZeX509Req(index));
  EXPECT_EQ(first, derOf(*list.asTZeX509Req(index)));
  EXPECT_EQ(-1, list.addRequest(junk.data(), static_cast<uint32_t>(junk.size()), false));
}

TEST(StorageKeys, GostKeyFormKeepsBytesAndSboxAndCopiesKeepIdentifiers) {
  TCPrivateKey key;
  ASSERT_EQ(ZEX_OK, key.gostGenerate());
  EXPECT_EQ(32u, key.getSize());
  EXPECT_EQ(8u, key.getID()->getSize());
  GOST28147_KEY* plain = privateKey2GostKey(key);
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ(nullptr, plain->params);
  GOST28147_KEY_free(plain);

  std::vector<uint8_t> sbox(64);
  for (int i = 0; i < 64; ++i) sbox[i] = static_cast<uint8_t>(i * 7);
  key.sblock().setData(sbox.data(), 64);
  key.setType(7);
  key.setValue(0x12345678);
  GOST28147_KEY* g = privateKey2GostKey(key);
  ASSERT_NE(nullptr, g);
  ASSERT_NE(nullptr, g->params);
  EXPECT_EQ(0, ASN1_STRING_length(g->params->iv));
  std::unique_ptr<TCPrivateKey> back(gostKey2privateKey(g));
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(0, std::memcmp(back->buffPtr(), key.buffPtr(), 32));
  EXPECT_EQ(0, std::memcmp(back->sblock().buffPtr(), sbox.data(), 64));
  ASN1_OCTET_STRING_set(g->key, sbox.data(), 31);
  EXPECT_EQ(nullptr, gostKey2privateKey(g));
  GOST28147_KEY_free(g);

  TCPrivateKey copy;
  ASSERT_TRUE(copy.copy(key));
  EXPECT_EQ(7, copy.getType());
  EXPECT_EQ(0x12345678u, copy.getValue());
  EXPECT_EQ(0, copy.compare(key));
  copy.clear();
  EXPECT_EQ(0, copy.getType());
  EXPECT_EQ(0u, copy.getValue());
  EXPECT_TRUE(copy.getID()->empty());
}

// The container image as the data object of a SoftHSM2 token.
TEST_F(KeysContextTest, ContainerSavesToAndLoadsFromATokenDataObject) {
  zextest::SoftHsmStore store;
  ASSERT_TRUE(store.initToken("ctx-medium"));
  ASSERT_TRUE(ZeX_InitSupportedDevices());
  const char* path = "@:ctx-medium";
  {
    TCBaseUserKeysContext empty;
    // No data object yet: the medium's status, and nothing loaded.
    EXPECT_NE(ZEX_OK, empty.load(path, zextest::kUserPin));
    EXPECT_TRUE(empty.empty());
  }
  {
    TCBaseUserKeysContext ctx;
    fill(ctx);
    ASSERT_EQ(ZEX_OK, ctx.save(path, zextest::kUserPin));
    EXPECT_FALSE(ctx.modified());
  }
  TCBaseUserKeysContext ctx;
  EXPECT_NE(ZEX_OK, ctx.load(path, "9999"));
  EXPECT_STREQ("", ctx.dp());  // a PIN the medium refused is not kept
  ASSERT_EQ(ZEX_OK, ctx.load(path, zextest::kUserPin));
  EXPECT_STREQ(path, ctx.fileName());
  EXPECT_STREQ(zextest::kUserPin, ctx.dp());
  ASSERT_NE(nullptr, ctx.signKey());
  EXPECT_EQ(0, ctx.signKey()->keyID().compare(signId));
  ASSERT_NE(nullptr, ctx.newAgreementKey());
  EXPECT_EQ(2, ctx.ctx_CertificatesList()->count());
  EXPECT_EQ(1, ctx.ctx_StorageKeysList()->count());
  EXPECT_EQ(1, ctx.ctx_RequestsList()->count());
  ZeX_FreeSupportedDevices();
}
