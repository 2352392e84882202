// The object-information record and the database row: filling from the test
// PKI's certificate and CRL and from request-like objects, setters and their
// bits, copying, comparison, the row id, revocation and hold, field texts by
// bit, pattern preparation and wildcard matching; the object base's record hook.
#include "zex/ZeX509ObjInfo.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "zelrtl2/datetime.h"
#include "zex/ZeX509.h"
#include "zex/ZeXCrl.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

// The path ends with a slash because the tests append bare file names to it, and ZE_SHARED_DIR has
// to be a string literal for this to build.
const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";

class DbRecords : public ::testing::Test {
 protected:
  // Runs once for the suite, before its first test, so the registered objects and the engine set
  // up here are shared by the tests below.
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
};

// A request or revocation request as the record sees it: kind, names and the
// values a request carries.
class FakeRequest : public TZeX509Base {
 public:
  // OpenSSL copies the bytes of cn, so the caller's string may go away. A length of -1 means a
  // zero-terminated text, and -1, 0 at the end append it as a separate name component.
  FakeRequest(int kind, const char* cn) {
    setClass(kind);
    name_ = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name_, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name_, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Org"), -1, -1, 0);
    // With a null first argument ASN1_TIME_set allocates the time itself. The fake owns it
    // together with the name, and the destructor frees both.
    revTime_ = ASN1_TIME_set(nullptr, 1700000000);
  }
  ~FakeRequest() override {
    X509_NAME_free(name_);
    ASN1_TIME_free(revTime_);
  }
  // Hands out the fake's own name, not a copy, so the pointer lasts as long as the fake does and
  // the caller must not free it.
  X509_NAME* getSubjectName() override { return name_; }
  TCString commonName() override { return "Request Owner"; }
  TCString getDBIDStr() override { return "AABBCC"; }
  // Kind 9 reports reason 1 and a time, another kind reports 0 and null. One fake can thus stand
  // for both sorts of request in the loop over 3 and 9.
  int getRevokeReason() override { return getClass() == 9 ? 1 : 0; }
  const ASN1_TIME* getRevokeTime(bool) override { return getClass() == 9 ? revTime_ : nullptr; }
  TCString getLockPassword() override { return "phrase|question"; }
  int getDefStatus() override { return 0x1001; }

 private:
  X509_NAME* name_;
  ASN1_TIME* revTime_;
};

TEST_F(DbRecords, CertificateOfTheTestPki) {
  TZeX509 cert(TCString((kSamples + "testpki-userfiz.cer").c_str()));
  TZeX509 root(TCString((kSamples + "testpki-root.cer").c_str()));
  TZeX509ObjInfo info;
  // The zero status gives way to the certificate's default one, 0x80 is joined to the
  // certificate's own flags, and the root is there to supply the issuer's UID.
  info.assignObject(&cert, 1600000000, 0, 0x80, &root);
  EXPECT_EQ(info.objClass(), 2);
  EXPECT_STREQ(info.SubjectCommonName(), "Петров В.О.");
  EXPECT_STREQ(info.SubjectOrganizationName(), "Петров Василь Олександрович ФОП");
  EXPECT_STREQ(info.SubjectOrganizationalUnitName(), "Керiвництво");
  EXPECT_STREQ(info.Title(), "Підприємець");
  EXPECT_STREQ(info.StateOrProv(), "Дніпропетровська");
  EXPECT_STREQ(info.IssuerCommonName(), "ЦСК ТЕСТ");
  EXPECT_STREQ(info.IssuerSerialNumber(), "UA-123456789-4312");
  EXPECT_STREQ(info.SubjectKeyID(), cert.getKeyIDStr().c_str());
  EXPECT_STREQ(info.IssuerKeyID(), cert.getIssuerKeyIDStr().c_str());
  EXPECT_STREQ(info.SerialNumber(), cert.getSerialStr().c_str());
  EXPECT_STREQ(info.IssuerUID(), root.userIDStr().upper().c_str());
  EXPECT_EQ(info.NotBeforeDate(), 1359144000);  // 2013-01-25 20:00 UTC
  EXPECT_EQ(info.NotAfterDate(), 1674676800);   // 2023-01-25 20:00 UTC
  EXPECT_EQ(info.RegistrationDate(), 1600000000);
  EXPECT_EQ(info.Status(), cert.getDefStatus());
  EXPECT_EQ(info.Flags(), cert.getFlags() | 0x80u);
  // Comparing the UID with its own upper-case form shows that it is stored in capitals, without
  // tying the test to the certificate's value.
  EXPECT_STREQ(info.SubjectUID(), TCString(info.SubjectUID()).upper().c_str());
  // Bits that have to be set for this certificate. Masking with the same set leaves room for
  // further fields, so one more filled field does not fail the test.
  const uint64_t must = ZEXF_SUBJECT_CN | ZEXF_SUBJECT_O | ZEXF_SUBJECT_OU | ZEXF_ISSUER_CN | ZEXF_ISSUER_SERIAL |
                        ZEXF_SERIAL | ZEXF_SUBJECT_KEYID | ZEXF_ISSUER_KEYID | ZEXF_NOT_BEFORE | ZEXF_NOT_AFTER |
                        ZEXF_REGISTRATION_DATE | ZEXF_STATUS | ZEXF_FLAGS | ZEXF_BLOB | ZEXF_TITLE | ZEXF_STATE;
  EXPECT_EQ(info.usedFields() & must, must);
  EXPECT_EQ(info.usedFields() & ZEXF_ISSUER_EMAIL, 0u);
  // The image is the certificate's DER, and the row id is that of class and key id.
  ASSERT_NE(info.BLOB(), nullptr);
  int len = 0;
  // With a null buffer i2d allocates the encoding, which the test has to release with
  // OPENSSL_free. The length is asserted first so that memcmp stays inside both images.
  unsigned char* der = cert.i2d(&len, nullptr);
  ASSERT_EQ(info.BLOBSize(), static_cast<uint32_t>(len));
  EXPECT_EQ(0, std::memcmp(info.BLOB(), der, len));
  OPENSSL_free(der);
  EXPECT_NE(info.rowID(), 0u);
  // The id was stored while the record was being filled. Computing it afresh must give the same
  // number, or a lookup by id would miss the row.
  EXPECT_EQ(info.rowID(), getRecRowID(&info));
  // Bits follow the contents.
  const uint64_t before = info.usedFields();
  // The bits are worked out again from the contents. An unchanged mask proves that the filling
  // left no bit without a value and no value without its bit.
  info.setupUsedFields();
  EXPECT_EQ(info.usedFields(), before);
}

TEST_F(DbRecords, CrlAndRequestsOfTheTestPki) {
  TZeXCrl crl;
  ASSERT_TRUE(crl.read((kSamples + "testpki-full.crl").c_str()));
  TZeX509ObjInfo info;
  info.assignObject_nb(&crl, 0, 7, 0, nullptr);
  EXPECT_EQ(info.objClass(), 6);
  EXPECT_EQ(info.Status(), 7);
  // A CRL uses the record's fields in its own way: the number 7 passed as status also lands in the
  // revocation date, and the reason holds the count of revoked entries. Neither can be read as for
  // a certificate.
  EXPECT_EQ(info.RevokationDate(), 7);
  EXPECT_EQ(info.RevokeReason(), crl.numRev());
  EXPECT_EQ(info.ObjectPofileID(), 1);
  EXPECT_EQ(info.NotBeforeDate(), crl.getLastUpdate().toTime_t(false));
  EXPECT_EQ(info.NotAfterDate(), crl.getNextUpdateTime(false));
  EXPECT_STREQ(info.SubjectKeyID(), crl.getDBIDStr().c_str());

  // Both kinds go through the same checks. The expectations that depend on kind == 9 are the ones
  // where a revocation request carries more than the other.
  for (int kind : {3, 9}) {
    SCOPED_TRACE(kind);
    FakeRequest req(kind, "Request Owner");
    TZeX509ObjInfo r;
    r.assignObject_nb(&req, 0, 0, 0, nullptr);
    EXPECT_EQ(r.objClass(), kind);
    EXPECT_STREQ(r.SubjectCommonName(), "Request Owner");
    EXPECT_STREQ(r.SubjectOrganizationName(), "Org");
    EXPECT_STREQ(r.SubjectKeyID(), "AABBCC");
    EXPECT_STREQ(r.LockPassword(), "phrase|question");
    EXPECT_EQ(r.Status(), 0x1001);
    EXPECT_EQ(r.RevokeReason(), kind == 9 ? 1 : 0);
    EXPECT_EQ(r.RevokationDate(), kind == 9 ? 1700000000 : 0);
    // Reason 0 leaves its bit off, so a record of kind 3 does not look as if it had a reason to be
    // searched or copied by.
    EXPECT_EQ((r.usedFields() & ZEXF_REVOKE_REASON) != 0, kind == 9);
    EXPECT_EQ(r.usedFields() & (ZEXF_NOT_BEFORE | ZEXF_NOT_AFTER), 0u);
  }
}

TEST_F(DbRecords, ObjectBaseFillsTheRecordByMask) {
  TZeX509 cert(TCString((kSamples + "testpki-userfiz.cer").c_str()));
  TZeX509ObjInfo info;
  // Set beforehand to show that the mask protects fields outside it: the certificate has an issuer
  // name, yet this text must survive the call.
  info.setIssuerCommonName("kept");
  ASSERT_EQ(cert.appendDBDescriptor(&info, ZEXF_SUBJECT_CN | ZEXF_SUBJECT_KEYID | ZEXF_TITLE), ZEX_OK);
  EXPECT_STREQ(info.SubjectCommonName(), "Петров В.О.");
  EXPECT_STREQ(info.SubjectKeyID(), cert.getKeyIDStr().upper().c_str());
  EXPECT_STREQ(info.Title(), "Підприємець");
  EXPECT_STREQ(info.IssuerCommonName(), "kept");
  // The certificate does have an organization, as the first test shows. It stays empty here
  // because its bit is not in the mask.
  EXPECT_STREQ(info.SubjectOrganizationName(), "");
  EXPECT_EQ(cert.appendDBDescriptor(nullptr, 1), ZEX_E_MISSING_PARAM);
}

TEST_F(DbRecords, SettersKeepBitsWithContents) {
  TZeX509ObjInfo r;
  // The field holds 128 bytes. Of 200 letters the first 128 are kept, with no error reported for
  // the rest.
  r.setSubjectCommonName(std::string(200, 'a').c_str());
  EXPECT_EQ(std::string(r.SubjectCommonName()), std::string(128, 'a'));
  EXPECT_EQ(r.usedFields(), ZEXF_SUBJECT_CN);
  // A cut never leaves half a character: 64 Cyrillic letters are 128 bytes.
  std::string cyr;
  for (int i = 0; i < 70; ++i) cyr += "Ж";
  // The leading "x" makes the limit fall inside a letter: 1 + 63 * 2 = 127 bytes fit, and the 64th
  // two-byte letter would end at 129, so the cut is made at 127 and not at 128.
  r.setSubjectCommonName(("x" + cyr).c_str());
  EXPECT_EQ(std::strlen(r.SubjectCommonName()), 127u);
  // Null means "leave the field alone": both calls return the same text and the bit stays set. An
  // empty string, below, is what clears the field.
  EXPECT_EQ(r.setSubjectCommonName(nullptr), r.setSubjectCommonName(nullptr));
  EXPECT_EQ(r.usedFields(), ZEXF_SUBJECT_CN);
  // Even a cleared field returns a usable pointer, so callers can read the result without a null
  // check.
  EXPECT_NE(r.setSubjectCommonName(""), nullptr);
  EXPECT_EQ(r.usedFields(), 0u);
  r.setTitle("t");
  r.setUnzr("u");
  EXPECT_EQ(r.usedFields(), ZEXF_TITLE | ZEXF_UNZR);
  r.setTitle("");
  EXPECT_EQ(r.usedFields(), ZEXF_UNZR);
  // Zero is special for the registration date: the setter fills in a date of its own. For the
  // other dates, as with NotBefore below, zero clears the field and its bit.
  r.setRegistrationDate(0);
  EXPECT_NE(r.RegistrationDate(), 0);
  EXPECT_TRUE(r.usedFields() & ZEXF_REGISTRATION_DATE);
  r.setNotBeforeDate(5);
  r.setNotBeforeDate(0);
  EXPECT_FALSE(r.usedFields() & ZEXF_NOT_BEFORE);
  // Past 2038 a date stays what it is.
  r.setNotAfterDate(4102444800);  // 2100-01-01
  EXPECT_EQ(r.NotAfterDate(), 4102444800);
  // A hold takes its date into the revocation date, and lifting it with a zero date clears that
  // date together with its bit.
  r.lock(true, 100);
  EXPECT_TRUE(r.isLocked());
  EXPECT_EQ(r.RevokationDate(), 100);
  r.lock(false, 0);
  EXPECT_FALSE(r.usedFields() & ZEXF_REVOKATION_DATE);
}

TEST_F(DbRecords, CopyingAndComparing) {
  TZeX509ObjInfo src;
  src.setObjClass(2);
  src.setSubjectCommonName("Name");
  src.setSubjectKeyID("ABCD");
  src.setRevokeReason(3);
  // The length is passed explicitly because the second byte is zero and would end a C string.
  src.setObject("\x30\x00", 2);
  TZeX509ObjInfo keep3, take;
  keep3.setObjClass(3);
  // A zero mask copies the fields in general. The target's class is kept when it is already set,
  // as here with 3, and is taken from the source when it is not.
  keep3.getFrom(src, 0);
  EXPECT_EQ(keep3.objClass(), 3);
  take.getFrom(src, 0);
  EXPECT_EQ(take.objClass(), 2);
  EXPECT_EQ(take.BLOB(), nullptr);
  EXPECT_EQ(take.compareVs(&src), 0);
  take.setRevokeReason(5);
  EXPECT_EQ(take.compareVs(&src), 0) << "the revocation reason is not compared";
  take.setSubjectCommonName("name");
  // Names compare without regard to case, while the key id two lines below is case-sensitive:
  // "abcd" differs from "ABCD".
  EXPECT_EQ(take.compareByField(&src, ZEXF_SUBJECT_CN), 0);
  take.setSubjectKeyID("abcd");
  EXPECT_NE(take.compareByField(&src, ZEXF_SUBJECT_KEYID), 0);
  // One record has an image and the other has none, yet the comparison gives 0: images play no
  // part in it.
  EXPECT_EQ(take.compareByField(&src, ZEXF_BLOB), 0);
  TZeX509ObjInfo big, small;
  // As a signed 32-bit number this value would be negative and sort below 1, so the flags have to
  // be compared as unsigned.
  big.setFlags(0xF0000000u);
  small.setFlags(1);
  EXPECT_GT(big.compareByField(&small, ZEXF_FLAGS), 0);
  TZeX509ObjInfo moved;
  // With true the image moves instead of being copied. The source loses both pointer and bit,
  // which leaves a single owner to free the memory.
  moved.copyFrom(&src, true);
  EXPECT_EQ(moved.BLOBSize(), 2u);
  EXPECT_EQ(src.BLOB(), nullptr);
  EXPECT_FALSE(src.usedFields() & ZEXF_BLOB);

  // Same owner: a different profile with name and EDRPOU code counts as the same.
  TZeX509ObjInfo a, b;
  for (TZeX509ObjInfo* r : {&a, &b}) {
    r->setSubjectCommonName("Owner");
    r->setEDRPOUCode("123");
  }
  a.setObjectPofileID(1);
  b.setObjectPofileID(2);
  EXPECT_TRUE(a.isSame(&b));
  // With equal profiles the differing code decides, so a shared name alone does not make two
  // records the same.
  b.setObjectPofileID(1);
  b.setEDRPOUCode("124");
  EXPECT_FALSE(a.isSame(&b));
}

TEST_F(DbRecords, RowIdentifier) {
  TZeX509ObjInfo a, b, c;
  a.setObjClass(2);
  b.setObjClass(2);
  c.setObjClass(3);
  for (TZeX509ObjInfo* r : {&a, &b, &c}) r->setSubjectKeyID("30F5F3D10C8E120FC83EF8673813EBA8");
  EXPECT_EQ(getRecRowID(&a), getRecRowID(&b));
  EXPECT_NE(getRecRowID(&a), getRecRowID(&c));
  // A full 64-character key id fills the field and still gives a stable id.
  a.setSubjectKeyID(std::string(64, 'F').c_str());
  b.setSubjectKeyID(std::string(64, 'F').c_str());
  EXPECT_EQ(getRecRowID(&a), getRecRowID(&b));
  // Changing the last of 64 characters must change the id, which shows that the whole field is
  // counted, up to its end.
  b.setSubjectKeyID((std::string(63, 'F') + "E").c_str());
  EXPECT_NE(getRecRowID(&a), getRecRowID(&b));
}

// The row is asked after its life ended, which is the point of the mark.
__attribute__((no_sanitize("vptr"))) bool askDeleted(const TZeXDBDescriptor* row) { return row->isDeleted(); }

TEST_F(DbRecords, DestroyedRowIsRecognised) {
  // A local buffer keeps the storage in place after the explicit destructor call. A row from the
  // heap would give its memory back, and its marks could no longer be read.
  alignas(TZeXDBDescriptor) unsigned char buffer[sizeof(TZeXDBDescriptor)];
  auto* row = new (buffer) TZeXDBDescriptor(2);
  EXPECT_FALSE(row->isDeleted());
  row->~TZeXDBDescriptor();
  EXPECT_TRUE(askDeleted(row));
}

TEST_F(DbRecords, RevocationAndHold) {
  // One call of doRevoke with its expected result: whether it reports a change, and the status and
  // reason the row has afterwards.
  struct Step {
    int reason;
    bool changed;
    int status;
    int revokeReason;
  };
  // The steps of a case run on one row in order, so each starts from what the last one left. In
  // the second case a valid row is held (0x2102), refuses a second hold, and is then released to
  // valid with reason -1.
  const struct {
    const char* name;
    int startStatus;
    int startReason;
    std::vector<Step> steps;
  } cases[] = {
      {"same reason again", ZEXST_REVOKED, 3, {{3, false, ZEXST_REVOKED, 3}, {1, true, ZEXST_REVOKED, 1}}},
      {"hold twice, release", ZEXST_VALID, 0, {{6, true, 0x2102, 0}, {6, false, 0x2102, 0}, {8, true, ZEXST_VALID, -1}}},
      {"release of a held revoked row keeps the revocation",
       ZEXST_REVOKED | ZEXST_LOCK_BIT, 2, {{8, true, ZEXST_REVOKED, 2}}},
      {"a revoked row is not held", ZEXST_REVOKED, 2, {{6, false, ZEXST_REVOKED, 2}}},
      {"reason 7 and unknown reasons", ZEXST_VALID, 0, {{7, false, ZEXST_VALID, 0}, {11, false, ZEXST_VALID, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TZeXDBDescriptor row(2);
    row.setStatus(c.startStatus);
    row.setRevokeReason(c.startReason);
    row.setRevokationDate(c.startStatus & 0x2000 ? 1000 : 0);
    const int64_t revDate = row.RevokationDate();
    for (const Step& s : c.steps) {
      EXPECT_EQ(row.doRevoke(s.reason, 5000000), s.changed) << s.reason;
      EXPECT_EQ(row.Status(), s.status) << s.reason;
      EXPECT_EQ(row.RevokeReason(), s.revokeReason) << s.reason;
    }
    // The date check is picked by the start of the case's name, so renaming that case would
    // silently drop it. "hold twice, release" does not begin this way and is not checked.
    if (std::string(c.name).rfind("release of", 0) == 0) {
      EXPECT_EQ(row.RevokationDate(), revDate);
    }
    EXPECT_EQ((row.usedFields() & ZEXF_STATUS) != 0, row.Status() != 0);
  }
}

TEST_F(DbRecords, FieldTextsByBit) {
  TZeXDBDescriptor row(2);
  row.setRevokeReason(-1);
  row.setUnzr("19900101-00001");
  // The reason is printed as an unsigned 32-bit number, so -1 becomes 2^32 - 1.
  EXPECT_EQ(row.getStrValue(ZEXF_REVOKE_REASON), "4294967295");
  EXPECT_EQ(row.getStrValue(ZEXF_BLOB), "");
  EXPECT_EQ(row.getStrValue(ZEXF_UNZR), "19900101-00001");
  EXPECT_EQ(row.nbDate(true), "-");
  // "1A" is no decimal number but is a hexadecimal one, so it is refused and the status keeps its
  // old value instead of becoming 0 or 26.
  EXPECT_FALSE(row.setStrFlgValue("1A", ZEXF_STATUS));
  EXPECT_EQ(row.Status(), 0);
  EXPECT_TRUE(row.setStrFlgValue("25", ZEXF_STATUS));
  EXPECT_EQ(row.Status(), 25);
  EXPECT_FALSE(row.setStrFlgValue(nullptr, ZEXF_STATUS));
  // 0x15 is 1 + 4 + 16, and both ends of the range count, so the walk from 1 to 16 finds three
  // bits.
  EXPECT_EQ(countBits(0x15, 1, 16), 3);
  EXPECT_EQ(countBits(0xFFFFFFFFu, 0x80000000u, 0xFFFFFFFFu), 1);
}

TEST_F(DbRecords, PatternPreparationAndMatching) {
  TZeXDBDescriptor p(2);
  p.setSerialNumber("01:A2:FF");
  p.setSubjectCommonName(" * ");
  p.setEDRPOUCode("*");
  p.setStateOrProv("Київська");
  p.setSubjectOrganizationName("ТОВ ромашка");
  // The star handling runs first: the colons go and a star is added to the serial number, the lone
  // stars lose their fields, and the region gets a star of its own.
  p.removeDumbMasks();
  p.toUpperCase();
  EXPECT_STREQ(p.SerialNumber(), "01A2FF*");
  EXPECT_EQ(p.usedFields() & (ZEXF_SUBJECT_CN | ZEXF_EDRPOU), 0u);
  EXPECT_STREQ(p.StateOrProv(), "КИЇВСЬКА*");
  EXPECT_STREQ(p.SubjectOrganizationName(), "ТОВ РОМАШКА");

  TZeXDBDescriptor row(2);
  row.setSerialNumber("01A2FF0099");
  row.setSubjectOrganizationName("ТОВ Ромашка");
  row.setFlags(0x2);
  // The row has no region though the pattern asks for one. It still matches because matchFieldsEx
  // does not examine that field.
  EXPECT_TRUE(row.matchFields(&p, true));
  EXPECT_FALSE(row.matchFields(&p, false));
  TZeXDBDescriptor empty;
  EXPECT_TRUE(row.matchFields(&empty, false));
  TZeXDBDescriptor flags;
  // A flag pattern asks for all of its bits. The row has 2 but not 4, so 0x6 fails while 0x2
  // passes.
  flags.setFlags(0x6);
  EXPECT_FALSE(row.matchFields(&flags, false));
  flags.setFlags(0x2);
  EXPECT_TRUE(row.matchFields(&flags, false));
  // Naming the bit as negative turns the match of the line before into a refusal.
  EXPECT_FALSE(row.matchFieldsEx(&flags, false, ZEXF_FLAGS));
}

}  // namespace
