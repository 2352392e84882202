// Certificate lists and chains: the test PKI of the shared samples as a chain,
// PKCS#7 and PEM bundles, three-level chains with and without their middle
// certificate, callbacks that fill in issuers, and issuer loops that must end.
#include "zex/ZeX509List.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ZeX509_testkit.h"
#include "zelrtl2/files.h"

using namespace zextest;

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Files the current case wrote; ctest runs each case in a process of its own,
// side by side, so the names carry the process id.
std::vector<std::string> g_written;

std::string tempPath(const char* name) {
  g_written.push_back(::testing::TempDir() + std::to_string(getpid()) + "_" + name);
  return g_written.back();
}

// ---------------------------------------------------------------------------
// The sample PKI (DSTU 4145 on M257)

class SamplePki : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startCore(); }
  void SetUp() override {
    if (!haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    root = std::make_unique<TZeX509>(TCString((std::string(ZE_SHARED_DIR) + "/vectors/samples/testpki-root.cer").c_str()));
    user = std::make_unique<TZeX509>(TCString((std::string(ZE_SHARED_DIR) + "/vectors/samples/testpki-userfiz.cer").c_str()));
    ASSERT_NE(root->getCert(), nullptr);
    ASSERT_NE(user->getCert(), nullptr);
  }
  std::unique_ptr<TZeX509> root, user;
};

TEST_F(SamplePki, LoadsAsAChainAndVerifiesToTheRoot) {
  TZeX509List pool;
  pool.addCert(root.get(), true);
  TCXCertsChain chain;
  ASSERT_EQ(chain.loadFromList(user.get(), pool), ZEX_OK);
  ASSERT_EQ(chain.count(), 2);
  EXPECT_EQ(X509_cmp(chain.getFirst()->getCert(), user->getCert()), 0);
  EXPECT_EQ(X509_cmp(chain.at(1)->getCert(), root->getCert()), 0);
  EXPECT_FALSE(chain.isBroken(nullptr));
  int index = -5;
  EXPECT_EQ(chain.verify(&index), ZEX_OK);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(chain.verifyCert(user.get()), ZEX_OK);
  EXPECT_EQ(user->x509verify(root.get()), ZEX_OK);
  // The root writes its key usage in the byte order some national software
  // uses; its keyCertSign is read there, the user's certificate signs nothing.
  EXPECT_TRUE(root->isIssuerCA());
  EXPECT_TRUE(root->isRootCA());
  EXPECT_FALSE(user->isIssuerCA());
  EXPECT_FALSE(user->isCA());
}

TEST_F(SamplePki, StatusAtGivenTimes) {
  struct Case {
    const char* when;
    int status;
  } cases[] = {
      {"20120101000000Z", ZEX_CERT_NOT_YET_VALID},
      {"20150601000000Z", ZEX_CERT_VALID},
      {"20240101000000Z", ZEX_CERT_EXPIRED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    time_t at = TCASN1Time(c.when).toTime_t();
    EXPECT_EQ(root->getStatusAt(at), c.status);
    EXPECT_EQ(user->getStatusAt(at), c.status);
  }
  EXPECT_EQ(user->getStatus(), ZEX_CERT_EXPIRED);

  // Distribution points of full and delta CRLs, chosen by the kind of address.
  TCStringList full, delta, none;
  EXPECT_EQ(user->getCDP(full, 2), 1);
  EXPECT_STREQ(full.c_str(0), "http://ca.ua/crls/full.crl");
  EXPECT_EQ(user->getCDP(delta, 2 | 1024), 1);
  EXPECT_STREQ(delta.c_str(0), "http://ca.ua/crls/delta.crl");
  EXPECT_EQ(user->getCDP(none, 1 | 4 | 8), 0);

  // The view shows the named curve and the S-box the key carries.
  TCString html;
  root->getStatus();
  root->getView(html);
  EXPECT_NE(html.pos("ЦСК ТЕСТ"), -1);
  EXPECT_NE(html.pos("Именованная кривая"), -1);
  EXPECT_NE(html.pos("ДКЕ:"), -1);
  EXPECT_NE(html.pos("Окончил действие"), -1);
  // The DKE's label and byte cells never wrap: squeezed into a narrow view, each row of its
  // bytes stays one line.
  const int dke = html.pos("<td style=\"white-space:pre\">ДКЕ:</td>");
  ASSERT_NE(dke, -1) << html.c_str();
  const TCString rest = html.subString(dke);
  const int from = rest.pos("<table");
  const int end = rest.pos("</table>");
  ASSERT_TRUE(from != -1 && end > from);
  const TCString bytes = rest.subString(from, end - from);
  EXPECT_EQ(bytes.pos("<td>"), -1) << bytes.c_str();
  EXPECT_NE(bytes.pos("<tr><td style=\"white-space:pre\">"), -1) << bytes.c_str();
}

// ---------------------------------------------------------------------------
// Lists and chains of certificates made here (ECDSA keys)

class Chains : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startCore(); }
  void SetUp() override {
    root = std::make_unique<Holder>(CertSpec{"Root CA", true, "critical,keyCertSign,cRLSign", 1}, KeyKind::Ecdsa);
    mid = std::make_unique<Holder>(CertSpec{"Middle CA", true, "critical,keyCertSign", 2}, KeyKind::Ecdsa);
    leaf = std::make_unique<Holder>(CertSpec{"Leaf", false, "critical,digitalSignature", 3}, KeyKind::Ecdsa);
    ASSERT_EQ(root->selfIssue(), ZEX_OK);
    ASSERT_EQ(mid->issueBy(*root), ZEX_OK);
    ASSERT_EQ(leaf->issueBy(*mid), ZEX_OK);
  }
  void TearDown() override {
    for (const auto& f : g_written) std::remove(f.c_str());
    g_written.clear();
  }
  std::unique_ptr<Holder> root, mid, leaf;
};

TEST_F(Chains, ThreeLevelsVerify) {
  TCXCertsChain chain(leaf->cert.get());
  chain.addCert(mid->cert.get(), true);
  chain.addCert(root->cert.get(), true);
  int index = -5;
  EXPECT_EQ(chain.verify(&index), ZEX_OK);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(chain.getRoot(), chain.at(2));
  EXPECT_EQ(chain.getFirst(), chain.at(0));
  EXPECT_FALSE(chain.isBroken(&index));
}

// A certificate signed with the key of a certificate whose basic constraints
// say CA:FALSE does not chain, although that key usage has keyCertSign.
TEST_F(Chains, AnIssuerThatIsNoCaBreaksTheChain) {
  CertSpec spec{"Not a CA", false, "critical,digitalSignature,keyCertSign,cRLSign", 20};
  spec.constraints = "critical,CA:FALSE";
  Holder notCa(spec, KeyKind::Ecdsa);
  ASSERT_EQ(notCa.issueBy(*root), ZEX_OK);
  Holder below({"Below", false, "critical,digitalSignature", 21}, KeyKind::Ecdsa);
  below.cert->setIssuerName(notCa.cert->getSubjectName());
  ASSERT_EQ(below.cert->sign(&notCa.csp), ZEX_OK);
  ASSERT_EQ(below.cert->verify(notCa.cert->getPubKey()), ZEX_OK) << "the signature itself is sound";

  TCXCertsChain chain(below.cert.get());
  chain.addCert(notCa.cert.get(), true);
  chain.addCert(root->cert.get(), true);
  EXPECT_FALSE(chain.isBroken(nullptr)) << "every link has its signer";
  int index = -5;
  EXPECT_EQ(chain.verify(&index), ZEX_E_CERT_RIGHTS);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(chain.verifyCert(below.cert.get()), ZEX_E_CERT_RIGHTS);
  EXPECT_EQ(chain.verifyCert(notCa.cert.get()), ZEX_OK) << "its own certificate is sound";
}

TEST_F(Chains, MissingMiddleCertificate) {
  TCXCertsChain chain(leaf->cert.get());
  chain.addCert(root->cert.get(), true);
  int index = -5;
  EXPECT_EQ(chain.verify(&index), ZEX_E_CHAIN_BROKEN);
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(chain.isBroken(&index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(chain.verifyCert(leaf->cert.get()), ZEX_E_CHAIN_BROKEN);

  TZeX509List pool;
  pool.addCert(root->cert.get(), true);
  TCXCertsChain fromList;
  EXPECT_EQ(fromList.loadFromList(leaf->cert.get(), pool), ZEX_E_CHAIN_BROKEN);

  // A self-issued certificate is looked up in the list too: alone it is not
  // confirmed; with the list holding it the chain is that one certificate.
  TZeX509List none;
  TCXCertsChain rootAlone;
  EXPECT_EQ(rootAlone.loadFromList(root->cert.get(), none), ZEX_E_CHAIN_BROKEN);
  TCXCertsChain rootListed;
  EXPECT_EQ(rootListed.loadFromList(root->cert.get(), pool), ZEX_OK);
  EXPECT_EQ(rootListed.count(), 1);
}

// A chain that begins with its root: the walk from the first certificate ends
// at once, so each further certificate has to be looked at on its own.
TEST_F(Chains, RootFirstStillChecksEveryCertificate) {
  // The leaf with its signature spoiled.
  int n = 0;
  unsigned char* der = leaf->cert->i2d(&n);
  ASSERT_NE(der, nullptr);
  der[n - 1] ^= 0x5A;
  TZeX509 spoiled(der, n);
  OPENSSL_free(der);
  ASSERT_NE(spoiled.getCert(), nullptr);

  struct Case {
    const char* name;
    std::vector<TZeX509*> certs;
    bool broken;
    int brokenAt;
    bool verifies;
    int verifyAt;
  } const cases[] = {
      {"root, middle, leaf", {root->cert.get(), mid->cert.get(), leaf->cert.get()}, false, 3, true, 0},
      {"root, leaf: the middle is missing", {root->cert.get(), leaf->cert.get()}, true, 1, false, 1},
      {"root, middle, leaf that does not verify", {root->cert.get(), mid->cert.get(), &spoiled}, false, 3, false, 2},
      {"leaf that does not verify, middle, root", {&spoiled, mid->cert.get(), root->cert.get()}, false, 3, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCXCertsChain chain;
    for (TZeX509* cert : c.certs) chain.addCert(cert, true);
    int index = -5;
    EXPECT_EQ(chain.isBroken(&index), c.broken);
    EXPECT_EQ(index, c.brokenAt);
    index = -5;
    const ZEXSTATUS st = chain.verify(&index);
    EXPECT_EQ(zexSucceeded(st), c.verifies) << std::hex << st;
    EXPECT_EQ(index, c.verifyAt);
  }
}

struct Issuers {
  TZeX509List* pool;
  int calls = 0;
};

ZEXSTATUS fetchFromPool(TZeX509* out, void* user, const ASN1_OCTET_STRING* keyId, TZeX509*) {
  auto* issuers = static_cast<Issuers*>(user);
  ++issuers->calls;
  TZeX509* found = issuers->pool->byKeyID(keyId);
  if (found == nullptr) return ZEX_E_CERT_NOT_FOUND;
  *out = *found;
  return ZEX_OK;
}

TEST_F(Chains, CallbackFillsInIssuers) {
  TZeX509List pool;
  pool.addCert(mid->cert.get(), true);
  pool.addCert(root->cert.get(), true);
  Issuers issuers{&pool};

  TCXCertsChain chain;
  EXPECT_EQ(chain.load(leaf->cert.get(), fetchFromPool, &issuers), ZEX_OK);
  EXPECT_EQ(chain.count(), 3);
  EXPECT_EQ(issuers.calls, 2);
  EXPECT_EQ(chain.verify(nullptr), ZEX_OK);

  // Without the middle in the chain, verify asks for it first.
  TCXCertsChain partial(leaf->cert.get());
  int index = -5;
  EXPECT_EQ(partial.verify(&index, fetchFromPool, &issuers), ZEX_OK);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(partial.verifyCert(leaf->cert.get(), fetchFromPool, &issuers), ZEX_OK);

  // "Not found" from the callback is a missing issuer for addChain.
  TZeX509List empty;
  Issuers none{&empty};
  TCXCertsChain lonely;
  EXPECT_EQ(lonely.addChain(leaf->cert.get(), fetchFromPool, &none), ZEX_E_CHAIN_BROKEN);
  EXPECT_EQ(lonely.update(fetchFromPool, &none), ZEX_E_CERT_NOT_FOUND);
  TCXCertsChain noFirst;
  EXPECT_EQ(noFirst.update(fetchFromPool, &none), ZEX_E_CHAIN_BROKEN);
}

TEST_F(Chains, FillChainFromList) {
  TZeX509List pool;
  pool.addCert(root->cert.get(), true);
  pool.addCert(mid->cert.get(), true);
  TCXCertsChain chain(leaf->cert.get());
  // The self-issued root ends the walk and is not added.
  EXPECT_EQ(pool.fillChain(chain), 2);
  EXPECT_EQ(pool.findSigner(root->cert.get()), root->cert.get());
}

// Two CAs that issued each other, and a self-issued certificate that is no CA.
TEST_F(Chains, IssuerLoopsEnd) {
  Holder a({"Loop A", true, "critical,keyCertSign", 10}, KeyKind::Ecdsa);
  Holder b({"Loop B", true, "critical,keyCertSign", 11}, KeyKind::Ecdsa);
  // Issuing gives a subject without a serial number the user's one; b has one
  // already, so its name stays what a names as issuer.
  X509_NAME* bName = X509_NAME_dup(b.cert->getSubjectName());
  X509_NAME_add_entry_by_NID(bName, NID_serialNumber, MBSTRING_ASC, reinterpret_cast<const unsigned char*>("B-11"),
                             -1, -1, 0);
  b.cert->setSubjectName(bName);
  X509_NAME_free(bName);
  ASSERT_EQ(b.selfIssue(), ZEX_OK);
  ASSERT_EQ(a.issueBy(b), ZEX_OK);
  ASSERT_EQ(b.issueBy(a), ZEX_OK);  // b again, now under a
  TCXCertsChain chain(a.cert.get());
  chain.addCert(b.cert.get(), true);
  int index = -5;
  EXPECT_EQ(chain.verify(&index), ZEX_E_CHAIN_BROKEN);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(chain.verifyCert(a.cert.get()), ZEX_E_CHAIN_BROKEN);
  EXPECT_EQ(chain.update(nullptr, nullptr), ZEX_E_CHAIN_BROKEN);
  EXPECT_FALSE(chain.isBroken(nullptr));

  TZeX509List pool;
  pool.addCert(b.cert.get(), true);
  pool.addCert(a.cert.get(), true);
  Issuers issuers{&pool};
  TCXCertsChain fetched;
  EXPECT_EQ(fetched.addChain(a.cert.get(), fetchFromPool, &issuers), ZEX_E_CHAIN_BROKEN);
  EXPECT_LE(issuers.calls, 2);
  TCXCertsChain listed;
  EXPECT_EQ(listed.loadFromList(a.cert.get(), pool), ZEX_E_CHAIN_BROKEN);
  TCXCertsChain filled(a.cert.get());
  EXPECT_EQ(pool.fillChain(filled), 2);

  // Self-issued but not a CA: its own signature holds, its rights do not.
  Holder self({"Self", false, "critical,digitalSignature", 12}, KeyKind::Ecdsa);
  ASSERT_EQ(self.selfIssue(), ZEX_OK);
  TCXCertsChain alone(self.cert.get());
  EXPECT_EQ(alone.addChain(self.cert.get(), nullptr, nullptr), ZEX_OK);
  EXPECT_EQ(alone.verify(&index), ZEX_E_CERT_RIGHTS);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(alone.verifyCert(self.cert.get()), ZEX_E_CERT_RIGHTS);
}

// A line of CAs longer than the depth bound: every walk stops with a status.
TEST_F(Chains, WalksEndPastTheDepthBound) {
  std::vector<std::unique_ptr<Holder>> cas;
  Holder* previous = root.get();
  for (int i = 0; i < ZEX_MAX_CHAIN_DEPTH + 2; ++i) {
    cas.push_back(std::make_unique<Holder>(
        CertSpec{"Deep CA " + std::to_string(i), true, "critical,keyCertSign", 100 + i}, KeyKind::Ecdsa));
    ASSERT_EQ(cas.back()->issueBy(*previous), ZEX_OK);
    previous = cas.back().get();
  }
  TZeX509* deepest = previous->cert.get();
  TZeX509List pool;
  pool.addCert(root->cert.get(), true);
  for (const auto& ca : cas) pool.addCert(ca->cert.get(), true);

  TCXCertsChain listed;
  EXPECT_EQ(listed.loadFromList(deepest, pool), ZEX_E_CHAIN_BROKEN);
  EXPECT_LE(listed.count(), ZEX_MAX_CHAIN_DEPTH + 2);
  Issuers issuers{&pool};
  TCXCertsChain fetched;
  EXPECT_EQ(fetched.addChain(deepest, fetchFromPool, &issuers), ZEX_E_CHAIN_BROKEN);
  EXPECT_LE(issuers.calls, ZEX_MAX_CHAIN_DEPTH + 1);
  TCXCertsChain filled(deepest);
  EXPECT_LE(pool.fillChain(filled), ZEX_MAX_CHAIN_DEPTH + 1);
  int index = -5;
  EXPECT_NE(filled.verify(&index), ZEX_OK);
}

TEST_F(Chains, SameCertificateIsHeldOnce) {
  TZeX509List list;
  EXPECT_EQ(list.addCert(leaf->cert.get(), true), 0);
  EXPECT_EQ(list.addCert(leaf->cert.get(), true), 0);
  auto* owned = new TZeX509(*leaf->cert);
  EXPECT_EQ(list.addCert(owned, false), 0);  // not taken: the caller keeps it
  delete owned;
  EXPECT_EQ(list.addCert(leaf->cert->get(true), false), 0);
  EXPECT_EQ(list.count(), 1);
  EXPECT_EQ(list.addCert(mid->cert.get(), true), 1);
  EXPECT_EQ(list.containsCert(mid->cert.get()), list.at(1));
  EXPECT_EQ(list.byKeyIDStr(mid->cert->getKeyIDStr()), list.at(1));
  EXPECT_EQ(list.bySubject(root->cert->getSubjectName()), nullptr);
  EXPECT_EQ(list.byIssuer(root->cert->getSubjectName()), list.at(1));
  EXPECT_EQ(list.byIssuer(root->cert->getSubjectName(), 2), nullptr);
}

TEST_F(Chains, MirrorStackFollowsTheItems) {
  TZeX509List list;
  STACK_OF(X509)* stack = list.certsStack();
  list.addCert(leaf->cert.get(), true);
  list.addCert(mid->cert.get(), true);
  EXPECT_EQ(sk_X509_num(stack), 2);
  list.free(0);
  EXPECT_EQ(sk_X509_num(stack), 1);
  EXPECT_EQ(sk_X509_value(stack, 0), list.at(0)->getCert());
  EXPECT_EQ(sk_X509_num(list.getStack()), 1);

  STACK_OF(X509)* copies = sk_X509_new_null();
  list.addCert(root->cert.get(), true);
  EXPECT_EQ(list.toStack(copies), 2);
  TZeX509List back;
  EXPECT_EQ(back.fromStack(copies), 2);
  sk_X509_pop_free(copies, X509_free);
}

// Items replace their X509 when they change (a temporary mark, an extended key
// usage): the stack then holds what the items hold, and a certificate taken
// from it before the change stays readable.
TEST_F(Chains, StackFollowsItemsThatReencode) {
  TZeX509List list;
  list.addCert(leaf->cert.get(), true);
  list.addCert(mid->cert.get(), true);
  STACK_OF(X509)* stack = list.getStack();
  ASSERT_EQ(sk_X509_num(stack), 2);
  X509* before = sk_X509_value(stack, 0);
  X509_up_ref(before);

  ASSERT_TRUE(list.at(0)->setTemporary());
  ASSERT_TRUE(list.at(1)->addEKUFlag(NID_time_stamp));
  for (STACK_OF(X509)* now : {list.getStack(), list.certsStack()}) {
    ASSERT_EQ(sk_X509_num(now), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(sk_X509_value(now, i), list.at(i)->getCert());
      EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(sk_X509_value(now, i)), list.at(i)->getSubjectName()), 0);
    }
  }
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(before), leaf->cert->getSubjectName()), 0);
  X509_free(before);

  list.free(0);
  EXPECT_EQ(sk_X509_num(list.getStack()), 1);
  list.clean();
  EXPECT_EQ(sk_X509_num(stack), 0);
}

TEST_F(Chains, EmptyAndOneItemChains) {
  TCXCertsChain empty;
  int index = 0;
  EXPECT_TRUE(empty.isBroken(&index));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(empty.verify(&index), ZEX_OK);
  TCXCertsChain one(leaf->cert.get());
  EXPECT_FALSE(one.isBroken(nullptr));
  TZeX509 nothing;
  nothing.free();
  TZeX509List pool;
  EXPECT_EQ(empty.loadFromList(&nothing, pool), ZEX_OK);
  EXPECT_EQ(empty.count(), 0);
}

// ---------------------------------------------------------------------------
// Bundles

TEST_F(Chains, Pkcs7BundleSavesAndReloads) {
  TCXCertsChain chain(leaf->cert.get());
  chain.addCert(mid->cert.get(), true);
  chain.addCert(root->cert.get(), true);

  unsigned size = 0;
  unsigned char* der = chain.toBin(size);
  ASSERT_NE(der, nullptr);
  TZeX509List fromBytes;
  EXPECT_EQ(fromBytes.fromBin(der, size), ZEX_OK);
  OPENSSL_free(der);
  EXPECT_EQ(fromBytes.count(), 3);

  std::string p7b = tempPath("zex_chain.p7b");
  std::remove(p7b.c_str());
  ASSERT_TRUE(chain.writeP7(TCString(p7b), false));
  TCXCertsChain reread;
  ASSERT_TRUE(reread.readP7(TCString(p7b)));
  ASSERT_EQ(reread.count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(X509_cmp(reread.at(i)->getCert(), chain.at(i)->getCert()), 0);
  EXPECT_EQ(reread.verify(nullptr), ZEX_OK);

  // Appending what the file holds already writes nothing.
  std::string before = readText(p7b);
  EXPECT_TRUE(chain.appendP7(TCString(p7b), false));
  EXPECT_EQ(readText(p7b), before);
  // Appending something new grows the file.
  Holder extra({"Extra", false, "critical,digitalSignature", 40}, KeyKind::Ecdsa);
  ASSERT_EQ(extra.issueBy(*root), ZEX_OK);
  TZeX509List more;
  more.addCert(extra.cert.get(), true);
  EXPECT_TRUE(more.appendP7(TCString(p7b), false));
  TZeX509List grown;
  ASSERT_TRUE(grown.readP7(TCString(p7b)));
  EXPECT_EQ(grown.count(), 4);

  TZeX509List empty;
  EXPECT_EQ(empty.toBin(size), nullptr);
  EXPECT_FALSE(empty.writeP7(TCString(tempPath("zex_empty.p7b")), false));
  const unsigned char junk[] = {0x30, 0x80, 0x00};
  EXPECT_EQ(empty.fromBin(junk, sizeof(junk)), ZEX_E_ASN1_DECODE);
}

TEST_F(Chains, PemBundleSavesAndReloads) {
  TCXCertsChain chain(leaf->cert.get());
  chain.addCert(mid->cert.get(), true);
  chain.addCert(root->cert.get(), true);

  std::string all = tempPath("zex_chain_all.pem");
  ASSERT_TRUE(chain.write_to_pem(all.c_str()));
  EXPECT_EQ(countOf(readText(all), "BEGIN CERTIFICATE"), 3);
  TCXCertsChain back;
  ASSERT_TRUE(back.read_from_pem(all.c_str()));
  EXPECT_EQ(back.count(), 3);
  EXPECT_EQ(back.verify(nullptr), ZEX_OK);

  // pem_save writes the first certificate only.
  std::string first = tempPath("zex_chain_first.pem");
  EXPECT_EQ(chain.pem_save(first.c_str()), ZEX_OK);
  EXPECT_EQ(countOf(readText(first), "BEGIN CERTIFICATE"), 1);

  // An extension in capitals is still read as PEM.
  std::string upper = tempPath("zex_chain_upper.PEM");
  ASSERT_TRUE(chain.write_to_pem(upper.c_str()));
  TZeX509List byExt;
  EXPECT_TRUE(byExt.readP7(TCString(upper)));
  EXPECT_EQ(byExt.count(), 3);
  EXPECT_EQ(byExt.pem_load(tempPath("zex_no_such_file.pem").c_str()), static_cast<int>(ZEX_E_FILE_OPEN));
  std::string text = tempPath("zex_not_pem.pem");
  { std::ofstream(text) << "nothing"; }
  EXPECT_EQ(byExt.pem_load(text.c_str()), static_cast<int>(ZEX_E_READ));
  EXPECT_FALSE(TZeX509List().readP7(TCString(text)));

  // A ".pem" file may hold the PEM form of a PKCS#7 bundle, as "openssl crl2pkcs7" writes it.
  std::string bundle = tempPath("zex_chain_p7.pem");
  {
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(chain.toPKCS7(), PKCS7_free);
    ASSERT_TRUE(p7);
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(bundle.c_str(), "w"), BIO_free);
    ASSERT_TRUE(out);
    ASSERT_EQ(PEM_write_bio_PKCS7(out.get(), p7.get()), 1);
  }
  TCXCertsChain fromBundle;
  ASSERT_TRUE(fromBundle.readP7(TCString(bundle)));
  EXPECT_EQ(fromBundle.count(), 3);
  EXPECT_EQ(fromBundle.verify(nullptr), ZEX_OK);
  EXPECT_FALSE(byExt.read_from_pem(text.c_str()));
}

TEST_F(Chains, FailedPemWriteAnswersFalse) {
  TCXCertsChain chain(leaf->cert.get());
  chain.addCert(root->cert.get(), true);
  // The device accepts the open and refuses every write.
  EXPECT_FALSE(chain.write_to_pem("/dev/full"));
  EXPECT_EQ(chain.pem_save("/dev/full"), ZEX_E_WRITE);
  EXPECT_FALSE(chain.writeP7(TCString("/dev/full"), true));
  EXPECT_FALSE(chain.write_to_pem("/nonexistent-dir/chain.pem"));
  EXPECT_EQ(chain.pem_save("/nonexistent-dir/chain.pem"), ZEX_E_FILE_OPEN);
}

}  // namespace
