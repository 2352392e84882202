// The certificate request object.
#include "zex/ZeX509Req.h"

#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "zelrtl2/files.h"
#include "zelrtl2/translate.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXCspServices.h"
#include "zex/ZeXHtml.h"
#include "zex/objects.h"
#include "zex/ZeXProfileServices.h"
#include "zex/zelmar_engine.h"
#include "zex/zlog.h"

namespace {

const char* tr(const char* text) { return zmrTranslateString(text); }

// Copies are made through DER, so that a request is copied as it was encoded.
// Stock X509_REQ_dup would not do for national keys: it copies the public key
// with EVP_PKEY_dup, which needs a key-copy operation that OpenSSL 3.0 gives
// an engine's key method no way to supply (and loses the half-made copy).
X509_REQ* dupReq(const X509_REQ* req) {
  if (req == nullptr) return nullptr;
  unsigned char* der = nullptr;
  // With a null buffer pointer OpenSSL allocates the output, which held frees on every later
  // return.
  int n = i2d_X509_REQ(const_cast<X509_REQ*>(req), &der);
  if (n <= 0) {
    ERR_clear_error();
    return nullptr;
  }
  ze::OsslMemPtr<> held(der);
  // d2i moves the pointer it is given, so it gets a copy and der keeps the start of the buffer.
  const unsigned char* p = der;
  X509_REQ* copy = d2i_X509_REQ(nullptr, &p, n);
  if (copy == nullptr) ERR_clear_error();
  return copy;
}

// Extensions that a request for a new key never carries: they describe the
// issuer or where to find its data, and the issuer adds its own.
constexpr int kIssuerExts[] = {NID_authority_key_identifier, NID_issuer_alt_name, NID_info_access,
                               NID_crl_distribution_points, NID_freshest_crl};

void removeIssuerExts(TX509v3ExtList& list) {
  for (int nid : kIssuerExts) list.delByNid(nid);
}

void deleteAttrs(X509_REQ* req, int nid) {
  // The search starts afresh after each removal because deleting shifts the later attributes down.
  // X509_REQ_delete_attr detaches the attribute and leaves its freeing to the caller, which
  // removed does.
  for (int at = X509_REQ_get_attr_by_NID(req, nid, -1); at >= 0; at = X509_REQ_get_attr_by_NID(req, nid, -1))
    ze::X509AttrPtr removed(X509_REQ_delete_attr(req, at));
}

void markModified(X509_REQ* req) {
  // OpenSSL keeps the encoding it read or made and does not notice changes.
  if (req != nullptr) i2d_re_X509_REQ_tbs(req, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TZeX509Req::TZeX509Req() {
  TZeX509Req::init(ZEX_KIND_REQ);
  // Starts with an empty structure and not with null, because setters such as setSubject do
  // nothing while req_ is null.
  req_.reset(X509_REQ_new());
}

// The caller keeps its request, as this object works on a copy. Use set to hand one over.
TZeX509Req::TZeX509Req(X509_REQ* req) {
  TZeX509Req::init(ZEX_KIND_REQ);
  req_.reset(dupReq(req));
}

TZeX509Req::TZeX509Req(const void* der, unsigned len) {
  TZeX509Req::init(ZEX_KIND_REQ);
  // A failed decode is not reported here: it leaves the object without a request, so get(false)
  // returns null.
  if (der != nullptr && len > 0) d2i(static_cast<const unsigned char*>(der), static_cast<long>(len));
}

TZeX509Req::TZeX509Req(const TCString& path) {
  TZeX509Req::init(ZEX_KIND_REQ);
  read(path.c_str());
}

// The base is built afresh and not copied, so only the encoded request passes over. The key and
// the extension list are read from it again when asked for.
TZeX509Req::TZeX509Req(const TZeX509Req& other) : TZeX509Base() {
  TZeX509Req::init(ZEX_KIND_REQ);
  req_.reset(dupReq(other.req_.get()));
}

TZeX509Req& TZeX509Req::operator=(const TZeX509Req& other) {
  if (this == &other) return *this;
  // The copy is made before free() and moved in afterwards. If it fails, this object ends up
  // without a request.
  ze::X509ReqPtr copy(dupReq(other.req_.get()));
  free();
  req_ = std::move(copy);
  return *this;
}

TZeX509Req::~TZeX509Req() { TZeX509Req::free(); }

void TZeX509Req::init(int kind) {
  TZeX509Base::init(kind);
  req_.reset();
}

void TZeX509Req::dropExtList() {
  extList_.reset();
}

// Drops what was derived from the request together with the request itself, so that no cached
// value outlives its source. Afterwards req_ is null; clean() instead leaves an empty request
// ready for filling.
void TZeX509Req::free() {
  dropExtList();
  TZeX509Base::clean();
  req_.reset();
}

void TZeX509Req::clean() {
  free();
  req_.reset(X509_REQ_new());
}

// Takes ownership. The pointer must not be the request already held, since free() releases that
// one first.
void TZeX509Req::set(X509_REQ* req) {
  free();
  req_.reset(req);
}

// Without dup the pointer is borrowed and lasts until the request is replaced or freed. A
// duplicate belongs to the caller.
X509_REQ* TZeX509Req::get(bool dup) const { return dup ? dupReq(req_.get()) : req_.get(); }

TZeX509Base* TZeX509Req::duplicate() { return new TZeX509Req(*this); }

void TZeX509Req::setModified() { markModified(req_.get()); }

// Judged by the signature: a request that was filled but not yet signed still counts as empty.
bool TZeX509Req::empty() {
  if (req_ == nullptr) return true;
  const ASN1_BIT_STRING* sig = nullptr;
  X509_REQ_get0_signature(req_.get(), &sig, nullptr);
  return sig == nullptr || sig->length <= 0;
}

// ---------------------------------------------------------------------------
// Encoding

int TZeX509Req::_do_i2d(unsigned char* out) {
  if (req_ == nullptr) return 0;
  unsigned char* p = out;
  // A null out asks for the size only. Passing the address of a null pointer would make OpenSSL
  // allocate a buffer instead, so the argument itself is null in that case.
  int n = i2d_X509_REQ(req_.get(), out != nullptr ? &p : nullptr);
  if (n <= 0) ERR_clear_error();
  return n > 0 ? n : 0;
}

int TZeX509Req::derSize() { return _do_i2d(nullptr); }

const unsigned char* TZeX509Req::_do_d2i(const unsigned char* bytes, long length) {
  // Old content goes before the input is even checked, so any failure leaves the object without a
  // request. On success the result points just past the bytes used, as with OpenSSL's d2i
  // functions.
  free();
  if (bytes == nullptr || length <= 0) return nullptr;
  const unsigned char* p = bytes;
  req_.reset(d2i_X509_REQ(nullptr, &p, length));
  if (req_ == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  return p;
}

bool TZeX509Req::pem_write(BIO* bio) {
  return bio != nullptr && req_ != nullptr && PEM_write_bio_X509_REQ(bio, req_.get()) == 1;
}

// Unlike the DER path, this replaces the held request only once the new one has been read, so a
// failed read changes nothing.
bool TZeX509Req::pem_read(BIO* bio) {
  if (bio == nullptr) return false;
  X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
  if (req == nullptr) {
    ERR_clear_error();
    return false;
  }
  set(req);
  return true;
}

// ---------------------------------------------------------------------------
// Content

X509_NAME* TZeX509Req::getSubjectName() { return req_ != nullptr ? X509_REQ_get_subject_name(req_.get()) : nullptr; }

// A request is signed with its own key and names no issuer, so the subject stands in for it.
X509_NAME* TZeX509Req::getIssuerName() { return getSubjectName(); }

void TZeX509Req::setSubject(const X509_NAME* name) {
  if (req_ == nullptr || name == nullptr) return;
  X509_REQ_set_subject_name(req_.get(), name);
  // The base gets the name held by the request, not the caller's, so both refer to the same copy.
  // The caption is cleared because it may describe the old name.
  TZeX509Base::setSubject(X509_REQ_get_subject_name(req_.get()));
  caption_.clear();
}

void TZeX509Req::assignNewSubjectSerial(const char* text) {
  if (req_ == nullptr || text == nullptr) return;
  X509_NAME* name = X509_REQ_get_subject_name(req_.get());
  // The length -1 takes the text up to its terminating zero. The position -1 with set 0 appends
  // the entry as a separate name component.
  X509_NAME_add_entry_by_NID(name, NID_serialNumber, V_ASN1_IA5STRING,
                             reinterpret_cast<const unsigned char*>(text), -1, -1, 0);
  TZeX509Base::setSubject(name);
  caption_.clear();
  // The name was changed in place, which OpenSSL does not notice. Without this call a later
  // encoding could still contain the old one.
  setModified();
}

EVP_PKEY* TZeX509Req::getPubKey() {
  EVP_PKEY* cached = TZeX509Base::getPubKey();
  if (cached != nullptr || req_ == nullptr) return cached;
  // X509_REQ_get_pubkey returns a new reference, which pubKey_ takes over. Callers of this method
  // borrow the key and must not free it.
  pubKey_.reset(X509_REQ_get_pubkey(req_.get()));
  ERR_clear_error();
  return pubKey_.get();
}

// Takes over the caller's reference. A caller that goes on using the key, or only borrowed it,
// must raise the count first, as create and fromExistX509 do.
void TZeX509Req::setPubKey(EVP_PKEY* key) {
  pubKey_.reset(key);
  if (req_ != nullptr && key != nullptr) X509_REQ_set_pubkey(req_.get(), key);
}

X509_PUBKEY* TZeX509Req::getX509_PUBKEY() { return req_ != nullptr ? X509_REQ_get_X509_PUBKEY(req_.get()) : nullptr; }

int TZeX509Req::algID_nid() {
  X509_PUBKEY* pub = getX509_PUBKEY();
  // Without a request the base class answers. With one, an algorithm that cannot be read gives 0,
  // which equals NID_undef.
  if (pub == nullptr) return TZeX509Base::algID_nid();
  ASN1_OBJECT* obj = nullptr;
  if (X509_PUBKEY_get0_param(&obj, nullptr, nullptr, nullptr, pub) != 1 || obj == nullptr) return 0;
  return OBJ_obj2nid(obj);
}

int TZeX509Req::signID_nid() { return req_ != nullptr ? X509_REQ_get_signature_nid(req_.get()) : 0; }

TX509v3ExtList* TZeX509Req::getExtList() {
  if (extList_ == nullptr) extList_ = std::make_unique<TX509v3ExtList>();
  // An empty list is filled from the request on each call, not just the first. Removing every
  // entry from the cached list therefore does not last: the next call reads the request's
  // extensions again.
  if (extList_->count() == 0 && req_ != nullptr) {
    ze::X509ExtStackPtr exts(X509_REQ_get_extensions(req_.get()));
    if (exts != nullptr) extList_->setStack(exts.get());
    ERR_clear_error();
  }
  return extList_.get();
}

void TZeX509Req::assignExtentions(TX509v3ExtList* list) {
  if (req_ == nullptr || list == nullptr) return;
  // The stack is built before the request is touched, so a list that yields none leaves the
  // present extensions in place.
  ze::X509ExtStackPtr held(list->makeExtStack());
  STACK_OF(X509_EXTENSION)* stack = held.get();
  if (stack == nullptr) return;
  // The registration codes are read through the cached list, which then
  // takes what their alignment added.
  getExtList()->setStack(stack);
  // True means that the alignment changed the stack, so the cached list has to be set again to
  // agree with what goes into the request.
  if (checkSubjCDAFieldsExt(this, stack)) getExtList()->setStack(stack);
  // One extensionRequest attribute: a second assignment replaces the first.
  deleteAttrs(req_.get(), NID_ext_req);
  X509_REQ_add_extensions(req_.get(), stack);
  ERR_clear_error();
}

void TZeX509Req::printV3ext(TCString& html) {
  if (TX509v3ExtList* list = getExtList()) list->getHtml(html, true);
}

// Starts from the extensions stored in the request, not from the cached list, and passes the
// result to the cached list. The request and its signature are left as they are.
void TZeX509Req::delTemporary() {
  TX509v3ExtList* list = getExtList();
  if (list == nullptr || req_ == nullptr) return;
  ze::X509ExtStackPtr exts(X509_REQ_get_extensions(req_.get()));
  if (exts == nullptr) return;
  TX509v3ExtList changed(exts.get());
  changed.delEKUTempFlag();
  list->setFrom(changed);
}

TCString TZeX509Req::getEmail(int i) {
  TCStringList all;
  getEmails(&all);
  return i >= 0 && i < all.count() ? TCString(all.c_str(i)) : TCString();
}

// Appends to the caller's list and returns that same pointer. A request without addresses gives a
// null stack, whose count is -1, so the loop does not run.
TCStringList* TZeX509Req::getEmails(TCStringList* out) {
  if (out == nullptr || req_ == nullptr) return out;
  ze::EmailStackPtr emails(X509_REQ_get1_email(req_.get()));
  for (int i = 0; i < sk_OPENSSL_STRING_num(emails.get()); ++i) out->add(sk_OPENSSL_STRING_value(emails.get(), i));
  return out;
}

// The request is signed with its own key, so the issuer's key identifier is its own, just as
// getIssuerName returns the subject.
TCASN1OctetString TZeX509Req::getIssuerKeyID() {
  TCASN1OctetString id;
  id.set(getKeyID().get(false), true);
  return id;
}

// Both the subject name and the public key bits must agree: a renewed certificate with the same
// name but another key is not this request's. An unsigned request matches nothing.
bool TZeX509Req::isOwnCertificate(TZeX509* cert) {
  if (cert == nullptr || empty() || cert->empty()) return false;
  if (TZeX509Name(getSubjectName()) != TZeX509Name(cert->getSubjectName())) return false;
  ASN1_BIT_STRING mine{}, theirs{};
  return x509pubKeyRef(&mine) != nullptr && cert->x509pubKeyRef(&theirs) != nullptr &&
         ASN1_STRING_cmp(&mine, &theirs) == 0;
}

ASN1_OCTET_STRING* TZeX509Req::computeKeyID() {
  X509_PUBKEY* pub = getX509_PUBKEY();
  const unsigned char* bits = nullptr;
  int len = 0;
  if (pub == nullptr || X509_PUBKEY_get0_param(nullptr, &bits, &len, nullptr, pub) != 1 || bits == nullptr)
    return nullptr;
  const int alg = algID_nid();
  TCIdentifier id;
  // For RSA and EC keys the identifier is the SHA-1 of the key bits without the algorithm header,
  // the common method for a subject key identifier.
  if (alg == NID_rsaEncryption || alg == NID_X9_62_id_ecPublicKey) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(bits, static_cast<size_t>(len), md);
    id.setData(md, sizeof md);
  } else if (alg == NID_dstu4145le || isKDSTU4145_nid(alg)) {
    // The bit string of a DSTU 4145 key holds the key as an OCTET STRING; the
    // identifier is the digest of the key itself, as the key's own identifier is.
    const unsigned char* p = bits;
    // For example, the bits 04 21 followed by 33 bytes are an OCTET STRING, and only those 33
    // bytes are hashed. Bits that do not decode this way are hashed whole.
    ze::Asn1OctetPtr inner(d2i_ASN1_OCTET_STRING(nullptr, &p, len));
    ERR_clear_error();
    const unsigned char* data = inner != nullptr ? ASN1_STRING_get0_data(inner.get()) : bits;
    const size_t size =
        inner != nullptr ? static_cast<size_t>(ASN1_STRING_length(inner.get())) : static_cast<size_t>(len);
    // Either sign is enough for the DSTU 7564 digest: the request's own signature algorithm or the
    // global mapping mode. The identifier can thus depend on a process-wide setting as well as on
    // the key.
    if (isKDSTU4145_nid(signID_nid()) || getMDMapMode() == dmmDstu7564)
      id.asD7564Hesh(data, size);
    else
      id.asG34311Hesh(data, size);
  }
  // Reached with an empty identifier for a key algorithm that neither branch handles. The caller
  // then gets null and not a made-up value.
  if (id.empty()) return nullptr;
  // On success the caller owns the returned string; until then the holder frees it if setting the
  // bytes fails.
  ze::Asn1OctetPtr out(ASN1_OCTET_STRING_new());
  if (out != nullptr && !ASN1_OCTET_STRING_set(out.get(), id.buffPtr(), static_cast<int>(id.getSize())))
    return nullptr;
  return out.release();
}

// ---------------------------------------------------------------------------
// Lock password

void TZeX509Req::assignChallengePassword(const char* text) { setLockPassword(TCString(text ? text : "")); }

void TZeX509Req::addChallengePasswordAttr() {
  // An empty password adds nothing and also leaves an existing attribute alone.
  if (req_ == nullptr || lockPassword_.empty()) return;
  // Old attributes go first so that one remains, since getChallengePassword reads the first it
  // finds. Attributes are part of the signed data, so this has to run before signing.
  deleteAttrs(req_.get(), NID_pkcs9_challengePassword);
  X509_REQ_add1_attr_by_NID(req_.get(), NID_pkcs9_challengePassword, MBSTRING_UTF8,
                            lockPassword_.data(), static_cast<int>(lockPassword_.size()));
  ERR_clear_error();
}

TCString TZeX509Req::getChallengePassword() {
  if (req_ == nullptr) return TCString();
  int at = X509_REQ_get_attr_by_NID(req_.get(), NID_pkcs9_challengePassword, -1);
  X509_ATTRIBUTE* attr = at >= 0 ? X509_REQ_get_attr(req_.get(), at) : nullptr;
  // An attribute with no value or with several is ambiguous and is treated as no password.
  if (attr == nullptr || X509_ATTRIBUTE_count(attr) != 1) return TCString();
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
  if (value == nullptr) return TCString();
  // The listed types share the ASN1_STRING layout, so their bytes can be taken through one union
  // member. They are returned as stored, with no character conversion. Other types give an empty
  // string.
  switch (value->type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_GENERALSTRING:
    case V_ASN1_UNIVERSALSTRING: {
      const ASN1_STRING* s = value->value.asn1_string;
      return TCString(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
    }
    default:
      return TCString();
  }
}

TCString TZeX509Req::getLockPassword() {
  // A password set on the object takes precedence. The attribute in the request is consulted only
  // when none is set, and its value is then kept in the object.
  if (lockPassword_.empty()) setLockPassword(getChallengePassword());
  return TZeX509Base::getLockPassword();
}

// ---------------------------------------------------------------------------
// Verifying

ZEXSTATUS TZeX509Req::verify(EVP_PKEY* key) {
  if (req_ == nullptr) return ZEX_E_VERIFY;
  // With no key given, the request is checked against the public key it carries, which shows that
  // the requester holds the matching private key.
  EVP_PKEY* own = key != nullptr ? key : getPubKey();
  // The key may have to be adapted to the signature algorithm first. The result of keyForSignature
  // is owned here and freed on return, while own stays borrowed.
  ze::EvpPkeyPtr signer(own != nullptr ? keyForSignature(own, signID_nid()) : nullptr);
  bool ok = signer != nullptr && X509_REQ_verify(req_.get(), signer.get()) == 1;
  ERR_clear_error();
  return ok ? ZEX_OK : ZEX_E_VERIFY;
}

// The certificate is ignored, since a request is checked against its own key and not an issuer's.
ZEXSTATUS TZeX509Req::x509verify(TZeX509*) { return verify(nullptr); }

// ---------------------------------------------------------------------------
// Making

TCString TZeX509Req::diagnosticFolder() {
  TCString folder = getUserDataFolder();
  folder += "/failed-requests";
  // The error code overload keeps a failure from throwing. The folder's mode is then set to 0700,
  // which limits it to the owner.
  std::error_code ec;
  std::filesystem::create_directories(folder.c_str(), ec);
  ::chmod(folder.c_str(), 0700);
  return folder;
}

void TZeX509Req::writeDiagnostic(const char* prefix) {
  if (req_ == nullptr) return;
  // The copy is for whoever looks into the failure: it is built part by part
  // without the owner's lock password. A request whose signing failed may
  // have no signature algorithm to encode: then its signed part is kept.
  ze::X509ReqPtr held(X509_REQ_new());
  X509_REQ* copy = held.get();
  if (copy == nullptr) return;
  X509_REQ_set_version(copy, X509_REQ_get_version(req_.get()));
  X509_REQ_set_subject_name(copy, X509_REQ_get_subject_name(req_.get()));
  if (X509_PUBKEY* pub = X509_REQ_get_X509_PUBKEY(req_.get())) {
    if (EVP_PKEY* key = X509_PUBKEY_get0(pub)) X509_REQ_set_pubkey(copy, key);
  }
  // Every attribute but the password is copied, so the extensions stay available for study.
  // X509_REQ_add1_attr stores a copy, and the original request is not altered.
  for (int i = 0; i < X509_REQ_get_attr_count(req_.get()); ++i) {
    X509_ATTRIBUTE* a = X509_REQ_get_attr(req_.get(), i);
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(a)) != NID_pkcs9_challengePassword) X509_REQ_add1_attr(copy, a);
  }
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* alg = nullptr;
  X509_REQ_get0_signature(req_.get(), &sig, &alg);
  const ASN1_OBJECT* algObj = nullptr;
  if (alg != nullptr) X509_ALGOR_get0(&algObj, nullptr, nullptr, alg);
  // A request whose signing failed can have an undefined algorithm, which must not be set on the
  // copy.
  if (algObj != nullptr && OBJ_obj2nid(algObj) != NID_undef) {
    X509_REQ_set1_signature_algo(copy, const_cast<X509_ALGOR*>(alg));
    // The set0 call takes ownership, so it is given a duplicate. Handing over the original string
    // would have two requests free it.
    if (sig != nullptr) X509_REQ_set0_signature(copy, ASN1_STRING_dup(sig));
  }
  unsigned char* der = nullptr;
  int n = i2d_X509_REQ(copy, &der);
  // The fallback encodes just the part that would be signed, so the file can hold either a full
  // request or only its inner structure.
  if (n <= 0) n = i2d_re_X509_REQ_tbs(copy, &der);
  ze::OsslMemPtr<> derHeld(der);
  ERR_clear_error();
  if (n > 0) {
    TCString file = fileNameFromDate(diagnosticFolder().c_str(), prefix);
    if (writeBuff(file.c_str(), der, static_cast<size_t>(n)) == 0) ::chmod(file.c_str(), 0600);
  }
}

namespace {
// Sets the signature and then adjusts the algorithm identifier in place, which is why the const is
// cast away. X509_REQ_sign returns the signature's size, so zero or less means failure.
bool signRequest(X509_REQ* req, EVP_PKEY* pkey, const EVP_MD* md, const char* label) {
  logSignDigest(label, md);
  if (X509_REQ_sign(req, pkey, md) <= 0) {
    ERR_clear_error();
    return false;
  }
  const X509_ALGOR* alg = nullptr;
  X509_REQ_get0_signature(req, nullptr, &alg);
  fixK384_NULL_digest(const_cast<X509_ALGOR*>(alg), md);
  return true;
}
}  // namespace

// Builds and signs a request for the given key, then verifies it before reporting success. A list
// passed in exts is changed for the caller too: issuer extensions go, and the key identifier and
// the qcSSCD statement are set to fit the key. Without one, the extensions already in the request
// are reused.
ZEXSTATUS TZeX509Req::create(TCPrivateEVPKey* key, const TZeX509Name& subject, TX509v3ExtList* exts) {
  if (req_ == nullptr) req_.reset(X509_REQ_new());
  TX509v3ExtList* list = exts != nullptr ? exts : getExtList();
  // Version 0 is how PKCS#10 encodes v1.
  X509_REQ_set_version(req_.get(), 0);
  EVP_PKEY* pkey = key != nullptr ? key->get(false) : nullptr;
  if (pkey == nullptr) return ZEX_E_NO_KEY;
  // key keeps its own reference and setPubKey takes one over, so the count is raised in between.
  // Without this the key would be freed twice.
  EVP_PKEY_up_ref(pkey);
  setPubKey(pkey);
  setSubject(subject.get(false));

  removeIssuerExts(*list);
  // The old identifier may belong to another key, for instance when the list came from an earlier
  // request, so it is replaced by that of the key being used.
  list->delByNid(NID_subject_key_identifier);
  list->addExt(NID_subject_key_identifier, key->keyID().asHex(), nullptr);
  // A key kept on a token makes a qualified signature device statement.
  if (key->checkFlags(ZEX_KF_VOLATILE))
    list->addQCStatements("qcSSCD");
  else
    list->delQCStatement("qcSSCD");
  // Extensions and password are attributes inside the signed data. Both have to be in place before
  // signRequest, or the signature would not cover them.
  assignExtentions(list);
  addChallengePasswordAttr();

  if (!signRequest(req_.get(), pkey, key->sign_md(), "TZeX509Req::create")) {
    zexLog(ZEX_E_SIGN, "Ошибка формирования ЦП запроса на сертификат ключей владельца '%s'.", commonName().c_str());
    writeDiagnostic("mksBadReq");
    return ZEX_E_SIGN;
  }
  // Passing null checks the signature with the public key stored above, so a key pair whose halves
  // do not fit is caught here and not at the issuer.
  ZEXSTATUS status = verify(nullptr);
  if (status == ZEX_OK) {
    zexLog(ZEX_I_NEW_KEY_GENERATED, "Сгенерирован очередной ключ %s владельца \"%s\".", getKindDescirption(0).c_str(),
           commonName().c_str());
    setModified();
  } else {
    zexLog(status, "ЦП запроса на сертификат ключей владельца '%s' сформирована с ошибкой.", commonName().c_str());
    writeDiagnostic("vfSadReq");
  }
  return status;
}

// Makes a new request for the key and subject of an existing certificate, carrying over its
// extensions except those dropped or specific to the issuer. Unlike create it does not verify the
// result, so success means that signing worked.
ZEXSTATUS TZeX509Req::fromExistX509(TZeX509* cert, const TCString& dropExts, TCXExtList* addExts) {
  if (cert == nullptr) return ZEX_E_NO_KEY;
  TZeX509Csp* csp = cert->getCSP();
  TCPrivateEVPKey* key = nullptr;
  if (csp != nullptr) {
    const ASN1_OCTET_STRING* id = cert->getSubjectKeyIdRef();
    if (id != nullptr) key = zexCspServices().findKey(csp, id);
  }
  // The private key is looked up before free(), so when it cannot be found this object keeps its
  // earlier content. Failures further down leave it partly built.
  if (key == nullptr || key->get(false) == nullptr) return ZEX_E_MISSING_PARAM;
  free();
  req_.reset(X509_REQ_new());
  X509_REQ_set_version(req_.get(), 0);
  EVP_PKEY* pub = cert->getPubKey();
  if (pub == nullptr) return ZEX_E_NO_KEY;
  // The certificate still uses its key, and setPubKey takes a reference over, so one is added for
  // it.
  EVP_PKEY_up_ref(pub);
  setPubKey(pub);
  setSubject(cert->getSubjectName());

  TX509v3ExtList list;
  if (TX509v3ExtList* certExts = cert->getExtList()) list.setFrom(*certExts);
  if (!dropExts.isEmpty()) {
    TCStringList items;
    // The names are OpenSSL short names separated by semicolons: "keyUsage;extendedKeyUsage" drops
    // two extensions. Names that OpenSSL does not know are skipped.
    items.assignText(dropExts.c_str(), ";");
    for (int i = 0; i < items.count(); ++i) {
      int nid = OBJ_sn2nid(items.c_str(i));
      if (nid != NID_undef) list.delByNid(nid);
    }
  }
  removeIssuerExts(list);
  // This identifier is looked up at run time, and zero means it is not registered, so there is
  // nothing to remove.
  if (int ka = zexNid(zexobj::kaParams)) list.delByNid(ka);
  // The entries are the configuration's, merged by its services.
  if (addExts != nullptr && zexProfileServices().mergeExtEntries(list, addExts) < 0) return ZEX_E_NOT_INITIALIZED;
  assignExtentions(&list);
  addChallengePasswordAttr();

  // Signs with the private key found through the provider, while the public key in the request
  // came from the certificate.
  if (!signRequest(req_.get(), key->get(false), key->sign_md(), "TZeX509Req::fromExistX509")) {
    zexLog(ZEX_E_SIGN, "Ошибка формирования ЦП запроса на сертификат ключей владельца '%s'.", commonName().c_str());
    writeDiagnostic("mksBbadReq");
    return ZEX_E_SIGN;
  }
  setModified();
  return ZEX_OK;
}

// ---------------------------------------------------------------------------
// Certificate from the request

bool TZeX509Req::toX509(TZeX509& cert) {
  if (req_ == nullptr) return false;
  TZeX509Name name(getSubjectName());
  TX509v3ExtList list;
  // Works on a separate list, so that the exclusions and the added identifier do not show up in
  // the request's cached one.
  list.setFrom(*getExtList());
  // Profile exclusions are skipped while the list carries the temporary usage flag, so such a
  // request passes on its extensions unfiltered.
  if (TCXProfileDescriptor* p = profile(); p != nullptr && !list.haseEKUTempFlag())
    zexProfileServices().excludeAttributes(p, list, name);

  // A request made elsewhere may lack the identifier, so it is derived from the key. If none can
  // be computed, the certificate goes without.
  if (list.byNid(NID_subject_key_identifier) == nullptr) {
    TCString hex = getKeyID().toHex(false);
    if (!hex.isEmpty()) list.addExt(NID_subject_key_identifier, hex, nullptr);
  }
  for (int i = 0; i < list.count(); ++i) cert.addV3ext(*list.at(i), true);
  // The subject goes in first, so that the registration codes are aligned
  // with the name the certificate will carry.
  name.cleanupEmptyFields();
  cert.setSubject(name.get(false));
  checkSubjCDAFields(&cert);
  cert.setUserSerial(getUserID());
  cert.setSerial(getSerial());

  EVP_PKEY* pub = getPubKey();
  if (pub == nullptr) return false;
  // The certificate takes over one reference, while this object keeps its own in pubKey_.
  EVP_PKEY_up_ref(pub);
  cert.setPubKey(pub);
  cert.copyLockPassword(*this);
  cert.setPattern(this);
  return true;
}

// ---------------------------------------------------------------------------
// View

TCString& TZeX509Req::getView(TCString& html, bool print, const char*) {
  // Two different cases of nothing to show: no structure at all gives the question marks, and a
  // structure without a signature gives the notice below.
  if (req_ == nullptr) {
    html += "????";
    return html;
  }
  if (empty()) {
    html += tr("<<Запрос отсутствует>>");
    return html;
  }
  // This setting is not local to the call, so it is set each time for the chosen output.
  setDefHTMLCellPadding(print ? 0 : 2);
  if (print) htmlAddProfileHeader(html, this);
  TCString kind = getKindDescirption(0);
  // Language 0 uses the English heading written out here. The others take a translated format with
  // two insertions, where the word for "key" appears only if a kind follows it.
  if (getCurrentLanguageID() != 0) {
    html.cat_printf(
        zexTrFmt("<blockquote><font size=5 color=\"#083B7A\"><b>Информация о запросе на сертификат %s%s</b></font></blockquote>"),
        kind.isEmpty() ? "" : tr("ключа"), kind.c_str());
  } else {
    html.cat_printf(
        "<blockquote><font size=5 color=\"#083B7A\"><b>Information about the %s certificate request</b></font></blockquote>",
        kind.c_str());
  }
  htmlAddSectionHeader(html, tr("Владелец"));
  TZeX509Name(getSubjectName()).getHtml(html);
  html += "<table>";
  if (!print && status() != 0) htmlAddStatusRow(html, this, print, 0);
  html += "</table>";

  TCString keyHeader;
  keyHeader.printf(zexTrFmt("Открытый ключ%s"), kind.c_str());
  htmlAddSectionHeader(html, keyHeader.c_str());
  getX509PubKeyView(html, getX509_PUBKEY(), false);
  // getKAExtPars hands over ownership, so the holder frees the parameters after use. The section
  // is left out when the extension is absent.
  if (ze::X509AlgorPtr ka{getExtList()->getKAExtPars()}) {
    htmlAddSectionHeader(html, tr("Параметры для генерации ключа связи"));
    getX509AlgParsView(html, ka.get(), false);
  }
  // The extensions are rendered into a separate string first, so that no heading is written when
  // there are none.
  TCString exts;
  printV3ext(exts);
  if (!exts.isEmpty()) {
    htmlAddSectionHeader(html, tr("Расширения"));
    html += exts;
  }
  htmlAddSectionHeader(html, tr("Цифровая подпись"));
  const ASN1_BIT_STRING* sig = nullptr;
  const X509_ALGOR* alg = nullptr;
  X509_REQ_get0_signature(req_.get(), &sig, &alg);
  htmlAddSignatureView(html, sig, alg);
  // The flags section is for the screen only. A printout gets the profile footer instead, matching
  // the header added at the start.
  if (!print)
    htmlAddFlagsSection(html, this);
  else
    htmlAddProfileFooter(html, this);
  return html;
}
