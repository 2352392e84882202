// Revoked entries and revocation records: reason texts and the rule of which
// reason may follow which, serial keys, entries made from certificates, their
// identifiers, texts and views, and the records the CRL queries fill.
#include "zex/ZeX509Rev.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ZeX509_testkit.h"
#include "zelrtl2/datetime.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeXCrl.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

using namespace zextest;

namespace {

// Ends with a slash, so a bare file name can be appended.
const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";

// Builds an INTEGER from raw magnitude bytes, which allows any length and sign. The caller frees
// it.
ASN1_INTEGER* integerOf(const std::vector<uint8_t>& magnitude, bool negative = false) {
  ASN1_INTEGER* i = ASN1_INTEGER_new();
  ASN1_STRING_set(i, magnitude.data(), static_cast<int>(magnitude.size()));
  // The sign lives in the type while the content stays the magnitude, so -1 is the byte 01 with
  // the negative type.
  if (negative) i->type = V_ASN1_NEG_INTEGER;
  return i;
}

// A negative reason skips setReason, giving an entry with no reason extension at all, which
// differs from one with reason 0.
TZeX509Rev entry(long serial, time_t date, int reason) {
  TZeX509Rev e{TCASN1Integer(serial), TCASN1Time(date)};
  if (reason >= 0) e.setReason(reason);
  return e;
}

// Codes -2 and -1 have texts of their own, while 7, 10, 11 and -3 share the nonstandard one, which
// probes both ends outside the known range.
TEST(RevocationReasons, TextsOfEveryCode) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {-2, "не опеределен"},
      {-1, "не был отозван"},
      {0, "не установлена"},
      {1, "скомпрометирован личный ключ"},
      {2, "скомпрометирован личный ключ ЦСК"},
      {3, "смена реквизитов владельца"},
      {4, "смена ключа"},
      {5, "прекращение деятельности"},
      {6, "заблокирован"},
      {7, "нестандартный код причины"},
      {8, "возобновлен"},
      {9, "отмена полномочий сертификата"},
      {10, "нестандартный код причины"},
      {11, "нестандартный код причины"},
      {-3, "нестандартный код причины"},
  };
  // The streamed code names the failing row, since the loop reports the same source line for each.
  for (const auto& c : cases) EXPECT_STREQ(getRevokedReason(c.code), c.text) << c.code;
}

// Rows read as next, current, allowed. They reach each branch of the rule: the repeat (6 after 6),
// the final states (0 after 1), the not revoked and resumed states (8 after -1, 1 after 8), and
// the default (8 after 6, 1 after 10).
TEST(RevocationReasons, WhichReasonMayFollowWhich) {
  const struct {
    int next, current;
    bool ok;
  } cases[] = {
      {6, 6, false}, {1, 6, true},  {8, 6, true},  {8, -1, false}, {6, -1, true},
      {0, 1, false}, {8, 8, false}, {1, 8, true},  {3, 7, true},   {6, 9, false},
      {6, 0, false}, {1, 10, true}, {1, -1, true}, {6, 8, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isCompartibleCrlReasons(c.next, c.current), c.ok) << c.next << " after " << c.current;
}

TEST(SerialKey, ShortSerialsAreTheirValueLongOnesAMac) {
  // Eight bytes is the longest content still taken as the value itself, so this sits right at the
  // limit.
  ASN1_INTEGER* eight = integerOf({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
  EXPECT_EQ(mapSerialNmber(eight), 0x0123456789ABCDEFull);
  ASN1_INTEGER* minusOne = integerOf({0x01}, true);
  // The magnitude 1 with a negative sign becomes the two's complement, all 64 bits set.
  EXPECT_EQ(mapSerialNmber(minusOne), ~0ull);
  // One byte over the limit, with the same first eight bytes as the serial above; a key made by
  // cutting would equal that one's value.
  ASN1_INTEGER* nine = integerOf({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x42});
  // Differs from the previous serial in its last byte alone, so a key that ignored the tail would
  // come out equal.
  ASN1_INTEGER* nineOther = integerOf({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x43});
  uint64_t mac = mapSerialNmber(nine);
  EXPECT_NE(mac, 0u);
  EXPECT_NE(mac, 0x0123456789ABCDEFull);
  EXPECT_EQ(mac, mapSerialNmber(nine)) << "the key is stable";
  EXPECT_NE(mac, mapSerialNmber(nineOther)) << "the last byte counts: the serial is not cut";
  // Not an INTEGER at all.
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(octets, reinterpret_cast<const unsigned char*>("\x05"), 1);
  // The content 05 would map to 5 if only the bytes were looked at; the type check has to turn it
  // into 0.
  EXPECT_EQ(mapSerialNmber(octets), 0u);
  EXPECT_EQ(mapSerialNmber(nullptr), 0u);
  for (ASN1_STRING* s : {eight, minusOne, nine, nineOther, octets}) ASN1_STRING_free(s);
}

class RevokedEntry : public ::testing::Test {
 protected:
  // Runs once before the tests of this fixture. Tests outside it that need the core have to start
  // it themselves.
  static void SetUpTestSuite() { startCore(); }
};

TEST_F(RevokedEntry, MadeFromACertificate) {
  // The markup characters in the name show that the entry keeps the owner's name unescaped;
  // escaping belongs to the view.
  Holder ca({"Root <CA>", true, "critical,keyCertSign,cRLSign", 77}, KeyKind::Ecdsa);
  ASSERT_TRUE(ca);
  ASSERT_EQ(ca.selfIssue(), ZEX_OK);
  // A date of 0 means the current time, which the test can only bracket: the revocation must fall
  // between the two clock readings.
  time_t before = std::time(nullptr);
  TZeX509Rev e = ca.cert->makeRev(1, 0, 0, false);
  time_t after = std::time(nullptr);
  EXPECT_EQ(e.getReason(), 1);
  EXPECT_EQ(e.cachedReason(), 1);
  EXPECT_EQ(e.getSerial().getLong(), 77);
  EXPECT_EQ(e.commonName(), "Root <CA>");
  time_t revoked = e.getDate().toTime_t();
  EXPECT_GE(revoked, before);
  EXPECT_LE(revoked, after);
  TCASN1Time inv;
  ASSERT_TRUE(e.getInvalidityDate(inv));
  // Invalidity was passed as 0 too, so it must take over the revocation date and not a clock
  // reading of its own.
  EXPECT_EQ(inv.toTime_t(), revoked);
  EXPECT_TRUE(e.isCA()) << "a CA's basic constraints travel with its entry";
  X509_REVOKED* r = e.get(false);
  int at = X509_REVOKED_get_ext_by_NID(r, NID_basic_constraints, -1);
  ASSERT_GE(at, 0);
  // The critical flag has to survive the copy from certificate to entry.
  EXPECT_TRUE(X509_EXTENSION_get_critical(X509_REVOKED_get_ext(r, at)));

  // The certificate's own entry carries its revocation mark and key identifier.
  ca.cert->setRevoked(6, static_cast<long>(before - 100));
  TZeX509Rev own = ca.cert->getRev();
  EXPECT_EQ(own.getReason(), 6);
  EXPECT_EQ(own.getDate().toTime_t(), before - 100);
  // Called without a target string, it returns a new one that the test must free.
  ASN1_OCTET_STRING* skid = own.getSubjectKeyID();
  ASSERT_NE(skid, nullptr);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(skid, ca.cert->getSubjectKeyIdRef()), 0);
  ASN1_OCTET_STRING_free(skid);
  // A leaf has no CA mark.
  Holder leaf({"Leaf", false, "critical,digitalSignature", 78}, KeyKind::Ecdsa);
  ASSERT_EQ(leaf.issueBy(ca), ZEX_OK);
  // The leaf is the counterpart of the CA above: without basic constraints the mark stays off.
  EXPECT_FALSE(leaf.cert->makeRev(4, 0, 0, false).isCA());
}

TEST_F(RevokedEntry, ReasonOnceIdentifierFollowsContents) {
  TZeX509Rev e = entry(0x1234, 1500000000, -1);
  EXPECT_EQ(e.getReason(), -1);
  EXPECT_TRUE(e.setReason(6));
  // Even the same reason again is refused; an entry takes one reason extension and does not
  // compare values.
  EXPECT_FALSE(e.setReason(6));
  EXPECT_FALSE(e.setReason(1)) << "a second reason extension is refused";
  EXPECT_EQ(e.getReason(), 6);
  EXPECT_FALSE(e.setReason(-1));
  // From here the kept reason and the extension disagree, which shows that getReason() reads the
  // entry itself.
  EXPECT_EQ(e.cachedReason(), -1);
  EXPECT_EQ(e.getReason(), 6) << "-1 touches only the kept reason";

  // a and b are separate objects with equal contents, c differs in the reason. The checks below
  // then move the serial by one and the date by one second, so each of the three inputs is shown
  // to change the identifier.
  TZeX509Rev a = entry(0x1234, 1500000000, 6), b = entry(0x1234, 1500000000, 6), c = entry(0x1234, 1500000000, 1);
  EXPECT_NE(a.id(), 0u);
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(a.id(), c.id());
  EXPECT_NE(a.id(), entry(0x1235, 1500000000, 6).id());
  EXPECT_NE(a.id(), entry(0x1234, 1500000001, 6).id());
  TCString hex;
  hex.assign(a.id(), 16, true);
  EXPECT_EQ(a.getRevokeIDStr(), hex);
  // The text getter is told the size of its buffer.
  char small[4];
  // Four bytes cannot hold this identifier's text and its end mark, so the getter must refuse and
  // leave an empty string instead of a cut one.
  EXPECT_FALSE(a.getRevokeIDStr(small, sizeof(small)));
  EXPECT_STREQ(small, "");
  char room[32];
  ASSERT_TRUE(a.getRevokeIDStr(room, sizeof(room)));
  EXPECT_EQ(hex, room);
  // The free function reads the reason from the extension, so it must agree with the method's
  // stored value.
  EXPECT_EQ(getRevRecID(a.get(false)), a.id());

  // DER round trip keeps the entry and its reason.
  int n = 0;
  unsigned char* der = c.i2d(&n);
  ASSERT_NE(der, nullptr);
  TZeX509Rev back;
  ASSERT_NE(back.d2i(der, n), nullptr);
  // Decoding must refill the kept reason from the extension, since nothing else has set it in this
  // object.
  EXPECT_EQ(back.cachedReason(), 1);
  EXPECT_EQ(back.id(), c.id());
  // back held a good entry before this call. Three bytes end inside the structure, and the old
  // entry has to be gone as well, not left in place.
  EXPECT_EQ(back.d2i(der, 3), nullptr) << "a cut entry leaves no entry";
  EXPECT_TRUE(back.empty());
  OPENSSL_free(der);
}

TEST_F(RevokedEntry, KeyIdentifierTextTakesTheBufferSize) {
  TZeX509Rev e = entry(5, 1500000000, 1);
  // Starts non-empty, so the check below proves that the failing call emptied the buffer.
  char out[8] = "x";
  EXPECT_FALSE(getRevokedSKID(e.get(false), out, sizeof(out)));
  EXPECT_STREQ(out, "");
  ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>("ABCDEFGH"), 8);
  EXPECT_TRUE(e.setSubjectKeyID(id));
  // A second key identifier is refused, like a second reason.
  EXPECT_FALSE(e.setSubjectKeyID(id));
  EXPECT_FALSE(getRevokedSKID(e.get(false), out, sizeof(out))) << "8 bytes and the end mark need 9";
  // Nine bytes is the exact minimum for the eight-byte identifier, the other side of the limit
  // tested above.
  char room[9];
  EXPECT_TRUE(getRevokedSKID(e.get(false), room, sizeof(room)));
  EXPECT_STREQ(room, "ABCDEFGH");
  EXPECT_EQ(e.getSubjectKeyIDStr(), "ABCDEFGH");
  e.removeSKID_ext();
  EXPECT_TRUE(e.getSubjectKeyIDStr().isEmpty());
  // The entry has kept its own copy, so the test's string is still its own to free.
  ASN1_OCTET_STRING_free(id);
}

TEST_F(RevokedEntry, TextsAndView) {
  // No reason, no invalidity date and no CA mark: each optional part of the texts has to show its
  // substitute.
  TZeX509Rev bare = entry(0xAB, 1500000000, -1);
  TCString d;
  bare.getDescription(d);
  TCStringList lines;
  lines.assignText(d.c_str(), "\n");
  ASSERT_EQ(lines.count(), 5) << d.c_str();
  EXPECT_EQ(*lines.at(2), getRevokedReason(0)) << "no reason reads as unspecified";
  EXPECT_EQ(*lines.at(3), "-");
  EXPECT_EQ(*lines.at(4), "-");
  // The short text passes -1 through, so the same entry reads differently here than in the full
  // description, where it counts as 0.
  EXPECT_NE(bare.shortDescr().pos(getRevokedReason(-1)), -1) << bare.shortDescr().c_str();

  TCString view;
  bare.getView(view);
  // Without an owner name there is no row ahead of the table, so the view begins with the tag.
  EXPECT_TRUE(view.startsWith("<table>")) << view.c_str();

  TZeX509Rev named = entry(0xAB, 1500000000, 1);
  named.setCommonName("<script>&");
  // The row for this date appears only if the extension is present, which the last check of this
  // test relies on.
  named.setInvalidityDate(TCASN1Time(static_cast<time_t>(1400000000)));
  view.clear();
  named.getView(view);
  // Both directions are checked: the raw tag must be absent and its escaped form present, so a
  // name that was merely dropped would fail as well.
  EXPECT_EQ(view.pos("<script>"), -1) << "owner names are escaped";
  EXPECT_NE(view.pos("&lt;script&gt;&amp;"), -1);
  EXPECT_NE(view.pos(named.getRevokeIDStr().c_str()), -1);
  EXPECT_NE(view.pos("Дата выявления"), -1);
}

// The extension rows of an entry's view and of a CRL's are the extension
// list's: texts shaped per extension, a registered view for a private one, and
// never the bad-extension marker.
TEST_F(RevokedEntry, ExtensionRowsOfEntryAndCrlViews) {
  const int privateNid = dll_OBJ_create("1.3.6.1.4.1.99999.1.18", "zexTestRevView", "Test entry view extension");
  ASSERT_NE(privateNid, 0);
  ASSERT_TRUE(addExtViewCbk(
      privateNid,
      [](const char*, const void*, unsigned, void*, char* out, unsigned size) {
        std::snprintf(out, size, "registered entry text");
        return 0;
      },
      nullptr));
  auto octetsExt = [](int nid, const char* text) {
    ASN1_OCTET_STRING* v = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(v, reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)));
    X509_EXTENSION* e = X509_EXTENSION_create_by_NID(nullptr, nid, 0, v);
    // The extension holds its own copy of the value, so the string can be freed right away.
    ASN1_OCTET_STRING_free(v);
    return x509v3ext(e, false);
  };
  AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
  akid->keyid = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(akid->keyid, reinterpret_cast<const unsigned char*>("\x0A\x1B\x2C"), 3);
  const x509v3ext aki(NID_authority_key_identifier, akid, false);
  // Freed while aki is still to be used, so the wrapper must not depend on this structure.
  AUTHORITY_KEYID_free(akid);

  const struct {
    const char* what;
    x509v3ext ext;
    const char* shown;   // must be in the rows, or null
    const char* hidden;  // must not be
  } cases[] = {
      {"authority key identifier as bare hex", aki, "0A1B2C", "0A:1B"},
      {"a registered view", octetsExt(privateNid, "raw octets"), "registered entry text", "raw octets"},
      {"the bad-extension marker", octetsExt(zexPlyBadExtNid(), "zexBadMarkerValue"), nullptr, "zexBadMarkerValue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.ext.isValid());
    TZeX509Rev e = entry(0x51, 1500000000, -1);
    ASSERT_TRUE(e.addExtension(&c.ext));
    TZeXCrl crl;
    // The same extension goes into an entry and a CRL, so that both views are held to the same
    // rows.
    ASSERT_TRUE(crl.addV3ext(c.ext));
    TCString entryView, crlRows;
    e.getView(entryView);
    crl.printV3ext(crlRows);
    for (const TCString* rows : {&entryView, &crlRows}) {
      if (c.shown != nullptr) {
        EXPECT_NE(rows->pos(c.shown), -1) << rows->c_str();
      }
      EXPECT_EQ(rows->pos(c.hidden), -1) << rows->c_str();
    }
  }
  addExtViewCbk(privateNid, nullptr, nullptr);
}

TEST_F(RevokedEntry, ExtensionsFromWrappersAndLists) {
  TZeX509Rev e = entry(0x42, 1500000000, -1);
  // A reason added as a wrapped extension becomes the entry's reason.
  ASN1_ENUMERATED* code = ASN1_ENUMERATED_new();
  ASN1_ENUMERATED_set(code, ZEX_REV_HOLD);
  x509v3ext reason(NID_crl_reason, code, false);
  ASN1_ENUMERATED_free(code);
  EXPECT_TRUE(e.addExtension(&reason));
  EXPECT_EQ(e.getReason(), ZEX_REV_HOLD);
  // The kept reason has to follow an extension added this way, although setReason was never
  // called.
  EXPECT_EQ(e.cachedReason(), ZEX_REV_HOLD);
  const x509v3ext empty;
  EXPECT_FALSE(e.addExtension(&empty)) << "an empty wrapper adds nothing";
  EXPECT_FALSE(e.addExtension(static_cast<const x509v3ext*>(nullptr)));
  // The two refused calls must leave the count at the one reason added before.
  EXPECT_EQ(X509_REVOKED_get_ext_count(e.get(false)), 1);

  // A list adds every extension, in its order; the wrappers keep their own copies.
  TX509v3ExtList list;
  ASSERT_NE(list.addExt(NID_basic_constraints, TCString("critical,CA:TRUE"), nullptr), nullptr);
  ASSERT_NE(list.addExt(NID_subject_key_identifier, TCString("0102030405"), nullptr), nullptr);
  // Taken with the reason already present and before the list is added, so the later comparison
  // isolates what the list's extensions change.
  const uint64_t before = e.id();
  EXPECT_EQ(e.addExtensions(list), 2);
  X509_REVOKED* r = e.get(false);
  ASSERT_EQ(X509_REVOKED_get_ext_count(r), 3);
  // Index 0 is the reason added earlier, so the list's two extensions take 1 and 2 in their own
  // order.
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(X509_REVOKED_get_ext(r, 1))), NID_basic_constraints);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(X509_REVOKED_get_ext(r, 2))), NID_subject_key_identifier);
  EXPECT_TRUE(e.isCA());
  // The ten hexadecimal digits given to the list have become five raw bytes.
  EXPECT_EQ(e.getSubjectKeyIDStr(), TCString("\x01\x02\x03\x04\x05"));
  // Different addresses show that the entry holds a copy and not the list's own extension.
  EXPECT_NE(list.byNid(NID_basic_constraints)->get(false), X509_REVOKED_get_ext(r, 1));
  EXPECT_EQ(e.id(), before) << "the identifier covers serial, date and reason only";
  TX509v3ExtList none;
  EXPECT_EQ(e.addExtensions(none), 0);

  // An entry that holds nothing takes nothing, and still reports the list's count.
  TZeX509Rev broken;
  // A SEQUENCE that announces three bytes but has one, so decoding must fail and leave the object
  // without an entry.
  const unsigned char junk[] = {0x30, 0x03, 0x02};
  ASSERT_EQ(broken.d2i(junk, sizeof(junk)), nullptr);
  EXPECT_FALSE(broken.addExtension(list.at(0)));
  // Still 2 although nothing was added: the result is the list's length.
  EXPECT_EQ(broken.addExtensions(list), 2);
  EXPECT_EQ(broken.get(false), nullptr);
}

TEST(RevocationRecords, InfoVectorAndCompatibility) {
  TZeX509Rev noReason = entry(0x0102, 1500000000, -1);
  TCRevokeInfo info(noReason);
  EXPECT_EQ(info.reason, 0) << "a missing reason is kept as 0";
  EXPECT_STREQ(info.serial, "0102");
  // Records filled by set() keep local time, so the expectation is converted and holds in any time
  // zone.
  EXPECT_EQ(info.revDate, gmToLocal(1500000000));
  EXPECT_STRNE(info.revokeID, "");
  // simpleSet clears the record first, so the identifier filled in earlier has to disappear; with
  // false the date stays as the plain time_t.
  info.simpleSet(noReason.get(false), false);
  EXPECT_EQ(info.revDate, 1500000000);
  EXPECT_STREQ(info.revokeID, "");

  // 21-byte serials: 42 hexadecimal digits, of which the record keeps 40.
  std::vector<uint8_t> longSerial(21, 0x11);
  TCASN1Integer serial(longSerial.data(), static_cast<int>(longSerial.size()));
  TZeX509Rev longEntry(serial, TCASN1Time(static_cast<time_t>(1500000000)));
  longEntry.setReason(4);
  TCRevokeVector vector(4);
  TCRevokeInfo li(longEntry);
  EXPECT_EQ(strlen(li.serial), 40u);
  vector.insert(&li);
  TCRevokeInfo other(entry(0x0A, 1500000000, 6));
  vector.insert(&other);
  // 42 characters, the full hexadecimal text of 21 bytes 0x11. The search has to cut it to 40 as
  // the record does.
  std::string text(42, '1');
  ASSERT_NE(vector.find(text.c_str()), nullptr) << "the first 40 characters find it";
  EXPECT_EQ(vector.getLastReason(text.c_str()), 4);
  EXPECT_EQ(vector.getLastReason("0A"), 6);
  // A serial that is not listed gives -1, which cannot be mistaken for a listed entry without a
  // reason, stored as 0.
  EXPECT_EQ(vector.getLastReason("0B"), -1);

  // A renewal may not be dated before the lock it lifts.
  TZeX509RevInfo locked(entry(0x77, 1500000000, 6));
  EXPECT_EQ(locked.reason, 6);
  // One second before the lock, the smallest step that must be refused.
  TZeX509RevInfo renewal(entry(0x77, 1499999999, 8));
  TCString message;
  EXPECT_FALSE(locked.isCompartibleReasons(renewal, &message, "Петро"));
  EXPECT_NE(message.pos("Петро"), -1);
  // The message shows the serial key in hexadecimal, so 0x77 appears as 77.
  EXPECT_NE(message.pos("S/N:77"), -1) << message.c_str();
  TZeX509RevInfo sameSecond(entry(0x77, 1500000000, 8));
  // Equal times are allowed; the rule refuses only a strictly earlier renewal.
  EXPECT_TRUE(locked.isCompartibleReasons(sameSecond, &message, "Петро"));
  TCString untouched = "kept";
  TZeX509RevInfo revoke(entry(0x77, 1500000000, 6));
  // A null message is allowed: the refusal is reported through the result alone.
  EXPECT_FALSE(locked.isCompartibleReasons(revoke, nullptr, "x"));
  EXPECT_EQ(untouched, "kept");
  EXPECT_FALSE(locked.isCompartibleReasons(revoke, &message, "x"));
  EXPECT_NE(message.pos("не совместим"), -1) << message.c_str();

  TZeX509RevInfo notListed;
  // Set by hand, because filling a record from an entry turns a missing reason into 0 and would
  // not give the not listed state.
  notListed.reason = -1;
  EXPECT_TRUE(notListed.isCompartibleReasons(revoke, nullptr, "x"));
  EXPECT_FALSE(notListed.isCompartibleReasons(sameSecond, &message, "Петро"));
  EXPECT_NE(message.pos("не был заблокирован"), -1) << message.c_str();

  TZeX509RevInfo cleared;
  EXPECT_TRUE(cleared.empty());
  EXPECT_EQ(cleared.sequence, -1);
  // A record without a date must stay 0 and not become the zone offset.
  EXPECT_EQ(cleared.gm_time(), 0);
  // The date was stored as local time, so getting the original value back shows that the two
  // conversions cancel out.
  EXPECT_EQ(locked.gm_time(), 1500000000);
}

// The test PKI's CRLs read with OpenSSL: every entry shows serial, date, reason and identifier.
TEST(RevocationRecords, EntriesOfTheTestPkiCrls) {
  // This test has no fixture behind it, so it starts the core itself.
  startCore();
  for (const char* name : {"testpki-full.crl", "testpki-delta.crl"}) {
    std::string path = kSamples + name;
    BIO* bio = BIO_new_file(path.c_str(), "rb");
    ASSERT_NE(bio, nullptr) << path;
    X509_CRL* crl = d2i_X509_CRL_bio(bio, nullptr);
    // The parsed CRL no longer needs the stream, and freeing it before the assertion avoids a leak
    // if parsing failed.
    BIO_free(bio);
    ASSERT_NE(crl, nullptr);
    // The list belongs to the CRL and must not be freed on its own; the CRL is released after the
    // loop.
    STACK_OF(X509_REVOKED)* list = X509_CRL_get_REVOKED(crl);
    ASSERT_GT(sk_X509_REVOKED_num(list), 0);
    for (int i = 0; i < sk_X509_REVOKED_num(list); ++i) {
      // The constructor duplicates the entry, so the views and texts below work on a copy and
      // leave the CRL unchanged.
      TZeX509Rev e(sk_X509_REVOKED_value(list, i));
      TCString d;
      e.getDescription(d);
      TCString serialHex = TCASN1Integer(e.getSerialNum()).toHex();
      // The serial is the first line of the description, so the text must begin with it.
      EXPECT_TRUE(d.startsWith(serialHex.c_str())) << d.c_str();
      // Holds for entries that carry a reason: the description shows a missing one as code 0,
      // while getReason() returns -1.
      EXPECT_NE(d.pos(getRevokedReason(e.getReason())), -1) << d.c_str();
      EXPECT_NE(d.pos("2016"), -1) << "the revocation date: " << d.c_str();
      EXPECT_NE(d.pos("2013"), -1) << "the invalidity date: " << d.c_str();
      TCString view;
      e.getView(view);
      EXPECT_NE(view.pos(serialHex.c_str()), -1);
      EXPECT_NE(view.pos(e.getRevokeIDStr().c_str()), -1);
      EXPECT_FALSE(e.getRevokeIDStr().isEmpty());
    }
    X509_CRL_free(crl);
  }
}

}  // namespace
