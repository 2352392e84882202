// Service object over keys held in memory.
#include "zex/ZeXMemCsp.h"

#include "zex/ZeX509EVPKey.h"

TZeXMemCsp::TZeXMemCsp() = default;

TZeXMemCsp::~TZeXMemCsp() = default;

// With no keyId the entry's identifier stays empty, and findPrivateKey can return such a key only
// for a null request, and only if it was added first.
void TZeXMemCsp::addKey(EVP_PKEY* key, const ASN1_OCTET_STRING* keyId) {
  if (key == nullptr) return;
  Key entry;
  entry.key = std::make_unique<TCPrivateEVPKey>(key, false);
  if (keyId != nullptr) entry.id.set(keyId, true);
  keys_.push_back(std::move(entry));
}

TCPrivateEVPKey* TZeXMemCsp::signPrivateKey() { return keys_.empty() ? nullptr : keys_.front().key.get(); }

TCPrivateEVPKey* TZeXMemCsp::findPrivateKey(const ASN1_OCTET_STRING* keyId) {
  if (keyId == nullptr) return signPrivateKey();
  for (auto& entry : keys_)
    if (!entry.id.empty() && entry.id.compare(keyId) == 0) return entry.key.get();
  return nullptr;
}

TZeX509* TZeXMemCsp::getSelfCrt() {
  if (keys_.empty()) return nullptr;
  TZeX509* own = certs_.byKeyID(keys_.front().id.value());
  // The certificate is bound to this object again on each call, before the caller gets it.
  if (own != nullptr) own->setCSP(this);
  return own;
}

ZEXSTATUS TZeXMemCsp::putStorageCertificate(TZeX509* certificate, bool replace) {
  if (certificate == nullptr || certificate->getCert() == nullptr) return ZEX_E_MISSING_PARAM;
  if (TZeX509* held = certs_.containsCert(certificate)) {
    // Without replace the certificate already held stays as it is, and the call still reports
    // success.
    if (!replace) return ZEX_OK;
    certs_.free(certs_.indexOf(held));
  }
  int index = certs_.addCert(certificate, true);
  if (index < 0) return ZEX_E_NO_MEMORY;
  // The binding goes on the entry reached through the store's index.
  certs_.at(index)->setCSP(this);
  return ZEX_OK;
}
