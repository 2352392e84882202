// The CRL object: the test PKI's full and delta CRLs read, paired, verified and
// asked; CRLs issued with ECDSA and DSTU 4145 keys checked by stock OpenSSL;
// numbering, issuer fields, distribution points and refusals of issuing; the
// dump; identifiers, captions and views.
#include "zex/ZeXCrl.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include "ZeX509_testkit.h"
#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ossl_ptr.h"

using namespace zextest;

namespace {

// The trailing slash matters: file names are appended straight to this path.
const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";

// The process id in the name keeps test runs going on at the same time apart, and the folder is
// wiped first so that files of an earlier run cannot be counted or read. The path comes back
// without a trailing slash, so callers add their own. A failed command marks the test as failed
// but the path is still returned.
std::string tempDir(const char* tag) {
  std::string dir = ::testing::TempDir() + "zexcrl_" + tag + "_" + std::to_string(getpid());
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return dir;
}

// Reads in binary mode, so line ends stay as written. A file that cannot be opened gives an empty
// string, which makes the content checks of the callers fail.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TCASN1Integer serialOf(const char* hex) {
  TCASN1Integer s;
  s.fromHex(hex);
  return s;
}

// ---- the test PKI ---------------------------------------------------------------------

class TestPkiCrl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startCore(); }
  // A skip or a failed ASSERT here keeps the test body from running, so the tests may use root,
  // user, full and delta without checking them again.
  void SetUp() override {
    if (!haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    root = std::make_unique<TZeX509>(TCString((kSamples + "testpki-root.cer").c_str()));
    user = std::make_unique<TZeX509>(TCString((kSamples + "testpki-userfiz.cer").c_str()));
    ASSERT_TRUE(full.read((kSamples + "testpki-full.crl").c_str()));
    ASSERT_TRUE(delta.read((kSamples + "testpki-delta.crl").c_str()));
  }
  std::unique_ptr<TZeX509> root, user;
  // Each test gets a new fixture, so pairing the two or changing the class of full in one test
  // does not reach the next. Members go away in reverse order: delta is destroyed before full,
  // even when a test has paired them.
  TZeXCrl full, delta;
};

TEST_F(TestPkiCrl, LoadsPairsAndVerifies) {
  EXPECT_FALSE(full.empty());
  EXPECT_FALSE(full.isDelta());
  EXPECT_EQ(full.crlNumber(), 291);
  EXPECT_TRUE(delta.isDelta());
  EXPECT_EQ(delta.crlNumber(), 292);
  // This is the base number found in the delta's own file. It holds only until the delta is
  // paired.
  EXPECT_EQ(delta.baseCrlNumber(), 8961);
  EXPECT_EQ(full.getCRLType(), 1);
  EXPECT_EQ(delta.getCRLType(), 2);
  EXPECT_EQ(full.numRev(), 5);
  EXPECT_EQ(full.getKeyIDStr(), root->getKeyIDStr());

  // verify takes a bare public key and answers on the signature alone. x509verify takes a
  // certificate and also weighs its rights, which is why the same root passes here and is refused
  // below.
  EXPECT_EQ(full.verify(root->getPubKey()), ZEX_OK);
  EXPECT_EQ(delta.verify(root->getPubKey()), ZEX_OK);
  // The root's key usage carries its bits where OpenSSL does not read them
  // (OpenSSL reports no cRLSign), so the issuer check refuses it.
  EXPECT_EQ(full.x509verify(root.get()), ZEX_E_CERT_RIGHTS);
  EXPECT_EQ(full.verify(user->getPubKey()), ZEX_E_VERIFY) << "the user's key did not sign it";
  EXPECT_EQ(full.x509verify(user.get()), ZEX_E_CERT_RIGHTS) << "the user is not its issuer";
  EXPECT_EQ(full.verify(nullptr), ZEX_E_NO_KEY);

  // Pairing changes the delta, so the checks on its state as read have to come first: its base
  // number goes from 8961 to 291, the number of full. From here full answers for both: entries 0
  // to 4 are its own, and index 5 is entry 0 of the delta.
  full.assignDeltaCrl(&delta);
  EXPECT_EQ(delta.baseCrlNumber(), 291) << "the pair's base number";
  EXPECT_TRUE(full.haseActualDelta());
  EXPECT_EQ(full.totalRev(), full.numRev() + delta.numRev());
  EXPECT_EQ(full.absCrlNumber(), 292);
  EXPECT_EQ(full.sequenceAt(5), 5) << "delta entries continue the base's numbering";
  EXPECT_EQ(full.at(5), delta.revoked_at(0));
  EXPECT_EQ(full.whoIsLatest(&delta), &delta) << "equal last updates give the argument";
}

TEST_F(TestPkiCrl, EveryListedSerialAnswersItsReasonAndDate) {
  full.assignDeltaCrl(&delta);
  // Serials and reasons as openssl crl -text lists them.
  const struct {
    // The rows follow the numbering of the pair, the five entries of full first and the delta's
    // after them. The serials are hex without separators and contain decimal digits only, so
    // letter case plays no part in the text comparison.
    const char* serial;
    int reason;
  } listed[] = {{"313233", 10},   {"343536", 3},           {"373839", 1},   {"303938", 6},
                {"343633", 0},    {"373532", 10},          {"33343638", 3}, {"3732333439303732", 1},
                {"34393032", 6},  {"34313234383032", 0}};
  for (const auto& c : listed) {
    // Made anew for each row, so that values left by the row before cannot satisfy the checks.
    TCRevokeInfo info;
    EXPECT_EQ(full.getCurrentReason(serialOf(c.serial), &info), c.reason) << c.serial;
    EXPECT_STREQ(info.serial, c.serial);
    // The dates in info are in local time. Turning them back to GMT lets the test give the same
    // result in every time zone.
    EXPECT_EQ(localToGM(static_cast<time_t>(info.revDate)), 1474899534) << "Sep 26 14:18:54 2016 GMT";
    EXPECT_EQ(localToGM(static_cast<time_t>(info.invDate)), 1359144000) << "Jan 25 20:00:00 2013 GMT";
    EXPECT_STRNE(info.revokeID, "");
  }
  // An unlisted serial gives -1 and not 0, because 0 is a real reason, as for 343633 above. The
  // info pointer may be null when only the reason is wanted.
  EXPECT_EQ(full.getCurrentReason(serialOf("0102"), nullptr), -1);
  int current = 0;
  // Asks whether the serial may go from its present reason to the given one, and hands back the
  // present one through the pointer. A serial at reason 1 cannot go to 6 (hold), while one at 6
  // may go to 8 (removal from the list).
  EXPECT_FALSE(full.isCompartibleReasons(serialOf("373839"), 6, &current));
  EXPECT_EQ(current, 1);
  EXPECT_TRUE(full.isCompartibleReasons(serialOf("303938"), 8, &current));

  TCRevokeVector all(4);
  TCStringList ids;
  EXPECT_EQ(full.getRevokesInfo(all, ids, 0), 10);
  EXPECT_EQ(ids.count(), 10);
  TCRevokeVector own(4);
  EXPECT_EQ(full.getLastReasonsVector(own), 5);
  TCRevokeVector since(4);
  // The lower bound is inclusive: all ten entries carry exactly this second and are counted, and
  // one second later gives none. The bound is passed in local time, like the dates in
  // TCRevokeInfo.
  EXPECT_EQ(full.getRevokesInfo_date(since, gmToLocal(1474899534)), 10);
  TCRevokeVector none(4);
  EXPECT_EQ(full.getRevokesInfo_date(none, gmToLocal(1474899535)), 0);

  TZeX509Rev found;
  // The last argument restricts the search to one reason. The serial is listed with 6, so asking
  // for 6 finds it and asking for 1 does not, although the serial itself is there.
  EXPECT_TRUE(full.findRevoked(serialOf("303938"), found, 6));
  EXPECT_EQ(found.cachedReason(), 6);
  EXPECT_FALSE(full.findRevoked(serialOf("303938"), found, 1));
  TCString s;
  // Index 7 lies past the five entries of full, so it is entry 7 - 5 = 2 of the delta.
  EXPECT_EQ(full.getSerialAt(s, 7), "3732333439303732");
}

TEST_F(TestPkiCrl, ViewsShowTheEntries) {
  full.assignDeltaCrl(&delta);
  TCString page;
  full.htmlView(page, false);
  // The first two serials are entries of full and the third is one of the delta, so the page has
  // to cover both lists.
  for (const char* serial : {"313233", "303938", "34393032"}) EXPECT_NE(page.pos(serial), -1) << serial;
  EXPECT_NE(page.pos("базовом"), -1);
  EXPECT_NE(page.pos("дельта-"), -1);
  EXPECT_NE(page.pos(getRevokedReason(6)), -1);
  EXPECT_NE(page.pos(getRevokedReason(10)), -1) << "a reason without a text of its own";
  EXPECT_NE(page.pos("http://ca.ua/crls/delta.crl"), -1) << "the freshest-CRL extension";
  TCString view;
  full.getView(view);
  // The count shown is the 5 entries of full itself, not the 10 of the pair. The text is matched
  // with its mark-up, so a change to the layout of the view has to be repeated here.
  EXPECT_NE(view.pos("Количество элементов:</b></font></td><td>5<"), -1);
  EXPECT_NE(view.pos("<font color=\"red\">"), -1) << "a CRL past its next update is marked";
  EXPECT_EQ(full.getHttpDCDP(), "http://ca.ua/crls/delta.crl");
  std::string dir = tempDir("html");
  ASSERT_TRUE(full.saveToHtml((dir + "/crl.html").c_str()));
  EXPECT_NE(slurp(dir + "/crl.html").find("313233"), std::string::npos);

  // Values from the CRL are escaped: an issuer name with mark-up in it.
  X509_CRL* c = full.get(true);
  X509_NAME* n = X509_NAME_new();
  X509_NAME_add_entry_by_NID(n, NID_commonName, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("<b>x</b>"), -1,
                             -1, 0);
  // OpenSSL copies the name into the CRL, so n can be freed at once.
  X509_CRL_set_issuer_name(c, n);
  X509_NAME_free(n);
  TZeXCrl forged;
  forged.set(c);
  TCString fv;
  forged.getView(fv);
  EXPECT_EQ(fv.pos("<b>x</b>"), -1) << fv.c_str();
}

TEST_F(TestPkiCrl, IdentifiersAndCaptions) {
  TCString id = full.getDBIDStr();
  EXPECT_EQ(id.length(), 64);
  // Full and delta of one issuer share the first 32 characters. The delta's identifier is just
  // that part, so the shorter text alone tells the two kinds apart.
  EXPECT_EQ(delta.getDBIDStr(), id.subString(0, 32));
  EXPECT_FALSE(isDeltaCrlDBIDStr(id.c_str()));
  EXPECT_TRUE(isDeltaCrlDBIDStr(delta.getDBIDStr().c_str()));
  // Texts of other lengths: one of 39 characters comes back uncut, and one of 40 is not taken for
  // a delta's identifier.
  EXPECT_EQ(getDeltaDBIDStr(TCString(std::string(39, 'A'))).length(), 39);
  EXPECT_FALSE(isDeltaCrlDBIDStr(std::string(40, 'A').c_str()));
  // The class goes into the identifier: the same CRL marked as archived keeps the length of 64 but
  // gets another text. The first identifier must be taken before this call for the comparison to
  // mean anything.
  full.setClass(ZEX_KIND_ARCH_CRL);
  TCString arch = full.getDBIDStr();
  EXPECT_EQ(arch.length(), 64);
  EXPECT_NE(arch, id);
  EXPECT_EQ(full.crlCapt(false), "архивный сос");
  EXPECT_TRUE(full.crlCapt(true).startsWith("Aрхивный")) << full.crlCapt(true).c_str();
  // The flag chooses between the caption with a capital first letter (true) and the lower-case one
  // (false).
  EXPECT_EQ(delta.crlCapt(true), "Дельта-СОС");
  EXPECT_EQ(delta.crlCapt(false), "дельта-СОС");
}

// ---- CRLs of our own ---------------------------------------------------------------------

TEST(CrlObject, EmptyAndEdgeCases) {
  // The CrlObject tests have no fixture, so each starts the core itself.
  startCore();
  TZeXCrl crl;
  EXPECT_TRUE(crl.empty());
  // A missing number is a null pointer in one accessor and 0 in the other, so a crlNumber() of 0
  // means the CRL has not been numbered.
  EXPECT_EQ(crl.crl_number(), nullptr);
  EXPECT_EQ(crl.crlNumber(), 0);
  TCString view;
  crl.getView(view);
  // Neither view writes anything for an empty CRL, so one string can serve both calls.
  crl.htmlView(view);
  EXPECT_TRUE(view.isEmpty());
  EXPECT_EQ(crl.at(0), nullptr);
  EXPECT_EQ(crl.revoked_at(-1), nullptr);
  // Unlike at() and revoked_at(), which give null for an index out of range, getRev() returns an
  // object that can still be used.
  EXPECT_TRUE(crl.getRev(3).get(false) != nullptr);
  EXPECT_EQ(crl.getCurrentReason(TCASN1Integer(5), nullptr), -1);

  // Without a next update a CRL is always actual; with one, the tolerance counts.
  EXPECT_TRUE(crl.isActual(1, false, 0));
  // With a tolerance of 600 seconds the CRL counts as actual up to and including 1700000600, and
  // no longer at 1700000601. isOrdered() is true once a next update is set and false again after
  // it is cleared.
  crl.setNextUpdate(TCASN1Time(static_cast<time_t>(1700000000)));
  EXPECT_TRUE(crl.isOrdered());
  EXPECT_TRUE(crl.isActual(1700000000 + 600, false, 600));
  EXPECT_FALSE(crl.isActual(1700000000 + 601, false, 600));
  crl.clearNextUpdate();
  EXPECT_FALSE(crl.isOrdered());
  EXPECT_TRUE(crl.isActual(2000000000, false, 0));

  crl.setHttpDCDP("http://a/x.crl");
  EXPECT_EQ(crl.getHttpDCDP(), "http://a/x.crl");

  // The factory hands over an object that the caller must delete, through the base type it is
  // returned as.
  TZeX509Base* made = buildZeXBase(ZEX_KIND_CRL);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<TZeXCrl*>(made), nullptr);
  delete made;
  made = buildZeXBase(ZEX_KIND_ARCH_CRL);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getClass(), ZEX_KIND_ARCH_CRL);
  delete made;
}

// Each reference handed out is logged with the count the CRL then has, the
// object's own and every other holder's included.
TEST(CrlObject, HandedOutReferencesAreCountedInTheDebugLine) {
  startCore();
  // Static, so that the lambda below can reach it without a capture. It outlives the test, hence
  // the clear(), without which a repeated run would also count the lines of the run before.
  static std::vector<std::string> lines;
  lines.clear();
  const CSDisplayFunc oldDisplay = csSetDisplayFunc([](const char* text) {
    if (std::strstr(text, "X509_CRL_up_ref") != nullptr) lines.emplace_back(text);
  });
  const uint32_t oldMask = csSetDbgOutMask(128);
  {
    TZeXCrl crl;
    // The object holds one reference itself, so the first call raises the count to 2 and the
    // second to 3. Both returned references belong to the caller and are freed before crl goes
    // away.
    X509_CRL* first = crl.take_ref();
    X509_CRL* second = crl.take_ref();
    ASSERT_EQ(first, crl.get(false));
    ASSERT_EQ(second, first);
    X509_CRL_free(first);
    X509_CRL_free(second);
  }
  // The mask and the display function are put back before the size check, since a failing ASSERT
  // returns at once and would leave later tests with this capture.
  csSetDbgOutMask(oldMask);
  csSetDisplayFunc(oldDisplay);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("X509_CRL_up_ref() = 2"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("X509_CRL_up_ref() = 3"), std::string::npos) << lines[1];
}

TEST(CrlObject, ExtensionsFromWrappers) {
  startCore();
  TZeXCrl crl;
  // Cleared first, so that the flag seen afterwards can only come from addV3ext. Even a wrapper
  // that adds nothing succeeds and sets it.
  crl.setModified(false);
  EXPECT_TRUE(crl.addV3ext(x509v3ext()));
  EXPECT_EQ(X509_CRL_get_ext_count(crl.get(false)), 0) << "an empty wrapper adds nothing";
  EXPECT_TRUE(crl.modified());

  // A CRL number added as a wrapped extension is the number the CRL then answers.
  ze::Asn1IntegerPtr n(ASN1_INTEGER_new());
  ASN1_INTEGER_set(n.get(), 42);
  EXPECT_EQ(crl.crlNumber(), 0);
  const x509v3ext number(NID_crl_number, n.get(), false);
  crl.setModified(false);
  EXPECT_TRUE(crl.addV3ext(number));
  EXPECT_TRUE(crl.modified());
  EXPECT_EQ(crl.crlNumber(), 42);
  const x509v3ext freshest(NID_freshest_crl, TCString("URI:http://ca.test/delta.crl"), nullptr);
  ASSERT_TRUE(freshest.isValid());
  EXPECT_TRUE(crl.addV3ext(freshest));
  X509_CRL* x = crl.get(false);
  ASSERT_EQ(X509_CRL_get_ext_count(x), 2);
  // Extensions are appended in the order of the calls: the CRL number is at index 0 and this one
  // at 1.
  EXPECT_EQ(X509_CRL_get_ext_by_NID(x, NID_freshest_crl, -1), 1);
  EXPECT_NE(X509_CRL_get_ext(x, 1), freshest.get(false)) << "the CRL keeps its own copy";
}

TEST(CrlObject, SerialTextsAndDeltaBeyondTheCount) {
  startCore();
  TZeXCrl base, delta;
  // Equal numbers on purpose: with 5 against 5 the delta is not newer than its base.
  base.setCrlNumber(5);
  delta.setCrlNumber(5);
  // Eight bytes just fill a 64-bit integer and nine do not fit, so the serial texts are checked on
  // both sides of that limit. The leading zero of the first byte has to stay in the text.
  std::vector<uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8}, nine = {0x11, 2, 3, 4, 5, 6, 7, 8, 9};
  base.addRev(TZeX509Rev(TCASN1Integer(eight.data(), 8), TCASN1Time()));
  base.addRev(TZeX509Rev(TCASN1Integer(nine.data(), 9), TCASN1Time()));
  delta.addRev(TZeX509Rev(TCASN1Integer(7), TCASN1Time()));
  base.assignDeltaCrl(&delta);
  // totalRev() stays at 2 while at(2) still gives the delta's entry. A loop bounded by totalRev()
  // therefore does not meet it.
  EXPECT_EQ(base.totalRev(), base.numRev()) << "a delta that is not newer is not counted";
  EXPECT_EQ(base.at(base.numRev()), delta.revoked_at(0)) << "but still reached";
  TCString s;
  EXPECT_EQ(base.getSerialAt(s, 0), "0102030405060708");
  s.clear();
  EXPECT_EQ(base.getSerialAt(s, 1), TCASN1Integer(nine.data(), 9).toHex());

  // The entries are moved, not copied: base grows from 2 to 3 and the delta is left empty. This
  // works for a delta that is not newer too, and the moved entry takes the next index, 2.
  ASSERT_TRUE(base.copyDeltaElements());
  EXPECT_EQ(base.numRev(), 3);
  EXPECT_EQ(delta.numRev(), 0);
  EXPECT_EQ(base.sequenceAt(2), 2);
}

// A service object whose first signatures fail.
class FlakyCsp : public TZeXMemCsp {
 public:
  // Calls still to fail, counted down by one each time. A value of 1 fails the first try and lets
  // the second through, and 2 uses up both tries of one issue.
  int failures = 0;
  TCPrivateEVPKey* signPrivateKey() override {
    if (failures > 0) {
      --failures;
      return nullptr;
    }
    return TZeXMemCsp::signPrivateKey();
  }
};

// Returns the exit code on a line of its own, followed by the output, so a success starts with
// "0\n". The file names are fixed: a second call for the same folder overwrites crl.pem, and a
// test that wants to read the first CRL back must do so before.
std::string opensslCrlVerify(const std::string& dir, TZeXCrl& crl, TZeX509& root) {
  std::string crlPem = dir + "/crl.pem", rootPem = dir + "/root.pem", out;
  EXPECT_TRUE(crl.write(crlPem.c_str(), true));
  EXPECT_TRUE(root.write(rootPem.c_str(), true));
  const int rc = runOpenSSL(dir, "crl -in '" + crlPem + "' -CAfile '" + rootPem + "' -noout -text", out);
  return std::to_string(rc) + "\n" + out;
}

// Each test runs once per key kind, with a CA and three users made for it alone, so a test may
// alter or even destroy the CA's certificate. The CA has to sign itself before it can issue the
// users' certificates.
class IssuedCrl : public ::testing::TestWithParam<KeyKind> {
 protected:
  static void SetUpTestSuite() { startCore(); }
  void SetUp() override {
    if (GetParam() == KeyKind::Dstu && !haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    ca = std::make_unique<Holder>(CertSpec{"CRL CA", true, "critical,keyCertSign,cRLSign", 1}, GetParam());
    ASSERT_TRUE(*ca);
    ASSERT_EQ(ca->selfIssue(), ZEX_OK);
    for (int i = 0; i < 3; ++i) {
      users.push_back(std::make_unique<Holder>(CertSpec{"User " + std::to_string(i), false,
                                                        "critical,digitalSignature", 100 + i},
                                               GetParam()));
      ASSERT_EQ(users.back()->issueBy(*ca), ZEX_OK);
    }
  }
  std::unique_ptr<Holder> ca;
  std::vector<std::unique_ptr<Holder>> users;
};

// The key kind becomes the end of the test name, so kindName must give distinct texts of letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Keys, IssuedCrl, ::testing::Values(KeyKind::Ecdsa, KeyKind::Dstu),
                         [](const auto& info) { return std::string(kindName(info.param)); });

TEST_P(IssuedCrl, VerifiesWithStockOpenSSLAndReadsBack) {
  time_t now = std::time(nullptr);
  TZeXCrl base;
  // One string can hold several addresses separated by semicolons. Each becomes a URI of its own
  // in the order given, and the LDAP one follows the HTTP ones.
  base.setHttpDCDP("http://ca.test/a.crl;http://ca.test/b.crl");
  base.setLdapDCDP("ldap://ca.test/cn=crl");
  base.addRev(users[0]->cert->makeRev(1, 0, 0, false));  // revoked
  base.addRev(users[1]->cert->makeRev(6, 0, 0, false));  // held
  base.addRev(users[2]->cert->makeRev(6, 0, 0, false));  // held, released in the delta
  ASSERT_EQ(base.issue(&ca->csp, static_cast<long>(now + 86400), 0), ZEX_OK);
  EXPECT_EQ(base.crlNumber(), 1);
  EXPECT_EQ(base.x509verify(ca->cert.get()), ZEX_OK);
  // Compares pointers: the CRL refers to the very certificate object that the service object
  // holds.
  EXPECT_EQ(base.getIssuerCrt(), ca->csp.getSelfCrt());

  std::string dir = tempDir(kindName(GetParam()));
  std::string result = opensslCrlVerify(dir, base, *ca->cert);
  EXPECT_EQ(result.rfind("0\n", 0), 0u) << result;
  EXPECT_NE(result.find("verify OK"), std::string::npos) << result;
  EXPECT_NE(result.find("URI:http://ca.test/a.crl"), std::string::npos) << result;
  EXPECT_NE(result.find("URI:ldap://ca.test/cn=crl"), std::string::npos) << result;
  // These two lines also prove that b.crl is there at all: if it were missing, find() would give
  // npos, the greatest value, and the second comparison would fail.
  EXPECT_LT(result.find("http://ca.test/a.crl"), result.find("http://ca.test/b.crl"));
  EXPECT_LT(result.find("http://ca.test/b.crl"), result.find("ldap://ca.test/cn=crl"));

  // Read back from the file: the same reasons, in order.
  TZeXCrl back((dir + "/crl.pem").c_str());
  ASSERT_EQ(back.numRev(), 3);
  EXPECT_EQ(back.crlNumber(), 1);
  const int reasons[] = {1, 6, 6};
  for (int i = 0; i < 3; ++i) {
    // The same reason is asked for in two ways, by position in the list and by the user's serial.
    EXPECT_EQ(back.getRev(i).getReason(), reasons[i]);
    EXPECT_EQ(back.getCurrentReason(users[i]->cert->getSerial(), nullptr), reasons[i]);
  }
  EXPECT_EQ(back.x509verify(ca->cert.get()), ZEX_OK);

  // The delta: one release and one more revocation, paired with the base.
  TZeXCrl delta;
  // Pairing has to come before issuing, since the delta takes its number from the base. An
  // unpaired new CRL would get number 1 here instead of 2.
  base.assignDeltaCrl(&delta);
  EXPECT_EQ(delta.baseCrlNumber(), 1);
  delta.addRev(users[2]->cert->makeRev(8, 0, 0, false));
  delta.addRev(users[1]->cert->makeRev(1, 0, 0, false));
  ASSERT_EQ(delta.issue(&ca->csp, static_cast<long>(now + 3600), 0), ZEX_OK);
  EXPECT_EQ(delta.crlNumber(), 2) << "base number 1 plus one";
  EXPECT_TRUE(delta.isDelta());
  X509_CRL* d = delta.get(false);
  int at = X509_CRL_get_ext_by_NID(d, NID_delta_crl, -1);
  // A missing extension gives -1, and the next line needs a real index, so the test stops here in
  // that case.
  ASSERT_GE(at, 0);
  // The indicator must be critical, so that a reader that does not know it rejects the list and
  // does not take it for a full one.
  EXPECT_TRUE(X509_EXTENSION_get_critical(X509_CRL_get_ext(d, at)));
  EXPECT_LT(X509_CRL_get_ext_by_NID(d, NID_freshest_crl, -1), 0) << "a delta names no delta";
  std::string deltaResult = opensslCrlVerify(dir, delta, *ca->cert);
  EXPECT_NE(deltaResult.find("verify OK"), std::string::npos) << deltaResult;
  EXPECT_NE(deltaResult.find("Delta CRL Indicator: critical"), std::string::npos) << deltaResult;
  // The delta's entry goes before the base's: user 2 moves from 6 to 8 and user 1 from 6 to 1.
  // User 0 is not in the delta and keeps the base's 1.
  EXPECT_EQ(base.getCurrentReason(users[2]->cert->getSerial(), nullptr), 8);
  EXPECT_EQ(base.getCurrentReason(users[1]->cert->getSerial(), nullptr), 1);
  EXPECT_EQ(base.getCurrentReason(users[0]->cert->getSerial(), nullptr), 1);

  // Dumps are written, one file each even within the same second, named
  // crl_<time in hex>.log and, for a second one, crl_<time in hex>_<n>.log.
  ASSERT_TRUE(base.makeDump(dir.c_str(), "test"));
  ASSERT_TRUE(base.makeDump(dir.c_str(), nullptr));
  // crl_<upper-case hex>[_<digits>].log
  auto isDumpName = [](const std::string& n) {
    // Nine characters are the shortest possible name: "crl_" and ".log" take eight and at least
    // one digit stands between. For crl_5F2A_1.log the middle part is 14 - 8 = 6 characters,
    // "5F2A_1".
    if (n.size() < 9 || n.rfind("crl_", 0) != 0 || n.compare(n.size() - 4, 4, ".log") != 0) return false;
    const std::string mid = n.substr(4, n.size() - 8);
    const size_t cut = mid.find('_');
    auto only = [](const std::string& t, const char* set) {
      return !t.empty() && t.find_first_not_of(set) == std::string::npos;
    };
    // Without an underscore cut is npos, so the first substr takes the whole middle part and the
    // test for a suffix is skipped.
    return only(mid.substr(0, cut), "0123456789ABCDEF") &&
           (cut == std::string::npos || only(mid.substr(cut + 1), "0123456789"));
  };
  int dumps = 0;
  std::string text;
  if (DIR* dd = opendir(dir.c_str())) {
    while (dirent* e = readdir(dd)) {
      std::string n = e->d_name;
      // The folder also holds crl.pem, which the underscore in the prefix leaves out.
      if (n.rfind("crl_", 0) == 0 && n.find(".log") != std::string::npos) {
        EXPECT_TRUE(isDumpName(n)) << n;
        ++dumps;
        // Keeps the dump read last, and readdir promises no order, so the checks below may only
        // look for text that both dumps contain.
        text = slurp(dir + "/" + n);
      }
    }
    closedir(dd);
  }
  EXPECT_EQ(dumps, 2);
  // The dump counts the base's own 3 entries, not the 5 it has together with the delta.
  EXPECT_NE(text.find("Список отзыва (3 элементов):"), std::string::npos) << text;
  EXPECT_NE(text.find("Версия 2 (0x1)"), std::string::npos) << text;
  // A folder that does not exist is not created; the call reports failure.
  EXPECT_FALSE(base.makeDump((dir + "/missing/folder").c_str(), nullptr));
}

TEST_P(IssuedCrl, NumbersAndIssuerFields) {
  const struct {
    // A 0 in one of the first three fields means that this number is not set at all. The expected
    // number is one more than the greatest one known: 5 and 7 give 8, 3 and 9 give 10.
    long own, deltaNumber, baseNumber, expected;
  } cases[] = {
      {0, 0, 0, 1},   // never numbered
      {5, 7, 0, 8},   // the delta carries the greater number
      {3, 0, 9, 10},  // a delta CRL of base 9
      {4, 0, 0, 5},
  };
  for (const auto& c : cases) {
    TZeXCrl crl, attached;
    if (c.own != 0) crl.setCrlNumber(c.own);
    if (c.deltaNumber != 0) {
      crl.assignDeltaCrl(&attached);
      attached.setCrlNumber(c.deltaNumber);
    }
    if (c.baseNumber != 0) crl.setBaseCrlNumber(c.baseNumber);
    ASSERT_EQ(crl.issue(&ca->csp, 0, 0), ZEX_OK);
    EXPECT_EQ(crl.crlNumber(), c.expected) << c.own << "/" << c.deltaNumber << "/" << c.baseNumber;
    EXPECT_EQ(crl.nextUpdate(false), nullptr) << "no next update when none is given";
  }

  // The issuer's fields are written with the first issue by a certificate object only.
  TZeXCrl crl;
  ASSERT_EQ(crl.issue(&ca->csp, 0, 0), ZEX_OK);
  X509_NAME* marker = X509_NAME_new();
  X509_NAME_add_entry_by_NID(marker, NID_commonName, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("marker"),
                             -1, -1, 0);
  // Overwrites the issuer name in place as a probe: if the marker is still there after the next
  // issue, issue() did not write the field.
  X509_CRL_set_issuer_name(crl.get(false), marker);
  ASSERT_EQ(crl.issue(&ca->csp, 0, 0), ZEX_OK);
  EXPECT_EQ(X509_NAME_cmp(X509_CRL_get_issuer(crl.get(false)), marker), 0) << "same certificate: not written again";
  // The number still goes up with each issue, even when the issuer's fields are left alone.
  EXPECT_EQ(crl.crlNumber(), 2);
  TZeXMemCsp other;
  EVP_PKEY* key = ca->csp.signPrivateKey()->get(false);
  // The key obtained from ca->csp gets a further reference before it goes to the second service
  // object, so the CA's own count is not used up.
  EVP_PKEY_up_ref(key);
  other.addKey(key, ca->cert->getSubjectKeyIdRef());
  // Same content but a different object, which shows that issue() compares the certificate's
  // identity and not its fields.
  TZeX509 copy(*ca->cert);
  other.putStorageCertificate(&copy, false);
  ASSERT_EQ(crl.issue(&other, 0, 0), ZEX_OK);
  EXPECT_EQ(X509_NAME_cmp(X509_CRL_get_issuer(crl.get(false)), ca->cert->getSubjectName()), 0)
      << "another certificate object: written again";
  EXPECT_EQ(crl.x509verify(ca->cert.get()), ZEX_OK);
  X509_NAME_free(marker);
}

TEST_P(IssuedCrl, RefusalsAndOneRetry) {
  TZeXCrl crl;
  // A null service object and one without a certificate are told apart by their status.
  EXPECT_EQ(crl.issue(nullptr, 0, 0), ZEX_E_NOT_INITIALIZED);
  TZeXMemCsp emptyCsp;
  EXPECT_EQ(crl.issue(&emptyCsp, 0, 0), ZEX_E_ISSUER_NOT_FOUND);

  // Certificates not valid now, or without the right to sign CRLs.
  struct Case {
    const char* name;
    // The bounds of validity around the present: it starts "back" before now and ends "ahead"
    // after it. Negative values change sides, so 10 and -1 is already over, and -2 and 10 has not
    // begun.
    int back, ahead;
    const char* usage;
    int reason;  // revocation mark of the own certificate, none when 0
    ZEXSTATUS expected;
  } cases[] = {
      {"expired", 10, -1, "critical,keyCertSign,cRLSign", 0, ZEX_E_ISSUER_STATUS},
      {"not yet valid", -2, 10, "critical,keyCertSign,cRLSign", 0, ZEX_E_ISSUER_STATUS},
      {"revoked", 1, 10, "critical,keyCertSign,cRLSign", 1, ZEX_E_ISSUER_STATUS},
      {"no cRLSign", 1, 10, "critical,keyCertSign", 0, ZEX_E_CERT_RIGHTS},
  };
  for (const auto& c : cases) {
    Holder h({c.name, true, c.usage, 9}, GetParam());
    ASSERT_TRUE(h);
    ASSERT_EQ(h.selfIssue(c.back, c.ahead), ZEX_OK) << c.name;
    // The mark is set on the certificate object held by the service object, because that is the
    // one issue() takes as issuer.
    if (c.reason != 0) h.csp.getSelfCrt()->setRevoked(c.reason, static_cast<long>(std::time(nullptr)));
    TZeXCrl fresh;
    EXPECT_EQ(fresh.issue(&h.csp, 0, 0), c.expected) << c.name;
    // A refused issue uses up no number, so a later successful one does not leave a gap.
    EXPECT_EQ(fresh.crlNumber(), 0) << c.name << ": nothing changed";
    EXPECT_EQ(fresh.getIssuerCrt(), nullptr) << c.name;
  }

  // A hold is temporary: the certificate on hold still issues its CRLs.
  {
    Holder h({"on hold", true, "critical,keyCertSign,cRLSign", 9}, GetParam());
    ASSERT_TRUE(h);
    ASSERT_EQ(h.selfIssue(1, 10), ZEX_OK);
    h.csp.getSelfCrt()->setRevoked(ZEX_REASON_HOLD, static_cast<long>(std::time(nullptr)));
    TZeXCrl held;
    EXPECT_EQ(held.issue(&h.csp, 0, 0), ZEX_OK);
    EXPECT_EQ(held.crlNumber(), 1);
    EXPECT_EQ(held.getIssuerCrt(), h.csp.getSelfCrt());
  }

  // One failed signature is retried after a pause; two fail the issue.
  FlakyCsp flaky;
  EVP_PKEY* key = ca->csp.signPrivateKey()->get(false);
  EVP_PKEY_up_ref(key);
  flaky.addKey(key, ca->cert->getSubjectKeyIdRef());
  TZeX509 copy(*ca->cert);
  flaky.putStorageCertificate(&copy, false);
  // The first try gets no key and the second does. The same crl was refused twice at the start of
  // this test and can still be issued.
  flaky.failures = 1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(crl.issue(&flaky, 0, 0), ZEX_OK);
  auto paused = std::chrono::steady_clock::now() - start;
  // Only a lower bound is checked, since a busy machine can make the pause longer. The steady
  // clock is not affected by changes of the system time.
  EXPECT_GE(paused, std::chrono::milliseconds(70));
  EXPECT_EQ(crl.x509verify(ca->cert.get()), ZEX_OK);
  // The counter is back at 0 after the issue above. Two failures use up both tries, and the issue
  // ends with ZEX_E_SIGN.
  flaky.failures = 2;
  TZeXCrl failing;
  EXPECT_EQ(failing.issue(&flaky, 0, 0), ZEX_E_SIGN);
  EXPECT_EQ(failing.getIssuerCrt(), nullptr) << "a failed issue keeps no issuer";
  EXPECT_FALSE(failing.issuing());
}

TEST_P(IssuedCrl, IssuerBackLink) {
  TZeXCrl a, b;
  TZeX509* cert = ca->cert.get();
  // The link works both ways: setting the CRL on the certificate also makes the certificate the
  // CRL's issuer.
  cert->setIssuedCrl(&a);
  EXPECT_EQ(a.getIssuerCrt(), cert);
  cert->setIssuedCrl(&b);
  EXPECT_EQ(a.getIssuerCrt(), nullptr) << "the CRL set before leaves the role";
  EXPECT_EQ(b.getIssuerCrt(), cert);
  {
    TZeXCrl gone;
    // gone is destroyed at the end of this block while the certificate still has it as its CRL, so
    // the next call must not reach into it.
    cert->setIssuedCrl(&gone);
  }
  cert->setIssuedCrl(nullptr);  // the CRL is gone: nothing to release
  EXPECT_EQ(cert->getIssuedCrl(), nullptr);
  cert->setIssuedCrl(&b);
  // After this, cert points to a destroyed object, so only b may be asked.
  ca->cert.reset();
  EXPECT_EQ(b.getIssuerCrt(), nullptr) << "a certificate that goes away releases its CRL";
}

}  // namespace
