// The own signed envelope on raw structures: layout of a new envelope, signing
// and verifying with DSTU 4145 and ECDSA keys, the faults that must fail the
// check, signers and certificates kept once, the tag data, and the conversion
// of a standard PKCS#7 signer.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <cstring>
#include <string>
#include <vector>

#include "../x509/ZeX509_testkit.h"
#include "zex/nskz_pk7_lib.h"
#include "zex/ossl_ptr.h"

using namespace zextest;

namespace {

using P7 = ze::OsslPtr<NSKZ_PKCS7, NSKZ_PKCS7_free>;
using Bytes = std::vector<unsigned char>;

// GoogleTest calls SetUp once, before the first test of the program, so startCore has already run
// when a fixture asks for the DSTU engine or makes a key.
class NskzEnv : public ::testing::Environment {
 public:
  void SetUp() override { startCore(); }
};
// Registered while namespace-scope objects are initialised, so it is in place before the tests
// run. GoogleTest takes ownership of the environment and deletes it, so g_env must not be freed.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new NskzEnv);

Bytes der(const NSKZ_PKCS7* p7) {
  unsigned char* out = nullptr;
  // Given a null output pointer, the encoder allocates the buffer itself, which is why it is
  // released with OPENSSL_free. An encoding failure gives an empty vector.
  int n = i2d_NSKZ_PKCS7(p7, &out);
  Bytes b(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  return b;
}

P7 fromDer(const Bytes& b) {
  // The decoder advances the pointer it is given, so it gets a local one. Bytes that do not parse
  // give an empty P7, which callers must test before use.
  const unsigned char* p = b.data();
  return P7(d2i_NSKZ_PKCS7(nullptr, &p, static_cast<long>(b.size())));
}

// A small PKCS#10 request for the key.
ze::OsslPtr<X509_REQ, X509_REQ_free> makeReq(EVP_PKEY* key, const char* cn) {
  ze::OsslPtr<X509_REQ, X509_REQ_free> req(X509_REQ_new());
  X509_NAME_add_entry_by_NID(X509_REQ_get_subject_name(req.get()), NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_REQ_set_pubkey(req.get(), key);
  // An EC key is signed with SHA-256; for another key type the null digest leaves the choice to
  // the key's own method.
  X509_REQ_sign(req.get(), key, EVP_PKEY_get_base_id(key) == EVP_PKEY_EC ? EVP_sha256() : nullptr);
  return req;
}

// The holder owns both the key and the certificate. The tests use key() and cert() as borrowed
// pointers and never free them, so the Signer has to outlive every use.
struct Signer {
  std::unique_ptr<Holder> holder;
  EVP_PKEY* key() { return holder->csp.signPrivateKey()->get(false); }
  X509* cert() { return holder->cert->getCert(); }
};

Signer makeSigner(KeyKind kind, const char* cn, long serial = 1) {
  Signer s;
  s.holder = std::make_unique<Holder>(CertSpec{cn, false, "critical,digitalSignature", serial}, kind);
  // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. A holder
  // that failed to build is returned as it is, and the fixture checks for that.
  if (*s.holder) { EXPECT_EQ(s.holder->selfIssue(), ZEX_OK); }
  return s;
}

class NskzByKey : public ::testing::TestWithParam<KeyKind> {
 protected:
  void SetUp() override {
    // Skipping inside SetUp also skips the test body, so a body never sees the empty signer and
    // request left by this early return.
    if (GetParam() == KeyKind::Dstu && !haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    signer = makeSigner(GetParam(), "Підписувач");
    ASSERT_TRUE(signer.holder && *signer.holder);
    req = makeReq(signer.key(), "Запит");
  }
  Signer signer;
  ze::OsslPtr<X509_REQ, X509_REQ_free> req;
};

TEST_P(NskzByKey, NewRequestLayoutThenSignedRoundTripsAndVerifies) {
  P7 p7(newNSKZSignedReq(req.get()));
  ASSERT_TRUE(p7);
  NSKZ_PKCS7_SIGNED* s = NSKZ_PKCS7_get_signed(p7.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(s->version), 0);
  // Encoded before signing, because signing changes this same p7. The pointer s leads into p7 as
  // well, so the later version check through s sees 3 where this stage saw 0.
  Bytes fresh = der(p7.get());
  ASSERT_GT(fresh.size(), 4u);
  // Last field: the empty signer-info SET.
  EXPECT_EQ(fresh[fresh.size() - 2], 0x31);
  EXPECT_EQ(fresh[fresh.size() - 1], 0x00);
  P7 back = fromDer(fresh);
  ASSERT_TRUE(back);
  NSKZ_PKCS7_SIGNED* bs = NSKZ_PKCS7_get_signed(back.get());
  // The count of a null stack is -1, so 0 shows that the digest algorithm set was read as present
  // but empty, while the certificates are absent altogether.
  EXPECT_EQ(sk_X509_ALGOR_num(bs->md_algs), 0);
  EXPECT_EQ(bs->cert, nullptr);
  EXPECT_EQ(getNSKZNumOfSign(back.get()), 0);
  // The carried value is the request's own DER.
  unsigned char* reqDer = nullptr;
  int reqLen = i2d_X509_REQ(req.get(), &reqDer);
  ASN1_STRING* data = getNSKZData(back.get());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Bytes(data->data, data->data + data->length), Bytes(reqDer, reqDer + reqLen));
  OPENSSL_free(reqDer);

  ASSERT_EQ(signNSKZRequestEx(p7.get(), signer.cert(), signer.key(), nullptr, 1), 1);
  EXPECT_EQ(ASN1_INTEGER_get(s->version), 3);
  ASSERT_EQ(getNSKZNumOfSign(p7.get()), 1);
  EXPECT_EQ(ASN1_INTEGER_get(NSKZ_PKCS7_signer_at(s, 0)->version), 3);
  EXPECT_EQ(sk_X509_num(NSKZ_PKCS7_get_certs(p7.get())), 1);

  Bytes signedDer = der(p7.get());
  P7 read = fromDer(signedDer);
  ASSERT_TRUE(read);
  EXPECT_EQ(der(read.get()), signedDer);
  EXPECT_EQ(verifyNSKZRequest(read.get(), signer.cert()), ZEX_OK);
  ze::OsslPtr<X509_REQ, X509_REQ_free> carried(getNSKZReq(read.get()));
  ASSERT_TRUE(carried);
  // The envelope and the request inside it are signed with the same key, but these are two
  // separate signatures; this checks the inner one after the round trip.
  EXPECT_EQ(X509_REQ_verify(carried.get(), signer.key()), 1);

  // PEM: the own label around the same DER.
  ze::BioPtr mem(BIO_new(BIO_s_mem()));
  ASSERT_EQ(PEM_write_bio_NSKZ_PKCS7(mem.get(), read.get()), 1);
  char* text = nullptr;
  long n = BIO_get_mem_data(mem.get(), &text);
  // The text is copied out because BIO_get_mem_data only lends the BIO's own buffer. It consumes
  // nothing, so the PEM reader below still finds the whole text.
  std::string pem(text, static_cast<size_t>(n));
  EXPECT_EQ(pem.rfind("-----BEGIN NSPKCS7-----\n", 0), 0u) << pem;
  P7 fromPem(PEM_read_bio_NSKZ_PKCS7(mem.get(), nullptr, nullptr, nullptr));
  ASSERT_TRUE(fromPem);
  EXPECT_EQ(der(fromPem.get()), signedDer);
}

// One changed byte of the carried value, of the signature or of the signer's
// key identifier fails the check.
TEST_P(NskzByKey, TamperedEnvelopeFails) {
  P7 p7(newNSKZSignedReq(req.get()));
  ASSERT_EQ(signNSKZRequestEx(p7.get(), signer.cert(), signer.key(), nullptr, 0), 1);
  NSKZ_PKCS7_SIGNED* s = NSKZ_PKCS7_get_signed(p7.get());
  NSKZ_PKCS7_SIGNER_INFO* si = NSKZ_PKCS7_signer_at(s, 0);
  // The strings point into the live envelope, so a change through str shows up in the next
  // encoding. A changed key identifier no longer names the given certificate, hence its different
  // status; the other two cases leave the identifier whole.
  struct Case {
    const char* what;
    ASN1_STRING* str;
    int at;
    ZEXSTATUS expect;
  } cases[] = {
      {"carried value", NSKZ_PKCS7_get_data(s), 40, ZEX_E_VERIFY},
      {"signature", si->enc_digest, si->enc_digest->length / 2, ZEX_E_VERIFY},
      {"signer key identifier", si->subjectKeyIdentifier, 0, ZEX_E_MISSING_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.str, nullptr);
    ASSERT_LT(c.at, c.str->length);
    // Taken before the change, this copy is the control: it must verify, so a failure of the
    // changed one comes from the single byte.
    P7 copy = fromDer(der(p7.get()));
    c.str->data[c.at] ^= 0x01;
    P7 bad = fromDer(der(p7.get()));
    // The second XOR restores the byte, for example 0x41 to 0x40 and back to 0x41, so each case
    // starts from the good envelope.
    c.str->data[c.at] ^= 0x01;
    // The change lies in a string's contents, not in its tag or length, so the envelope must still
    // parse and the failure has to come from verification.
    ASSERT_TRUE(bad);
    EXPECT_EQ(verifyNSKZRequest(bad.get(), signer.cert()), c.expect);
    EXPECT_EQ(verifyNSKZRequest(copy.get(), signer.cert()), ZEX_OK);
  }
}

// Without a digest algorithm the signature algorithm's NID names the digest:
// a national one verifies, any other cannot.
TEST_P(NskzByKey, NullDigestChoiceUsesSignatureAlgorithm) {
  P7 p7(newNSKZSignedReq(req.get()));
  ASSERT_EQ(signNSKZRequestEx(p7.get(), signer.cert(), signer.key(), nullptr, 0), 1);
  NSKZ_PKCS7_SIGNER_INFO* si = NSKZ_PKCS7_signer_at(NSKZ_PKCS7_get_signed(p7.get()), 0);
  // Freed while type still selects the algorithm. Once type is 0 the structure looks after the
  // null value instead, and the old algorithm would leak.
  X509_ALGOR_free(si->digest_alg->value.alg);
  si->digest_alg->type = 0;
  si->digest_alg->value.null = ASN1_NULL_new();
  P7 back = fromDer(der(p7.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(NSKZ_PKCS7_signer_at(NSKZ_PKCS7_get_signed(back.get()), 0)->digest_alg->type, 0);
  EXPECT_EQ(verifyNSKZRequest(back.get(), signer.cert()), GetParam() == KeyKind::Dstu ? ZEX_OK : ZEX_E_VERIFY);
}

INSTANTIATE_TEST_SUITE_P(Keys, NskzByKey, ::testing::Values(KeyKind::Dstu, KeyKind::Ecdsa),
                         [](const auto& info) { return std::string(kindName(info.param)); });

TEST(Nskz, SignersAndCertificatesAreKeptOnce) {
  Signer a = makeSigner(KeyKind::Ecdsa, "A", 10);
  Signer b = makeSigner(KeyKind::Ecdsa, "B", 11);
  P7 p7(newNSKZMessage("\x30\x03\x02\x01\x05", 5));
  ASSERT_TRUE(p7);
  ASSERT_EQ(signNSKZRequestEx(p7.get(), a.cert(), a.key(), nullptr, 0), 1);
  ASSERT_EQ(signNSKZRequestEx(p7.get(), a.cert(), a.key(), nullptr, 0), 1);
  // Signing again with the same certificate succeeds but leaves one signer; a second certificate
  // adds its own entry after it, in signing order.
  EXPECT_EQ(getNSKZNumOfSign(p7.get()), 1);
  ASSERT_EQ(signNSKZRequestEx(p7.get(), b.cert(), b.key(), nullptr, 0), 1);
  ASSERT_EQ(getNSKZNumOfSign(p7.get()), 2);
  NSKZ_PKCS7_SIGNED* s = NSKZ_PKCS7_get_signed(p7.get());
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(NSKZ_PKCS7_signer_at(s, 0)->subjectKeyIdentifier, X509_get0_subject_key_id(a.cert())), 0);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(NSKZ_PKCS7_signer_at(s, 1)->subjectKeyIdentifier, X509_get0_subject_key_id(b.cert())), 0);
  EXPECT_EQ(verifyNSKZRequest(p7.get(), a.cert()), ZEX_OK);
  EXPECT_EQ(verifyNSKZRequest(p7.get(), b.cert()), ZEX_OK);

  X509* first = X509_dup(a.cert());
  EXPECT_EQ(NSKZ_PKCS7_add_certificate(p7.get(), first), 1);
  X509* again = X509_dup(a.cert());
  // A separate copy with equal contents is refused, so duplicates are not told by address. On 1
  // the envelope keeps the certificate; on 0 it stays the caller's, hence the free below.
  EXPECT_EQ(NSKZ_PKCS7_add_certificate(p7.get(), again), 0);
  X509_free(again);
  // Still one after two signers and one addition: signing with 0 as the last argument stored no
  // certificate, whereas the round-trip test passes 1 and finds one.
  EXPECT_EQ(sk_X509_num(NSKZ_PKCS7_get_certs(p7.get())), 1);

  // A certificate without a subject key identifier cannot name a signer.
  EVP_PKEY* key = a.key();
  ze::X509Ptr bare(X509_new());
  X509_set_pubkey(bare.get(), key);
  // The bare certificate carries the very key used to sign, so a key mismatch cannot be the reason
  // for the refusal. The signers already present stay untouched.
  EXPECT_EQ(signNSKZRequestEx(p7.get(), bare.get(), key, nullptr, 0), 0);
  EXPECT_EQ(getNSKZNumOfSign(p7.get()), 2);
  ERR_clear_error();
}

TEST(Nskz, StructuralMisuseIsRefused) {
  P7 data(NSKZ_PKCS7_new());
  ASSERT_EQ(NSKZ_PKCS7_set_type(data.get(), NID_pkcs7_data), 1);
  X509* x = X509_new();
  EXPECT_EQ(NSKZ_PKCS7_add_certificate(data.get(), x), 0);
  X509_free(x);
  EXPECT_EQ(NSKZ_PKCS7_set_content(data.get(), nullptr), 0);
  // Peeking leaves the error in the queue, so the queue is cleared before the next part.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
  EXPECT_EQ(NSKZ_PKCS7_set_type(data.get(), NID_undef), 0);
  ERR_clear_error();
  // Another content type is written as an opaque value.
  ASSERT_EQ(NSKZ_PKCS7_set_type(data.get(), NID_pkcs7_digest), 1);
  Bytes b = der(data.get());
  EXPECT_FALSE(b.empty());
  EXPECT_EQ(getNSKZNumOfSign(data.get()), 0);
}

TEST(Nskz, TagDataLengthRules) {
  // The literal contains a zero byte, so its length has to be passed explicitly.
  P7 p7(newNSKZMessage("\x30\x00", 2));
  NSKZ_PKCS7_SIGNED* s = NSKZ_PKCS7_get_signed(p7.get());
  int len = 0;
  // An absent tag gives -1, distinct from the 0 returned when a tag exists but was not copied.
  EXPECT_EQ(NSKZ_PKCS7_get_tag_data(s, nullptr, &len), -1);
  const unsigned char tag[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(NSKZ_PKCS7_set_tag_data(s, tag, 6), 1);
  len = 0;
  // A null buffer asks for the size: nothing is copied and len receives 6.
  EXPECT_EQ(NSKZ_PKCS7_get_tag_data(s, nullptr, &len), 0);
  EXPECT_EQ(len, 6);
  unsigned char small[5] = {};
  len = 5;
  // len carries the capacity in and the tag length out. With 5 for a 6-byte tag nothing is
  // written, not even a part, and len becomes 6; with 8 the copy succeeds and len drops to 6.
  EXPECT_EQ(NSKZ_PKCS7_get_tag_data(s, small, &len), 0);
  EXPECT_EQ(len, 6);
  EXPECT_EQ(small[0], 0);
  unsigned char out[8] = {};
  len = 8;
  EXPECT_EQ(NSKZ_PKCS7_get_tag_data(s, out, &len), 1);
  EXPECT_EQ(len, 6);
  EXPECT_EQ(std::memcmp(out, tag, 6), 0);
  // The tag survives the DER form.
  P7 back = fromDer(der(p7.get()));
  len = 8;
  EXPECT_EQ(NSKZ_PKCS7_get_tag_data(NSKZ_PKCS7_get_signed(back.get()), out, &len), 1);
}

// A standard signer (made by OpenSSL's own PKCS#7 signing) converted into the
// own form verifies through its copied attributes; a messageDigest that does
// not match the data fails.
TEST(Nskz, ConvertedStandardSignerVerifies) {
  std::vector<KeyKind> kinds{KeyKind::Ecdsa};
  if (haveDstuEngine()) kinds.push_back(KeyKind::Dstu);
  for (KeyKind kind : kinds) {
    SCOPED_TRACE(kindName(kind));
    Signer s = makeSigner(kind, "Стандарт");
    const std::string content = "\x30\x06\x04\x04test";
    ze::BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // PKCS7_BINARY keeps OpenSSL from translating line ends in the content. Without the detached
    // flag the content is embedded, which the read of d.data below relies on, and signed
    // attributes are added by default.
    ze::OsslPtr<PKCS7, PKCS7_free> std7(PKCS7_sign(s.cert(), s.key(), nullptr, in.get(), PKCS7_BINARY));
    ASSERT_TRUE(std7) << ERR_error_string(ERR_get_error(), nullptr);
    // Both si and data are borrowed from std7, which must stay alive until the conversion is done.
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(std7.get()), 0);
    ASN1_OCTET_STRING* data = std7->d.sign->contents->d.data;
    P7 own(createNSKZRequest(data, s.cert(), si));
    ASSERT_TRUE(own);
    P7 back = fromDer(der(own.get()));
    ASSERT_TRUE(back);
    EXPECT_GT(sk_X509_ATTRIBUTE_num(NSKZ_PKCS7_signer_at(NSKZ_PKCS7_get_signed(back.get()), 0)->auth_attr), 0);
    EXPECT_EQ(verifyNSKZRequest(back.get(), s.cert()), ZEX_OK);

    ASN1_STRING* carried = getNSKZData(back.get());
    carried->data[carried->length - 1] ^= 1;
    // The signature covers the attributes, which are unchanged, so only comparing messageDigest
    // with the data can reveal this change.
    EXPECT_EQ(verifyNSKZRequest(back.get(), s.cert()), ZEX_E_VERIFY);
  }
}

}  // namespace
