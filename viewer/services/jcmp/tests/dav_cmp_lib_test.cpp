// The byte-level record codec: record layouts, the PKCS#7 data wrapping read
// back by stock openssl, replies made by stock openssl, result mapping.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "jcmp/dav_cmp_lib.h"
#include "jcmp/jcmp_status.h"
#include "jcmp_testkit.h"

using jcmptest::replyHead;

namespace {

using jcmptest::TempDir;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

std::vector<uint8_t> bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

bool allZero(const std::vector<uint8_t>& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (b[i] != 0) return false;
  return true;
}

// A DER PKCS#7 data object holding the bytes, made without the codec.
std::vector<uint8_t> dataObject(const std::vector<uint8_t>& content) {
  PKCS7* p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_data);
  ASN1_OCTET_STRING_set(p7->d.data, content.data(), static_cast<int>(content.size()));
  unsigned char* der = nullptr;
  const int n = i2d_PKCS7(p7, &der);
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  PKCS7_free(p7);
  return out;
}

}  // namespace

// The search record: three identifiers at most, each cut to 32 bytes and
// zero-padded, the option words 1, 0, 0 and a zero tail, 224 bytes in all.
TEST(CmpRecords, SearchRecordLayout) {
  const std::vector<TCmpKeyId> ids = {bytes(40, 1), bytes(20, 0x80), bytes(32, 0x40), bytes(32, 0x10)};
  std::vector<uint8_t> r;
  ASSERT_EQ(CMP_OK, cmpMakeSearchRecord(ids, 1, r));
  ASSERT_EQ(224u, r.size());
  EXPECT_EQ(13u, le32(r, 0));
  EXPECT_EQ(0u, le32(r, 4));
  EXPECT_EQ(3u, le32(r, 8));
  EXPECT_EQ(0, std::memcmp(&r[12], ids[0].data(), 32));  // the first 32 of 40 bytes
  EXPECT_EQ(0, std::memcmp(&r[44], ids[1].data(), 20));
  EXPECT_TRUE(allZero(r, 64, 76));
  EXPECT_EQ(0, std::memcmp(&r[76], ids[2].data(), 32));
  EXPECT_EQ(1u, le32(r, 108));
  EXPECT_EQ(0u, le32(r, 112));
  EXPECT_EQ(0u, le32(r, 116));
  EXPECT_TRUE(allZero(r, 120, 224));

  // One identifier: the count is 1 and the other places stay zero.
  ASSERT_EQ(CMP_OK, cmpMakeSearchRecord({bytes(4, 9)}, 1, r));
  EXPECT_EQ(1u, le32(r, 8));
  EXPECT_TRUE(allZero(r, 16, 108));

  // No first identifier: codec number 23 and no record.
  EXPECT_EQ(CMP_NO_KEY_ID, cmpMakeSearchRecord({}, 1, r));
  EXPECT_EQ(CMP_NO_KEY_ID, cmpMakeSearchRecord({TCmpKeyId{}, bytes(4, 1)}, 1, r));
  EXPECT_TRUE(r.empty());
}

TEST(CmpRecords, SendRecordHeadLayout) {
  const TCmpKeyId longId = bytes(40, 0x21);
  const auto h = cmpMakeSendRecord(8, longId, 0x01020304);
  const std::vector<uint8_t> v(h.begin(), h.end());
  EXPECT_EQ(201u, le32(v, 0));
  EXPECT_EQ(0u, le32(v, 4));
  EXPECT_EQ(8u, le32(v, 8));
  EXPECT_EQ(0, std::memcmp(&v[12], longId.data(), 32));
  EXPECT_EQ(0x01020304u, le32(v, 44));

  const auto s = cmpMakeSendRecord(9, bytes(3, 0xA0), 7);
  const std::vector<uint8_t> w(s.begin(), s.end());
  EXPECT_EQ(9u, le32(w, 8));
  EXPECT_EQ(0xA0, w[12]);
  EXPECT_TRUE(allZero(w, 15, 44));
}

// The wrapped record is a DER PKCS#7 data object that stock openssl reads, and
// its content is the record followed by the object.
TEST(CmpRecords, WrappedRecordIsPkcs7DataForOpenssl) {
  TempDir dir;
  const auto head = cmpMakeSendRecord(3, bytes(20, 1), 5);
  const std::vector<uint8_t> object = {0x30, 0x03, 0x02, 0x01, 0x07};
  const std::vector<uint8_t> der = cmpWrapRecord(head.data(), head.size(), object.data(), object.size());
  ASSERT_FALSE(der.empty());
  const std::string in = dir / "record.der", out = dir / "content.bin";
  jcmptest::writeFile(in, der.data(), der.size());
  int rc = -1;
  const std::string parsed = jcmptest::run("openssl asn1parse -inform DER -in '" + in + "'", rc);
  ASSERT_EQ(0, rc) << parsed;
  EXPECT_NE(std::string::npos, parsed.find(":pkcs7-data")) << parsed;
  EXPECT_NE(std::string::npos, parsed.find("OCTET STRING")) << parsed;
  jcmptest::run("openssl cms -data_out -inform DER -in '" + in + "' -out '" + out + "' 2>&1", rc);
  ASSERT_EQ(0, rc);
  std::vector<uint8_t> expected(head.begin(), head.end());
  expected.insert(expected.end(), object.begin(), object.end());
  const auto content = jcmptest::readFile(out);
  EXPECT_EQ(expected, std::vector<uint8_t>(content.begin(), content.end()));
}

// Replies: the head is read from the content octets of a data or signed-data
// object; the found certificates of a search follow as a PKCS#7 that stock
// openssl made from the test PKI's certificates.
TEST(CmpRecords, ReadsRepliesByTheirContent) {
  TempDir dir;
  const std::string root = dir / "root.der", user = dir / "user.der", p7 = dir / "certs.p7b";
  const auto rootDer = jcmptest::sample("testpki-root.cer");
  const auto userDer = jcmptest::sample("testpki-userfiz.cer");
  ASSERT_FALSE(rootDer.empty());
  jcmptest::writeFile(root, rootDer.data(), rootDer.size());
  jcmptest::writeFile(user, userDer.data(), userDer.size());
  int rc = -1;
  const std::string pems = dir / "certs.pem";
  jcmptest::run("openssl x509 -inform DER -in '" + root + "' > '" + pems + "' && openssl x509 -inform DER -in '" +
                    user + "' >> '" + pems + "'",
                rc);
  ASSERT_EQ(0, rc);
  jcmptest::run("openssl crl2pkcs7 -nocrl -certfile '" + pems + "' -outform DER -out '" + p7 + "'", rc);
  ASSERT_EQ(0, rc);
  const auto found = jcmptest::readFile(p7);

  std::vector<uint8_t> withCerts = replyHead(13, 0);
  withCerts.insert(withCerts.end(), found.begin(), found.end());
  std::vector<uint8_t> withGarbage = replyHead(13, 0);
  withGarbage.push_back(0x42);

  // A signed-data whose inner data content holds the head.
  PKCS7* sd = PKCS7_new();
  PKCS7_set_type(sd, NID_pkcs7_signed);
  PKCS7_content_new(sd, NID_pkcs7_data);
  const auto head201 = replyHead(201, 8);
  ASN1_OCTET_STRING_set(sd->d.sign->contents->d.data, head201.data(), 8);
  unsigned char* sdDer = nullptr;
  const int sdLen = i2d_PKCS7(sd, &sdDer);
  const std::vector<uint8_t> signedReply(sdDer, sdDer + sdLen);
  OPENSSL_free(sdDer);
  PKCS7_free(sd);

  struct Case {
    const char* name;
    std::vector<uint8_t> der;
    bool search;
    int result;
    uint32_t command, number;
    int certs;
  };
  const Case cases[] = {
      {"not DER", {0x01, 0x02, 0x03}, true, CMP_BAD_REPLY, 0, 0, 0},
      {"content of 7 bytes", dataObject(std::vector<uint8_t>(7, 1)), false, CMP_BAD_REPLY, 0, 0, 0},
      {"head only", dataObject(replyHead(13, 9)), true, CMP_OK, 13, 9, 0},
      {"head and certificates", dataObject(withCerts), true, CMP_OK, 13, 0, 2},
      {"head and no PKCS#7", dataObject(withGarbage), true, CMP_BAD_REPLY, 13, 0, 0},
      {"garbage after the head of a send", dataObject(withGarbage), false, CMP_OK, 13, 0, 0},
      {"signed-data content", signedReply, false, CMP_OK, 201, 8, 0},
      {"signed-data without content", found, true, CMP_BAD_REPLY, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCmpReplyHeader h;
    STACK_OF(X509)* certs = sk_X509_new_null();
    EXPECT_EQ(c.result, cmpReadReply(c.der.data(), c.der.size(), h, c.search ? certs : nullptr));
    EXPECT_EQ(c.command, h.command);
    EXPECT_EQ(c.number, h.result);
    EXPECT_EQ(c.certs, sk_X509_num(certs));
    sk_X509_pop_free(certs, X509_free);
  }
}

TEST(CmpRecords, Pkcs7HolderContentAndCertificates) {
  ngx_pkcs7_t p7;
  EXPECT_EQ(NID_pkcs7_signed, p7.type());
  const ASN1_OCTET_STRING* empty = p7.content();  // inner data without octets yet
  EXPECT_TRUE(empty == nullptr || ASN1_STRING_length(empty) == 0);
  const std::vector<uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(p7.setContent(bytes.data(), bytes.size()));
  EXPECT_EQ(NID_pkcs7_data, p7.type());
  ASSERT_NE(nullptr, p7.content());
  EXPECT_EQ(3, ASN1_STRING_length(p7.content()));
  EXPECT_EQ(0, p7.certCount());
  EXPECT_EQ(nullptr, p7.cert(0));
  EXPECT_FALSE(p7.readDER(bytes.data(), bytes.size()));
  EXPECT_EQ(NID_undef, p7.type());
  uint8_t* der = nullptr;
  EXPECT_EQ(-1, p7.writeDER(&der));
}

TEST(CmpRecords, ResultNumbersMapToStatuses) {
  const std::pair<uint32_t, ZEXSTATUS> rows[] = {
      {2, 0xC0C00321}, {7, 0xC0C001F4}, {8, 0xC0C0032E}, {9, 0xC0C0032F}, {22, 0xC0C00330},
      {0, 0},          {1, 0},          {23, 0},         {0xFFFFFFFF, 0},
  };
  for (const auto& [result, status] : rows) EXPECT_EQ(status, cmpResultStatus(result)) << result;
}
