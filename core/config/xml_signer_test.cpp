// XML signature in the system's own layout: signing with a DSTU 4145 key of a
// service object, verifying with the signer's own certificate or one looked
// up, what the digest covers and what it leaves out, and reading without
// running any configuration directive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../x509/ZeX509_testkit.h"
#include "xml_test_util.h"
#include "zelrtl2/files.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/xml_parser.h"
#include "zex/xml_signer.h"

using namespace zextest;

namespace {

// A certificate look-up over a list of certificates that counts its calls.
struct Lookup {
  std::vector<TZeX509*> certs;
  int calls = 0;
  static int find(TZeX509* out, void* user, const TCASN1OctetString& id) {
    auto* self = static_cast<Lookup*>(user);
    ++self->calls;
    for (TZeX509* c : self->certs)
      if (c->getKeyID().compare(id) == 0) {
        *out = *c;
        return 0;
      }
    return static_cast<int>(ZEX_E_CERT_NOT_FOUND);
  }
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) return "<" + from + " not found>";
  text.replace(at, from.size(), to);
  return text;
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The object signed in most tests: a registry of updates with Cyrillic texts.
TCXMLNode* registry() {
  TCXMLNodeParser p(true);
  if (p.doParse("<Registry version=\"1.2\" name=\"Оновлення\">"
                "<Item file=\"a.dll\" id=\"1\">Перший</Item>"
                "<Item file=\"b.dll\" id=\"2\">Другий</Item>"
                "<Flag on=\"y\"/></Registry>") != ZEX_OK)
    return nullptr;
  TCXMLNode* root = p.rootPtr();
  p.setRoot(nullptr);
  return root;
}

class XmlSigner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { startCore(); }
  void SetUp() override {
    if (!haveDstuEngine()) GTEST_SKIP() << "no DSTU 4145 engine";
    ASSERT_TRUE(signer_ && other_);
    ASSERT_EQ(signer_.selfIssue(), ZEX_OK);
    ASSERT_EQ(other_.selfIssue(), ZEX_OK);
    ASSERT_NE(signer_.csp.getSelfCrt(), nullptr);
    lookup_.certs = {other_.csp.getSelfCrt(), signer_.csp.getSelfCrt()};
  }

  // Signs the registry into a file; its text.
  std::string signedRegistry(const std::string& name) {
    TZeXMLSigner s(&signer_.csp);
    const std::string file = dir_.file(name);
    EXPECT_EQ(s.signXMLNode(registry(), file.c_str()), ZEX_OK);
    return readAll(file);
  }

  // Verifies a text with a signer that has no certificate of its own.
  ZEXSTATUS verifyText(const std::string& text) {
    TZeXMLSigner v(&Lookup::find, &lookup_);
    const std::string file = dir_.write("check.xml", text);
    return v.verifyXMLFile(file.c_str());
  }

  std::string skiOf(Holder& h) {
    TCString b64;
    const ASN1_OCTET_STRING* id = h.csp.getSelfCrt()->getSubjectKeyIdRef();
    b64.assignBase64(ASN1_STRING_get0_data(id), static_cast<size_t>(ASN1_STRING_length(id)));
    return b64.str();
  }

  Holder signer_{{"Signer", true, "critical,digitalSignature,keyCertSign", 1}, KeyKind::Dstu};
  Holder other_{{"Інший", true, "critical,digitalSignature,keyCertSign", 2}, KeyKind::Dstu};
  Lookup lookup_;
  XmlTempDir dir_;
};

TEST_F(XmlSigner, SignedSubtreeVerifiesAndChangesBreakIt) {
  const std::string text = signedRegistry("registry.xml");
  ASSERT_NE(text.find("<CSignature>"), std::string::npos) << text;
  EXPECT_EQ(xmllintCheck(dir_.file("registry.xml")), 0) << text;
  EXPECT_EQ(verifyText(text), ZEX_OK) << text;

  struct Case {
    const char* what;
    std::string from, to;
  } const cases[] = {
      {"attribute value", "file=\"a.dll\"", "file=\"c.dll\""},
      {"text", "Перший", "Перщий"},
      {"element name", "<Flag ", "<Flog "},
      {"attribute name", "on=\"y\"", "of=\"y\""},
      {"signer's name", "/CN=Signer", "/CN=Signe"},
      {"signature value", "<SignatureValue>", "<SignatureValue>AAAA"},
  };
  for (const auto& c : cases) {
    const std::string changed = replaced(text, c.from, c.to);
    EXPECT_NE(changed, text) << c.what;
    EXPECT_NE(verifyText(changed), ZEX_OK) << c.what;
  }
  // Another signer's key identifier: its certificate is found, its key does not verify.
  EXPECT_EQ(verifyText(replaced(text, skiOf(signer_), skiOf(other_))), ZEX_E_VERIFY);
  // An identifier no one has.
  EXPECT_EQ(verifyText(replaced(text, skiOf(signer_), "AAECAw==")), ZEX_E_CERT_NOT_FOUND);
}

TEST_F(XmlSigner, LayoutDoesNotMatter) {
  const std::string text = signedRegistry("registry.xml");
  // No indentation and no line breaks at all.
  std::string flat;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
      continue;
    }
    flat += text[i];
  }
  EXPECT_EQ(verifyText(flat), ZEX_OK) << flat;
  // Other indentation, other attribute order, other quotes.
  std::string moved = replacedAll(text, "\n", "\n\t  ");
  moved = replaced(moved, "file=\"a.dll\" id=\"1\"", "id='1'   file='a.dll'");
  EXPECT_EQ(verifyText(moved), ZEX_OK) << moved;
  // The root's name and the method text may differ in letter case for the layout.
  TZeXMLSigner reader;
  EXPECT_EQ(reader.loadFromText(replacedAll(text, "CSignature", "csignature").c_str()), ZEX_OK);
  EXPECT_EQ(reader.loadFromText(replaced(text, "DSTU 4145-2002", "dstu 4145-2002").c_str()), ZEX_OK);
}

// A registry-like file signed by one container is verified by a program that
// only knows certificates through its look-up; a signer whose own container
// holds the certificate never asks the look-up.
TEST_F(XmlSigner, FileSignedByOneContainerVerifiesWithALookUp) {
  const std::string in = dir_.write("updates.xml",
                                    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                                    "<Updates><File name=\"viewer\" size=\"10\"/></Updates>\n");
  TZeXMLSigner s(&signer_.csp);
  ASSERT_EQ(s.signXMLFile(in.c_str(), nullptr), ZEX_OK);
  const std::string out = in + "sxml";
  ASSERT_TRUE(fileExists(out.c_str()));

  TZeXMLSigner viewer(&Lookup::find, &lookup_);
  EXPECT_EQ(viewer.verifyXMLFile(out.c_str()), ZEX_OK);
  EXPECT_EQ(lookup_.calls, 1);
  std::unique_ptr<TCXMLNode> object(viewer.getObject(true));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->getStringAttr("Updates\\File.name", ""), "viewer");
  EXPECT_TRUE(viewer.getSignerIDStr().equalsIC(signer_.csp.getSelfCrt()->getKeyID().toHex().c_str()));
  EXPECT_EQ(viewer.signer().commonName(), "Signer");

  lookup_.calls = 0;
  TZeXMLSigner own(&signer_.csp, &Lookup::find, &lookup_);
  EXPECT_EQ(own.verifyXMLFile(out.c_str()), ZEX_OK);
  EXPECT_EQ(lookup_.calls, 0);

  TZeXMLSigner nobody;
  EXPECT_EQ(nobody.verifyXMLFile(out.c_str()), ZEX_E_CERT_NOT_FOUND);
}

// Names, attribute names and values and texts in Windows-1251, in the model's
// order, nothing between them: the digest of the pieces fed by hand.
TEST_F(XmlSigner, DigestRunsOverTheWindows1251PiecesWithoutSeparators) {
  TZeXMLSigner s(&signer_.csp);
  TCXMLNode node("Тест", nullptr);
  node.addAttribute("b", "Ї");
  node.addAttribute("a", "");
  node.setValue("текст");
  node.addChild(nullptr, "c")->setValue("x");
  TZeXHeshBuff got;
  ASSERT_EQ(s.calcNodeHesh(&node, got), ZEX_OK);

  // "Тест" "a" "b" "Ї" "текст" "c" "x" in Windows-1251 (the empty value adds nothing).
  const std::string bytes = "\xD2\xE5\xF1\xF2" "a" "b" "\xAF" "\xF2\xE5\xEA\xF1\xF2" "c" "x";
  ASSERT_EQ(signer_.csp.init_sign(nullptr, true), ZEX_OK);
  ASSERT_EQ(signer_.csp.update_hesh(bytes.data(), bytes.size()), ZEX_OK);
  uint8_t want[ZEX_MAX_DIGEST];
  size_t length = sizeof want;
  ASSERT_TRUE(signer_.csp.final_hesh(want, &length));
  ASSERT_EQ(got.length, length);
  EXPECT_EQ(0, memcmp(got.data, want, length));

  // The rule has no separators: moving a byte from a name into its value
  // gives the same digest. Peers compute it this way, so it stays.
  TCXMLNode left("n", nullptr), right("n", nullptr);
  left.addAttribute("ab", "c");
  right.addAttribute("a", "bc");
  TCString l, r;
  ASSERT_EQ(s.calcNodeHesh(&left, l), ZEX_OK);
  ASSERT_EQ(s.calcNodeHesh(&right, r), ZEX_OK);
  EXPECT_EQ(l, r);
}

// Verification reads the document as it stands: an include, a define with a
// '$' value and an inherited attribute inside the signed object are neither
// run nor resolved (running them would change what is checked), and a DTD is
// refused.
TEST_F(XmlSigner, ReadingRunsNoDirective) {
  dir_.write("other.xml", "<Injected evil=\"1\"/>");
  auto* object = new TCXMLNode("Cfg", nullptr);
  object->addChild(nullptr, "__defines")->addChild(nullptr, "x")->setValue("resolved");
  object->addChildAndAttribute("Item", "v", "$x");
  object->addChildAndAttribute("__include", "href", "other.xml");
  object->addChildAndAttribute("Copy", "__inherits", "\\Item");
  TZeXMLSigner s(&signer_.csp);
  const std::string file = dir_.file("directives.xml");
  ASSERT_EQ(s.signXMLNode(object, file.c_str()), ZEX_OK);

  TZeXMLSigner v(&Lookup::find, &lookup_);
  ASSERT_EQ(v.verifyXMLFile(file.c_str()), ZEX_OK);
  TCXMLNode* cfg = v.getObject(false)->findNode("Cfg");
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->getStringAttr("Item.v", ""), "$x");
  EXPECT_NE(cfg->findNode("__include"), nullptr);
  EXPECT_EQ(cfg->findNode("Injected"), nullptr);
  EXPECT_EQ(cfg->getStringAttr("Copy.v", "none"), "none");

  const std::string text = readAll(file);
  const std::string withDtd = "<!DOCTYPE CSignature [<!ENTITY e \"x\">]>\n" + text;
  EXPECT_EQ(verifyText(withDtd), ZEX_E_PARSE);
  // Nesting deeper than any signed document needs is refused before any walk.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep = "<a>" + deep + "</a>";
  EXPECT_EQ(verifyText(replaced(text, "<Cfg>", "<Cfg>" + deep)), ZEX_E_PARSE);
}

TEST_F(XmlSigner, LayoutAndStatusErrors) {
  const std::string text = signedRegistry("registry.xml");
  TZeXMLSigner r;
  struct Case {
    const char* what;
    std::string text;
    ZEXSTATUS status;
  } const cases[] = {
      {"not XML", "<CSignature>", ZEX_E_PARSE},
      {"no signature root", "<Other/>", ZEX_E_PARSE},
      {"no signed info", replacedAll(text, "SignedInfo", "Info"), ZEX_E_PARSE},
      {"other method", replaced(text, "DSTU 4145-2002", "ECDSA"), ZEX_E_UNSUPPORTED_ALGORITHM},
      {"no key identifier", replacedAll(text, "X509SKI", "X509Id"), ZEX_E_PARSE},
      {"no signed object", replacedAll(text, "SignedObject", "Object"), ZEX_E_PARSE},
  };
  for (const auto& c : cases) EXPECT_EQ(r.loadFromText(c.text.c_str()), c.status) << c.what;

  struct VerifyCase {
    const char* what;
    std::string text;
    ZEXSTATUS status;
  } const verifyCases[] = {
      {"signature not Base64", replaced(text, "<SignatureValue>", "<SignatureValue>*"), ZEX_E_PARSE},
      {"empty key identifier", replaced(text, skiOf(signer_), ""), ZEX_E_PARSE},
  };
  for (const auto& c : verifyCases) EXPECT_EQ(verifyText(c.text), c.status) << c.what;

  // Without the subject name the document still verifies; the name is empty.
  TZeXMLSigner s(&signer_.csp);
  s.initSignStructure();
  s.setObject(registry());
  ASSERT_TRUE(s.setupCspCert());
  std::unique_ptr<TCXMLNode> tree(s.getSignRoot(true));
  delete tree->findNode("SignedInfo\\KeyInfo\\X509Data\\X509SubjectName");
  ASSERT_EQ(s.setSignRoot(tree.get(), true), ZEX_OK);
  ASSERT_EQ(s.sign(), ZEX_OK);
  const std::string noName = dir_.file("noname.xml");
  ASSERT_EQ(s.saveToFile(noName.c_str()), ZEX_OK);
  TZeXMLSigner v(&Lookup::find, &lookup_);
  EXPECT_EQ(v.verifyXMLFile(noName.c_str()), ZEX_OK);
  EXPECT_TRUE(v.signer().empty());

  // Nothing to save; no own certificate to sign with.
  TZeXMLSigner empty;
  EXPECT_EQ(empty.saveToFile(dir_.file("none.xml").c_str()), ZEX_E_NO_DATA);
  EXPECT_EQ(empty.signXMLNode(registry(), dir_.file("none.xml").c_str()), ZEX_E_CERT_NOT_FOUND);
  EXPECT_FALSE(fileExists(dir_.file("none.xml").c_str()));
  EXPECT_EQ(s.saveToFile(dir_.file("missing/dir/out.xml").c_str()), ZEX_E_OBJECT_SAVE);
}

}  // namespace
