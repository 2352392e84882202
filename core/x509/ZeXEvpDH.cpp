// Key agreement.
#include "zex/ZeXEvpDH.h"

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "zex/ZeX509GenParams.h"
#include "zex/dstu_key.h"
#include "zex/ossl_ptr.h"
#include "zex/zelmar_engine.h"
#include "zex/zlog.h"

namespace {

using PkeyPtr = ze::EvpPkeyPtr;
using PkeyCtxPtr = ze::EvpPkeyCtxPtr;

constexpr size_t kSecretRoom = 1024;
constexpr size_t kKeySize = 32;

// DER of the curve of a DSTU 4145 key (the S-box does not take part in the agreement).
bool curveDer(EVP_PKEY* key, std::vector<unsigned char>& out) {
  ze::OsslPtr<DSTU_KEYS, DSTU_KEYS_free> keys(getEVP_PKEY_DSTU_pubkey(key));
  if (keys == nullptr) return false;
  unsigned char* der = nullptr;
  const int len = keys->params->curve != nullptr ? i2d_DSTU_CurveSpec(keys->params->curve, &der) : 0;
  ze::OsslMemPtr<> held(der);
  if (len <= 0) return false;
  out.assign(der, der + len);
  return true;
}

bool sameDomain(EVP_PKEY* own, EVP_PKEY* peer) {
  const int eq = EVP_PKEY_parameters_eq(own, peer);
  if (eq != -2) return eq == 1;
  // The key method cannot compare: compare the encoded curves.
  std::vector<unsigned char> a, b;
  return curveDer(own, a) && curveDer(peer, b) && a == b;
}

// A key method without a check of its own validates the point when it decodes
// and when it derives; one with a check must pass it here.
bool validPoint(EVP_PKEY* peer) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(peer, nullptr));
  if (ctx == nullptr) return false;
  ERR_set_mark();
  const int check = EVP_PKEY_public_check(ctx.get());
  ERR_pop_to_mark();
  return check == 1 || check == -2;
}

}  // namespace

TZeXEvpDH::TZeXEvpDH() : key_(0) {}

TZeXEvpDH::~TZeXEvpDH() = default;

ZEXSTATUS TZeXEvpDH::initialize(const TZeX509GenParams& genParams) {
  if (key_.generate(genParams)) return ZEX_OK;
  return zexLog(ZEX_E_KEY_GENERATION,
                "Ошибка генерации ключей при выполнении функции f_pk.generate( parameters )");
}

ZEXSTATUS TZeXEvpDH::getSelfDERPubKey(unsigned char* out, int* length) const {
  if (length == nullptr) return ZEX_E_MISSING_PARAM;
  ze::X509PubkeyPtr pub(key_.getPubKey());
  const int need = pub != nullptr ? i2d_X509_PUBKEY(pub.get(), nullptr) : 0;
  if (need <= 0) {
    *length = 0;
    return ZEX_E_NO_KEY;
  }
  const int room = *length;
  *length = need;
  ZEXSTATUS status = ZEX_OK;
  if (out == nullptr || room < need) {
    status = ZEX_E_BUFFER_TOO_SMALL;
  } else {
    unsigned char* p = out;
    i2d_X509_PUBKEY(pub.get(), &p);
  }
  return status;
}

ZEXSTATUS TZeXEvpDH::getDERDerivedGOSTKey(const unsigned char* peerDer, int peerLength,
                                          unsigned char* key32) {
  if (key32 == nullptr) return ZEX_E_MISSING_PARAM;
  EVP_PKEY* own = key_.get();
  if (own == nullptr) return ZEX_E_NO_DH_KEY;
  const unsigned char* p = peerDer;
  ze::X509PubkeyPtr pub(peerDer != nullptr ? d2i_X509_PUBKEY(nullptr, &p, peerLength) : nullptr);
  PkeyPtr peer(pub != nullptr ? X509_PUBKEY_get(pub.get()) : nullptr);
  pub.reset();
  if (peer == nullptr) return ZEX_E_ASN1_DECODE;
  if (_EVP_PKEY_id(peer.get()) != algID()) return ZEX_E_INCOMPATIBLE_PARAMS;
  // A DSTU 4145 peer written in the other byte order is the same key: bring it
  // to the own key's form, which the derivation asks for.
  if (EVP_PKEY_get_id(peer.get()) != EVP_PKEY_get_id(own) && isDSTU4145wsG34311_nid(EVP_PKEY_get_id(own))) {
    peer.reset(dstuKeyInOrder(peer.get(), EVP_PKEY_get_id(own)));
    if (peer == nullptr) return ZEX_E_INCOMPATIBLE_PARAMS;
  }
  // A peer key on another curve, or a point that is not a valid public key,
  // would leak information about the own key: refuse it before deriving.
  if (!sameDomain(own, peer.get()) || !validPoint(peer.get())) return ZEX_E_INCOMPATIBLE_PARAMS;

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr));
  if (ctx == nullptr || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
    return zexLog(ZEX_E_KEY_GENERATION, "Ошибка генерации ключей при выполнении функции "
                                        "EVP_PKEY_derive_set_peer( ctx, pk )");
  unsigned char secret[kSecretRoom];
  size_t len = sizeof secret;
  if (EVP_PKEY_derive(ctx.get(), secret, &len) != 1 || len > sizeof secret) {
    OPENSSL_cleanse(secret, sizeof secret);
    return zexLog(ZEX_E_KEY_GENERATION, "Ошибка генерации ключей при выполнении функции "
                                        "EVP_PKEY_derive( ctx, keyData, &keylen )");
  }
  ZEXSTATUS status = ZEX_OK;
  OPENSSL_cleanse(key32, kKeySize);
  if (len > kKeySize) {
    const EVP_MD* md = dstu34311_md();
    unsigned int outLen = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    if (md == nullptr || EVP_Digest(secret, len, digest, &outLen, md, nullptr) != 1 ||
        outLen < kKeySize)
      status = ZEX_E_HASH;
    else
      memcpy(key32, digest, kKeySize);
    OPENSSL_cleanse(digest, sizeof digest);
  } else {
    memcpy(key32, secret, len);
  }
  OPENSSL_cleanse(secret, sizeof secret);
  return status;
}

EVP_PKEY* TZeXEvpDH::peerFromPubKey(const ASN1_OCTET_STRING* octets) const {
  if (octets == nullptr) return nullptr;
  ze::X509PubkeyPtr own(key_.getPubKey());
  if (own == nullptr) return nullptr;
  X509_ALGOR* alg = nullptr;
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, own.get());
  // DSTU 4145 key bits are a DER OCTET STRING of the point; others are the bytes themselves.
  unsigned char* der = nullptr;
  const bool wrap = isDSTU4145_nid(algID());
  const int derLen = wrap ? i2d_ASN1_OCTET_STRING(octets, &der) : 0;
  ze::OsslMemPtr<> derHeld(der);
  ze::X509PubkeyPtr peer;
  if (!wrap)
    peer.reset(make_X509_PUBKEY(alg, ASN1_STRING_get0_data(octets), ASN1_STRING_length(octets)));
  else if (derLen > 0)
    peer.reset(make_X509_PUBKEY(alg, der, derLen));
  if (peer == nullptr) return nullptr;
  return X509_PUBKEY_decode(peer.get());  // a built X509_PUBKEY has no cached key
}

int TZeXEvpDH::getDHNamedCurveID(int nid) {
  return map_dstu_nid(nid) == NID_dstu4145le ? NID_uacurve9 : 0;
}
