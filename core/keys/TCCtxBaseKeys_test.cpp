/*
 * Checks how key records, identifiers, S-box records and signature records hold, copy, compare,
 * serialize and encrypt their bytes. The stream tests write a record into an in-memory stream,
 * compare the result with bytes built by hand where the layout matters, and read the same stream
 * back into a fresh record. Identifier tests recompute the expected value directly through the
 * cipher or digest layer, so the two paths must agree. Tests on the EngineRecords fixture need the
 * cipher engine bound first. The default S-box is state shared by the whole process, so the test
 * that sets it also resets it.
 */
#include "zex/TCCtxBaseKeys.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "zex/Asn1OctetString.h"
#include "zex/digest.h"
#include "zex/gost28147.h"
#include "zex/zelmar_engine.h"

namespace {

// A byte stream in memory that may be told to stop after `limit` bytes.
struct MemStream {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  size_t limit = SIZE_MAX;

  // The limit counts all bytes held, not those of one call. With limit 10 and 4 bytes already
  // stored, a request for 40 takes 6 and returns 6, which is how a short write reaches the record
  // under test.
  static int write(void* ctx, void* buf, int n) {
    auto* s = static_cast<MemStream*>(ctx);
    size_t room = s->limit > s->bytes.size() ? s->limit - s->bytes.size() : 0;
    size_t k = std::min(room, static_cast<size_t>(n));
    const uint8_t* b = static_cast<const uint8_t*>(buf);
    s->bytes.insert(s->bytes.end(), b, b + k);
    return static_cast<int>(k);
  }
  // At the end of the data this returns fewer bytes than asked, then 0. Since pos is separate from
  // the write side, a stream just written can be read from its start without a rewind.
  static int read(void* ctx, void* buf, int n) {
    auto* s = static_cast<MemStream*>(ctx);
    size_t k = std::min(s->bytes.size() - s->pos, static_cast<size_t>(n));
    memcpy(buf, s->bytes.data() + s->pos, k);
    s->pos += k;
    return static_cast<int>(k);
  }
};

// Values wrap at 256: with start 1, element 254 is 255, element 255 is 0 and element 256 is 1
// again.
std::vector<uint8_t> seq(size_t n, uint8_t start = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
  return v;
}

class EngineRecords : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests in it share one binding of the
  // engine.
  static void SetUpTestSuite() { ASSERT_EQ(ZeX_OSSLInit(), ZEX_OK) << "engine not bound"; }
};

}  // namespace

TEST(KeyRecordStream, IdentifierHoldsValueLeastSignificantFirst) {
  TCIdentifier id(0x0102030405060708ull);
  ASSERT_EQ(id.getSize(), 8u);
  const uint8_t expect[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(memcmp(id.buffPtr(), expect, 8), 0);
  EXPECT_EQ(id.getIn64(), 0x0102030405060708ull);
}

// Stream layouts of the record kinds, byte for byte.
TEST(KeyRecordStream, LayoutsRoundTrip) {
  struct Case {
    const char* what;
    bool oneByteLength;
    size_t n;
  } cases[] = {
      {"empty heap record", false, 0},
      {"heap record", false, 300},
      {"empty inner record", true, 0},
      {"inner record of 200", true, 200},
      {"inner record of 255", true, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data = seq(c.n);
    TCDynBuff dyn;
    TCStKey st;
    // The cast gives both branches the common base type; without it the two unrelated record types
    // could not meet in one conditional. The calls below therefore go through the base reference
    // and must still pick the layout of the actual record.
    TCSBaseBuff& rec = c.oneByteLength ? static_cast<TCSBaseBuff&>(st) : dyn;
    ASSERT_EQ(rec.setData(data.data(), static_cast<uint32_t>(c.n)), ZEX_OK);
    MemStream out;
    ASSERT_EQ(rec.write(MemStream::write, &out), ZEX_OK);

    std::vector<uint8_t> expect;
    if (c.oneByteLength) {
      expect.push_back(static_cast<uint8_t>(c.n));
    } else {
      // The length goes out low byte first: 300 is 0x012C, so the field is 2C 01 00 00.
      for (int i = 0; i < 4; ++i) expect.push_back(static_cast<uint8_t>(c.n >> (8 * i)));
    }
    expect.insert(expect.end(), data.begin(), data.end());
    EXPECT_EQ(out.bytes, expect);

    TCDynBuff dyn2;
    TCStKey st2;
    TCSBaseBuff& back = c.oneByteLength ? static_cast<TCSBaseBuff&>(st2) : dyn2;
    ASSERT_EQ(back.read(MemStream::read, &out), ZEX_OK);
    EXPECT_EQ(back.getSize(), c.n);
    EXPECT_EQ(back.compare(rec), 0);
    // The reader must stop exactly at the end of its record, or a record following it in the same
    // stream would be read from the wrong place.
    EXPECT_EQ(out.pos, out.bytes.size());
  }
}

TEST(KeyRecordStream, InnerRecordOf256IsRefusedOnWrite) {
  std::vector<uint8_t> data = seq(256);
  // The record has room for 256 bytes, but its length field is one byte and ends at 255. A size of
  // 256 cut to a byte would be 0 and read back as an empty record, so the write has to fail before
  // any output.
  TCStKey k(data.data(), 256);
  ASSERT_EQ(k.getSize(), 256u);
  MemStream out;
  EXPECT_EQ(k.write(MemStream::write, &out), ZEX_E_WRITE);
  EXPECT_TRUE(out.bytes.empty()) << "no length byte of 0 may be written";
}

TEST(KeyRecordStream, DamagedLengthsAreRefusedBeforeAllocation) {
  // Lengths are signed 32-bit values, low byte first: FF FF FF FF is -1, FF FF FF 7F is
  // 2147483647, and 00 00 00 02 is 33554432 with just 3 bytes behind it. The fourth case claims 16
  // bytes and has 3; the last ends inside the length field itself.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ZEXSTATUS want;
  } cases[] = {
      {"negative length", {0xFF, 0xFF, 0xFF, 0xFF}, ZEX_E_READ},
      {"huge length", {0xFF, 0xFF, 0xFF, 0x7F}, ZEX_E_READ},
      {"large length, few bytes", {0x00, 0x00, 0x00, 0x02, 1, 2, 3}, ZEX_E_READ},
      {"length without bytes", {0x10, 0, 0, 0, 1, 2, 3}, ZEX_E_READ},
      {"short length field", {0x10, 0}, ZEX_E_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemStream in;
    in.bytes = c.bytes;
    TCDynBuff rec;
    // Old content is put in first, so that the size of 0 after the failure shows that the read
    // cleared it.
    rec.setData("abc", 3);
    EXPECT_EQ(rec.read(MemStream::read, &in), c.want);
    EXPECT_EQ(rec.getSize(), 0u) << "a failed read leaves the record empty";
    EXPECT_LE(rec.getAllocSize(), 1u << 20) << "room follows the bytes that came";
  }
}

TEST(KeyRecordStream, LargeRecordArrivesInSteps) {
  // At 3 MiB this is above the 1 MiB of room allowed after a damaged length, so a genuine large
  // record must still get all the room it needs.
  std::vector<uint8_t> data(3u << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  TCDynBuff rec;
  ASSERT_EQ(rec.setData(data.data(), static_cast<uint32_t>(data.size())), ZEX_OK);
  MemStream s;
  ASSERT_EQ(rec.write(MemStream::write, &s), ZEX_OK);
  TCDynBuff back;
  ASSERT_EQ(back.read(MemStream::read, &s), ZEX_OK);
  EXPECT_EQ(back.compare(rec), 0);
}

TEST(KeyRecordStream, ShortWriteIsReported) {
  std::vector<uint8_t> data = seq(40);
  TCDynBuff rec;
  rec.setData(data.data(), 40);
  MemStream out;
  // Ten bytes are enough for the 4-byte length and 6 of the 40 data bytes, so the write breaks off
  // inside the data.
  out.limit = 10;
  EXPECT_EQ(rec.write(MemStream::write, &out), ZEX_E_WRITE);
  // The limit includes bytes already held, so the stream is emptied first. A limit of 2 then
  // breaks the write inside the length field.
  out.bytes.clear();
  out.limit = 2;
  EXPECT_EQ(rec.write(MemStream::write, &out), ZEX_E_WRITE);
}

TEST(KeyRecordBasics, SizesHexCompareAndCopy) {
  TCStKey st;
  // A size beyond the fixed room is cut down to 256 instead of being refused.
  st.setSize(300);
  EXPECT_EQ(st.getSize(), 256u);

  TCDynBuff hex;
  // With an odd number of digits the first one stands alone as a low half-byte: A BC DE becomes 0A
  // BC DE.
  ASSERT_EQ(hex.fromHex("ABCDE"), ZEX_OK);
  ASSERT_EQ(hex.getSize(), 3u);
  const uint8_t expect[3] = {0x0A, 0xBC, 0xDE};
  EXPECT_EQ(memcmp(hex.buffPtr(), expect, 3), 0);

  TCDynBuff a, b;
  a.setData("abc", 3);
  b.setData("abcde", 5);
  // The first three bytes agree, so the result is the difference in size, 3 - 5 = -2.
  EXPECT_EQ(a.compare(b), -2);
  EXPECT_TRUE(a != b);

  a.setFlags(ZEX_KF_SIGN | ZEX_KF_VOLATILE);
  a.setHandle(77);
  TCDynBuff c;
  c = a;
  EXPECT_TRUE(c == a);
  EXPECT_TRUE(c.checkFlags(ZEX_KF_SIGN | ZEX_KF_VOLATILE));
  EXPECT_TRUE(c.isVolatile());
  EXPECT_EQ(c.getHandle(), 77u);
  EXPECT_NE(c.buffPtr(), a.buffPtr()) << "a copy keeps its own block";

  TCSBaseBuff root;
  EXPECT_EQ(root.setData("x", 1), ZEX_E_BUFFER_TOO_SMALL);
  // The bare root has a length but no bytes: it compares without reading any.
  root.setSize(3);
  TCSBaseBuff root2;
  root2.setSize(3);
  TCDynBuff three;
  three.setData("abc", 3);
  EXPECT_EQ(root.compare(root2), 0);
  // Sizes are equal here, so the order rests on the bytes: a record without them sorts before one
  // that has them, whichever side makes the call.
  EXPECT_LT(root.compare(three), 0);
  EXPECT_GT(three.compare(root), 0);
  root.setSize(0);

  // A block taken over is freed with the function it came with.
  void* block = OPENSSL_malloc(12);
  memset(block, 0x33, 12);
  TCDynBuff taken;
  // Ownership passes to the record, so the test does not free the block itself. OPENSSL_free is a
  // macro and cannot be passed as a pointer, hence the function behind it.
  taken.setAllocated(block, 12, CRYPTO_free);
  EXPECT_EQ(taken.getSize(), 12u);
  EXPECT_EQ(taken.buffPtr(), block);

  ASN1_OCTET_STRING* str = ASN1_OCTET_STRING_new();
  ASSERT_TRUE(a.get_oct_str(str));
  EXPECT_EQ(ASN1_STRING_length(str), 3);
  TCDynBuff fromStr;
  ASSERT_EQ(fromStr.set_oct_str(str), ZEX_OK);
  EXPECT_EQ(fromStr.compare(a), 0);
  ASN1_OCTET_STRING_free(str);
  ASN1_OCTET_STRING view;
  // This overload fills a string on the stack with a borrowed pointer. It must not be freed, and
  // it is good only while the record keeps its block.
  a.get_oct_str(view);
  EXPECT_EQ(view.data, a.buffPtr()) << "the view points at the record's bytes";
  EXPECT_EQ(view.length, 3);
}

// A copy into a record that cannot hold the other's bytes fails and leaves the
// target empty, whatever the kind of the target.
TEST(KeyRecordBasics, CopyThatCannotHoldTheBytesFails) {
  const std::vector<uint8_t> bytes = seq(300);
  TCDynBuff big;
  ASSERT_EQ(big.setData(bytes.data(), static_cast<uint32_t>(bytes.size())), ZEX_OK);
  big.setFlags(ZEX_KF_SIGN);

  TCStKey inner;  // room for 256
  TCSBaseBuff bare;  // no room at all
  TCDynBuff heap;
  struct Case {
    const char* name;
    TCSBaseBuff* target;
    bool copies;
  } cases[] = {{"inner record", &inner, false}, {"bare record", &bare, false}, {"heap record", &heap, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.target->copy(big), c.copies);
    EXPECT_EQ(c.target->getSize(), c.copies ? 300u : 0u);
    // Flags travel only with the bytes, so a failed copy does not leave an empty record marked for
    // signing.
    EXPECT_EQ(c.target->checkFlags(ZEX_KF_SIGN), c.copies);
  }
}

TEST(KeyRecordBasics, SBlockWithIdentifierOnlyIsNotEmpty) {
  TCSBlock sb;
  EXPECT_TRUE(sb.empty());
  sb.id().setInt64(5);
  EXPECT_FALSE(sb.empty());
  EXPECT_TRUE(sb.haseID());
  EXPECT_EQ(sb.get(), nullptr);

  uint8_t unpacked[128];
  // The unpacked form spends one byte on each 4-bit entry, 8 rows of 16, and the packed form puts
  // two entries in a byte: 128 bytes become 64. Packing the unpacked default table must give back
  // the original bytes.
  unpackSblockData(getDefSBlock1(), unpacked);
  sb.set(unpacked);
  EXPECT_EQ(sb.getSize(), 64u);
  EXPECT_EQ(memcmp(sb.buffPtr(), getDefSBlock1(), 64), 0);
  ASSERT_NE(sb.get(), nullptr);
  EXPECT_EQ(memcmp(sb.get(), unpacked, 128), 0);

  TCSBlock copy(sb);
  EXPECT_EQ(copy.getSize(), 64u);
  // The identifier set before the table was loaded is still 5, so loading a table does not reset
  // it.
  EXPECT_EQ(copy.id().getIn64(), 5u);

  // Assignment keeps each record's unpacked cache its own.
  TCSBlock assigned;
  assigned = sb;
  ASSERT_NE(assigned.get(), nullptr);
  EXPECT_NE(assigned.get(), sb.get());
  EXPECT_EQ(memcmp(assigned.get(), unpacked, 128), 0);
  EXPECT_EQ(assigned.id().getIn64(), 5u);
  TCDynBuff other;
  EXPECT_FALSE(copy.copy(other)) << "only an S-box record copies into an S-box record";
}

TEST(KeyRecordSignature, SXeZRecordLayoutAndRoundTrip) {
  TZeXSign s;
  EXPECT_EQ(s.tag(), TZeXSign::kTag);
  s.setData("signature", 9);
  s.setWord(0x1234);
  s.setDate(0x5F000000);
  s.id().setInt64(0x1122334455667788ull);
  s.setFlags(0x80000105);  // only the low byte travels

  MemStream out;
  ASSERT_EQ(s.write(MemStream::write, &out), ZEX_OK);
  // The order is the four tag letters, the word low byte first, one flag byte, the date in four
  // bytes, the identifier with its one-byte length of 8, then the four-byte data length of 9.
  std::vector<uint8_t> expect = {'S', 'X', 'e', 'Z', 0x34, 0x12, 0x05, 0x00, 0x00, 0x00, 0x5F, 8,
                                 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 9, 0, 0, 0};
  const char* sig = "signature";
  expect.insert(expect.end(), sig, sig + 9);
  EXPECT_EQ(out.bytes, expect);

  TZeXSign back;
  ASSERT_EQ(back.read(MemStream::read, &out), ZEX_OK);
  EXPECT_EQ(back.tag(), TZeXSign::kTag);
  EXPECT_EQ(back.word(), 0x1234);
  EXPECT_EQ(back.date(), 0x5F000000u);
  EXPECT_EQ(back.i64ID(), 0x1122334455667788ull);
  EXPECT_EQ(back.getFlags(), 0x05u);
  EXPECT_EQ(back.compare(s), 0);

  MemStream cut;
  // Tag, word, flags and date take 11 bytes and the identifier length one more, so a cut at 15
  // leaves 3 of the 8 identifier bytes.
  cut.bytes.assign(out.bytes.begin(), out.bytes.begin() + 15);
  TZeXSign broken;
  EXPECT_EQ(broken.read(MemStream::read, &cut), ZEX_E_READ);
  EXPECT_TRUE(broken.TCSBaseBuff::empty());
}

// The MAC identifier is the MAC of the cipher layer under the data's own first
// 32 bytes, default S-box, zero initial value.
TEST(KeyRecordIdentifier, MacIdentifierAgreesWithCipherLayer) {
  // The sizes lie below, at and above the 32-byte key length, and 5 and 77 are also not whole
  // 8-byte blocks.
  for (size_t n : {size_t{5}, size_t{32}, size_t{77}}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> data = seq(n, 0x30);
    TCIdentifier a, b;
    ASSERT_TRUE(a.asImit(data.data(), n, false));
    ASSERT_TRUE(b.asImit(data.data(), n, false));
    EXPECT_EQ(a.compare(b), 0);
    ASSERT_EQ(a.getSize(), 8u);

    uint8_t key[32] = {};
    // Data shorter than the key is filled up with zeros: for 5 bytes the key is those 5 and 27
    // zeros, while for 77 it is the first 32.
    memcpy(key, data.data(), std::min<size_t>(n, 32));
    uint8_t mac[8] = {};
    TZeXImitMaker maker(key, nullptr);
    maker.begin();
    maker.update(data.data(), n);
    maker.get(mac);
    EXPECT_EQ(memcmp(a.buffPtr(), mac, 8), 0);
  }
}

TEST_F(EngineRecords, FreshMacIdentifiersDiffer) {
  const char* data = "same data";
  TCIdentifier a, b;
  // With true as the last argument, equal data gives a different identifier on each call, so such
  // an identifier cannot be found again from the data alone. With false it is repeatable.
  ASSERT_TRUE(a.asImit(data, strlen(data), true));
  ASSERT_TRUE(b.asImit(data, strlen(data), true));
  EXPECT_NE(a.getIn64(), b.getIn64());
}

TEST_F(EngineRecords, DigestIdentifiersAgreeWithDigestLayer) {
  const uint8_t key[] = {1, 2, 3, 4, 5, 6, 7};
  // DER OCTET STRING of the bytes: 04 07 01..07.
  std::vector<uint8_t> der = {0x04, 0x07};
  der.insert(der.end(), key, key + sizeof key);

  struct Case {
    const char* what;
    int nid;
    // A nid of 0 marks the digest that is handed over as a method object instead of being looked
    // up by number.
    bool (TCIdentifier::*make)(const void*, size_t);
  } cases[] = {
      {"GOST 34.311", NID_dstu34311, &TCIdentifier::asG34311Hesh},
      {"DSTU 7564-256", 0, &TCIdentifier::asD7564Hesh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TZeXDigest d;
    if (c.nid)
      ASSERT_EQ(d.init(c.nid), ZEX_OK);
    else
      d.setMd(dstu7564_256_md());
    ASSERT_FALSE(d.isEmpty());
    ASSERT_EQ(d.begin(), ZEX_OK);
    ASSERT_EQ(d.update(der.data(), der.size()), ZEX_OK);
    ASSERT_EQ(d.end(), ZEX_OK);

    TCIdentifier id;
    // The raw key bytes go in, yet the result must match the digest of their DER form, so the
    // method adds the 04 07 header itself before hashing.
    ASSERT_TRUE((id.*c.make)(key, sizeof key));
    ASSERT_EQ(id.getSize(), 32u);
    EXPECT_EQ(memcmp(id.buffPtr(), d.hash(), 32), 0);
  }
  TCIdentifier none;
  EXPECT_FALSE(none.as_md(key, sizeof key, nullptr));
}

TEST_F(EngineRecords, EncryptedRecordCarriesPaddedBytes) {
  TCSBaseKey key;
  ASSERT_EQ(key.generate(true), ZEX_OK);
  ASSERT_EQ(key.getSize(), 32u);

  // Room for exactly the ten bytes: encryption must grow the block first.
  std::vector<uint8_t> data = seq(10, 0x41);
  TCDynBuff rec(10);
  ASSERT_EQ(rec.setData(data.data(), 10), ZEX_OK);
  ASSERT_EQ(rec.getAllocSize(), 10u);
  ASSERT_EQ(rec.encode(key), ZEX_OK);
  EXPECT_TRUE(rec.encoded());
  EXPECT_EQ(rec.getSize(), 10u);
  // The size stays at the true 10 bytes, while the stored form is rounded up to whole 8-byte
  // blocks, 16.
  EXPECT_EQ(rec.getFileSize(), 16u);
  EXPECT_EQ(rec.encode(key), ZEX_OK) << "encrypting twice is a no-op";

  // A copy of the encrypted record carries the padded tail and decrypts.
  TCDynBuff copied;
  copied.copy(rec);
  ASSERT_TRUE(copied.encoded());
  ASSERT_EQ(copied.getSize(), 10u);
  ASSERT_GE(copied.getAllocSize(), 16u);
  // All 16 bytes are compared, since bytes 8 to 15 form one cipher block and a copy of just the
  // first 10 could not be decrypted.
  EXPECT_EQ(memcmp(copied.buffPtr(), rec.buffPtr(), 16), 0);
  ASSERT_EQ(copied.decode(key), ZEX_OK);
  EXPECT_EQ(memcmp(copied.buffPtr(), data.data(), 10), 0);

  MemStream out;
  ASSERT_EQ(rec.write(MemStream::write, &out), ZEX_OK);
  ASSERT_EQ(out.bytes.size(), 4u + 16u);
  // The length field holds 10 although 16 bytes follow it, so a reader has to know that the record
  // is encrypted to take the right number.
  EXPECT_EQ(out.bytes[0], 10);
  EXPECT_NE(memcmp(out.bytes.data() + 4, data.data(), 10), 0);

  TCDynBuff back;
  // This layout has no flag byte. Without the flag set beforehand, the read would take 10 bytes
  // and leave 6 in the stream.
  back.setFlags(ZEX_KF_ENCODED);  // the holder keeps the flag
  ASSERT_EQ(back.read(MemStream::read, &out), ZEX_OK);
  ASSERT_EQ(back.decode(key), ZEX_OK);
  EXPECT_FALSE(back.encoded());
  ASSERT_EQ(back.getSize(), 10u);
  EXPECT_EQ(memcmp(back.buffPtr(), data.data(), 10), 0);
  const uint8_t zeros[6] = {};
  EXPECT_EQ(memcmp(back.buffPtr() + 10, zeros, 6), 0);

  TCSBaseBuff root;
  root.setSize(3);
  EXPECT_EQ(root.encode(key), ZEX_E_BUFFER_TOO_SMALL) << "a record without room cannot grow";
}

// Records encrypt with the S-box given, else the default S-box record, else the
// engine's own.
TEST_F(EngineRecords, DefaultSBoxRecordIsUsedWhenNoneIsGiven) {
  TCSBaseKey key;
  ASSERT_TRUE(key.fromData("k", 1));
  uint8_t rows[128];
  // Since 7 is odd, each row holds every value from 0 to 15 once; row 0 begins 0, 7, 14, 5. That
  // keeps each row a valid substitution.
  for (int r = 0; r < 8; ++r)
    for (int i = 0; i < 16; ++i) rows[16 * r + i] = static_cast<uint8_t>((i * 7 + r) & 0xF);
  TCSBlock other;
  other.set(rows);

  // Encryption works in place, so each call starts from fresh plaintext and the results differ
  // only by S-box. EXPECT is used because ASSERT returns without a value, which a lambda returning
  // a vector does not allow.
  auto encrypt = [&](const TCSBlock* sbox) {
    std::vector<uint8_t> d = seq(16);
    EXPECT_EQ(key.gostSSEncode(true, d.data(), d.size(), sbox), ZEX_OK);
    return d;
  };
  // The comparison below holds only if no default record is set yet, so an earlier test that left
  // one behind would stop this one here.
  ASSERT_EQ(getDefSblockPtr(), nullptr);
  std::vector<uint8_t> engineOwn = encrypt(nullptr);
  std::vector<uint8_t> withOther = encrypt(&other);
  EXPECT_NE(withOther, engineOwn);

  setDefSblock(&other);
  ASSERT_NE(getDefSblockPtr(), nullptr);
  EXPECT_EQ(encrypt(nullptr), withOther);
  // Clearing the default brings back the engine's own S-box and keeps later tests in the process
  // from inheriting this one.
  setDefSblock(nullptr);
  EXPECT_EQ(getDefSblockPtr(), nullptr);
  EXPECT_EQ(encrypt(nullptr), engineOwn);
}

TEST_F(EngineRecords, KeysFromDataPasswordAndXor) {
  TCSBaseKey a, b;
  ASSERT_TRUE(a.fromData("pass", 4));
  // The password is measured up to its terminator, which is not part of the key material, so it
  // matches the 4 bytes given above.
  ASSERT_TRUE(b.fromPassw("pass"));
  EXPECT_EQ(a.compare(b), 0);
  EXPECT_EQ(a.getSize(), 32u);
  EXPECT_FALSE(TCSBaseKey().fromPassw(nullptr)) << "no built-in password";

  TCSBaseKey x = a ^ a;
  ASSERT_EQ(x.getSize(), 32u);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(x.buffPtr()[i], 0);

  TZeXGostKey gk;
  gk.fromBaseKey(a);
  TCIdentifier id;
  id.asImit(a.buffPtr(), 32, false);
  // Taking over a base key also sets the identifier: the repeatable MAC of the 32 key bytes,
  // computed under those same bytes and read as a 64-bit number.
  EXPECT_EQ(gk.id(), id.getIn64());
  EXPECT_EQ(memcmp(gk.key, a.buffPtr(), 32), 0);
  TCSBaseKey back;
  gk.toBaseKey(back);
  EXPECT_EQ(back.compare(a), 0);
}

TEST(KeyRecordDefaults, DefaultKeyRecordIsTheIdentifierKey) {
  TCSBaseKey* k = getDefKeyPtr();
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->getSize(), 32u);
  EXPECT_EQ(memcmp(k->buffPtr(), dmmKey(), 32), 0);
}

// The flag byte of the "SXeZ" record carries the encrypted flag, so the reader
// takes the padded bytes and can decrypt them.
TEST_F(EngineRecords, EncryptedSignatureRecordRoundTrips) {
  TCSBaseKey key;
  ASSERT_EQ(key.generate(true), ZEX_OK);
  TZeXSign s;
  s.setData("signature", 9);
  ASSERT_EQ(s.encode(key), ZEX_OK);
  MemStream out;
  ASSERT_EQ(s.write(MemStream::write, &out), ZEX_OK);
  // The head is 4 + 2 + 1 + 4 = 11 bytes, the empty identifier is a single length byte, and the 9
  // data bytes are padded to 16, 32 in all.
  ASSERT_EQ(out.bytes.size(), 11u + 1u + 4u + 16u) << "head, empty identifier, length, padded bytes";
  EXPECT_EQ(out.bytes[6], ZEX_KF_ENCODED);

  TZeXSign back;
  ASSERT_EQ(back.read(MemStream::read, &out), ZEX_OK);
  // The flag was not set on this record before the read, unlike the plain heap record above; it
  // came from the stream.
  EXPECT_TRUE(back.encoded());
  ASSERT_EQ(back.decode(key), ZEX_OK);
  ASSERT_EQ(back.getSize(), 9u);
  EXPECT_EQ(memcmp(back.buffPtr(), "signature", 9), 0);
}
