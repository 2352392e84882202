// XML signature in the system's own layout: the document, its digest over the
// node model, signing and verifying through the key-container service object.
#include "zex/xml_signer.h"

#include <expat.h>

#include <cstring>

#include "zelrtl2/files.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509.h"
#include "zex/ZeXCspServices.h"
#include "zex/xml_parser.h"

namespace {

// These names are more than labels: SignedInfo, the elements below it and SignedObject go into the
// digest by name, so renaming one of them changes the value that gets signed.
constexpr const char* kRoot = "CSignature";
constexpr const char* kSignedInfo = "SignedInfo";
constexpr const char* kSignatureMethod = "SignatureMethod";
// Element and attribute joined by a dot, resolved relative to SignedInfo.
constexpr const char* kAlgorithmPath = "SignatureMethod.Algorithm";
constexpr const char* kKeyInfo = "KeyInfo";
constexpr const char* kX509Data = "X509Data";
constexpr const char* kX509SKI = "X509SKI";
constexpr const char* kX509SubjectName = "X509SubjectName";
constexpr const char* kSignatureValue = "SignatureValue";
constexpr const char* kSignedObject = "SignedObject";
// 16 shifted left by 20 is 16,777,216 bytes, the limit loadFromFile() gives to the file read.
constexpr size_t kMaxFile = 16u << 20;

// Reads a document as it stands: names, attributes and texts go into the
// tree unchanged. No include, substitution, define, inherited attributes or
// DTD (whose entities would rewrite text) is acted on, and nesting is
// bounded so that a hostile file cannot exhaust the stack of the recursive
// walks over the tree.
class LiteralParser : public TCXMLNodeParser {
 public:
  static constexpr int kMaxDepth = 256;

  LiteralParser() : TCXMLNodeParser(false) { setMacroMode(0); }

  int initParser(unsigned char mode) override {
    const int r = TCXMLNodeParser::initParser(mode);
    if (r != 0) return r;
    // Set after the base call because parser_ must be ready by then. The lambda captures nothing,
    // so it converts to the plain function pointer expat takes. The user pointer goes back to
    // TCXMLBaseParser first and only then down to this class, since a void pointer must be cast to
    // the type it was stored as.
    XML_SetStartDoctypeDeclHandler(parser_, [](void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
      static_cast<LiteralParser*>(static_cast<TCXMLBaseParser*>(user))->refuse();
    });
    return 0;
  }

  // The attributes are left out here on purpose; parseLine() adds them, so no node is built
  // differently because of what its attributes say.
  TCXMLNode* createNode(const char* name, const char**) override { return new TCXMLNode(name, nullptr); }

  void doStartTag(const char* name, const char** attrs) override {
    // A start tag that arrives when depth() is already 256 ends the parse, before a node is made
    // for it. A document nested 300 deep therefore fails while it is read, and no recursive walk
    // sees it.
    if (refused_ || depth() >= kMaxDepth) {
      refuse();
      return;
    }
    TCXMLNodeParser::doStartTag(name, attrs);
  }

  void doEndTag(const char* name) override {
    if (!refused_) TCXMLNodeParser::doEndTag(name);
  }

  void doCharData(const char* text, int len) override {
    if (!refused_) TCXMLNodeParser::doCharData(text, len);
  }

  // Stops the parse for good; expat may still deliver a few events, which are dropped.
  void refuse() {
    refused_ = true;
    abortParse();
  }
  bool refused() const { return refused_; }

  // Expat passes attributes as a null-terminated array of alternating names and values, hence the
  // step of two. Each pair is stored as read, so a value such as $x stays those two characters.
  bool parseLine(const char*, const char** attrs) override {
    if (current_ == nullptr || attrs == nullptr) return true;
    for (int i = 0; attrs[i] != nullptr && attrs[i + 1] != nullptr; i += 2) current_->addAttribute(attrs[i], attrs[i + 1]);
    return true;
  }

  // The parsed root, handed over (none after a refusal).
  TCXMLNode* takeRoot() {
    // After a refusal the partial tree stays with root_ and is deleted together with the parser.
    if (refused_) return nullptr;
    return root_.release();
  }

 private:
  bool refused_ = false;
};

// One piece of the digest input: its Windows-1251 bytes (UTF-8 when a
// character has none there), nothing for an empty piece.
ZEXSTATUS hashPiece(TZeX509Csp* csp, const TCString& piece) {
  if (piece.isEmpty()) return ZEX_OK;
  // The conversion works in place, so it runs on a copy and the tree keeps its UTF-8 text. "Тест"
  // is eight bytes in the tree and enters the digest as the four bytes D2 E5 F1 F2.
  TCString bytes = piece;
  bytes.toCp1251();
  return zexCspServices().updateHash(csp, bytes.data(), bytes.size());
}

}  // namespace

// Replaces each stored attribute value in the subtree with what strValue() returns for it.
// updateNodeHesh() reads the stored value directly, so both the signing and the loading paths run
// this before any digest is taken.
void convertAttrCP(TCXMLNode* node) {
  if (node == nullptr) return;
  const TCSortedStringList& attrs = node->getAttributes();
  for (int i = 0; i < attrs.count(); ++i) {
    auto* a = static_cast<TCXMLAttribute*>(attrs.at(i));
    a->value = a->strValue();
  }
  for (int i = 0; i < node->nodesCount(); ++i) convertAttrCP(node->at(i));
}

// ---- construction

TZeXMLSigner::TZeXMLSigner() : csp_(zexCspServices().create()), ownsCsp_(true) {}

TZeXMLSigner::TZeXMLSigner(TZeXGetCertFunc callback, void* userData) : TZeXMLSigner() {
  setGetCertFunc(callback, userData);
}

// A service object passed in remains the caller's and must outlive the signer; one is created and
// owned here only when null is given.
TZeXMLSigner::TZeXMLSigner(TZeX509Csp* csp, TZeXGetCertFunc callback, void* userData) : csp_(csp) {
  if (csp_ == nullptr) {
    csp_ = zexCspServices().create();
    ownsCsp_ = true;
  }
  setGetCertFunc(callback, userData);
}

TZeXMLSigner::~TZeXMLSigner() {
  free();
  if (ownsCsp_) zexCspServices().destroy(csp_);
}

void TZeXMLSigner::setGetCertFunc(TZeXGetCertFunc callback, void* userData) {
  getCert_ = callback;
  getCertUser_ = userData;
}

void TZeXMLSigner::free() { root_.reset(); }

void TZeXMLSigner::clear() {
  free();
  // These six pointers do not own anything: they point into the tree under root_, so they have to
  // be dropped with it. Other methods test them for null to learn whether that part of the layout
  // exists.
  signedInfo_ = signatureValue_ = keyInfo_ = x509SKI_ = x509SubjectName_ = signedObject_ = nullptr;
}

// ---- the document

ZEXSTATUS TZeXMLSigner::openCsp(const char* name, const char* password) {
  const ZEXSTATUS s = zexCspServices().load(csp_, name, password);
  // The current document is replaced only once the container has loaded. The result of
  // setupCspCert() is not passed on, so a container without a usable certificate still gives
  // ZEX_OK here.
  if (s != ZEX_OK) return s;
  initSignStructure();
  setupCspCert();
  return s;
}

// Builds the empty layout. KeyInfo sits inside SignedInfo, so the signer's key identifier and name
// are covered by the digest. SignatureValue is a sibling outside it, because a signature cannot be
// part of its own input. The order of the children counts too, as the digest follows it.
ZEXSTATUS TZeXMLSigner::initSignStructure() {
  clear();
  root_ = std::make_unique<TCXMLNode>(kRoot, nullptr);
  signedInfo_ = root_->addChild(nullptr, kSignedInfo);
  signedInfo_->addChildAndAttribute(kSignatureMethod, "Algorithm", kAlgorithm);
  keyInfo_ = signedInfo_->addChild(nullptr, kKeyInfo);
  TCXMLNode* data = keyInfo_->addChild(nullptr, kX509Data);
  x509SKI_ = data->addChild(nullptr, kX509SKI);
  x509SubjectName_ = data->addChild(nullptr, kX509SubjectName);
  signatureValue_ = root_->addChild(nullptr, kSignatureValue);
  signedObject_ = root_->addChild(nullptr, kSignedObject);
  root_->setLevel(0);
  return ZEX_OK;
}

bool TZeXMLSigner::setupCspCert() {
  TZeX509* own = zexCspServices().ownCertificate(csp_);
  if (own == nullptr || x509SKI_ == nullptr) return false;
  const ASN1_OCTET_STRING* id = own->getSubjectKeyIdRef();
  if (id == nullptr || ASN1_STRING_length(id) <= 0) return false;
  TCString text;
  text.assignBase64(ASN1_STRING_get0_data(id), static_cast<size_t>(ASN1_STRING_length(id)));
  // Text is appended, so this expects the empty elements of a fresh layout. It must also happen
  // before sign(), since SignedInfo is part of what is signed.
  x509SKI_->text() += text;
  if (x509SubjectName_ != nullptr) {
    TZeX509Name* subject = own->getSubject();
    if (subject != nullptr) x509SubjectName_->text() += subject->oneLine();
  }
  return true;
}

// Reuses the SignedObject element after emptying it, builds the whole layout if there is no tree,
// or adds just the missing element to an existing tree. A null node leaves the object empty.
void TZeXMLSigner::setObject(TCXMLNode* node, bool) {
  if (signedObject_ != nullptr)
    signedObject_->freeAll(false);
  else if (root_ == nullptr)
    initSignStructure();
  else
    signedObject_ = root_->addChild(nullptr, kSignedObject);
  if (node != nullptr) signedObject_->insert(node);
}

// A copy belongs to the caller. Without copying, the pointer leads into the signer's own tree and
// is valid only as long as that tree is held.
TCXMLNode* TZeXMLSigner::getObject(bool copy) {
  if (signedObject_ == nullptr) return nullptr;
  return copy ? signedObject_->duplicate() : signedObject_;
}

TCXMLNode* TZeXMLSigner::getSignRoot(bool copy) {
  if (root_ == nullptr) return nullptr;
  return copy ? root_->duplicate() : root_.get();
}

ZEXSTATUS TZeXMLSigner::setSignRoot(TCXMLNode* node, bool copy) {
  if (node == nullptr) return ZEX_E_PARSE;
  TCXMLNode* found = node->equalsIC(kRoot) ? node : node->findNode(kRoot);
  if (found == nullptr) return ZEX_E_PARSE;
  // A node of the tree held now, or one inside another tree, is copied: the
  // signer never deletes what it does not own.
  const bool take = !copy && found == node && found->owner() == nullptr && found != root_.get();
  // The duplicate has to be made before clear(): the node may lie in the tree held now, which
  // clear() deletes.
  TCXMLNode* held = take ? found : found->duplicate();
  clear();
  // From here on the new tree is held even if a check below fails, and the previous document is
  // gone. loadFromText() relies on this when it decides who owns the parsed root.
  root_.reset(held);
  root_->setLevel(0);
  signedInfo_ = root_->findNode(kSignedInfo);
  if (signedInfo_ == nullptr) return ZEX_E_PARSE;
  TCString algorithm;
  signedInfo_->getPlainStringAttr(algorithm, kAlgorithmPath, "");
  if (!algorithm.equalsIC(kAlgorithm)) return ZEX_E_UNSUPPORTED_ALGORITHM;
  keyInfo_ = signedInfo_->findNode(kKeyInfo);
  TCXMLNode* data = keyInfo_ != nullptr ? keyInfo_->findNode(kX509Data) : nullptr;
  x509SKI_ = data != nullptr ? data->findNode(kX509SKI) : nullptr;
  if (x509SKI_ == nullptr) return ZEX_E_PARSE;
  // The subject name may be missing: certificates are looked up by key identifier alone, and
  // signer() then returns an empty name.
  x509SubjectName_ = data->findNode(kX509SubjectName);
  signatureValue_ = root_->findNode(kSignatureValue);
  signedObject_ = root_->findNode(kSignedObject);
  if (signatureValue_ == nullptr || signedObject_ == nullptr) return ZEX_E_PARSE;
  return ZEX_OK;
}

// ---- signer

ZEXSTATUS TZeXMLSigner::findCertifcate(TZeX509& out, const TCASN1OctetString& keyIdentifier) {
  TZeX509* own = zexCspServices().ownCertificate(csp_);
  // The container's own certificate is tried first, so the callback is not called when it matches.
  // An empty identifier never matches here.
  if (own != nullptr && !keyIdentifier.empty() && own->getKeyID().compare(keyIdentifier) == 0) {
    out = *own;
    return ZEX_OK;
  }
  if (getCert_ == nullptr) return ZEX_E_CERT_NOT_FOUND;
  return static_cast<ZEXSTATUS>(getCert_(&out, getCertUser_, keyIdentifier));
}

// Decodes the identifier from the document: "AAECAw==" gives the four bytes 00 01 02 03. Missing,
// empty or undecodable text yields false, which the two overloads below turn into an empty result.
bool TZeXMLSigner::getSignerID(TCSBaseKey& out) {
  if (x509SKI_ == nullptr || x509SKI_->getValue().isEmpty()) return false;
  TCString bytes;
  if (!bytes.fromBase64(x509SKI_->getValue().str()) || bytes.isEmpty()) return false;
  return out.setData(bytes.data(), static_cast<uint32_t>(bytes.size())) == ZEX_OK;
}

TCASN1OctetString TZeXMLSigner::getSignerID() {
  TCSBaseKey id;
  TCASN1OctetString out;
  if (getSignerID(id)) out.set(id.buffPtr(), static_cast<int>(id.getSize()));
  return out;
}

TCString TZeXMLSigner::getSignerIDStr() {
  TCSBaseKey id;
  TCString out;
  if (getSignerID(id)) out.assignBuffer(id.buffPtr(), id.getSize());
  return out;
}

// The name is taken from the document's text, not from the certificate that was found.
TZeX509Name TZeXMLSigner::signer() {
  TZeX509Name name;
  if (x509SubjectName_ != nullptr && !x509SubjectName_->getValue().isEmpty())
    name.fromOneLine(x509SubjectName_->getValue());
  return name;
}

// ---- digest

// The element's name, each attribute's name and stored value in list order,
// its text, then each child the same way; nothing between the pieces.
ZEXSTATUS TZeXMLSigner::updateNodeHesh(TCXMLNode* node) {
  if (node == nullptr) return ZEX_OK;
  ZEXSTATUS s = hashPiece(csp_, *node);
  // The list is sorted, so the order in which attributes were written does not affect the digest.
  // An Item with id="1" and file="a.dll" feeds Item, file, a.dll, id, 1 and then its text.
  const TCSortedStringList& attrs = node->getAttributes();
  for (int i = 0; s == ZEX_OK && i < attrs.count(); ++i) {
    const auto* a = static_cast<const TCXMLAttribute*>(attrs.at(i));
    s = hashPiece(csp_, *a);
    if (s == ZEX_OK) s = hashPiece(csp_, a->value);
  }
  if (s == ZEX_OK) s = hashPiece(csp_, node->getValue());
  for (int i = 0; s == ZEX_OK && i < node->nodesCount(); ++i) s = updateNodeHesh(node->at(i));
  return s;
}

ZEXSTATUS TZeXMLSigner::finalHesh(TZeXHeshBuff& out) {
  // Carries the buffer's capacity in and the digest's real length out.
  size_t length = sizeof out.data;
  if (!zexCspServices().finalHash(csp_, out.data, &length)) return ZEX_E_CRYPTO_OPERATION;
  out.length = static_cast<uint16_t>(length);
  return ZEX_OK;
}

ZEXSTATUS TZeXMLSigner::calcNodeHesh(TCXMLNode* node, TZeXHeshBuff& out) {
  // The digest is started here: a subtree's digest stands on its own.
  ZEXSTATUS s = zexCspServices().initSign(csp_, nullptr, true);
  if (s == ZEX_OK) s = updateNodeHesh(node);
  return s == ZEX_OK ? finalHesh(out) : s;
}

ZEXSTATUS TZeXMLSigner::calcNodeHesh(TCXMLNode* node, TCString& base64) {
  TZeXHeshBuff hash;
  const ZEXSTATUS s = calcNodeHesh(node, hash);
  if (s == ZEX_OK) base64.assignBase64(hash.data, hash.length);
  return s;
}

// Shared by sign() and verify() so that both hash the same pieces in the same order: SignedInfo,
// then SignedObject. SignatureValue is left out, so filling it in later does not change the
// digest. The running hash lives in the service object, so nothing else may start a hash on it
// between initSign() and finalHash().
ZEXSTATUS TZeXMLSigner::prepareSign(TZeXHeshBuff& out, EVP_PKEY* key) {
  if (signedInfo_ == nullptr || signedObject_ == nullptr) return ZEX_E_PARSE;
  ZEXSTATUS s = zexCspServices().initSign(csp_, key, true);
  if (s == ZEX_OK) s = updateNodeHesh(signedInfo_);
  if (s == ZEX_OK) s = updateNodeHesh(signedObject_);
  return s == ZEX_OK ? finalHesh(out) : s;
}

ZEXSTATUS TZeXMLSigner::sign() {
  if (signatureValue_ == nullptr) return ZEX_E_PARSE;
  TZeXHeshBuff hash;
  ZEXSTATUS s = prepareSign(hash, nullptr);
  if (s != ZEX_OK) return s;
  TZeXSign signature;
  s = zexCspServices().signHash(csp_, hash.data, hash.length, signature);
  if (s != ZEX_OK) return s;
  TCString text;
  text.assignBase64(signature.buffPtr(), signature.getSize());
  // Written only after the digest and signature have succeeded, and appended, so the element is
  // expected to be empty.
  signatureValue_->text() += text;
  return ZEX_OK;
}

// Decodes the signature and key identifier first, so a malformed document fails with ZEX_E_PARSE
// before any certificate look-up. The digest is then recomputed from the tree with the found
// certificate's key and checked against the signature.
ZEXSTATUS TZeXMLSigner::verify() {
  if (signatureValue_ == nullptr) return ZEX_E_PARSE;
  TCString bytes;
  if (!bytes.fromBase64(signatureValue_->getValue().str()) || bytes.isEmpty()) return ZEX_E_PARSE;
  TZeXSign signature;
  if (signature.setData(bytes.data(), static_cast<uint32_t>(bytes.size())) != ZEX_OK) return ZEX_E_PARSE;
  const TCASN1OctetString id = getSignerID();
  if (id.empty()) return ZEX_E_PARSE;
  TZeX509 certificate;
  ZEXSTATUS s = findCertifcate(certificate, id);
  if (s != ZEX_OK) return s;
  EVP_PKEY* key = certificate.getPubKey();
  if (key == nullptr) return ZEX_E_CERT_NOT_FOUND;
  TZeXHeshBuff hash;
  s = prepareSign(hash, key);
  if (s != ZEX_OK) return s;
  return zexCspServices().verifyHash(csp_, hash.data, hash.length, signature);
}

// ---- files

ZEXSTATUS TZeXMLSigner::saveToFile(const char* name) {
  if (root_ == nullptr) return ZEX_E_NO_DATA;
  return name != nullptr && root_->saveToFile(name, true) ? ZEX_OK : ZEX_E_OBJECT_SAVE;
}

ZEXSTATUS TZeXMLSigner::loadFromText(const char* text) {
  LiteralParser parser;
  const ZEXSTATUS s = parser.doParse(text != nullptr ? text : "");
  // A status that is neither ZEX_OK nor a failure becomes ZEX_E_PARSE, so the caller cannot take
  // an incomplete parse for a usable one.
  if (s != ZEX_OK) return zexFailed(s) ? s : ZEX_E_PARSE;
  std::unique_ptr<TCXMLNode> root(parser.takeRoot());
  if (root == nullptr) return ZEX_E_PARSE;
  convertAttrCP(root.get());
  // When the parsed root is CSignature itself, the signer takes it over; when it is only found
  // deeper, it is duplicated and the parsed tree is deleted on return. The pointer comparison
  // tells these apart, also when the layout check returned an error.
  const ZEXSTATUS r = setSignRoot(root.get(), false);
  // A whole tree is kept as it is, not copied: the signer owns it then.
  if (root.get() == root_.get()) (void)root.release();
  return r;
}

ZEXSTATUS TZeXMLSigner::loadFromFile(const char* name) {
  TCString data;
  if (name == nullptr || readFileBuff(name, data, kMaxFile) != 0) return ZEX_E_PARSE;
  // The text is passed on as a C string, which would end at the first zero byte and silently drop
  // the rest of the file.
  if (std::memchr(data.data(), 0, data.size()) != nullptr) return ZEX_E_PARSE;
  return loadFromText(data.c_str());
}

ZEXSTATUS TZeXMLSigner::signXMLNode(TCXMLNode* node, const char* outName) {
  // The order matters: a fresh layout first, then the object and the signer's certificate data,
  // and the signature last, since it covers both.
  initSignStructure();
  convertAttrCP(node);
  setObject(node);
  if (!setupCspCert()) return ZEX_E_CERT_NOT_FOUND;
  const ZEXSTATUS s = sign();
  return s != ZEX_OK ? s : saveToFile(outName);
}

ZEXSTATUS TZeXMLSigner::signXMLFile(const char* inName, const char* outName) {
  // Uses the ordinary parser rather than LiteralParser, so the tree that is signed is the one this
  // parser produces from the file.
  TCXMLNodeParser parser(true);
  ZEXSTATUS s = parser.load(inName);
  if (zexFailed(s)) return s;
  if (s != ZEX_OK) return ZEX_E_PARSE;
  initSignStructure();
  TCXMLNode* root = parser.rootPtr();
  // Detaches the tree from the parser, which would otherwise still hold it after it has been
  // inserted into the signature document.
  parser.setRoot(nullptr);
  if (root == nullptr) return ZEX_E_NO_DATA;
  convertAttrCP(root);
  setObject(root);
  // The suffix is added without a dot: updates.xml becomes updates.xmlsxml.
  const TCString output = outName != nullptr ? TCString(outName) : TCString(inName) + "sxml";
  if (!setupCspCert()) return ZEX_E_CERT_NOT_FOUND;
  s = sign();
  return s != ZEX_OK ? s : saveToFile(output.c_str());
}

ZEXSTATUS TZeXMLSigner::verifyXMLFile(const char* name) {
  const ZEXSTATUS s = loadFromFile(name);
  return s != ZEX_OK ? s : verify();
}
