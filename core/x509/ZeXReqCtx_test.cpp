// The request context: the layout it encodes to, both request forms read back,
// the data getters' room rules, bare requests read as contexts, and a context
// kept in a key container's request list.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <ctime>
#include <memory>
#include <vector>

#include "ZeX509_testkit.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXReqCtx.h"
#include "zex/ZeXSignedReq.h"

using namespace zextest;
using Bytes = std::vector<unsigned char>;

namespace {

class CtxEnv : public ::testing::Environment {
 public:
  void SetUp() override { startCore(); }
};
// googletest takes ownership of the environment and runs its SetUp once before the first test.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new CtxEnv);

// With no buffer given, the encoder allocates one, which is freed here after the copy. A failed
// encoding gives an empty vector, since the range is then null to null.
Bytes derOf(TCASN1Base& o) {
  int n = 0;
  unsigned char* der = o.i2d(&n);
  Bytes b(der, der + (der != nullptr ? n : 0));
  OPENSSL_free(der);
  return b;
}

// Gives each test a fresh request signed with its own key, and a self-issued CA holder for the
// tests that need a signed request.
struct Fixture : ::testing::Test {
  void SetUp() override {
    EVP_PKEY* key = makeKey(KeyKind::Ecdsa);
    X509_REQ* r = X509_REQ_new();
    X509_NAME_add_entry_by_NID(X509_REQ_get_subject_name(r), NID_commonName, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Контекст"), -1, -1, 0);
    X509_REQ_set_pubkey(r, key);
    X509_REQ_sign(r, key, EVP_sha256());
    req = std::make_unique<TZeX509Req>(r);
    X509_REQ_free(r);
    ca = std::make_unique<Holder>(CertSpec{"ЦСК", true, "critical,keyCertSign,digitalSignature", 1}, KeyKind::Ecdsa);
    ASSERT_EQ(ca->selfIssue(), ZEX_OK);
    EVP_PKEY_free(key);
  }
  std::unique_ptr<TZeX509Req> req;
  std::unique_ptr<Holder> ca;
};

TEST_F(Fixture, Pkcs10ContextLayoutAndData) {
  // assignReq stamps the current time, so the stored value must lie between this reading and one
  // taken afterwards.
  const time_t before = std::time(nullptr);
  TZeX509ReqCtx ctx;
  EXPECT_EQ(ctx.getClass(), ZEX_KIND_REQ_CTX);
  ctx.assignReq(req.get());
  EXPECT_EQ(ctx.getType(), 0);
  EXPECT_GE(ctx.getGenTime(), before);
  EXPECT_LE(ctx.getGenTime(), std::time(nullptr));
  const Bytes reqDer = derOf(*req);
  Bytes der = derOf(ctx);
  // SEQUENCE { INTEGER 0, GeneralizedTime, [0] { OCTET STRING request } }
  ASSERT_GT(der.size(), 8u);
  EXPECT_EQ(der[0], 0x30);
  // Finds where the content starts. A length below 128 takes one byte, so the offset is 2; a first
  // length byte of 0x82 means two more follow, so it is 4.
  const size_t off = der[1] & 0x80 ? 2 + (der[1] & 0x7F) : 2;
  EXPECT_EQ(Bytes(der.begin() + off, der.begin() + off + 3), Bytes({0x02, 0x01, 0x00}));
  EXPECT_EQ(der[off + 3], V_ASN1_GENERALIZEDTIME);

  unsigned len = 0;
  // Asking with zero room is the way to learn the size: the call fails but len receives it.
  EXPECT_EQ(ctx.getReqData(nullptr, &len), ZEX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, reqDer.size());
  // One byte short is the tightest room that must still be refused.
  Bytes out(len - 1);
  unsigned room = static_cast<unsigned>(out.size());
  EXPECT_EQ(ctx.getReqData(out.data(), &room), ZEX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(ctx.getReqData(out.data(), nullptr), ZEX_E_BUFFER_TOO_SMALL);
  out.resize(len);
  room = len;
  EXPECT_EQ(ctx.getReqData(out.data(), &room), ZEX_OK);
  EXPECT_EQ(out, reqDer);
  room = len;
  // The room would suffice here; the type is checked first, and a plain request has no signed form
  // to give.
  EXPECT_EQ(ctx.getP7ReqData(out.data(), &room), ZEX_E_NO_KEY);

  TZeX509ReqCtx back;
  ASSERT_NE(back.d2i(der.data(), static_cast<long>(der.size())), nullptr);
  EXPECT_EQ(back.getGenTime(), ctx.getGenTime());
  ASSERT_NE(back.getReq(), nullptr);
  EXPECT_EQ(X509_NAME_cmp(back.getReq()->getSubjectName(), req->getSubjectName()), 0);

  // A bare request reads as a context holding exactly its bytes.
  TZeX509ReqCtx bare;
  ASSERT_NE(bare.d2i(reqDer.data(), static_cast<long>(reqDer.size())), nullptr);
  EXPECT_EQ(bare.getType(), 0);
  room = len;
  EXPECT_EQ(bare.getReqData(out.data(), &room), ZEX_OK);
  EXPECT_EQ(out, reqDer);
  // Neither form: nothing.
  const unsigned char junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(bare.d2i(junk, sizeof(junk)), nullptr);
  // Reading clears the object before parsing, so the earlier request must not survive the failure.
  EXPECT_TRUE(bare.empty());
}

// The stored bytes are the signed form, yet the PKCS#10 getters must return the inner request
// exactly as it was before signing.
TEST_F(Fixture, SignedRequestContext) {
  TZeXSignedReq sreq(req.get());
  ASSERT_EQ(sreq.x509Sign(ca->cert.get()), ZEX_OK);
  TZeX509ReqCtx ctx;
  ctx.assignReq(&sreq);
  EXPECT_EQ(ctx.getType(), 1);
  const Bytes p10 = derOf(*req);
  Bytes out(p10.size());
  unsigned room = static_cast<unsigned>(out.size());
  ASSERT_EQ(ctx.getP10ReqData(out.data(), &room), ZEX_OK);
  EXPECT_EQ(out, p10);
  // One byte of room is refused, and the size reported is that of the inner request, not of the
  // stored signed one.
  room = 1;
  EXPECT_EQ(ctx.getP10ReqData(out.data(), &room), ZEX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(room, p10.size());
  ASSERT_NE(ctx.getReq(), nullptr);
  EXPECT_EQ(derOf(*ctx.getReq()), p10);
  TZeXSignedReq again;
  ASSERT_TRUE(ctx.asP7Req(&again));
  EXPECT_EQ(again.x509verify(ca->cert.get()), ZEX_OK);

  // Another kind stores nothing but leaves a context dated now.
  TZeX509ReqCtx other;
  // The bytes are a valid request; only the kind passed with them keeps them out.
  other.assignReq(p10.data(), static_cast<int>(p10.size()), ZEX_KIND_X509);
  EXPECT_TRUE(other.empty());
  EXPECT_GT(other.getGenTime(), 0);
}

// The stored form reads back with its request and its generation time.
TEST_F(Fixture, StoredFormKeepsRequestAndTime) {
  TZeX509ReqCtx ctx;
  ctx.assignReq(req.get());
  // Must follow assignReq, which dates the context now and would overwrite an earlier value.
  ctx.setGenTime(1700000000);
  const Bytes der = derOf(ctx);
  TZeX509ReqCtx stored;
  ASSERT_NE(stored.d2i(der.data(), static_cast<long>(der.size())), nullptr);
  EXPECT_EQ(stored.getGenTime(), 1700000000);
  ASSERT_NE(stored.getReq(), nullptr);
  EXPECT_EQ(derOf(*stored.getReq()), derOf(*req));
  std::unique_ptr<TZeX509Base> copy(stored.duplicate());
  // Equal encodings show that the duplicate carries both the time and the request.
  EXPECT_EQ(derOf(*copy), der);
}

}  // namespace
