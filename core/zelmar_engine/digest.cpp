// Digests and hash-then-sign over OpenSSL's digest and key interfaces.
#include "zex/digest.h"

#include <cstring>
#include <limits>

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>

#include "zelrtl2/log.h"
#include "zex/zelmar_engine.h"
#include "zex/zlog.h"

// ---- TZeXDigest ----------------------------------------------------------------

TZeXDigest::TZeXDigest(int nid) { init(nid); }

TZeXDigest::~TZeXDigest() { freeCtx(); }

void TZeXDigest::freeCtx() {
  ctx_.reset();
}

// Clears the last result and drops any running context before the lookup, so nothing computed with
// the old algorithm carries over. A nid of 0 selects NID_dstu34311. A nid with no digest leaves
// md_ null, and begin, update, end and getHash then answer ZEX_E_NOT_INITIALIZED.
ZEXSTATUS TZeXDigest::init(int nid, int) {
  std::memset(result_, 0, sizeof result_);
  freeCtx();
  md_ = zexDigestByNid(nid ? nid : NID_dstu34311);
  return md_ ? ZEX_OK : ZEX_E_UNSUPPORTED_ALGORITHM;
}

// Starts a fresh computation, so one object can go through begin, update and end many times. A
// computation still running is dropped.
ZEXSTATUS TZeXDigest::begin() {
  if (!md_) return ZEX_E_NOT_INITIALIZED;
  freeCtx();
  ctx_.reset(EVP_MD_CTX_new());
  if (!ctx_) return ZEX_E_OPERATION;
  EVP_MD_CTX_reset(ctx_.get());
  EVP_MD_CTX_set_flags(ctx_.get(), EVP_MD_CTX_FLAG_ONESHOT);
  return EVP_DigestInit_ex(ctx_.get(), md_, nullptr) == 1 ? ZEX_OK : ZEX_E_OPERATION;
}

ZEXSTATUS TZeXDigest::update(const void* data, size_t length) {
  if (!md_ || !ctx_) return ZEX_E_NOT_INITIALIZED;
  // Adding no bytes leaves a digest unchanged, so null data with length 0 is accepted here. The
  // check above still refuses it before begin.
  if (length == 0) return ZEX_OK;
  return EVP_DigestUpdate(ctx_.get(), data, length) == 1 ? ZEX_OK : ZEX_E_OPERATION;
}

ZEXSTATUS TZeXDigest::end() {
  if (!md_ || !ctx_) return ZEX_E_NOT_INITIALIZED;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), result_, &length) != 1)
    return length > ZEX_MAX_DIGEST ? ZEX_E_BUFFER_TOO_SMALL : ZEX_E_OPERATION;
  // A finished context takes no more data. Once it is gone, another update or end is refused until
  // begin, while result_ stays for getHash.
  freeCtx();
  return ZEX_OK;
}

// Call it after end. length carries the room in and the size out: for SHA-256 with *length 16 it
// becomes 32, nothing is copied and ZEX_E_BUFFER_TOO_SMALL is returned. A null length skips the
// room check, so out must then hold size() bytes. A null out copies nothing.
ZEXSTATUS TZeXDigest::getHash(uint8_t* out, size_t* length) const {
  if (!md_) return ZEX_E_NOT_INITIALIZED;
  const size_t n = static_cast<size_t>(size());
  if (length && *length < n) {
    *length = n;
    return ZEX_E_BUFFER_TOO_SMALL;
  }
  if (length) *length = n;
  if (out) std::memcpy(out, result_, n);
  return ZEX_OK;
}

int TZeXDigest::type() const { return md_ ? EVP_MD_get_type(md_) : 0; }
int TZeXDigest::size() const { return md_ ? EVP_MD_get_size(md_) : 0; }

void TZeXDigest::destroy() { md_ = nullptr; }

// The running context belongs to the old digest, so it goes before md_ changes; begin must follow
// before any update.
void TZeXDigest::setMd(const EVP_MD* md) {
  freeCtx();
  md_ = md;
}

TCG3411Hash::TCG3411Hash() : TZeXDigest(NID_dstu34311) {}

// ---- TZeXEVP_MD ----------------------------------------------------------------

namespace {

// A key context for one signature operation, freed on every way out.
struct PkeyCtx {
  // A reference to the object's own pkeyCtx_, so the context sits in the object during the
  // operation and the slot is empty again afterwards.
  ze::EvpPkeyCtxPtr& slot;
  explicit PkeyCtx(ze::EvpPkeyCtxPtr& s, EVP_PKEY* pkey) : slot(s) {
    // A failed creation leaves the slot null, which sign_hesh and verify_hesh test before going
    // on.
    slot.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
  }
  ~PkeyCtx() { slot.reset(); }
};

}  // namespace

TZeXEVP_MD::TZeXEVP_MD(EVP_PKEY* pkey) { setEVP_PKEY(pkey); }

TZeXEVP_MD::~TZeXEVP_MD() { clear(); }

// Forgets the chosen digest together with both contexts but keeps the key, so sign_hesh needs a
// new init_hesh or init_md after this.
void TZeXEVP_MD::free_ctx() {
  mdCtx_.reset();
  md_ = nullptr;
  pkeyCtx_.reset();
}

void TZeXEVP_MD::clear() { free_ctx(); }

// Takes a reference of its own; the caller still frees the one it holds. The clear comes first
// even when the same key is bound again, so a digest in progress or a chosen md_ is lost either
// way. Null unbinds the key.
bool TZeXEVP_MD::setEVP_PKEY(EVP_PKEY* pkey) {
  clear();
  if (pkey != nullptr && pkey == pkey_.get()) return true;
  if (pkey != nullptr && EVP_PKEY_up_ref(pkey) != 1) {
    // The previous key goes too, so a failed binding cannot be followed by signing with the old
    // key.
    pkey_.reset();
    return false;
  }
  pkey_.reset(pkey);
  return true;
}

void TZeXEVP_MD::releaseEVP_PKEY() { pkey_.reset(); }

int TZeXEVP_MD::nid() const { return pkey_ ? _EVP_PKEY_id(pkey_.get()) : 0; }

bool TZeXEVP_MD::isDstuKey() const { return pkey_ && isDSTU4145_nid(EVP_PKEY_get_id(pkey_.get())); }

// Chooses md_ without starting a computation. A nonzero md_nid wins; with 0 the key decides, for
// example SHA-256 for a P-256 key. With 0 and no key the result is false and md_ is null.
bool TZeXEVP_MD::init_md(int md_nid) {
  md_ = nullptr;
  if (md_nid != 0) {
    md_ = zexDigestByNid(md_nid);
  } else if (pkey_) {
    const int type = _EVP_PKEY_id(pkey_.get());
    if (isDSTU4145_nid(type)) {
      md_ = dstu_sign_md(type);
    } else {
      int defaultNid = NID_undef;
      // OpenSSL answers 1 for an advised digest and 2 for a mandatory one; both count here.
      if (EVP_PKEY_get_default_digest_nid(pkey_.get(), &defaultNid) > 0) md_ = zexDigestByNid(defaultNid);
    }
  }
  return md_ != nullptr;
}

bool TZeXEVP_MD::init_hesh(int md_nid) {
  // This must come before init_md, because free_ctx also resets md_.
  free_ctx();
  if (!init_md(md_nid)) return false;
  mdCtx_.reset(EVP_MD_CTX_new());
  std::memset(result_, 0, sizeof result_);
  resultLength_ = ZEX_MAX_DIGEST;
  return mdCtx_ && EVP_DigestInit_ex(mdCtx_.get(), md_, nullptr) == 1;
}

bool TZeXEVP_MD::update_hesh(const void* data, size_t length) {
  return mdCtx_ && EVP_DigestUpdate(mdCtx_.get(), data, length) == 1;
}

// Finishes the digest that init_hesh began. md_ stays set, so sign_hesh or verify_hesh can follow
// directly with the bytes written to out.
bool TZeXEVP_MD::final_hesh(uint8_t* out, size_t* length) {
  if (!mdCtx_ || !md_) return false;
  const size_t size = static_cast<size_t>(EVP_MD_get_size(md_));
  // The room is checked before finishing, so the caller may retry with more.
  // No room given (or 0) is the caller's word that out holds ZEX_MAX_DIGEST bytes.
  if (out && length && *length != 0 && *length < size) {
    *length = size;
    return false;
  }
  resultLength_ = ZEX_MAX_DIGEST;
  if (EVP_DigestFinal_ex(mdCtx_.get(), result_, &resultLength_) != 1) return false;
  if (length) *length = resultLength_;
  if (out) std::memcpy(out, result_, resultLength_);
  return true;
}

// Hashes in one call with md_ and leaves mdCtx_ and result_ alone. sign_data and verify_data
// choose md_ first; out must have room for that digest.
bool TZeXEVP_MD::digestData(const void* data, size_t length, uint8_t* out, size_t* outLength) {
  unsigned int n = 0;
  if (EVP_Digest(data, length, out, &n, md_, nullptr) != 1) return false;
  *outLength = n;
  return true;
}

// Signs a digest that is already computed. A null signature is accepted only with *signatureLength
// 0, which asks for the length: the signature is still made, then its size is stored and
// ZEX_E_BUFFER_TOO_SMALL returned.
ZEXSTATUS TZeXEVP_MD::sign_hesh(const uint8_t* digest, size_t length, uint8_t* signature,
                                size_t* signatureLength) {
  if (!pkey_) return ZEX_E_NO_KEY;
  if (!md_) return ZEX_E_CRYPTO_INIT;
  if (!signatureLength || (!signature && *signatureLength != 0)) return ZEX_E_MISSING_PARAM;
  PkeyCtx ctx(pkeyCtx_, pkey_.get());
  if (!ctx.slot) return ZEX_E_CRYPTO_INIT;

  uint8_t work[ZEX_MAX_SIGNATURE];
  size_t workLength = sizeof work;
  // The order matters: the digest can be set on the context only after sign_init has chosen the
  // operation, and it must be set before signing.
  if (EVP_PKEY_sign_init(ctx.slot.get()) <= 0 || EVP_PKEY_CTX_set_signature_md(ctx.slot.get(), md_) <= 0 ||
      EVP_PKEY_sign(ctx.slot.get(), work, &workLength, digest, length) <= 0)
    return ZEX_E_SIGN;

  const uint8_t* value = work;
  size_t valueLength = workLength;
  uint8_t content[ZEX_MAX_SIGNATURE];
  // The signature of a DSTU 4145 key comes out as a DER OCTET STRING, and callers get only its
  // content. The content is shorter than its DER, so a buffer as large as work is enough.
  if (isDstuKey()) {
    valueLength = asn2sign(work, workLength, content);
    value = content;
    if (valueLength == 0)
      return zexLog(ZEX_E_ASN1_DECODE, "Ошибка ASN.1 кодирования электронной подписи");
  }
  if (*signatureLength < valueLength) {
    *signatureLength = valueLength;
    return ZEX_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(signature, value, valueLength);
  *signatureLength = valueLength;
  return ZEX_OK;
}

ZEXSTATUS TZeXEVP_MD::verify_hesh(const uint8_t* digest, size_t length, const uint8_t* signature,
                                  size_t signatureLength) {
  if (!pkey_) return ZEX_E_NO_KEY;
  if (!md_) return ZEX_E_CRYPTO_INIT;
  PkeyCtx ctx(pkeyCtx_, pkey_.get());
  if (!ctx.slot) return ZEX_E_CRYPTO_INIT;
  if (EVP_PKEY_verify_init(ctx.slot.get()) <= 0 || EVP_PKEY_CTX_set_signature_md(ctx.slot.get(), md_) <= 0)
    return ZEX_E_CRYPTO_INIT;

  ze::OsslBytesPtr wrapped;
  // The reverse of the step in sign_hesh: the bare DSTU 4145 signature is wrapped again before
  // OpenSSL sees it. wrapped lives outside this block because signature points into it until the
  // verify call.
  if (isDstuKey()) {
    size_t wrappedLength = 0;
    wrapped.reset(sign2asn(signature, signatureLength, &wrappedLength));
    if (!wrapped) return ZEX_E_CRYPTO_OPERATION;
    signature = wrapped.get();
    signatureLength = wrappedLength;
  }
  const int rc = EVP_PKEY_verify(ctx.slot.get(), signature, signatureLength, digest, length);
  // OpenSSL returns 1 for a match, 0 for a mismatch and a negative value for an error, and the
  // last two get different statuses.
  if (rc == 1) return ZEX_OK;
  return rc == 0 ? ZEX_E_VERIFY : ZEX_E_CRYPTO_OPERATION;
}

// Uses the digest that the key implies, replacing one chosen earlier through init_md or init_hesh;
// verify_data does the same, so the two agree.
ZEXSTATUS TZeXEVP_MD::sign_data(const void* data, size_t length, uint8_t* signature, size_t* signatureLength) {
  if (!init_md(0)) return ZEX_E_CRYPTO_INIT;
  uint8_t digest[ZEX_MAX_DIGEST];
  size_t digestLength = 0;
  if (!digestData(data, length, digest, &digestLength)) return ZEX_E_CRYPTO_OPERATION;
  return sign_hesh(digest, digestLength, signature, signatureLength);
}

ZEXSTATUS TZeXEVP_MD::verify_data(const void* data, size_t length, const uint8_t* signature,
                                  size_t signatureLength) {
  if (!init_md(0)) return ZEX_E_CRYPTO_INIT;
  uint8_t digest[ZEX_MAX_DIGEST];
  size_t digestLength = 0;
  if (!digestData(data, length, digest, &digestLength)) return ZEX_E_CRYPTO_OPERATION;
  return verify_hesh(digest, digestLength, signature, signatureLength);
}

size_t TZeXEVP_MD::asn2sign(const uint8_t* der, size_t length, uint8_t* out) {
  if (!der || length == 0 || length > static_cast<size_t>(std::numeric_limits<long>::max())) return 0;
  const unsigned char* p = der;
  ze::Asn1OctetPtr s(d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(length)));
  size_t n = 0;
  // The DER must fill the input exactly, so trailing bytes give 0 just as a wrong tag or a
  // truncated value does. Since an empty octet string also gives 0, callers treat 0 as failure.
  if (s && p == der + length) {
    n = static_cast<size_t>(ASN1_STRING_length(s.get()));
    if (out) std::memcpy(out, ASN1_STRING_get0_data(s.get()), n);
  }
  return n;
}

uint8_t* TZeXEVP_MD::sign2asn(const uint8_t* bytes, size_t length, size_t* derLength) {
  if (length > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
  ze::Asn1OctetPtr s(ASN1_OCTET_STRING_new());
  unsigned char* der = nullptr;
  int n = 0;
  // With der null, OpenSSL allocates the output. Five content bytes give seven: tag 04, length 05
  // and the content.
  if (s && ASN1_OCTET_STRING_set(s.get(), bytes, static_cast<int>(length))) n = i2d_ASN1_OCTET_STRING(s.get(), &der);
  if (n <= 0) return nullptr;
  if (derLength) *derLength = static_cast<size_t>(n);
  return der;  // the caller's (OPENSSL_free)
}

void logSignDigest(const char* what, const EVP_MD* digest) {
  if (digest != nullptr)
    csOutDbgText(0x20000, "%s by digest: %s", what ? what : "", OBJ_nid2ln(EVP_MD_get_type(digest)));
  else
    csOutDbgText(0x20000, "%s by default digest", what ? what : "");
}
