// Signing an XML subtree with the signature key of a key container, and
// verifying such a signature, in the system's own layout (not XML-DSig):
//
//   <CSignature>
//     <SignedInfo>
//       <SignatureMethod Algorithm="DSTU 4145-2002"/>
//       <KeyInfo><X509Data><X509SKI>..</X509SKI><X509SubjectName>..</X509SubjectName></X509Data></KeyInfo>
//     </SignedInfo>
//     <SignatureValue>..</SignatureValue>
//     <SignedObject>the signed element</SignedObject>
//   </CSignature>
//
// The digest runs over the node model, not over the file's bytes: element
// names, attribute names and values, texts, children in order, each piece as
// its Windows-1251 bytes, with nothing between the pieces (signatures made
// elsewhere rely on exactly this). It covers SignedInfo, then SignedObject.
// Hashing, signing and verifying go through a key-container service object.
#pragma once

#include <cstdint>
#include <memory>

#include <openssl/evp.h>

#include "zelrtl2/tcstring.h"
#include "zex/Asn1OctetString.h"
#include "zex/ZeX509Name.h"
#include "zex/status.h"
#include "zex/xml_node.h"

class TCSBaseKey;
class TZeX509;
class TZeX509Csp;

// A digest as the signer passes it on: its length and up to 256 bytes.
struct TZeXHeshBuff {
  uint16_t length = 0;
  uint8_t data[256] = {};
};

// Finds the certificate of a signer by its subject key identifier: 0 when
// `out` was filled, else a status.
using TZeXGetCertFunc = int (*)(TZeX509* out, void* userData, const TCASN1OctetString& keyIdentifier);

class TZeXMLSigner {
 public:
  static constexpr const char* kAlgorithm = "DSTU 4145-2002";

  TZeXMLSigner();
  TZeXMLSigner(TZeXGetCertFunc callback, void* userData);
  // Signs and looks up its own certificate through a service object held
  // elsewhere (the caller keeps it alive and frees it).
  explicit TZeXMLSigner(TZeX509Csp* csp, TZeXGetCertFunc callback = nullptr, void* userData = nullptr);
  ~TZeXMLSigner();
  TZeXMLSigner(const TZeXMLSigner&) = delete;
  TZeXMLSigner& operator=(const TZeXMLSigner&) = delete;

  TZeX509Csp* csp() const { return csp_; }
  void setGetCertFunc(TZeXGetCertFunc callback, void* userData);

  // free: deletes the tree; clear: free and forget every element pointer.
  void free();
  void clear();

  // The service object opens the container; on success the empty document
  // with the container's own certificate. The opening's status.
  ZEXSTATUS openCsp(const char* name, const char* password);
  // The empty signature document; 0.
  ZEXSTATUS initSignStructure();
  // The service object's own certificate into KeyInfo; false when it has no
  // certificate or the certificate no subject key identifier.
  bool setupCspCert();
  // `node` becomes the only child of SignedObject (the tree takes it over).
  void setObject(TCXMLNode* node, bool unused = false);
  // SignedObject / the root, or a deep copy the caller owns; null when none.
  TCXMLNode* getObject(bool copy);
  TCXMLNode* getSignRoot(bool copy);
  // Takes the signature document found at or under `node`: the node itself
  // when it is the root and copy is false (the signer then owns it), else a
  // deep copy. 0xC0800049 when the layout is not there, 0xC0800017 for
  // another signature method.
  ZEXSTATUS setSignRoot(TCXMLNode* node, bool copy);

  // The certificate with this subject key identifier: the service object's
  // own, else the look-up's answer; 0xC080002A without either.
  ZEXSTATUS findCertifcate(TZeX509& out, const TCASN1OctetString& keyIdentifier);
  // The signer's subject key identifier as written in X509SKI.
  bool getSignerID(TCSBaseKey& out);
  TCASN1OctetString getSignerID();
  TCString getSignerIDStr();
  // The signer's name as written in X509SubjectName (empty when absent).
  TZeX509Name signer();

  // The digest of one subtree with the service object's signature key's digest.
  ZEXSTATUS calcNodeHesh(TCXMLNode* node, TZeXHeshBuff& out);
  ZEXSTATUS calcNodeHesh(TCXMLNode* node, TCString& base64);
  // The digest of SignedInfo and SignedObject for the key (null: the service
  // object's signature key).
  ZEXSTATUS prepareSign(TZeXHeshBuff& out, EVP_PKEY* key);
  ZEXSTATUS sign();
  ZEXSTATUS verify();

  ZEXSTATUS saveToFile(const char* name);
  // Reads a signature document with no directive of the configuration files
  // run (no includes, substitutions, defines, inheritance or DTD): what is
  // checked is what the document says.
  ZEXSTATUS loadFromFile(const char* name);
  ZEXSTATUS loadFromText(const char* text);

  ZEXSTATUS signXMLNode(TCXMLNode* node, const char* outName);
  // Without an output name the input name with "sxml" appended.
  ZEXSTATUS signXMLFile(const char* inName, const char* outName);
  ZEXSTATUS verifyXMLFile(const char* name);

 private:
  ZEXSTATUS updateNodeHesh(TCXMLNode* node);
  ZEXSTATUS finalHesh(TZeXHeshBuff& out);

  std::unique_ptr<TCXMLNode> root_;
  // Nodes of root_'s tree.
  TCXMLNode* signedInfo_ = nullptr;
  TCXMLNode* signatureValue_ = nullptr;
  TCXMLNode* keyInfo_ = nullptr;
  TCXMLNode* x509SKI_ = nullptr;
  TCXMLNode* x509SubjectName_ = nullptr;
  TCXMLNode* signedObject_ = nullptr;
  TZeX509Csp* csp_ = nullptr;
  bool ownsCsp_ = false;
  TZeXGetCertFunc getCert_ = nullptr;
  void* getCertUser_ = nullptr;
};

// In the whole subtree every attribute's stored value becomes its strValue()
// ("&quot;" turned back into a double quote).
void convertAttrCP(TCXMLNode* node);
