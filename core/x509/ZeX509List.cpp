// Certificate lists and chains.
#include "zex/ZeX509List.h"

#include "zex/ZeXPkcs7.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "zelrtl2/files.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509Name.h"
#include "zex/ossl_ptr.h"
#include "zex/zlog.h"

namespace {

using ze::BioPtr;
using ze::FilePtr;
using P7Ptr = ze::Pkcs7Ptr;

const char* chainWord() { return zmrTranslateString("цепочки сертификатов"); }

// A missing identifier on either side is no match, so two certificates that both lack one are not
// taken for the same.
bool sameKeyId(const ASN1_OCTET_STRING* a, const ASN1_OCTET_STRING* b) {
  return a != nullptr && b != nullptr && ASN1_OCTET_STRING_cmp(a, b) == 0;
}

// A signed-data with no content and no signers: the usual certificate bundle.
PKCS7* newBundle() {
  P7Ptr p7(PKCS7_new());
  if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !PKCS7_content_new(p7.get(), NID_pkcs7_data))
    return nullptr;
  // PKCS7_content_new gives the inner data an empty octet string. It is detached here so that the
  // content is absent rather than empty; the pointer is nulled so that freeing the bundle later
  // does not free the string a second time.
  PKCS7* inner = p7->d.sign->contents;
  ze::Asn1OctetPtr noContent(inner->d.data);
  inner->d.data = nullptr;
  return p7.release();
}

// The type decides which member of the union may be read. The result is borrowed from p7 and must
// not be freed. Null is fine for the callers' loops: sk_X509_num answers -1 for it, so they do
// nothing.
STACK_OF(X509)* bundleCerts(const PKCS7* p7) {
  if (p7 == nullptr || p7->d.ptr == nullptr) return nullptr;
  switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_signed: return p7->d.sign->cert;
    case NID_pkcs7_signedAndEnveloped: return p7->d.signed_and_enveloped->cert;
    default: return nullptr;
  }
}

// Tries DER first and PEM second; the caller owns the result. Null stands for an unreadable file,
// an empty one and one in neither form.
PKCS7* readBundleFile(const char* path) {
  std::vector<uint8_t> bytes;
  if (readFileBuff(path, bytes) != 0 || bytes.empty()) return nullptr;
  // d2i_PKCS7 moves the pointer it is given, so it gets a separate one and the PEM attempt can
  // start again from the first byte.
  const unsigned char* p = bytes.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(bytes.size()));
  if (p7 == nullptr) {
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (bio) p7 = PEM_read_bio_PKCS7(bio.get(), nullptr, nullptr, nullptr);
  }
  // The failed DER attempt leaves entries in the thread's error queue even when PEM succeeds, and
  // a later check of the queue would report them.
  ERR_clear_error();
  return p7;
}

bool contains(const std::vector<const TZeX509*>& seen, const TZeX509* cert) {
  return std::find(seen.begin(), seen.end(), cert) != seen.end();
}

ZEXSTATUS issuerLoop(TZeX509* cert) {
  return zexLog(ZEX_E_CHAIN_BROKEN, "Цепочка сертификатов замкнута или слишком длинна на сертификате \"%s\"",
                cert->commonName().c_str());
}

// Drops the stack's references to its certificates.
void emptyStack(STACK_OF(X509)* stack) {
  while (sk_X509_num(stack) > 0) ze::X509Ptr dropped(sk_X509_pop(stack));
}

// The answer is always true, so isBroken can log and return in one statement.
bool missingSigner(TZeX509* cert) {
  zexLog(ZEX_E_CHAIN_BROKEN, "В цепочке отсутствует ключ удостоверителя сертфиката \"%s\"", cert->commonName().c_str());
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TZeX509List

TZeX509List::TZeX509List() : TCNSCollection(32, 32) {}

// Done here and not left to the base destructor: by then virtual calls no longer reach this class,
// and stack_ is gone.
TZeX509List::~TZeX509List() { shutDown(); }

void TZeX509List::freeItem(void* item) {
  auto* cert = static_cast<TZeX509*>(item);
  if (cert == nullptr) return;
  // Must come before the delete, because the entry in the mirror is found through the item's X509.
  sk_remove(cert);
  delete cert;
}

// The item itself is not deleted: it goes to the caller, and only the mirror's reference to its
// X509 is dropped.
void* TZeX509List::atRemoveItem(int index) {
  auto* cert = static_cast<TZeX509*>(TCNSCollection::atRemoveItem(index));
  if (cert != nullptr) sk_remove(cert);
  return cert;
}

void* TZeX509List::newItem() { return new TZeX509(); }

// Looks for the very X509 pointer, not an equal certificate. An item that has replaced its X509
// since the last sync is not found; its old entry stays until syncStack or clean removes it.
void TZeX509List::sk_remove(TZeX509* cert) {
  if (!stack_ || cert == nullptr || cert->getCert() == nullptr) return;
  ze::X509Ptr dropped(sk_X509_delete_ptr(stack_.get(), cert->getCert()));
}

bool TZeX509List::pushRef(X509* x) {
  if (!stack_ || x == nullptr || X509_up_ref(x) != 1) return false;
  // Owns the extra reference until the push succeeds, so a failed push gives it back.
  ze::X509Ptr ref(x);
  if (sk_X509_push(stack_.get(), ref.get()) <= 0) return false;
  ref.release();  // the stack holds the reference now
  return true;
}

void TZeX509List::syncStack() {
  // Items re-encode themselves (extension changes, signing) and replace their
  // X509 then: the mirror is rebuilt from what the items hold now.
  if (!stack_) return;
  // Compares pointers and order. An item without an X509 is never mirrored: with three items of
  // which one is empty, 2 differs from 3 and each call rebuilds.
  bool same = sk_X509_num(stack_.get()) == count();
  for (int i = 0; same && i < count(); ++i) same = sk_X509_value(stack_.get(), i) == at(i)->getCert();
  if (same) return;
  // Emptied in place, not replaced, so a stack pointer that certsStack gave out earlier stays
  // usable.
  emptyStack(stack_.get());
  for (int i = 0; i < count(); ++i) pushRef(at(i)->getCert());
}

// Returns the position of the certificate in the list, or -1. With copy false the list takes cert
// over only if it was inserted. When an equal one is held already, its index comes back and the
// caller still owns cert, so an index alone does not tell who owns it; compare at(index) with
// cert.
int TZeX509List::addCert(TZeX509* cert, bool copy) {
  if (cert == nullptr) return -1;
  if (TZeX509* same = containsCert(cert)) return indexOf(same);
  std::unique_ptr<TZeX509> made;
  if (copy) {
    made = std::make_unique<TZeX509>();
    *made = *cert;
  }
  TZeX509* item = copy ? made.get() : cert;
  int index = insert(item);
  if (index < 0) return -1;
  made.release();  // a copy made here is the list's now
  // Does nothing until certsStack has created the mirror.
  pushRef(item->getCert());
  return index;
}

int TZeX509List::addCert(X509* x, bool dup) {
  if (x == nullptr) return -1;
  auto cert = std::make_unique<TZeX509>(dup ? X509_dup(x) : x);
  int index = addCert(cert.get(), false);
  // The list holds it only when this very object went in (not an equal one).
  if (index >= 0 && at(index) == cert.get()) cert.release();
  return index;
}

int TZeX509List::addCertBuff(const void* der, int len) {
  auto cert = std::make_unique<TZeX509>(der, len);
  // Bytes that do not parse leave the wrapper without an X509; it is rejected before it can become
  // an empty item.
  if (cert->getCert() == nullptr) return -1;
  int index = addCert(cert.get(), false);
  // The list holds it only when this very object went in (not an equal one).
  if (index >= 0 && at(index) == cert.get()) cert.release();
  return index;
}

// The items go first and take their mirror entries with them. Emptying the stack then drops
// references to X509 objects that items have replaced since. The stack object itself is kept for
// those who hold its pointer.
void TZeX509List::clean() {
  shutDown();
  if (stack_) emptyStack(stack_.get());
}

// Equality here means the same subject key identifier, or the same subject name when cert has no
// identifier. The encodings are not compared, so two certificates for one key count as the same.
TZeX509* TZeX509List::containsCert(TZeX509* cert) const {
  if (cert == nullptr || cert->getCert() == nullptr) return nullptr;
  const ASN1_OCTET_STRING* id = cert->getSubjectKeyIdRef();
  return id != nullptr ? byKeyID(id) : bySubject(cert->getSubjectName());
}

TZeX509* TZeX509List::byKeyID(const ASN1_OCTET_STRING* id) const {
  if (id == nullptr) return nullptr;
  for (int i = 0; i < count(); ++i)
    if (sameKeyId(at(i)->getSubjectKeyIdRef(), id)) return at(i);
  return nullptr;
}

TZeX509* TZeX509List::byKeyIDStr(const TCString& text) const {
  for (int i = 0; i < count(); ++i)
    if (at(i)->getKeyIDStr() == text) return at(i);
  return nullptr;
}

TZeX509* TZeX509List::bySubject(const X509_NAME* name) const {
  if (name == nullptr) return nullptr;
  for (int i = 0; i < count(); ++i) {
    const X509_NAME* subject = at(i)->getSubjectName();
    if (subject != nullptr && X509_NAME_cmp(subject, name) == 0) return at(i);
  }
  return nullptr;
}

// To go through several matches, pass the last index found plus one. With a single match at index
// 1, from 0 finds it and from 2 gives null.
TZeX509* TZeX509List::byIssuer(const X509_NAME* name, int from) const {
  if (name == nullptr) return nullptr;
  for (int i = std::max(from, 0); i < count(); ++i) {
    const X509_NAME* issuer = at(i)->getIssuerName();
    if (issuer != nullptr && X509_NAME_cmp(issuer, name) == 0) return at(i);
  }
  return nullptr;
}

// Issuer name and serial number together are how PKCS#7 refers to a certificate; neither is enough
// alone.
TZeX509* TZeX509List::byIssuerAnSerial(PKCS7_ISSUER_AND_SERIAL* ias, int from) const {
  if (ias == nullptr) return nullptr;
  for (int i = std::max(from, 0); i < count(); ++i) {
    X509* x = at(i)->getCert();
    if (x == nullptr) continue;
    if (X509_NAME_cmp(ias->issuer, X509_get_issuer_name(x)) == 0 &&
        ASN1_INTEGER_cmp(ias->serial, X509_get0_serialNumber(x)) == 0)
      return at(i);
  }
  return nullptr;
}

TZeX509* TZeX509List::containsStartCertificate() const {
  for (int i = 0; i < count(); ++i)
    if (at(i)->isStart()) return at(i);
  return nullptr;
}

// Only finds a candidate; no signature is checked. For a self-issued certificate the answer is the
// argument itself, even if the list does not hold it, and the chain walks detect their top by
// comparing that pointer.
TZeX509* TZeX509List::findSigner(TZeX509* cert) const {
  if (cert == nullptr || cert->getCert() == nullptr) return nullptr;
  if (cert->isSelfIssued()) return cert;
  // The key identifier goes first because a CA can have several certificates under one name with
  // different keys. The name decides when the identifier is absent or matches nothing.
  if (TZeX509* signer = byKeyID(cert->getIssuerSubjectKeyID())) return signer;
  return bySubject(cert->getIssuerName());
}

// Climbs from the chain's first certificate and copies into the chain the issuers this list holds.
// Returns the chain's total count, not the number added: a chain of one leaf, with its middle and
// root in the list, gives 2.
int TZeX509List::fillChain(TCXCertsChain& chain) const {
  TZeX509* current = chain.getFirst();
  for (int depth = 0; current != nullptr && depth < ZEX_MAX_CHAIN_DEPTH; ++depth) {
    TZeX509* signer = findSigner(current);
    // Stops below the top. This also covers a current certificate that is self-issued, since
    // findSigner then returns that certificate.
    if (signer == nullptr || signer->isSelfIssued()) break;
    int before = chain.count();
    int index = chain.addCert(signer, true);
    // A signer the chain holds already means an issuer loop.
    if (index < 0 || chain.count() == before) break;
    current = chain.at(index);
  }
  return chain.count();
}

// The list is emptied before the stack is read, so the list's own mirror must not be passed in.
// Duplicates collapse, and the count can be lower than the stack's.
int TZeX509List::fromStack(STACK_OF(X509)* stack) {
  clean();
  for (int i = 0; i < sk_X509_num(stack); ++i) addCert(sk_X509_value(stack, i), true);
  return count();
}

// Adds copies that the stack's owner has to free. The result counts everything in the stack,
// including what it held before.
int TZeX509List::toStack(STACK_OF(X509)* stack) const {
  if (stack == nullptr) return 0;
  for (int i = 0; i < count(); ++i) {
    X509* x = at(i)->getCert();
    if (x == nullptr) continue;
    ze::X509Ptr copy(X509_dup(x));
    if (copy != nullptr && sk_X509_push(stack, copy.get())) copy.release();  // the stack holds it now
  }
  return sk_X509_num(stack);
}

// The list owns the stack; callers must not free it. Call again after items have changed, because
// the mirror catches up with re-encoded items only here.
STACK_OF(X509)* TZeX509List::certsStack() {
  if (!stack_) stack_.reset(sk_X509_new_null());
  syncStack();
  return stack_.get();
}

STACK_OF(X509)* TZeX509List::getStack() { return certsStack(); }

// Returns the size of other, not the number added. Compare count() before and after to see whether
// anything was new, as appendP7 does.
int TZeX509List::merge(TZeX509List* other) {
  if (other == nullptr) return 0;
  for (int i = 0; i < other->count(); ++i) addCert(other->at(i), true);
  return other->count();
}

PKCS7* TZeX509List::toPKCS7() const {
  if (count() == 0) return nullptr;
  P7Ptr p7(newBundle());
  if (!p7) return nullptr;
  // PKCS7_add_certificate takes its own reference, so the items keep theirs. One failed add
  // discards the whole bundle.
  for (int i = 0; i < count(); ++i)
    if (at(i)->getCert() != nullptr && !PKCS7_add_certificate(p7.get(), at(i)->getCert())) return nullptr;
  return p7.release();
}

bool TZeX509List::fromPKCS7(const PKCS7* p7) {
  clean();
  STACK_OF(X509)* certs = bundleCerts(p7);
  for (int i = 0; i < sk_X509_num(certs); ++i) addCert(sk_X509_value(certs, i), true);
  return count() > 0;
}

bool TZeX509List::toPKCS7(TZeXPkcs7& p7) const {
  if (count() == 0) return false;
  for (int i = 0; i < count(); ++i) p7.addCert(at(i), true);
  return true;
}

bool TZeX509List::fromPKCS7(TZeXPkcs7& p7) {
  clean();
  for (int i = 0; i < p7.numCert(); ++i) {
    std::unique_ptr<TZeX509> cert(p7.getCert(i));
    // addCert also gives an index for a certificate held already. The indexOf check tells whether
    // this object went in; a duplicate is freed at the end of the pass.
    if (cert != nullptr && addCert(cert.get(), false) >= 0 && indexOf(cert.get()) >= 0) cert.release();
  }
  return count() > 0;
}

unsigned char* TZeX509List::toBin(unsigned& size) const {
  size = 0;
  P7Ptr p7(toPKCS7());
  if (!p7) return nullptr;
  unsigned char* der = nullptr;
  // With a null output pointer i2d_PKCS7 allocates the buffer, which the caller frees with
  // OPENSSL_free.
  int n = i2d_PKCS7(p7.get(), &der);
  if (n <= 0) return nullptr;
  size = static_cast<unsigned>(n);
  return der;
}

// Bytes that do not decode leave the list as it was. A bundle that decodes but carries no
// certificates empties it and still gives the decode error.
ZEXSTATUS TZeX509List::fromBin(const unsigned char* der, unsigned len) {
  if (der == nullptr || len == 0) return ZEX_E_ASN1_DECODE;
  const unsigned char* p = der;
  P7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(len)));
  if (!p7) {
    ERR_clear_error();
    return ZEX_E_ASN1_DECODE;
  }
  return fromPKCS7(p7.get()) ? ZEX_OK : ZEX_E_ASN1_DECODE;
}

// Adds to what the list holds. Returns the number of certificates read, duplicates included, or an
// error status as an int, so test the result with zexFailed.
int TZeX509List::pem_load(const char* path) {
  FilePtr file(path != nullptr ? std::fopen(path, "r") : nullptr);
  if (!file) return static_cast<int>(ZEX_E_FILE_OPEN);
  BioPtr bio(BIO_new_fp(file.get(), BIO_NOCLOSE));
  if (!bio) return static_cast<int>(ZEX_E_READ);
  int read = 0;
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    addCert(x, false);
    ++read;
  }
  // The loop ends on a failed read, at the end of the file too, and that failure is in the error
  // queue.
  ERR_clear_error();
  return read > 0 ? read : static_cast<int>(ZEX_E_READ);
}

// Writes only the first certificate; write_to_pem writes them all. An empty list gives an empty
// file and ZEX_OK.
ZEXSTATUS TZeX509List::pem_save(const char* path) {
  FilePtr file(path != nullptr ? std::fopen(path, "w+") : nullptr);
  if (!file) return ZEX_E_FILE_OPEN;
  if (count() == 0) return ZEX_OK;
  BioPtr bio(BIO_new_fp(file.get(), BIO_NOCLOSE));
  bool ok = bio && at(0)->pem_write(bio.get()) && BIO_flush(bio.get()) == 1;
  bio.reset();
  // Buffered data may fail to reach the disk only at the close, so its result counts. fclose
  // stands first in the condition so that the file is closed even after a failed write.
  ok = std::fclose(file.release()) == 0 && ok;
  return ok ? ZEX_OK : ZEX_E_WRITE;
}

bool TZeX509List::readP7(const TCString& path) {
  // A ".pem" file holds PEM certificates, or the PEM form of a PKCS#7 bundle
  // (as "openssl crl2pkcs7" writes it): the bundle is read when no certificate is.
  if (extractFileExt(path.c_str()).equalsIC(".pem") && !zexFailed(static_cast<ZEXSTATUS>(pem_load(path.c_str()))))
    return true;
  P7Ptr p7(readBundleFile(path.c_str()));
  return p7 && fromPKCS7(p7.get());
}

bool TZeX509List::writeP7(const TCString& path, bool pem) {
  if (pem) return !zexFailed(pem_save(path.c_str()));
  unsigned size = 0;
  ze::OsslMemPtr<> der(toBin(size));
  if (der == nullptr) return false;
  return writeBuff(path.c_str(), der.get(), size) == 0;
}

// Merges into a separate list, so this one is unchanged. A file with three certificates is
// rewritten when a fourth is new, and left alone when the merge still gives three. An existing
// file that cannot be read is not overwritten.
bool TZeX509List::appendP7(const TCString& path, bool pem) {
  if (!fileExists(path.c_str())) return writeP7(path, pem);
  TZeX509List all;
  if (!all.readP7(path)) return false;
  int before = all.count();
  all.merge(this);
  return all.count() == before || all.writeP7(path, pem);
}

bool TZeX509List::read_from_pem(const char* path) {
  const char* word = chainWord();
  FilePtr file(path != nullptr ? std::fopen(path, "r") : nullptr);
  if (!file) {
    zexLog(ZEX_E_OPERATION, "Ошибка открытия файла '%s' при загрузке %s.", path ? path : "", word);
    return false;
  }
  // Comes after the open, so a file that cannot be opened costs the list nothing.
  clean();
  try {
    BioPtr bio(BIO_new_fp(file.get(), BIO_NOCLOSE));
    while (bio) {
      X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
      if (x == nullptr) break;
      auto cert = std::make_unique<TZeX509>(x);
      // insert goes past addCert: duplicates in the file are kept, and the mirror catches up at
      // the next certsStack call.
      if (insert(cert.get()) >= 0) cert.release();  // the list's now
    }
    ERR_clear_error();
  } catch (...) {
    // Certificates read before the exception stay in the list, and the count below decides the
    // result.
    zexLog(ZEX_E_OPERATION, "Ошибка GPE при загрузке %s из файла: '%s'.", word, path);
  }
  if (count() == 0) {
    zexLog(ZEX_E_OPERATION, "Файл %s '%s' не содержит требуемых данных.", word, path);
    return false;
  }
  return true;
}

bool TZeX509List::write_to_pem(const char* path) {
  const char* word = chainWord();
  FilePtr file(path != nullptr ? std::fopen(path, "w+") : nullptr);
  if (!file) {
    zexLog(ZEX_E_OPERATION, "Ошибка открытия файла '%s' при сохранении %s.", path ? path : "", word);
    return false;
  }
  bool ok = true;
  try {
    // Lives only inside the try block, so it is gone before fclose closes the file it writes to.
    BioPtr bio(BIO_new_fp(file.get(), BIO_NOCLOSE));
    ok = static_cast<bool>(bio);
    for (int i = 0; ok && i < count(); ++i) {
      if (!at(i)->pem_write(bio.get())) {
        zexLog(ZEX_E_OPERATION, "Ошибка записи сертификата ключей владельца '%s' в файл цепочки '%s'.",
               at(i)->commonName().c_str(), path);
        ok = false;
      }
    }
    if (ok && BIO_flush(bio.get()) != 1) ok = false;
  } catch (...) {
    zexLog(ZEX_E_OPERATION, "Ошибка GPE при записи %s в файл '%s'.", word, path);
    ok = false;
  }
  // A file that could not be written in full is reported, never taken for saved.
  if (std::fclose(file.release()) != 0) ok = false;
  return ok;
}

// ---------------------------------------------------------------------------
// TCXCertsChain

TCXCertsChain::TCXCertsChain(TZeX509* cert) {
  if (cert != nullptr) addCert(cert, true);
}

TCXCertsChain::~TCXCertsChain() { clean(); }

int TCXCertsChain::addCert(TZeX509* cert, bool copy) {
  int index = TZeX509List::addCert(cert, copy);
  if (index < 0) return index;
  // Looks at the item held, which may be a copy or an earlier equal certificate, since rootRef_
  // and firstRef_ borrow from the list.
  if (at(index)->isRootCA()) rootRef_ = at(index);
  if (count() == 1) firstRef_ = at(0);
  return index;
}

void TCXCertsChain::clean() {
  TZeX509List::clean();
  // Both pointed at items that have just been freed.
  firstRef_ = nullptr;
  rootRef_ = nullptr;
}

TZeX509* TCXCertsChain::setFirst(const ASN1_OCTET_STRING* keyId) {
  // The identifier counts only while no first certificate is set; one set by addCert is kept.
  if (firstRef_ == nullptr) firstRef_ = find(keyId);
  return firstRef_;
}

bool TCXCertsChain::containsAnyCert(TCStringList* keyIds) const {
  if (keyIds == nullptr) return false;
  for (int i = 0; i < keyIds->count(); ++i)
    if (byKeyIDStr(*keyIds->at(i)) != nullptr) return true;
  return false;
}

// cert must not be an item of this chain, because clean frees the items before cert is copied.
ZEXSTATUS TCXCertsChain::load(TZeX509* cert, ZeXChainFetch fetch, void* userData) {
  clean();
  return addChain(cert, fetch, userData);
}

// Climbs by issuer, first within the chain and then through fetch, and ends at a root CA or a
// self-issued certificate. It checks no signatures; verify does that. With only a leaf in the
// chain, fetch is called for the middle and for the root, and the chain ends with three.
ZEXSTATUS TCXCertsChain::walkUp(TZeX509* current, ZeXChainFetch fetch, void* userData, bool fetchMissIsBroken) {
  std::vector<const TZeX509*> seen;
  while (current != nullptr) {
    if (current->isRootCA()) return ZEX_OK;
    // Comparing pointers is enough, since each step stands on an item of the chain. If A and B
    // issued each other, the walk sees A, B, then A again and stops. A fetched certificate the
    // chain already holds resolves to the held item and is caught the same way.
    if (contains(seen, current) || static_cast<int>(seen.size()) >= ZEX_MAX_CHAIN_DEPTH) return issuerLoop(current);
    seen.push_back(current);
    TZeX509* signer = findSigner(current);
    // A self-issued certificate is the top: there is no further issuer to ask for.
    if (signer == current) return ZEX_OK;
    if (signer != nullptr) {
      current = signer;
      continue;
    }
    if (fetch == nullptr) return ZEX_E_CHAIN_BROKEN;
    TZeX509 fetched;
    ZEXSTATUS status = fetch(&fetched, userData, current->getIssuerSubjectKeyID(), current);
    if (zexFailed(status))
      return fetchMissIsBroken && status == ZEX_E_CERT_NOT_FOUND ? ZEX_E_CHAIN_BROKEN : status;
    if (fetched.getCert() == nullptr) return ZEX_E_CHAIN_BROKEN;
    int index = addCert(&fetched, true);
    if (index < 0) return ZEX_E_CHAIN_BROKEN;
    // Goes on from the chain's copy, because fetched dies at the end of this pass.
    current = at(index);
  }
  return ZEX_E_CHAIN_BROKEN;
}

ZEXSTATUS TCXCertsChain::addChain(TZeX509* cert, ZeXChainFetch fetch, void* userData) {
  if (cert == nullptr || cert->getCert() == nullptr) return ZEX_E_MISSING_PARAM;
  int index = addCert(cert, true);
  if (index < 0) return ZEX_E_NO_MEMORY;
  return walkUp(at(index), fetch, userData, true);
}

ZEXSTATUS TCXCertsChain::update(ZeXChainFetch fetch, void* userData) {
  if (firstRef_ == nullptr) return ZEX_E_CHAIN_BROKEN;
  return walkUp(firstRef_, fetch, userData, false);
}

ZEXSTATUS TCXCertsChain::loadFromList(TZeX509* cert, TZeX509List& list) {
  if (cert == nullptr || cert->getCert() == nullptr) return ZEX_OK;
  int index = addCert(cert, true);
  if (index < 0) return ZEX_E_NO_MEMORY;
  TZeX509* current = at(index);
  // Even a self-issued certificate has its issuer looked up: a root that the
  // list does not hold leaves the chain unconfirmed.
  for (int depth = 0;; ++depth) {
    // Goes by key identifier only; there is no fallback to the issuer name as in findSigner.
    TZeX509* next = list.byKeyID(current->getIssuerSubjectKeyID());
    if (next == nullptr) return ZEX_E_CHAIN_BROKEN;
    int before = count();
    index = addCert(next, true);
    if (index < 0) return ZEX_E_NO_MEMORY;
    // Must precede the count check. A root loaded from a list that holds it finds itself, and the
    // count stays at 1; that is a finished chain, not a loop.
    if (next->isSelfIssued()) return ZEX_OK;
    if (count() == before || depth >= ZEX_MAX_CHAIN_DEPTH) return issuerLoop(next);
    current = at(index);
  }
}

namespace {

// Verifies signer by signer from an item of the chain up to its top. Items in
// verified end the walk; a walk that succeeds adds its items there.
ZEXSTATUS verifyFrom(const TCXCertsChain& chain, TZeX509* current, int& at, std::vector<const TZeX509*>& verified) {
  std::vector<const TZeX509*> seen;
  for (;;) {
    // Kept up to date at each step, so after a failure the caller's index names the certificate
    // that failed.
    at = chain.indexOf(current);
    if (contains(verified, current)) {
      verified.insert(verified.end(), seen.begin(), seen.end());
      return ZEX_OK;
    }
    TZeX509* signer = current->isRootCA() ? current : chain.findSigner(current);
    if (signer == nullptr) return ZEX_E_CHAIN_BROKEN;
    // A root, or a self-issued top that is no root CA, stands or falls by its own signature.
    const ZEXSTATUS status = current->x509verify(signer);
    if (zexFailed(status)) return status;
    // Added only after its signature held, so whatever reaches verified has been checked.
    seen.push_back(current);
    if (signer == current) {
      verified.insert(verified.end(), seen.begin(), seen.end());
      return status;
    }
    if (contains(seen, signer) || static_cast<int>(seen.size()) >= ZEX_MAX_CHAIN_DEPTH) {
      at = chain.indexOf(signer);
      return issuerLoop(signer);
    }
    current = signer;
  }
}

}  // namespace

ZEXSTATUS TCXCertsChain::verify(int* index, ZeXChainFetch fetch, void* userData) {
  int dummy = -1;
  // The reference hides the member at(), which is why the calls below are written TZeX509List::at.
  // It stays -1 for an empty chain and when update fails.
  int& at = index != nullptr ? *index : dummy;
  at = -1;
  if (count() == 0) return ZEX_OK;
  if (fetch != nullptr) {
    ZEXSTATUS status = update(fetch, userData);
    if (zexFailed(status)) return status;
  }
  std::vector<const TZeX509*> verified;
  ZEXSTATUS status = verifyFrom(*this, firstRef_ != nullptr ? firstRef_ : TZeX509List::at(0), at, verified);
  if (zexFailed(status)) return status;
  // Every other certificate of the chain has to reach a top as well: a chain
  // that begins with its root would otherwise vouch for whatever follows it.
  const int reached = at;
  for (int i = 0; i < count(); ++i) {
    const ZEXSTATUS other = verifyFrom(*this, TZeX509List::at(i), at, verified);
    if (zexFailed(other)) return other;
  }
  // The loop above moved the index. For root, middle, leaf the first walk tops out at 0 and the
  // loop leaves 1; the caller gets 0.
  at = reached;
  return status;
}

ZEXSTATUS TCXCertsChain::verifyCert(TZeX509* cert, ZeXChainFetch fetch, void* userData) {
  if (cert == nullptr || cert->getCert() == nullptr) return ZEX_E_MISSING_PARAM;
  // Copies only: the chain itself stays as it is.
  std::vector<std::unique_ptr<TZeX509>> path;
  // Held through pointers, so current stays valid when the vector grows.
  path.push_back(std::make_unique<TZeX509>(*cert));
  for (;;) {
    TZeX509* current = path.back().get();
    if (current->isRootCA()) return current->x509verify(current);
    TZeX509* held = findSigner(current);
    if (held == current || (held == nullptr && current->isSelfIssued())) return current->x509verify(current);
    auto signer = std::make_unique<TZeX509>();
    if (held != nullptr) {
      *signer = *held;
    } else {
      if (fetch == nullptr) return ZEX_E_CHAIN_BROKEN;
      ZEXSTATUS status = fetch(signer.get(), userData, current->getIssuerSubjectKeyID(), current);
      if (zexFailed(status)) return status;
      if (signer->getCert() == nullptr) return ZEX_E_CHAIN_BROKEN;
    }
    ZEXSTATUS status = current->x509verify(signer.get());
    if (zexFailed(status)) return status;
    // The path holds copies with addresses of their own, so a loop shows only by comparing the
    // certificates themselves.
    for (const auto& earlier : path)
      if (X509_cmp(earlier->getCert(), signer->getCert()) == 0) return issuerLoop(signer.get());
    if (static_cast<int>(path.size()) >= ZEX_MAX_CHAIN_DEPTH) return issuerLoop(signer.get());
    path.push_back(std::move(signer));
  }
}

// Asks only whether each issuer is present, not whether signatures or rights hold. An empty chain
// is broken, with index -1. A single certificate is not, even without its issuer. For a complete
// chain the index is count().
bool TCXCertsChain::isBroken(int* index) {
  int dummy = -1;
  int& at = index != nullptr ? *index : dummy;
  at = -1;
  if (count() == 0) return true;
  TZeX509* current = TZeX509List::at(0);
  // Here the index is the place where the missing issuer was expected: a leaf followed by its
  // root, without the middle, gives 1. The step count bounds the walk, so certificates that issued
  // each other cannot keep it going.
  for (at = 1; at < count(); ++at) {
    TZeX509* signer = findSigner(current);
    if (signer == nullptr) return missingSigner(current);
    current = signer;
  }
  // The walk above stays at a root that comes first; every other link needs
  // its issuer in the chain too (index: the position of the link that lacks it).
  for (int i = 1; i < count(); ++i) {
    if (findSigner(TZeX509List::at(i)) == nullptr) {
      at = i;
      return missingSigner(TZeX509List::at(i));
    }
  }
  at = count();
  return false;
}
