/*
 * Checks the common base of the X.509 objects through small derived classes that supply only what
 * a test needs. A certificate wrapper exercises reading, writing, issuer links and verification on
 * sample files, while a fixture swaps the extension, attribute and profile services for fakes
 * driven by one shared struct. The fakes find that struct through a global pointer, so it has to
 * be set before the services are installed and cleared after they are restored. Derived answers
 * such as identifiers and flags are cached in the object, so tests that change the fakes use a new
 * object or call clean.
 */
#include "zex/ZeX509Base.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "zelrtl2/files.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeXProfileServices.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";

// A file that cannot be opened gives an empty vector and no error.
std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The smallest object with a format of its own: one X.509 certificate.
class CertObject : public TZeX509Base {
 public:
  explicit CertObject(int kind = ZEX_KIND_X509) { init(kind); }
  ~CertObject() override { CertObject::free(); }

  // i2d_X509 advances the pointer it is given, so it works on a copy and out keeps pointing at the
  // start. The result is the encoded length, 0 without a certificate.
  int _do_i2d(unsigned char* out) override {
    unsigned char* p = out;
    return cert_ ? i2d_X509(cert_, &p) : 0;
  }
  // Decodes into a new X509 before the old one is released, so bytes that fail to decode leave the
  // current certificate in place. On success the result points just past the bytes consumed, which
  // may be fewer than length.
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override {
    const unsigned char* p = bytes;
    X509* c = d2i_X509(nullptr, &p, length);
    if (c == nullptr) return nullptr;
    free();
    cert_ = c;
    return p;
  }
  int derSize() override { return cert_ ? i2d_X509(cert_, nullptr) : 0; }
  bool pem_write(BIO* bio) override { return cert_ && PEM_write_bio_X509(bio, cert_) == 1; }
  // Unlike _do_d2i, this drops the current certificate before reading, so a failed read leaves the
  // object empty.
  bool pem_read(BIO* bio) override {
    free();
    cert_ = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    return cert_ != nullptr;
  }
  bool empty() override { return cert_ == nullptr; }
  // X509_verify answers 1 for a good signature, 0 for a bad one and a negative value on error;
  // comparing with 1 keeps an error from counting as success.
  ZEXSTATUS verify(EVP_PKEY* key) override {
    return cert_ && key && X509_verify(cert_, key) == 1 ? ZEX_OK : ZEX_E_VERIFY;
  }
  // The pointer is nulled so that a second call, such as the one from the destructor, does nothing
  // more to the certificate: X509_free accepts null. The clean call drops the answers cached from
  // the old certificate.
  void free() override {
    X509_free(cert_);
    cert_ = nullptr;
    clean();
  }
  // The name belongs to the certificate and dies with it, so it must not be freed by whoever asks
  // for it.
  X509_NAME* getSubjectName() override { return cert_ ? X509_get_subject_name(cert_) : nullptr; }
  TX509v3ExtList* getExtList() override { return extList_; }
  // X509_dup gives the copy a certificate of its own, so either object can be freed first. The key
  // identifier is carried over explicitly; extList_ is not, and stays null in the copy.
  TZeX509Base* duplicate() override {
    auto* d = new CertObject(getClass());
    if (cert_) d->cert_ = X509_dup(cert_);
    d->setSubjectKeyID(getKeyID().value());
    return d;
  }

  X509* cert_ = nullptr;
  // Borrowed: a test points it at the fake list, and neither free nor the destructor releases it.
  TX509v3ExtList* extList_ = nullptr;
};

// A fake extension list: its answers are set by the test through the
// services in place during the test.
struct FakeExts {
  int keyUsage = -1;
  unsigned eku = 0;
  std::string profileID;
  // Raw bytes, unlike userSerial below, which is hexadecimal text.
  std::string ski;
  int present = 0;  // run-time NID the list holds, 0: none
  unsigned qc = 0;
  bool priv = false, enforced = false;
  // The user serial made by the list (hex, empty: none) and the tax number of
  // the attribute getters (empty: none).
  std::string userSerial;
  std::string drfo;
  // A profile is found (it stands for a descriptor) with these flags.
  bool withProfile = false;
  unsigned pfFlags = 0;
};
FakeExts* g_fake = nullptr;
// The address serves only as a non-null token. There is no real extension list behind it, so it
// must never be dereferenced as one; the fake services ignore the pointer and read g_fake.
TX509v3ExtList* fakeList() { return reinterpret_cast<TX509v3ExtList*>(&g_fake); }

// Only the fakes answer: the real list's services would read the fake list.
class FakeListServices final : public ZeXExtListServices {
 public:
  // Without the test for 0, a query for NID 0 would be answered as present by a list that holds
  // nothing.
  bool extPresent(TX509v3ExtList*, int nid) const override { return g_fake->present != 0 && nid == g_fake->present; }
  // Allocates a new string on each hit and keeps no pointer to it, so releasing it falls to the
  // caller. The length is passed explicitly, which lets the identifier contain zero bytes.
  ASN1_OCTET_STRING* extOctetString(TX509v3ExtList*, int nid) const override {
    if (nid != NID_subject_key_identifier || g_fake->ski.empty()) return nullptr;
    ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(s, reinterpret_cast<const unsigned char*>(g_fake->ski.data()),
                          static_cast<int>(g_fake->ski.size()));
    return s;
  }
  unsigned ekuFlags(TX509v3ExtList*) const override { return g_fake->eku; }
  unsigned qcStatementFlags(TX509v3ExtList*) const override { return g_fake->qc; }
  bool isPrivateCert(TX509v3ExtList*) const override { return g_fake->priv; }
  int keyUsage(TX509v3ExtList*) const override { return g_fake->keyUsage; }
  bool hasPolicySN(TX509v3ExtList*, const char* sn) const override {
    return g_fake->enforced && strcmp(sn, "UAEnforced") == 0;
  }
  bool profileIDStr(TX509v3ExtList*, TCString& out) const override {
    out = g_fake->profileID.c_str();
    return !g_fake->profileID.empty();
  }
  TCString mediaInfoStr(TX509v3ExtList*) const override { return TCString(); }
  // Reports failure both for an empty text and for one that fromHex rejects.
  bool makeUserSerial(TZeX509Base*, TCASN1OctetString& out) const override {
    return !g_fake->userSerial.empty() && out.fromHex(g_fake->userSerial.c_str());
  }
};
class FakeAttrServices final : public ZeXAttrServices {
 public:
  TCString attribute(TZeX509Base*, const char* name) const override {
    return TCString(strcmp(name, "ext_DRFOUCode") == 0 ? g_fake->drfo.c_str() : "");
  }
};
class FakeProfileServices final : public ZeXProfileServices {
 public:
  // The static integer only lends a stable non-null address as the descriptor. The other methods
  // here ignore that pointer, so its contents are never read as a profile.
  TCXProfileDescriptor* findProfile(int) const override {
    static int slot = 7;
    return g_fake->withProfile ? reinterpret_cast<TCXProfileDescriptor*>(&slot) : nullptr;
  }
  unsigned flags(const TCXProfileDescriptor*) const override { return g_fake->pfFlags; }
  int id(const TCXProfileDescriptor*) const override { return -1; }
  TCString captionInt(int) const override { return TCString(); }
  void uidInfo(const TCXProfileDescriptor*, TCString&, TCString&) const override {}
  TCString printText(const TCXProfileDescriptor*, bool) const override { return TCString(); }
  int changeWarnDays(const TCXProfileDescriptor*) const override { return 0; }
  void excludeAttributes(const TCXProfileDescriptor*, TX509v3ExtList&, TZeX509Name&) const override {}
  int mergeExtEntries(TX509v3ExtList&, TCXExtList*) const override { return -1; }
};
// These have static storage because the setters receive their addresses, which have to stay valid
// for as long as the services are in place.
const FakeListServices kFakeList;
const FakeAttrServices kFakeAttrs;
const FakeProfileServices kFakeProfiles;

class WithFakeLinks : public ::testing::Test {
 protected:
  // The struct is published first, since the fakes dereference g_fake without a check. Each setter
  // returns the services it replaces, and these are kept for TearDown.
  void SetUp() override {
    g_fake = &fake_;
    savedList_ = zexSetExtListServices(&kFakeList);
    savedAttrs_ = zexSetAttrServices(&kFakeAttrs);
    savedProfiles_ = zexSetProfileServices(&kFakeProfiles);
  }
  // Restores the services before clearing g_fake, so no fake is installed while the pointer is
  // null. Skipping the restore would leave later tests in this process running on fakes.
  void TearDown() override {
    zexSetExtListServices(savedList_);
    zexSetAttrServices(savedAttrs_);
    zexSetProfileServices(savedProfiles_);
    g_fake = nullptr;
  }
  // The framework builds a new fixture for each test, so every test starts from the defaults of
  // FakeExts.
  FakeExts fake_;
  const ZeXExtListServices* savedList_ = nullptr;
  const ZeXAttrServices* savedAttrs_ = nullptr;
  const ZeXProfileServices* savedProfiles_ = nullptr;
};

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is required, because mkdtemp replaces the six X characters in place with
    // the name it creates.
    char tmpl[] = "/tmp/zex-base-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

}  // namespace

TEST_F(TempDir, ReadsDerFallsBackToPemAndRoundTrips) {
  CertObject der;
  ASSERT_TRUE(der.read((kSamples + "testpki-root.cer").c_str()));
  EXPECT_FALSE(der.empty());
  EXPECT_EQ(der.commonName(), TCString("ЦСК ТЕСТ"));
  EXPECT_EQ(der.getCaption(), TCString("ЦСК ТЕСТ, UA-123456789-4312"));

  std::string pem = path("root.pem");
  ASSERT_TRUE(der.write(pem.c_str(), true));
  std::vector<uint8_t> pemBytes = fileBytes(pem);
  // The header line compared next is 27 characters long (5 dashes, BEGIN, a space, CERTIFICATE, 5
  // dashes); the size check keeps the iterator arithmetic inside the buffer.
  ASSERT_GT(pemBytes.size(), 27u);
  EXPECT_EQ(std::string(pemBytes.begin(), pemBytes.begin() + 27), "-----BEGIN CERTIFICATE-----");

  CertObject fromPem;
  ASSERT_TRUE(fromPem.read(pem.c_str())) << "DER decoding fails, the PEM reading succeeds";
  EXPECT_EQ(X509_cmp(fromPem.cert_, der.cert_), 0);

  std::string out = path("root.der");
  ASSERT_TRUE(fromPem.write(out.c_str()));
  // Byte equality is a fair demand after the trip through PEM, since PEM only wraps the same DER
  // in base64.
  EXPECT_EQ(fileBytes(out), fileBytes(kSamples + "testpki-root.cer"));

  int called = 0;
  CertObject loaded;
  // The callback counts its calls through the user pointer and returns a warning code. Getting
  // that same code back shows that x509Load passes on the callback's result, and ZEX_E_NO_DATA
  // would mean it ran before the object was loaded.
  EXPECT_EQ(loaded.x509Load(out.c_str(),
                            [](TZeX509Base* o, void* u) -> ZEXSTATUS {
                              ++*static_cast<int*>(u);
                              return o->empty() ? ZEX_E_NO_DATA : ZEX_W_SKIPPED;
                            },
                            &called),
            ZEX_W_SKIPPED);
  EXPECT_EQ(called, 1);
}

TEST_F(TempDir, FailedReadsAndWritesAnswerFalse) {
  CertObject o;
  EXPECT_FALSE(o.read(""));
  EXPECT_FALSE(o.read(path("missing.cer").c_str()));
  EXPECT_EQ(o.x509Load(path("missing.cer").c_str()), ZEX_E_READ);
  std::string junk = path("junk.cer");
  // The length 17 covers the text without its terminating zero.
  ASSERT_EQ(writeBuff(junk.c_str(), "not a certificate", 17), 0);
  EXPECT_FALSE(o.read(junk.c_str()));
  EXPECT_TRUE(o.empty());

  EXPECT_FALSE(o.write("")) << "an empty file name answers false";
  EXPECT_FALSE(o.write(nullptr, true));

  // A write that fails leaves the file that was there whole.
  std::string keep = path("keep.cer");
  std::vector<uint8_t> before = fileBytes(kSamples + "testpki-root.cer");
  ASSERT_EQ(writeBuff(keep.c_str(), before.data(), before.size()), 0);
  // The object is still empty here, so there is nothing to encode in either format, and both
  // writes must fail without touching the existing file.
  EXPECT_FALSE(o.write(keep.c_str(), false));
  EXPECT_FALSE(o.write(keep.c_str(), true));
  EXPECT_EQ(fileBytes(keep), before);

  CertObject full;
  ASSERT_TRUE(full.read(keep.c_str()));
  // The object now holds a certificate, so these failures come from the missing directory and not
  // from the encoding.
  EXPECT_FALSE(full.write(path("no/such/dir.cer").c_str()));
  EXPECT_FALSE(full.write(path("no/such/dir.pem").c_str(), true));
}

// Exceptions of a format's code become failed results; none escapes the base.
TEST_F(TempDir, ExceptionsInsideBecomeFailures) {
  // The values thrown are plain integers, so a handler for std::exception would not stop them; the
  // base has to catch everything.
  class Throwing : public CertObject {
   public:
    const unsigned char* _do_d2i(const unsigned char*, long) override { throw 1; }
    int _do_i2d(unsigned char*) override { throw 2; }
    bool pem_read(BIO*) override { throw 3; }
    bool pem_write(BIO*) override { throw 4; }
  };
  CertObject good;
  ASSERT_TRUE(good.read((kSamples + "testpki-root.cer").c_str()));
  std::string pem = path("root.pem");
  ASSERT_TRUE(good.write(pem.c_str(), true));

  Throwing t;
  const unsigned char der[] = {0x30, 0x00};
  EXPECT_EQ(t.d2i(der, sizeof der), nullptr);
  EXPECT_FALSE(t.read(pem.c_str()));
  // With a certificate in place empty() is false and derSize, which is not overridden, gives a
  // real size, so the failures below cannot be put down to an empty object.
  t.cert_ = X509_dup(good.cert_);
  int n = 0;
  EXPECT_EQ(t.i2d(&n), nullptr);
  EXPECT_FALSE(t.write(path("t.der").c_str()));
  EXPECT_FALSE(t.write(path("t.pem").c_str(), true));
  EXPECT_FALSE(fileExists(path("t.pem").c_str())) << "nothing is left behind";
}

TEST(ObjectNames, SubjectAndIssuerThroughTheIssuerCertificate) {
  CertObject user;
  ASSERT_TRUE(user.read((kSamples + "testpki-userfiz.cer").c_str()));
  TZeX509 root;
  ASSERT_TRUE(root.read((kSamples + "testpki-root.cer").c_str()));

  ASSERT_NE(user.getSubject(), nullptr);
  EXPECT_FALSE(user.getSubject()->empty());
  EXPECT_EQ(user.getSubject()->commonName(), user.commonName());
  // Without an issuer certificate the object stands for its own issuer.
  EXPECT_EQ(user.issuerName(), user.commonName());
  EXPECT_EQ(user.getIssuersCount(), 0);

  user.setIssuerCrt(&root);
  EXPECT_EQ(user.getIssuersCount(), 1);
  EXPECT_EQ(user.getIssuerCrtNum(0), &root);
  EXPECT_EQ(user.getIssuerCrtNum(1), nullptr);
  EXPECT_EQ(user.issuerName(), TCString("ЦСК ТЕСТ"));
  // Compares pointers, not names: the issuer is the subject object held by the root itself, so it
  // is usable only while the root lives.
  EXPECT_EQ(user.getIssuer(), root.getSubject());
  EXPECT_EQ(user.x509verify(&root), ZEX_OK);
  CertObject rootAsObject;
  ASSERT_TRUE(rootAsObject.read((kSamples + "testpki-root.cer").c_str()));
  // A null issuer is an error for verification, although issuerName falls back to the object's own
  // name when no issuer is set.
  EXPECT_EQ(rootAsObject.x509verify(static_cast<TZeX509*>(nullptr)), ZEX_E_ISSUER_NOT_FOUND);
}

// The entry order plays no part: the organisation is added before the common name in the first
// case and still loses. A given name counts only beside a surname, so the fourth case yields "Org"
// and not "Тарас".
TEST(ObjectNames, DisplayNameFallsBackBySurnameThenOrganisation) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, const char*>> entries;
    const char* want;
  } cases[] = {
      {"common name", {{NID_organizationName, "Org"}, {NID_commonName, "Name"}}, "Name"},
      {"surname and given name", {{NID_surname, "Шевченко"}, {NID_givenName, "Тарас"}}, "Шевченко Тарас"},
      {"surname only", {{NID_surname, "Шевченко"}, {NID_organizationName, "Org"}}, "Шевченко"},
      {"organisation", {{NID_organizationName, "Org"}, {NID_givenName, "Тарас"}}, "Org"},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    X509_NAME* n = X509_NAME_new();
    // The arguments -1, -1, 0 take the length from the terminating zero, append at the end and
    // start a new name component for each entry.
    for (auto& e : c.entries)
      X509_NAME_add_entry_by_NID(n, e.first, MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(e.second), -1, -1, 0);
    EXPECT_EQ(TZeX509Base::getName(n), TCString(c.want));
    X509_NAME_free(n);
  }
}

TEST(ObjectBase, NeutralAnswersOfTheBase) {
  TZeX509Base b;
  EXPECT_EQ(b.getClass(), ZEX_KIND_BASE);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.fullProfileID(), -1);
  EXPECT_EQ(b.sign(nullptr), ZEX_E_NOT_SUPPORTED);
  EXPECT_EQ(b.verify(nullptr), ZEX_E_NOT_SUPPORTED);
  // The missing issuer is reported ahead of the missing verify support, which the line before
  // shows for a direct call.
  EXPECT_EQ(b.x509verify(nullptr), ZEX_E_ISSUER_NOT_FOUND);
  EXPECT_EQ(b.appendDBDescriptor(nullptr, 0), ZEX_E_MISSING_PARAM) << "no record to fill";
  EXPECT_EQ(b.duplicate(), nullptr);
  EXPECT_TRUE(b.getKeyID().empty());
  EXPECT_TRUE(b.getSerial().empty()) << "no key identifier, no serial";
  EXPECT_TRUE(b.fileNameFromID().isEmpty());
  EXPECT_EQ(b.getFlags(), 0u);
  // Even an object without a name gives a subject object, so an absent subject shows as empty()
  // and not as null.
  ASSERT_NE(b.getSubject(), nullptr);
  EXPECT_TRUE(b.getSubject()->empty());
  TZeAsn1DER der;
  EXPECT_FALSE(b.i2der(der));
  EXPECT_EQ(der.der, nullptr);

  TCMemoryIOStream s;
  b.setStatus(0x1005);
  ASSERT_EQ(b.writeAdditionalData(s), ZEX_OK);
  TZeX509Base c;
  // Writing and reading share one stream position, so it has to return to the start. The first
  // read consumes the whole record, which is why the second one finds nothing and fails.
  s.seek(0);
  ASSERT_EQ(c.readAdditionalData(s), ZEX_OK);
  EXPECT_EQ(c.status(), 0x1005);
  EXPECT_EQ(c.readAdditionalData(s), ZEX_E_OBJECT_LOAD);
}

TEST(ObjectBase, OwningPointerAndKindTexts) {
  TZeX509Base* kept = new CertObject();
  {
    TZeX509BaseAPtr p(kept);
    // Unlocking gives up ownership, so the object outlives the block and the test has to delete
    // it.
    EXPECT_EQ(p.unlockObj(), kept);
  }
  EXPECT_EQ(kept->getClass(), ZEX_KIND_X509);
  delete kept;
  { TZeX509BaseAPtr p(new CertObject()); }  // freed at the end of the block

  EXPECT_EQ(kindDescirption(0x10000), TCString(" связи"));
  EXPECT_EQ(kindDescirption(0x20000), TCString(" ЭП"));
  // Bits 0x10000 and 0x20000 combine into one text. The low bit adds nothing beside them and has a
  // text of its own only when it stands alone, as in the next line.
  EXPECT_EQ(kindDescirption(0x30001), TCString(" ЭП и связи"));
  EXPECT_EQ(kindDescirption(0x1), TCString(" (К)НЕДП"));
  EXPECT_EQ(kindDescirption(0), TCString(""));
}

TEST_F(WithFakeLinks, KeyIdentifierSerialAndFileName) {
  CertObject o;
  o.extList_ = fakeList();
  fake_.ski = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  EXPECT_EQ(o.getKeyIDStr(), TCString("0102030405060708"));
  EXPECT_EQ(o.getDBIDStr(), TCString("0102030405060708"));
  // The first key byte is the least significant one of the serial, so 01 ends up at the right-hand
  // end of the number.
  EXPECT_EQ(o.getSerial().asI64(), 0x0807060504030201ull);
  EXPECT_EQ(o.fileNameFromID(), TCString("0102030405060708.crt"));
  EXPECT_EQ(o.fileNameFromID("cer"), TCString("0102030405060708.cer"));
  // Has to come before the next query, since the key text is cached after the first use. It leaves
  // extList_ set, so the query asks the fake again and now gets no identifier.
  o.clean();
  fake_.ski.clear();
  EXPECT_TRUE(o.getKeyIDStr().isEmpty()) << "clean empties the caches";
}

TEST_F(WithFakeLinks, ProfileIdentifiers) {
  struct Case {
    int kind;
    const char* profileText;
    int keyUsage;
    int wantFull, wantShort;
    unsigned wantFlagBits;
  } cases[] = {
      {ZEX_KIND_REQ, "", KU_KEY_CERT_SIGN | KU_CRL_SIGN, -1, 1, 0x4001},
      {ZEX_KIND_REQ, "1.2.3.17", -1, 17, 17, 0},
      {ZEX_KIND_X509, "1.2.3.300", -1, 300, 300 & 0xFF, 0},
      {ZEX_KIND_X509, "17", -1, -1, -1, 0},
      {ZEX_KIND_X509, "", KU_KEY_CERT_SIGN | KU_CRL_SIGN, -1, -1, 0},
      {ZEX_KIND_REQ, "", KU_DIGITAL_SIGNATURE | KU_KEY_AGREEMENT, -1, -1, 0x30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " '" << c.profileText << "'");
    fake_.profileID = c.profileText;
    fake_.keyUsage = c.keyUsage;
    CertObject o(c.kind);
    o.extList_ = fakeList();
    // The mask 0x34001 keeps just the bits derived from key usage in these cases (0x30000, 0x4000
    // and 0x1), so other flags such as the one for no key control do not disturb the comparison.
    EXPECT_EQ(o.getFlags() & 0x34001u, c.wantFlagBits);
    EXPECT_EQ(o.fullProfileID(), c.wantFull);
    EXPECT_EQ(o.profileID(), c.wantShort);
    EXPECT_TRUE(o.getFlags() & ZEX_OF_NO_KEY_CONTROL) << "without profiles: no key control";
  }
}

namespace {
// An object whose subject the test writes entry by entry.
class NamedObject : public TZeX509Base {
 public:
  NamedObject() : name_(X509_NAME_new()) {}
  ~NamedObject() override { X509_NAME_free(name_); }
  void add(int nid, const char* value) {
    X509_NAME_add_entry_by_NID(name_, nid, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
  }
  X509_NAME* getSubjectName() override { return name_; }

 private:
  X509_NAME* name_;
};
}  // namespace

// The user identifier: a hexadecimal serialNumber is read as bytes; a tax
// number, an "UA-" serial, a text that is not hexadecimal or none gives the
// user serial of the object.
TEST_F(WithFakeLinks, UserIdentifiersFromTheSubjectSerialNumber) {
  // The two fake answers differ from the hexadecimal serial in the table, so a result shows its
  // source: EE comes from the user serial and 1234567890 from the attribute.
  fake_.userSerial = "EE";
  fake_.drfo = "1234567890";
  struct Case {
    const char* serial;
    const char* wantUserID;
    const char* wantUserIDStr;
  } cases[] = {
      {"0A0B0C", "0A0B0C", "TINUA-1234567890"},
      {"TINUA-1234567890", "EE", "TINUA-1234567890"},
      {"UA-123456789", "EE", "TINUA-1234567890"},
      {"NTRUA-12345678", "EE", "NTRUA-12345678"},
      {"not hex", "EE", "TINUA-1234567890"},
      {nullptr, "EE", "TINUA-1234567890"},
  };
  // The two identifiers follow different rules. For "0A0B0C" the bytes come from the subject, yet
  // the text is "TINUA-" plus the attribute's tax number; "NTRUA-12345678" is kept as text while
  // its bytes fall back to EE.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial ? c.serial : "(none)");
    NamedObject o;
    o.add(NID_commonName, "Name");
    if (c.serial) o.add(NID_serialNumber, c.serial);
    EXPECT_EQ(o.getUserID().toHex(), TCString(c.wantUserID));
    EXPECT_EQ(o.userIDStr(), TCString(c.wantUserIDStr));
  }

  NamedObject tin;
  tin.add(NID_serialNumber, "TINUA-1234567890");
  TCString inn;
  EXPECT_TRUE(tin.get_INNStr(inn, true));
  EXPECT_EQ(inn, TCString("1234567890"));
  EXPECT_EQ(tin.getFilterUserIDStr(), TCString("+EE")) << "a tax number is filtered by the old form";

  NamedObject org;
  // The organisation code is found here through organizationIdentifier, with no serialNumber in
  // the subject, and is returned without its "NTRUA-" prefix.
  org.add(NID_organizationIdentifier, "NTRUA-12345678");
  TCString edrpou;
  EXPECT_TRUE(org.get_EDRPOUStr(edrpou, true));
  EXPECT_EQ(edrpou, TCString("12345678"));

  // Same tax number, different objects: the same user.
  NamedObject other;
  other.add(NID_serialNumber, "0A0B0C");
  EXPECT_TRUE(tin.haseSameUserID(&other));
  // With no tax number left to match on, the comparison falls to the subject serials, and 0A0B0C
  // differs from 0A0B0D in the last byte.
  fake_.drfo.clear();
  NamedObject a, b;
  a.add(NID_serialNumber, "0A0B0C");
  b.add(NID_serialNumber, "0A0B0D");
  EXPECT_FALSE(a.haseSameUserID(&b));
  EXPECT_FALSE(a.haseSameUserID(nullptr));
}

// Each extension, statement and profile flag that the base reads adds its bit,
// and the word is kept once made.
TEST_F(WithFakeLinks, FlagsFromExtensionsAndProfile) {
  // Initialisation comes before the NIDs are looked up, as these objects get theirs at run time.
  // If the two were equal, the first two cases could not tell one extension from the other.
  ASSERT_EQ(ZeX_OSSLInit(), ZEX_OK);
  ASSERT_NE(zexNid(zexobj::tokenInfo), zexNid(zexobj::kaParams));
  fake_.withProfile = true;

  // ZEX_OF_NO_KEY_CONTROL is expected wherever the profile lacks ZEX_PF_KEY_CONTROL, and
  // ZEX_OF_KEY_CONTROL takes its place when the profile has it.
  struct Case {
    const char* what;
    int present;
    unsigned qc, pf;
    bool priv, enforced;
    unsigned want;
  } cases[] = {
      {"token information", zexNid(zexobj::tokenInfo), 0, 0, false, false,
       ZEX_OF_TOKEN_INFO | ZEX_OF_NO_KEY_CONTROL},
      {"key-agreement parameters", zexNid(zexobj::kaParams), 0, 0, false, false,
       ZEX_OF_KA_PARAMS | ZEX_OF_NO_KEY_CONTROL},
      {"statement flags", 0, ZEX_OF_GENERATED_ON_AT, 0, false, false,
       ZEX_OF_GENERATED_ON_AT | ZEX_OF_NO_KEY_CONTROL},
      {"non-public", 0, 0, 0, true, false, ZEX_OF_NON_PUBLIC | ZEX_OF_NO_KEY_CONTROL},
      {"UAEnforced policy", 0, 0, 0, false, true, ZEX_OF_UA_ENFORCED | ZEX_OF_NO_KEY_CONTROL},
      {"key control", 0, 0, ZEX_PF_KEY_CONTROL, false, false, ZEX_OF_KEY_CONTROL},
      {"local administrator", 0, 0, ZEX_PF_CA_LOCAL, false, false,
       ZEX_OF_LOCAL_ADMIN | ZEX_OF_NO_KEY_CONTROL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.present = c.present;
    fake_.qc = c.qc;
    fake_.pfFlags = c.pf;
    fake_.priv = c.priv;
    fake_.enforced = c.enforced;
    // Gives the certificate the profile number 5; with an empty text a certificate would have -1.
    fake_.profileID = "1.2.3.5";
    CertObject o(ZEX_KIND_X509);
    o.extList_ = fakeList();
    EXPECT_EQ(o.getFlags(), c.want);
    // Zeroing the fake's answers under a live object separates the cached word from a new one:
    // getFlags must repeat the old value until clean is called. The profile is still found
    // afterwards but has no flags, which leaves only ZEX_OF_NO_KEY_CONTROL.
    fake_.present = 0, fake_.qc = 0, fake_.pfFlags = 0, fake_.priv = false, fake_.enforced = false;
    EXPECT_EQ(o.getFlags(), c.want) << "kept once made";
    o.clean();
    EXPECT_EQ(o.getFlags(), ZEX_OF_NO_KEY_CONTROL) << "clean makes it again";
  }
}
