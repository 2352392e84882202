/*
 * Checks the ASN.1 wrappers for octet strings, integers, bit strings and times, plus the OpenSSL
 * stack wrapper, against fixed values. Most cases set a value one way and read it back another, so
 * that byte order, bit order and text forms are pinned down. Other cases fix who owns a string,
 * what a missing value answers and that refused input leaves the old value alone. Expected local
 * times assume the process runs with TZ=UTC.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "zex/Asn1OctetString.h"
#include "zex/CAsn1Base.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/asn1int.h"
#include "zex/asn1time.h"
#include "zex/gost28147.h"

namespace {

// Copies by the stored length and gives a null string a readable marker, so a failed comparison
// prints text instead of crashing.
std::string text(const ASN1_STRING* s) {
  return s ? std::string(reinterpret_cast<const char*>(s->data), static_cast<size_t>(s->length))
           : std::string("<none>");
}

// Restores the process-wide long-serials mode after a test changes it.
class LongSerials : public ::testing::Test {
 protected:
  // Runs after each test of the fixture, even one stopped by a failed ASSERT, so the mode cannot
  // leak into the next test.
  void TearDown() override { setLongSerialsMode(false); }
};

}  // namespace

TEST(OctetStringKey, SixtyFourBitKeys) {
  const uint8_t two[] = {0x01, 0x02};
  // The first byte is the lowest: 01 02 reads as 0x0201.
  EXPECT_EQ(TCASN1OctetString(two, 2).asI64(), 0x0201u);
  // No value answers with 32 one bits, not 64, while the empty value on the next line answers 0.
  EXPECT_EQ(TCASN1OctetString().asI64(), 0xFFFFFFFFu);
  EXPECT_EQ(TCASN1OctetString(two, 0).asI64(), 0u) << "an empty value is not 'no value'";

  // More than eight bytes: their MAC under the default key record.
  const uint8_t nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint8_t mac[8] = {};
  TZeXImitMaker maker(getDefKeyPtr()->buffPtr(), nullptr);
  maker.begin();
  maker.update(nine, sizeof nine);
  maker.get(mac);
  uint64_t want = 0;
  // Starts at mac[7] and shifts upwards, so mac[0] ends up as the lowest byte, the same order as
  // for short values.
  for (int i = 7; i >= 0; --i) want = (want << 8) | mac[i];
  EXPECT_EQ(TCASN1OctetString(nine, 9).asI64(), want);
}

TEST_F(LongSerials, SerialNumbersFromIdentifiers) {
  const uint8_t eight[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  TCASN1OctetString id(eight, 8);
  TCASN1Integer s = id.asSerialNumber();
  // The identifier's bytes appear reversed in the number, because its first byte 10 is the lowest.
  EXPECT_EQ(s.asI64(), 0x8070605040302010ull);
  EXPECT_EQ(s.toHex(), TCString("8070605040302010"));

  // Four FF bytes give the key 0xFFFFFFFF, which is also the answer for no value.
  const uint8_t ones[] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_TRUE(TCASN1OctetString(ones, 4).asSerialNumber().empty())
      << "the key equal to the no-value answer gives no serial";

  // From here the same identifier yields a serial made from its SHA-1 hash rather than from its
  // eight bytes.
  setLongSerialsMode(true);
  TCASN1Integer l = id.asSerialNumber();
  ASSERT_FALSE(l.empty());
  // A top bit left set must not turn the serial negative; the limit of 20 bytes on the next line
  // is the size of a SHA-1 hash.
  EXPECT_NE(l.value()->type, V_ASN1_NEG_INTEGER);
  EXPECT_LE(l.bnBufSize(), 20);
  uint8_t buf[20];
  int n = sizeof buf;
  ASSERT_TRUE(l.getBnBuff(buf, &n));
  // SHA-1 of the eight bytes begins C8: the top bit is cleared to 48.
  EXPECT_EQ(l.toHex(), TCString("4861D0C2AD33183808C62B2005FE0713F92363F6"));
  // In long mode both calls must give the same number, and it must differ from the short serial
  // taken before the switch.
  EXPECT_EQ(l.compare(id.asLongSerialNumber()), 0);
  EXPECT_NE(l.compare(s), 0);
}

TEST(IntegerText, HexAndDecimalForms) {
  // Hex is a sign and the magnitude in whole bytes, so -255 is -FF and not a two's complement
  // form, and 4096 is the two bytes 10 00.
  struct Case {
    long value;
    const char* hex;
    const char* dec;
  } cases[] = {
      {-255, "-FF", "-255"},
      {4096, "1000", "4096"},
      {0, "0", "0"},
      {0x7F, "7F", "127"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TCASN1Integer v(c.value);
    EXPECT_EQ(v.toHex(), TCString(c.hex));
    EXPECT_EQ(v.toDec(), TCString(c.dec));
  }
  // A missing value is told apart from zero: empty hex, dashes in decimal and all ones as a 64-bit
  // number.
  TCASN1Integer none;
  EXPECT_EQ(none.toHex(), TCString(""));
  EXPECT_EQ(none.toDec(), TCString("--"));
  EXPECT_EQ(none.asI64(), ~0ull);
}

TEST(IntegerValue, BytesCountersAndCompare) {
  // The leading 00 is dropped on the way in, so the value needs three bytes and not four.
  const uint8_t be[] = {0x00, 0x01, 0x02, 0x03};
  TCASN1Integer v(be, 4);
  EXPECT_EQ(v.getLong(), 0x010203);
  EXPECT_EQ(v.bnBufSize(), 3);
  uint8_t small[2];
  // Two bytes of room are too few: the call fails and n comes back as the three bytes needed.
  int n = sizeof small;
  EXPECT_FALSE(v.getBnBuff(small, &n));
  EXPECT_EQ(n, 3);
  uint8_t big[5];
  n = sizeof big;
  ASSERT_TRUE(v.getBnBuff(big, &n));
  // With five bytes of room the number sits at the front and the rest is filled with zeros.
  const uint8_t want[5] = {1, 2, 3, 0, 0};
  EXPECT_EQ(memcmp(big, want, 5), 0);

  // The postfix form returns the old value, while v itself moves on by one.
  TCASN1Integer before = v++;
  EXPECT_EQ(before.getLong(), 0x010203);
  EXPECT_EQ(v.getLong(), 0x010204);
  EXPECT_GT(v.compare(before), 0);
  EXPECT_TRUE(before < v);

  TCASN1Integer h;
  ASSERT_TRUE(h.fromHex("0A0B"));
  EXPECT_EQ(h.getLong(), 0x0A0B);
  EXPECT_FALSE(h.fromHex("xyz"));

  // An array with an explicit length, because the content holds a 00 byte that would end a C
  // string. 01 00 is 256.
  const char content[] = {'\x01', '\x00'};
  TCASN1Integer c;
  ASSERT_TRUE(c.setString(reinterpret_cast<const unsigned char*>(content), 2));
  EXPECT_EQ(c.getLong(), 256);
  EXPECT_TRUE(TCASN1Integer(0).isZero());
  EXPECT_EQ(TCASN1Integer(-7).getLong(), -7);
  // Having no value counts as zero here, although toHex and toDec tell the two apart.
  EXPECT_TRUE(TCASN1Integer().isZero());

  // The top bit is set, so this checks that the number is kept as unsigned. As an octet string it
  // is the eight bytes alone, with no 00 in front as DER would need.
  TCASN1Integer big64(static_cast<uint64_t>(0xFEDCBA9876543210ull));
  EXPECT_EQ(big64.asI64(), 0xFEDCBA9876543210ull);
  TCASN1OctetString asOct(big64);
  EXPECT_EQ(asOct.toHex(), TCString("FEDCBA9876543210"));
  EXPECT_EQ(TCASN1Integer(asOct).compare(big64), 0);
}

TEST(BitStringValue, BitsAndWords) {
  // 0x0105 sets bits 0, 2 and 8; reading one byte leaves out bit 8 and gives 0x05.
  TCASN1BitString b(0x0105u);
  EXPECT_EQ(b.getLong(), 0x0105u);
  EXPECT_EQ(b.getValue(1), 0x05u);
  // Five bytes cover bits 0 to 39. The low word sets bits 0 to 31 and the high word sets bit 32,
  // giving 1FFFFFFFF.
  b.setValue(0xFFFFFFFF, 0x1, 5);
  EXPECT_EQ(b.getValue(8), 0x1FFFFFFFFull);
  EXPECT_EQ(b.toHex(), TCString("1FFFFFFFF"));
  // The cast selects the constructor that takes a string pointer, which leaves the object without
  // a value.
  EXPECT_EQ(TCASN1BitString(static_cast<const ASN1_STRING*>(nullptr)).toHex(), TCString("--"));

  // Content octets: 7 unused bits, one byte 0x80 = bit 0 set.
  TCASN1BitString s;
  ASSERT_TRUE(s.setString("\x07\x80", 2));
  EXPECT_EQ(s.getLong(), 1u);

  // count 9: bit 8 is the first bit of the second byte.
  TCASN1BitString w;
  w.setValue(0x100, 0, 2);
  EXPECT_EQ(getBSbits32(w.value(), 9), 0x100u);
  // A count of 8 covers bits 0 to 7, so bit 8 is not seen.
  EXPECT_EQ(getBSbits32(w.value(), 8), 0u);
  // Starts from 0x100, clears bit 8 and sets bit 0. The next call clears nothing and adds bit 8
  // again, giving 0x101.
  changeBSbits32(w.value(), 0x001, 0x100, 9);
  EXPECT_EQ(getBSbits32(w.value(), 9), 0x001u);
  changeBSbits32(w.value(), 0x100, 0, 9);
  EXPECT_EQ(getBSbits32(w.value(), 9), 0x101u);
  EXPECT_TRUE(ASN1_BIT_STRING_get_bit(w.value(), 8));
}

TEST(OctetStringValue, HexCompareAndOwnership) {
  TCASN1OctetString a;
  ASSERT_TRUE(a.fromHex("0102A0FF"));
  EXPECT_EQ(a.getLength(), 4);
  EXPECT_EQ(a.toHex(), TCString("0102A0FF"));
  EXPECT_EQ(a.toHex(true), TCString("0102A0FF"));
  TCASN1OctetString six;
  // Six bytes are needed to see grouping, since four bytes make a single group with no blank.
  ASSERT_TRUE(six.fromHex("0102030405AB"));
  EXPECT_EQ(six.toHex(true), TCString("01020304 05AB")) << "grouped by four bytes";
  EXPECT_TRUE(TCASN1OctetString().toHex(true).isEmpty());
  EXPECT_EQ(a.getString(), TCString("0102A0FF"));
  EXPECT_FALSE(a.fromHex("0g"));

  // b is a copy: changing it below must leave a as it was, which the inequality confirms.
  TCASN1OctetString b(a);
  EXPECT_TRUE(a == b);
  b.assignI64(1);
  // assignI64 stores the lowest byte first, so 1 becomes 01 followed by seven zero bytes.
  EXPECT_EQ(b.toHex(), TCString("0100000000000000"));
  EXPECT_TRUE(a != b);

  uint8_t out[2];
  // The buffer is shorter than the four-byte value: two bytes are copied and the count copied is
  // returned.
  EXPECT_EQ(a.getData(out, 2), 2);
  EXPECT_EQ(out[1], 0x02);

  // A referenced value is never freed by the wrapper.
  ASN1_OCTET_STRING* shared = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(shared, reinterpret_cast<const unsigned char*>("xy"), 2);
  {
    TCASN1OctetString ref;
    ref.setRefTo(shared);
    EXPECT_TRUE(ref.isRef());
    EXPECT_EQ(ref.getLength(), 2);
    ASSERT_TRUE(ref.set("abc", 3)) << "setting bytes makes an own value";
    EXPECT_FALSE(ref.isRef());
  }
  // The length is still 2, so neither the new bytes nor the wrapper's destructor touched the
  // shared string. The test then frees it itself.
  EXPECT_EQ(ASN1_STRING_length(shared), 2);
  ASN1_OCTET_STRING_free(shared);
}

TEST(TimeValue, SetDatesAndRefuseImpossibleOnes) {
  // Covers both century rules: 2000 is a leap year because 400 divides it, 1900 is not.
  struct Case {
    int y, m, d;
    bool accepted;
  } cases[] = {
      {2024, 2, 29, true},  {2024, 2, 30, false}, {2023, 2, 29, false}, {2024, 4, 31, false},
      {2024, 13, 1, false}, {2024, 0, 1, false},  {2000, 2, 29, true},  {1900, 2, 29, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
    // Starts from a known time, so that a refused date can be seen to leave it unchanged.
    TCASN1Time t("20200101000000Z");
    EXPECT_EQ(t.set(c.y, c.m, c.d, 1, 2, 3), c.accepted);
    int y, m, d;
    bool gmt;
    ASSERT_EQ(t.ymdg(y, m, d, gmt), 0);
    EXPECT_TRUE(gmt);
    if (c.accepted)
      EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    else
      EXPECT_EQ(text(t.value()), "20200101000000Z") << "a refused date changes nothing";
  }
}

TEST(TimeValue, SystemTimeOnUtcTimeValue) {
  struct Case {
    int year;
    const char* want;
  } cases[] = {
      {1999, "991231235959Z"},
      {2001, "011231235959Z"},
      {2049, "491231235959Z"},
      {2050, "20501231235959Z"},
      {1949, "19491231235959Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    TCASN1Time t;
    // Drops the current time that the constructor put in, so that the UTCTime can take its place.
    t.setRefTo(nullptr);
    ASN1_UTCTIME* utc = ASN1_UTCTIME_new();
    ASN1_UTCTIME_set_string(utc, "200101000000Z");
    // The base class version is named on purpose, since the time class would convert the string to
    // GeneralizedTime. With copy false, t now owns utc and frees it.
    t.TCASN1String::set(utc, false);  // keep the UTCTime as it is
    ASSERT_EQ(t.value()->type, V_ASN1_UTCTIME);
    TCWinSysTime st;
    st.wYear = static_cast<uint16_t>(c.year);
    st.wMonth = 12;
    st.wDay = 31;
    st.wHour = 23;
    st.wMinute = 59;
    st.wSecond = 59;
    t.set(st);
    // Years 1950 to 2049 keep the two-digit form; 1949 and 2050 come out with four digits.
    EXPECT_EQ(text(t.value()), c.want);
  }

  // A system time with a month or hour no calendar holds changes nothing.
  TCASN1Time t("20240201102030Z");
  TCWinSysTime bad;
  bad.wYear = 2024;
  bad.wMonth = 13;
  bad.wDay = 1;
  t.set(bad);
  EXPECT_EQ(text(t.value()), "20240201102030Z");
  // The month is valid again, so it is the hour alone that must cause the refusal.
  bad.wMonth = 2;
  bad.wHour = 99;
  t.set(bad);
  EXPECT_EQ(text(t.value()), "20240201102030Z");
  // The constructor falls back to the current time when the given one is refused.
  EXPECT_NE(TCASN1Time(bad).value(), nullptr) << "a time always holds a value";
}

TEST(TimeValue, ConversionsAndTexts) {
  // 2050 is the first year that two digits can no longer express, and 2049 the last that they can.
  TCASN1Time g("20500101120000Z");
  EXPECT_EQ(g.toUTCtime(), nullptr);
  TCASN1Time h("20490101120000Z");
  ASN1_UTCTIME* u = h.toUTCtime();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(text(u), "490101120000Z");
  // A UTCTime given to set becomes GeneralizedTime.
  TCASN1Time back(u);
  EXPECT_EQ(back.value()->type, V_ASN1_GENERALIZEDTIME);
  EXPECT_EQ(back.compare(h), 0);
  // toUTCtime hands over a new string, and back took a copy, so the test still has to free u.
  ASN1_UTCTIME_free(u);
  // Fractions of a second have no place in a UTCTime; the zone stays.
  TCASN1Time frac("20240101120000.25Z");
  u = frac.toUTCtime();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(text(u), "240101120000Z");
  EXPECT_EQ(ASN1_TIME_check(u), 1);
  ASN1_UTCTIME_free(u);

  // Thirteen characters under a GeneralizedTime label: too short to parse, so each reading gives
  // its failure answer.
  ASN1_STRING* thirteen = ASN1_STRING_type_new(V_ASN1_GENERALIZEDTIME);
  ASN1_STRING_set(thirteen, "240101120000Z", 13);
  TCASN1Time t13;
  // The base class setter keeps the malformed string as it is, and t13 takes ownership.
  t13.TCASN1String::set(thirteen, false);
  int y, m, d;
  bool gmt;
  EXPECT_EQ(t13.ymdg(y, m, d, gmt), 1);
  EXPECT_EQ(t13.toTime_t(), 0);
  EXPECT_EQ(t13.toPretty(false, true), TCString(" - "));

  TCASN1Time t("20240201102030Z");
  EXPECT_EQ(t.toTime_t(false), 1706782830);
  EXPECT_FALSE(t.isLocal());
  EXPECT_EQ(t.toPretty(false, true), TCString("01.02.2024 10:20:30 GMT"));
  // Day-first text ends in a blank when the time is left out; the sortable form on the next line
  // does not.
  EXPECT_EQ(t.toPretty(false, false), TCString("01.02.2024 "));
  EXPECT_EQ(t.toSortable(false, false), TCString("2024.02.01"));
  EXPECT_EQ(t.toSortable(false, true), TCString("2024.02.01 10:20:30 GMT"));
  // The test runs with TZ=UTC: local texts carry the zone's offset.
  EXPECT_EQ(t.toPretty(true, true), TCString("01.02.2024 10:20:30 GMT+0"));
  // The local plain form puts the day first, whereas the other one is the stored text, year first.
  EXPECT_EQ(t.toPlain(true), TCString("01022024102030"));
  // Without a final Z the time counts as local. Under TZ=UTC it is the same instant, but its text
  // shows the offset.
  ASN1_STRING* noZone = ASN1_STRING_type_new(V_ASN1_GENERALIZEDTIME);
  ASN1_STRING_set(noZone, "20240201102030", 14);
  TCASN1Time local;
  local.TCASN1String::set(noZone, false);
  EXPECT_TRUE(local.isLocal());
  EXPECT_EQ(local.toTime_t(false), 1706782830);
  EXPECT_EQ(local.toPretty(false, true), TCString("01.02.2024 10:20:30 GMT+0"));
  EXPECT_EQ(t.toPlain(false), TCString("20240201102030Z"));
  EXPECT_EQ(TCASN1Time(static_cast<time_t>(1706782830)).compare(t), 0);
  // The result is the difference in seconds, not just a sign: 40 minus 30 is 10.
  EXPECT_EQ(TCASN1Time("20240201102040Z").compare(t), 10);
  // Times further apart than an int of seconds still order the right way.
  EXPECT_LT(TCASN1Time("19000101000000Z").compare(TCASN1Time("21000101000000Z")), 0);
  EXPECT_GT(TCASN1Time("21000101000000Z").compare(TCASN1Time("19000101000000Z")), 0);
  EXPECT_EQ(getStrTime_t("2024020110203", false), 0) << "fewer than 14 characters";
  EXPECT_EQ(getStrTime_t("20240201102030Z", false), 1706782830);
  EXPECT_FALSE(TCASN1Time().setString("not a time"));
}

TEST(Asn1Base, DerIntoCallersBufferOrANewOne) {
  TCASN1OctetString v("\x01\x02\x03", 3);
  // The DER needs five bytes, 04 03 and the content, so three are not enough and a new buffer must
  // come back. The fill value shows whether the small one was written to.
  unsigned char small[3] = {0xAA, 0xAA, 0xAA};
  int n = sizeof small;
  unsigned char* der = v.i2d(&n, small);
  ASSERT_NE(der, nullptr);
  EXPECT_NE(der, small);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(small[0], 0xAA) << "a buffer too small is left alone";
  const unsigned char want[] = {0x04, 0x03, 1, 2, 3};
  EXPECT_EQ(memcmp(der, want, 5), 0);
  OPENSSL_free(der);

  unsigned char room[8];
  n = sizeof room;
  // With enough room the same pointer comes back, so there is nothing to free.
  EXPECT_EQ(v.i2d(&n, room), room);
  EXPECT_EQ(n, 5);

  TCASN1OctetString r;
  EXPECT_NE(r.d2i(want, 5), nullptr);
  EXPECT_TRUE(r == v);
  // The header promises three content bytes, but a length of 3 leaves just one after it.
  EXPECT_EQ(r.d2i(want, 3), nullptr) << "truncated DER";
  // The plain base has no content of its own, so its size is 0 and nothing is written.
  EXPECT_EQ(TCASN1Base().i2d(&n), nullptr);

  TCString b64;
  ASSERT_TRUE(v.i2b(b64));
  TCASN1OctetString fromB64;
  ASSERT_TRUE(fromB64.b2i(b64.c_str()));
  EXPECT_TRUE(fromB64 == v);
  EXPECT_FALSE(fromB64.b2i("!!"));
}

// Every wrapper kind writes DER, reads it back into an equal value, and refuses
// bytes of another type.
TEST(Asn1Base, EachKindRoundTripsItsDer) {
  TCASN1Integer i(-1234L);
  TCASN1OctetString o("\x00\xFF", 2);
  // Bits 0 and 31 are set, so both the first and the last byte of the four carry data.
  TCASN1BitString b(0x80000001u);
  TCASN1Time t("20240229235959Z");
  // value points to a local object, while fresh is allocated here and deleted at the end of its
  // loop turn.
  struct Case {
    const char* what;
    TCASN1String* value;
    TCASN1String* fresh;
    unsigned char tag;
  } cases[] = {
      {"integer", &i, new TCASN1Integer(), V_ASN1_INTEGER},
      {"octet string", &o, new TCASN1OctetString(), V_ASN1_OCTET_STRING},
      {"bit string", &b, new TCASN1BitString(), V_ASN1_BIT_STRING},
      {"time", &t, new TCASN1Time(), V_ASN1_GENERALIZEDTIME},
  };
  // A well-formed DER NULL, so the refusal comes from its tag and not from damaged bytes.
  const unsigned char null[] = {0x05, 0x00};
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    int n = 0;
    unsigned char* der = c.value->i2d(&n);
    ASSERT_NE(der, nullptr);
    EXPECT_EQ(der[0], c.tag);
    EXPECT_EQ(n, c.value->derSize());
    // The returned pointer must be at the end of the buffer, which proves that the whole encoding
    // was consumed.
    EXPECT_EQ(c.fresh->d2i(der, n), der + n);
    EXPECT_EQ(c.fresh->compare(*c.value), 0);
    EXPECT_EQ(c.fresh->d2i(null, sizeof null), nullptr);
    OPENSSL_free(der);
    delete c.fresh;
  }
  // A UTCTime read from DER is kept as GeneralizedTime.
  const unsigned char utc[] = {0x17, 0x0D, '9', '9', '1', '2', '3', '1', '2', '3', '5', '9', '5', '9', 'Z'};
  TCASN1Time fromUtc;
  ASSERT_NE(fromUtc.d2i(utc, sizeof utc), nullptr);
  EXPECT_EQ(text(fromUtc.value()), "19991231235959Z");
}

TEST(OsslStack, ItemsTakenOutAndFreed) {
  // No free function is given, as the items are local ints that must not be freed.
  TCOSSLStack plain;
  int a = 1, b = 2;
  EXPECT_EQ(plain.insert(&a), 1);
  EXPECT_EQ(plain.insert(&b), 2);
  // False means that nothing was freed, yet the item is gone: the count drops to 1 and b moves to
  // index 0.
  EXPECT_FALSE(plain.atFree(0));
  EXPECT_EQ(plain.getCount(), 1);
  EXPECT_EQ(plain.at(0), &b);
  EXPECT_FALSE(plain.freeAll());

  TCOSSLStack owned([](void* p) { ASN1_OCTET_STRING_free(static_cast<ASN1_OCTET_STRING*>(p)); });
  owned.insert(ASN1_OCTET_STRING_new());
  ASN1_OCTET_STRING* keep = ASN1_OCTET_STRING_new();
  owned.insert(keep);
  owned.insert(ASN1_OCTET_STRING_new());
  EXPECT_TRUE(owned.atFree(0));
  // remove hands the item back without freeing it, so the test frees keep below. The one item
  // still inside goes with the stack's destructor.
  EXPECT_TRUE(owned.remove(keep));
  EXPECT_EQ(owned.getCount(), 1);
  ASN1_OCTET_STRING_free(keep);
}
