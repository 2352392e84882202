// GOST 28147 storage keys of a key container and their ASN.1 form.
#include <cstring>
#include <memory>

#include "zex/NSKZ_asn1.h"
#include "zex/ZeXKeysList.h"
#include "zex/dstu_key.h"
#include "zex/TCCtxBaseKeys.h"

// Holds a GOST 28147 key with its type, value, identifier and substitution block, and converts it
// to and from GOST28147_KEY. Two keys are compared by identifier alone, never by key bytes. The
// conversion functions here check sizes and choose the block, then leave the work to overloads
// that take the block explicitly.
TCPrivateKey::~TCPrivateKey() = default;

void TCPrivateKey::clear() {
  TCSBaseKey::clear();
  type_ = 0;
  value_ = 0;
  id_.clear();
  sbox_.clear();
}

bool TCPrivateKey::copy(const TCSBaseBuff& other) {
  if (&other == this) return true;
  const auto* o = dynamic_cast<const TCPrivateKey*>(&other);
  if (!TCSBaseKey::copy(other)) return false;
  if (o != nullptr) {
    id_ = o->id_;
    type_ = o->type_;
    value_ = o->value_;
  }
  return true;
}

int TCPrivateKey::compare(const TCSBaseBuff& other) const {
  const TCIdentifier* theirs = other.getID();
  if (theirs == nullptr) return id_.empty() ? 0 : 1;
  return id_.compare(*theirs);
}

ZEXSTATUS TCPrivateKey::gostGenerate(bool) {
  ZEXSTATUS st = generate(true);
  // An identifier that is still empty after generation is computed from the key's own bytes.
  if (st == ZEX_OK && id_.empty() && !id_.asImit(buffPtr(), getSize(), false)) st = ZEX_E_CRYPTO_OPERATION;
  return st;
}

GOST28147_KEY* privateKey2GostKey(const TCPrivateKey& storageKey, GOST28147_KEY* gostKey) {
  const TCSBlock& sbox = storageKey.sblock();
  return privateKey2GostKey(storageKey, sbox.getSize() > 0 ? &sbox : nullptr, gostKey);
}

TCPrivateKey* gostKey2privateKey(const GOST28147_KEY* gostKey, TCPrivateKey* storageKey) {
  if (gostKey == nullptr || gostKey->key == nullptr || ASN1_STRING_length(gostKey->key) != 32) return nullptr;
  const ASN1_OCTET_STRING* sbox = gostKey->params != nullptr ? gostKey->params->sbox : nullptr;
  // The block may be absent, empty or exactly 64 bytes.
  if (sbox != nullptr && ASN1_STRING_length(sbox) != 0 && ASN1_STRING_length(sbox) != 64) return nullptr;
  // An object made here stays owned until conversion succeeds, so a failure frees it.
  auto created = storageKey == nullptr ? std::make_unique<TCPrivateKey>() : std::unique_ptr<TCPrivateKey>();
  TCPrivateKey* k = storageKey != nullptr ? storageKey : created.get();
  if (!gostKey2privateKey(gostKey, *k, k->sblock())) return nullptr;
  created.release();  // the caller's when made here
  return k;
}
