/*
 * Checks the byte forms by round trips and by refusals. Parameter tests start from fixed DER and
 * demand the same bytes back; key tests start from a fresh random pair on one curve and run once
 * per byte order. The malformed inputs are mostly valid encodings with one thing changed, so that
 * a refusal points at a single rule. Several tests clear OpenSSL's error queue first, because
 * errors left by earlier calls would otherwise satisfy the checks that an error was queued.
 */
#include "dstu4145_codec.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <string>

#include <gtest/gtest.h>

#include "sym_test_support.h"

namespace ze::engine::dstu4145 {
namespace {

using test::unhex;

// The S-box in hex, 64 bytes long, as the 04 40 header in front of it in both samples says.
const std::string kDke = test::kDke1Hex;
// Parameters of a dstu4145le key on M163 with the DKE, and of a dstu4145be key on
// the standard's example curve written out (both as real algorithm identifiers carry them).
const std::string kNamedM163 = "3051060d2a8624020101010103010102000440" + kDke;
// Holds m = 163 (00a3), the middle exponents 3, 6 and 7, A = 1, then B, the order and the
// compressed base point in 21 bytes each. The inner length 59 and outer length 9d must be adjusted
// whenever a case changes the size.
const std::string kExplicitBe163 =
    "30819d3059300f020200a33009020103020106020107020101041505ff6108462a2dc8210ab403925e638a19c1455d210215040000000000"
    "0000000002bec12be2262d39bcf14d0415072d867f93a93ac27df9ff01affe74885c8c540420" "0440" + kDke;

TEST(Params, NamedCurveWithSboxRoundTrips) {
  const auto der = unhex(kNamedM163);
  Params p;
  ASSERT_TRUE(decodeParams(der.data(), der.size(), ByteOrder::Little, p));
  EXPECT_EQ(NID_uacurve0, EC_GROUP_get_curve_name(p.group.get()));
  ASSERT_TRUE(p.hasSbox);
  EXPECT_EQ(unhex(kDke), std::vector<uint8_t>(p.sbox.begin(), p.sbox.end()));
  std::vector<uint8_t> out;
  // Comparing whole DER strings also proves that the named curve goes out as its OID and not as
  // explicit parameters.
  ASSERT_TRUE(encodeParams(p.group.get(), &p.sbox, ByteOrder::Little, out));
  EXPECT_EQ(der, out);
}

TEST(Params, ExplicitCurveRoundTripsInBothByteOrders) {
  const auto der = unhex(kExplicitBe163);
  Params p;
  ASSERT_TRUE(decodeParams(der.data(), der.size(), ByteOrder::Big, p)) << ERR_reason_error_string(ERR_peek_error());
  // Explicit parameters give a group without a name, which is what sends encodeParams down its
  // explicit branch again.
  EXPECT_EQ(0, EC_GROUP_get_curve_name(p.group.get()));
  std::vector<uint8_t> out;
  ASSERT_TRUE(encodeParams(p.group.get(), &p.sbox, ByteOrder::Big, out));
  EXPECT_EQ(der, out);

  // The little-endian form carries B and the base point reversed and reads back the same curve.
  std::vector<uint8_t> le;
  ASSERT_TRUE(encodeParams(p.group.get(), nullptr, ByteOrder::Little, le));
  // B ends in c1 45 5d 21 in the big-endian sample, so its reversed form starts with 21 5d 45 c1.
  EXPECT_NE(std::string::npos, std::string(le.begin(), le.end()).find(std::string("\x21\x5d\x45\xc1", 4)));
  Params back;
  ASSERT_TRUE(decodeParams(le.data(), le.size(), ByteOrder::Little, back));
  EXPECT_FALSE(back.hasSbox);
  // The bytes differ between the two forms, so the groups themselves are compared; 0 means equal.
  EXPECT_EQ(0, EC_GROUP_cmp(p.group.get(), back.group.get(), nullptr));
}

// The name becomes part of the test name, so it must be unique and made of letters and digits. The
// DER is kept as hex.
struct BadParams {
  const char* name;
  std::string der;
};

// Replaces the first match only. If the pattern is absent, replace throws on npos, so a case that
// no longer fits the sample cannot pass unnoticed as an unchanged string.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  return s.replace(s.find(from), from.size(), to);
}

// Must stay below the sample strings, since objects in one source file are initialised in order of
// definition. Cases that change a size also correct the enclosing lengths: the version adds 5
// bytes, so 9d becomes a2 and 59 becomes 5e. LongB puts a zero on top of B; the number is the
// same, but 22 bytes exceed the 21 of the field.
const BadParams kBadParams[] = {
    {"Empty", ""},
    {"Truncated", kNamedM163.substr(0, kNamedM163.size() - 2)},
    {"TrailingBytes", kNamedM163 + "00"},
    {"OnbCurveOid", "3011060f2a862402010101010301020200"},  // not a polynomial-basis curve
    {"ShortSbox", "3050060d2a862402010101010301010200043f" + kDke.substr(2)},
    {"PositiveVersionTag", replaced(kExplicitBe163, "30819d3059300f", "3016341191faa17312c86512").substr(0)},
    {"ReducibleField", replaced(kExplicitBe163, "3009020103020106020107", "3009020101020102020103")},
    {"OrderNotPrime", replaced(kExplicitBe163, "2bec12be2262d39bcf14d", "2be03681370edf07dc23f")},
    {"BasePointOffCurve", replaced(kExplicitBe163, "072d867f93a93ac27df9ff01", "07e8c3818deaf9eb272858fd")},
    {"LongB", replaced(replaced(kExplicitBe163, "30819d3059", "30819e305a"), "041505ff61", "04160005ff61")},
};

class BadParamsTest : public ::testing::TestWithParam<BadParams> {};

TEST_P(BadParamsTest, IsRefusedWithAnError) {
  const auto der = unhex(GetParam().der);
  // Without this an error from an earlier test would make the check for a queued error pass.
  ERR_clear_error();
  Params p;
  EXPECT_FALSE(decodeParams(der.data(), der.size(), ByteOrder::Big, p));
  EXPECT_NE(0u, ERR_peek_error());
  ERR_clear_error();
}

INSTANTIATE_TEST_SUITE_P(Cases, BadParamsTest, ::testing::ValuesIn(kBadParams),
                         [](const auto& info) { return std::string(info.param.name); });

class KeyCodecTest : public ::testing::TestWithParam<ByteOrder> {
 protected:
  // Order matters: members are initialised as declared, and q needs the group. On this curve a
  // field element takes 33 bytes and the order 32, so mixing up the two lengths shows.
  EcGroupPtr g = newNamedGroup(NID_uacurve6);
  BnPtr d{BN_new()};
  EcPointPtr q{EC_POINT_new(g.get())};
  void SetUp() override {
    ASSERT_TRUE(randomPrivate(g.get(), d.get()));
    ASSERT_TRUE(publicFromPrivate(g.get(), d.get(), q.get(), nullptr));
  }
};

TEST_P(KeyCodecTest, PublicPrivateAndSignatureRoundTrip) {
  const ByteOrder o = GetParam();
  std::vector<uint8_t> der;
  ASSERT_TRUE(encodePublic(g.get(), q.get(), o, der));
  EXPECT_EQ(35u, der.size());  // 04 21 + 33 bytes
  EcPointPtr q2(EC_POINT_new(g.get()));
  ASSERT_TRUE(decodePublic(g.get(), der.data(), der.size(), o, q2.get()));
  EXPECT_EQ(0, EC_POINT_cmp(g.get(), q.get(), q2.get(), nullptr));

  // The same vector is used again, so this also covers an encoder replacing older contents of
  // another length.
  ASSERT_TRUE(encodePrivate(g.get(), d.get(), o, der));
  EXPECT_EQ(32u, der.size());  // d itself, no inner DER
  BnPtr d2(BN_new());
  ASSERT_TRUE(decodePrivate(g.get(), der.data(), der.size(), o, d2.get()));
  EXPECT_EQ(0, BN_cmp(d.get(), d2.get()));

  BnPtr r(BN_new()), s(BN_new()), r2(BN_new()), s2(BN_new());
  // Two different bytes in each number, and different numbers, so swapped bytes and swapped halves
  // can both be told apart.
  BN_set_word(r.get(), 0x0102);
  BN_set_word(s.get(), 0x0304);
  ASSERT_TRUE(encodeSignature(g.get(), r.get(), s.get(), o, der));
  ASSERT_EQ(66u, der.size());
  EXPECT_EQ(signatureSize(g.get()), der.size());
  // Little-endian: r first, low byte first; big-endian: s first, high byte first.
  EXPECT_EQ(o == ByteOrder::Little ? 0x02 : 0x00, der[2]);
  // Byte 30 of the first half, the last but one. Big-endian s = 0x0304 has its 03 there;
  // little-endian r has only padding.
  EXPECT_EQ(o == ByteOrder::Little ? 0x00 : 0x03, der[2 + 30]);
  ASSERT_TRUE(decodeSignature(g.get(), der.data(), der.size(), o, r2.get(), s2.get()));
  EXPECT_EQ(0, BN_cmp(r.get(), r2.get()));
  EXPECT_EQ(0, BN_cmp(s.get(), s2.get()));
}

TEST_P(KeyCodecTest, MalformedKeysAndSignaturesAreRefused) {
  const ByteOrder o = GetParam();
  std::vector<uint8_t> pub, priv;
  ASSERT_TRUE(encodePublic(g.get(), q.get(), o, pub));
  ASSERT_TRUE(encodePrivate(g.get(), d.get(), o, priv));
  EcPointPtr q2(EC_POINT_new(g.get()));
  BnPtr v(BN_new()), w(BN_new());
  ERR_clear_error();

  EXPECT_FALSE(decodePublic(g.get(), pub.data(), pub.size() - 1, o, q2.get()));  // truncated DER
  // Well-formed DER with 34 bytes of contents, one more than a field element, so only the length
  // check can refuse it.
  auto oversized = unhex("0422" + std::string(68, '1'));
  EXPECT_FALSE(decodePublic(g.get(), oversized.data(), oversized.size(), o, q2.get()));
  auto notOctets = pub;
  // Tag 03 is a BIT STRING; the length and contents are still those of a good key.
  notOctets[0] = 0x03;
  EXPECT_FALSE(decodePublic(g.get(), notOctets.data(), notOctets.size(), o, q2.get()));

  // Covers no input, a bare zero, a wrapped zero, values above the order both bare and wrapped,
  // and a string too long. The last has a nonzero byte at both ends, so stripping zeros shortens
  // it in neither byte order.
  for (const char* bad : {"", "00", "0420" "0000000000000000000000000000000000000000000000000000000000000000",
                          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // above n
                          "0420ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
                          "010000000000000000000000000000000000000000000000000000000000000001"}) {  // 33 bytes
    auto b = unhex(bad);
    EXPECT_FALSE(decodePrivate(g.get(), b.data(), b.size(), o, v.get())) << bad;
  }

  // Correct DER around 3 bytes, which cannot be split into two halves of 32.
  auto odd = unhex("0403010203");
  EXPECT_FALSE(decodeSignature(g.get(), odd.data(), odd.size(), o, v.get(), w.get()));
  // An empty OCTET STRING is valid DER and passes the header comparison; the length check on the
  // halves refuses it.
  auto empty = unhex("0400");
  EXPECT_FALSE(decodeSignature(g.get(), empty.data(), empty.size(), o, v.get(), w.get()));
  // Looks at the queue once for the whole test, so it does not show which refusal queued an error.
  EXPECT_NE(0u, ERR_peek_error());
  ERR_clear_error();
}

// A signature has one encoding: halves of orderBytes each (32 on M257), bare or
// in one DER OCTET STRING. Other half lengths, padding or another header are refused.
TEST_P(KeyCodecTest, SignaturesHaveOneEncoding) {
  const ByteOrder o = GetParam();
  BnPtr r(BN_new()), s(BN_new()), v(BN_new()), w(BN_new());
  BN_set_word(r.get(), 0x0102);
  BN_set_word(s.get(), 0x0304);
  std::vector<uint8_t> raw, der;
  ASSERT_TRUE(encodeRawSignature(g.get(), r.get(), s.get(), o, raw));
  ASSERT_TRUE(encodeSignature(g.get(), r.get(), s.get(), o, der));
  ASSERT_EQ(64u, raw.size());
  ASSERT_TRUE(decodeRawSignature(g.get(), raw.data(), raw.size(), o, v.get(), w.get()));
  EXPECT_EQ(0, BN_cmp(r.get(), v.get()));
  EXPECT_EQ(0, BN_cmp(s.get(), w.get()));
  ASSERT_TRUE(decodeSignature(g.get(), der.data(), der.size(), o, v.get(), w.get()));

  // Each half one zero byte longer, on the side of its top byte: the same numbers.
  std::vector<uint8_t> padded;
  for (int half = 0; half < 2; ++half) {
    // Each pass takes one 32-byte half from the bare signature.
    const auto from = raw.begin() + 32 * half;
    if (o == ByteOrder::Big) padded.push_back(0);
    padded.insert(padded.end(), from, from + 32);
    if (o == ByteOrder::Little) padded.push_back(0);
  }
  // The header is right for the padded body: two halves of 33 bytes make 66, or 0x42. Only the
  // length of the halves is wrong.
  std::vector<uint8_t> paddedDer = {0x04, 0x42};
  paddedDer.insert(paddedDer.end(), padded.begin(), padded.end());
  // Length 64 in the long form, 81 40, where DER requires the single byte 40; the contents are
  // those of the good signature.
  std::vector<uint8_t> longLength = {0x04, 0x81, 0x40};
  longLength.insert(longLength.end(), raw.begin(), raw.end());
  std::vector<uint8_t> trailing = der;
  trailing.push_back(0);
  // Two bytes are dropped rather than one to keep the length even: 62 bytes would split into
  // halves of 31, and 62 is 0x3e.
  const std::vector<uint8_t> shortRaw(raw.begin(), raw.end() - 2);
  std::vector<uint8_t> shortDer = {0x04, 0x3e};
  shortDer.insert(shortDer.end(), shortRaw.begin(), shortRaw.end());
  // The complete DER form is among the bad inputs here: the bare decoder must not strip a header
  // by itself.
  for (const auto& bad : {padded, shortRaw, der}) {
    EXPECT_FALSE(decodeRawSignature(g.get(), bad.data(), bad.size(), o, v.get(), w.get())) << bad.size();
    ERR_clear_error();
  }
  // The reverse also holds: the bare halves start with 02 or 00 here, not with the tag 04, so the
  // DER decoder refuses them.
  for (const auto& bad : {paddedDer, longLength, trailing, shortDer, raw}) {
    EXPECT_FALSE(decodeSignature(g.get(), bad.data(), bad.size(), o, v.get(), w.get())) << bad.size();
    ERR_clear_error();
  }
}

// Private keys come as d itself, d with zero bytes above its top (national
// key files), or one DER OCTET STRING of d as this engine wrote it before.
TEST_P(KeyCodecTest, PrivateKeyFormsAllGiveTheSameNumber) {
  const ByteOrder o = GetParam();
  std::vector<uint8_t> raw;
  ASSERT_TRUE(encodePrivate(g.get(), d.get(), o, raw));
  std::vector<uint8_t> padded = raw;
  // Three zeros make 35 bytes, a length that cannot be taken for the wrapped form of 34.
  if (o == ByteOrder::Little) padded.insert(padded.end(), {0, 0, 0});
  else padded.insert(padded.begin(), {0, 0, 0});
  // One length byte is enough, as 32 is below 128, giving 04 20 before the key.
  std::vector<uint8_t> wrapped = {0x04, static_cast<uint8_t>(raw.size())};
  wrapped.insert(wrapped.end(), raw.begin(), raw.end());
  // A small d written short, as some writers do.
  std::vector<uint8_t> shortForm = o == ByteOrder::Little ? std::vector<uint8_t>{0x05, 0x01}
                                                          : std::vector<uint8_t>{0x01, 0x05};
  // The number that 05 01 little-endian and 01 05 big-endian both stand for.
  BnPtr small(BN_new());
  BN_set_word(small.get(), 0x0105);
  struct Case { const char* name; const std::vector<uint8_t>* bytes; const BIGNUM* want; };
  // The cases hold pointers to the local vectors and numbers above, which outlive the loop.
  for (const Case& c : {Case{"raw", &raw, d.get()}, Case{"padded", &padded, d.get()},
                        Case{"wrapped", &wrapped, d.get()}, Case{"short", &shortForm, small.get()}}) {
    BnPtr got(BN_new());
    ASSERT_TRUE(decodePrivate(g.get(), c.bytes->data(), c.bytes->size(), o, got.get())) << c.name;
    EXPECT_EQ(0, BN_cmp(c.want, got.get())) << c.name;
  }
}

// Runs the fixture's tests in both byte orders; a new KeyCodecTest case needs expectations that
// hold for either or depend on GetParam.
INSTANTIATE_TEST_SUITE_P(BothForms, KeyCodecTest, ::testing::Values(ByteOrder::Little, ByteOrder::Big));

TEST(Hash, IsReadLittleEndian) {
  const uint8_t h[] = {0x01, 0x02, 0x03};
  BnPtr v = hashNumber(h, sizeof h);
  // The first byte is the lowest: 1 + 2 * 256 + 3 * 65536 is 0x030201. Read big-endian it would be
  // 0x010203.
  EXPECT_TRUE(BN_is_word(v.get(), 0x030201));
}

}  // namespace
}  // namespace ze::engine::dstu4145
