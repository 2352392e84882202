// The PKCS#12 image of a key container.
//
// OpenSSL's own PKCS#12 helpers fetch PBE ciphers from providers only, which
// do not hold the engine's national ciphers; the encrypted parts are therefore
// put together here from the PBE algorithm identifiers, while the decryption
// and the MAC go through OpenSSL, which falls back to the engine's methods.
#include "zex/ZeXP12Bag.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "zex/NSKZ_asn1.h"
#include "zex/dstu_key.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"
#include "zex/zelmar_engine.h"

// SafeBag of the kinds whose value is SEQUENCE { type, [0] EXPLICIT value }
// (certificate, CRL and secret bags), written through these templates.
struct ZEX_P12_TYPED_VALUE {
  // Identifies the content, such as an X.509 certificate or a storage key; the reader gets it back
  // as the content type.
  ASN1_OBJECT* type;
  // An OCTET STRING around the DER for certificates and CRLs, or the item's own SEQUENCE for
  // secret bags.
  ASN1_TYPE* value;
};
// Has no member for bag attributes. They are added later to the PKCS12_SAFEBAG that
// PKCS12_buff_pack_safebag decodes from this structure's DER.
struct ZEX_P12_SAFEBAG {
  ASN1_OBJECT* kind;
  ZEX_P12_TYPED_VALUE* bag;
};

extern "C" {
// The order of the members here is the order in the DER, and both explicit [0] tags are needed for
// OpenSSL to decode the result as its own safe bag.
ASN1_SEQUENCE(ZEX_P12_TYPED_VALUE) = {
  ASN1_SIMPLE(ZEX_P12_TYPED_VALUE, type, ASN1_OBJECT),
  ASN1_EXP(ZEX_P12_TYPED_VALUE, value, ASN1_ANY, 0),
} ASN1_SEQUENCE_END(ZEX_P12_TYPED_VALUE)

ASN1_SEQUENCE(ZEX_P12_SAFEBAG) = {
  ASN1_SIMPLE(ZEX_P12_SAFEBAG, kind, ASN1_OBJECT),
  ASN1_EXP(ZEX_P12_SAFEBAG, bag, ZEX_P12_TYPED_VALUE, 0),
} ASN1_SEQUENCE_END(ZEX_P12_SAFEBAG)

DECLARE_ASN1_FUNCTIONS(ZEX_P12_SAFEBAG)
IMPLEMENT_ASN1_FUNCTIONS(ZEX_P12_SAFEBAG)
}

namespace {

using GostKeyPtr = ze::OsslPtr<GOST28147_KEY, GOST28147_KEY_free>;
using TypedBagPtr = ze::OsslPtr<ZEX_P12_SAFEBAG, ZEX_P12_SAFEBAG_free>;
using X509SigPtr = ze::OsslPtr<X509_SIG, X509_SIG_free>;
using Pbe2ParamPtr = ze::OsslPtr<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2ParamPtr = ze::OsslPtr<PBKDF2PARAM, PBKDF2PARAM_free>;
using PbeParamPtr = ze::OsslPtr<PBEPARAM, PBEPARAM_free>;

// Limits the national bits that zexP12Write derives from the keys. Bits that the caller passes in
// the flags are not masked by it.
uint32_t g_availFlags = ZEX_P12_NATIONAL | ZEX_P12_DSTU7564;
// The bound is counted in SHA-1 iterations; costlier digests get a proportionally smaller count in
// iterationsAllowed.
std::atomic<uint32_t> g_maxIterations{ZEX_P12_MAX_ITERATIONS};
// One derivation iteration with a national digest costs about ten with SHA-1
// or SHA-256 (PKCS#12 and PBKDF2 derivations through the engine, measured:
// GOST 34.311 9 to 13 times, DSTU 7564 4 (256) to 18 (512) times).
constexpr uint32_t kGost34311Cost = 10;
constexpr uint32_t kDstu7564Cost = 10;
// Ciphers for PBES2 without the national bit; set_pbes2_encMode changes them and makePbe reads
// them.
int g_keysCipher = NID_aes_256_cbc;
int g_certsCipher = NID_aes_256_cbc;

// The bytes are exactly one DER SEQUENCE.
bool isOneSequence(const uint8_t* data, int length) {
  // Cheap rejection first: a SEQUENCE needs at least a tag and a length octet, and its tag octet
  // is 0x30.
  if (data == nullptr || length < 2 || data[0] != 0x30) return false;
  const unsigned char* p = data;
  long len = 0;
  int tag = 0, cls = 0;
  const int r = ASN1_get_object(&p, &len, &tag, &cls, length);
  ERR_clear_error();
  // Bit 0x80 marks a header error, and comparing with the constructed bit alone also rejects the
  // indefinite length form. The end must match exactly: 30 03 02 01 05 with length 5 has a 2-byte
  // header and 3 content bytes, so it passes, while the same bytes followed by one more do not.
  return !(r & 0x80) && r == V_ASN1_CONSTRUCTED && p + len == data + length;
}

bool addLocalKeyId(PKCS12_SAFEBAG* bag, const TCIdentifier* id) {
  // A missing identifier is no failure: the bag simply goes without the attribute, and the reader
  // then derives an identifier itself.
  if (id == nullptr || id->empty()) return true;
  return PKCS12_add_localkeyid(bag, id->buffPtr(), static_cast<int>(id->getSize())) == 1;
}

// The result points into the bag and lives no longer than it. Null covers both an absent attribute
// and one that is not an OCTET STRING.
const ASN1_OCTET_STRING* localKeyIdOf(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* t = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  return t != nullptr && t->type == V_ASN1_OCTET_STRING ? t->value.octet_string : nullptr;
}

// Bag attributes of a key that other software sets and expects back: the CSP
// name and the LocalKeySet mark.
constexpr int kCarriedKeyAttrs[] = {NID_ms_csp_name, NID_LocalKeySet};

// Copies the key's carried attributes into its bag, each with all its values
// (LocalKeySet has none).
bool addCarriedAttributes(PKCS12_SAFEBAG* bag, const TCPrivateEVPKey& key) {
  const STACK_OF(X509_ATTRIBUTE)* kept = key.bagAttributes();
  for (const int nid : kCarriedKeyAttrs) {
    // Looks from the start of the list, so if an attribute occurs twice the first one is taken. A
    // null list gives -1, as does an absent attribute.
    const int at = X509at_get_attr_by_NID(kept, nid, -1);
    if (at < 0) continue;
    X509_ATTRIBUTE* attr = X509at_get_attr(kept, at);
    const int values = X509_ATTRIBUTE_count(attr);
    if (values == 0) {
      // Type 0 makes OpenSSL create the attribute with an empty value set. Without this branch the
      // value loop would not run and the mark would be lost.
      if (PKCS12_add1_attr_by_NID(bag, nid, 0, nullptr, -1) != 1) return false;
      continue;
    }
    X509_ATTRIBUTE* added = nullptr;
    for (int v = 0; v < values; ++v) {
      const ASN1_TYPE* t = X509_ATTRIBUTE_get0_type(attr, v);
      if (t == nullptr) return false;
      // A BOOLEAN is held by value, every other type through its pointer.
      const void* value = t->value.ptr;
      // OpenSSL takes a BOOLEAN as a null or non-null pointer, so the address of t serves merely
      // as a non-null mark for true.
      if (t->type == V_ASN1_BOOLEAN) value = t->value.boolean ? static_cast<const void*>(t) : nullptr;
      if (v == 0) {
        // Length -1 says that value is a complete ASN.1 object of the given type, not raw bytes to
        // be wrapped.
        if (PKCS12_add1_attr_by_NID(bag, nid, t->type, static_cast<const unsigned char*>(value), -1) != 1)
          return false;
        const STACK_OF(X509_ATTRIBUTE)* bagAttrs = PKCS12_SAFEBAG_get0_attrs(bag);
        // The new attribute was appended, so it is the last one. Further values go into this same
        // attribute; adding them by NID again would not extend its value set.
        added = X509at_get_attr(bagAttrs, X509at_get_attr_count(bagAttrs) - 1);
      } else if (X509_ATTRIBUTE_set1_data(added, t->type, value, -1) != 1) {
        return false;
      }
    }
  }
  return true;
}

// Keeps the carried attributes of a key bag with the key read from it.
bool keepCarriedAttributes(const PKCS12_SAFEBAG* bag, TCPrivateEVPKey& key) {
  const STACK_OF(X509_ATTRIBUTE)* attrs = PKCS12_SAFEBAG_get0_attrs(bag);
  for (const int nid : kCarriedKeyAttrs) {
    const int at = X509at_get_attr_by_NID(attrs, nid, -1);
    // An absent attribute is skipped; false means that a present one could not be stored with the
    // key.
    if (at >= 0 && !key.setBagAttribute(X509at_get_attr(attrs, at))) return false;
  }
  return true;
}

// The PBE algorithm identifier for keys or certificates under the flags.
ze::X509AlgorPtr makePbe(uint32_t flags, bool forKeys) {
  // The order of the tests is the precedence: the national bit wins over PBES2, and with neither
  // the old SHA-1 and triple DES scheme is used. ZEX_P12_DSTU7564 has an effect just together with
  // the national bit. A cipher that cannot be found gives a null identifier, which the callers
  // treat as failure.
  if (flags & ZEX_P12_NATIONAL) {
    const int nid = (flags & ZEX_P12_DSTU7564) ? zexNid(zexobj::dstu7624_cbc_256) : NID_dstu28147_cfb;
    const EVP_CIPHER* cipher = nid != 0 ? EVP_get_cipherbynid(nid) : nullptr;
    // The null salt and IV make OpenSSL draw random ones, and PRF -1 lets the cipher name its own
    // PRF. All of them end up in the identifier's parameters, from which the reader repeats the
    // derivation.
    return ze::X509AlgorPtr(
        cipher != nullptr ? PKCS5_pbe2_set_iv(cipher, ZEX_P12_NATIONAL_ITERATIONS, nullptr, 0, nullptr, -1) : nullptr);
  }
  if (flags & ZEX_P12_PBES2) {
    const EVP_CIPHER* cipher = EVP_get_cipherbynid(forKeys ? g_keysCipher : g_certsCipher);
    return ze::X509AlgorPtr(
        cipher != nullptr ? PKCS5_pbe2_set_iv(cipher, ZEX_P12_ITERATIONS, nullptr, 0, nullptr, -1) : nullptr);
  }
  return ze::X509AlgorPtr(PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, ZEX_P12_ITERATIONS, nullptr, 0));
}

constexpr int kDstu7624Block = 32;

// The DER of the item encrypted under the PBE algorithm. OpenSSL's own
// helper sizes its output by the announced block, while the DSTU 7624 cipher
// pads on its real 32-byte block: the room here covers any block, and that
// cipher is told so (it refuses to pad otherwise).
ze::Asn1OctetPtr pbeEncrypt(const X509_ALGOR* pbe, const ASN1_ITEM* item, const void* object,
                            const char* password) {
  unsigned char* der = nullptr;
  const int n = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(object), &der, item);
  // Takes the encoding before the length check, so it is wiped and freed on each way out; it may
  // hold a private key in plain form.
  ze::OsslClearBytesPtr plain(der, ze::OsslClearFree{n > 0 ? static_cast<size_t>(n) : 0});
  if (n <= 0) return nullptr;
  ze::Asn1OctetPtr out;
  ze::EvpCipherCtxPtr c(EVP_CIPHER_CTX_new());
  // Room for the data and its padding. With 100 bytes of DER and a 32-byte block the output is 128
  // bytes, well inside the extra space.
  std::vector<unsigned char> buf(static_cast<size_t>(n) + 2 * EVP_MAX_BLOCK_LENGTH + 64);
  int len = 0, tail = 0;
  bool ready = c != nullptr &&
               EVP_PBE_CipherInit(pbe->algorithm, password, password != nullptr ? -1 : 0, pbe->parameter, c.get(), 1);
  // Has to come after the cipher is set in the context and before the first update, since it
  // adjusts how that cipher handles its block.
  if (ready && EVP_CIPHER_CTX_get_nid(c.get()) == zexNid(zexobj::dstu7624_cbc_256))
    ready = EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_SET_IVLEN, kDstu7624Block, nullptr) == 1;
  if (ready && EVP_CipherUpdate(c.get(), buf.data(), &len, plain.get(), n) &&
      EVP_CipherFinal_ex(c.get(), buf.data() + len, &tail)) {
    out.reset(ASN1_OCTET_STRING_new());
    // The length is the sum of both parts, because the final call appends the padded last block
    // after the len bytes already written.
    if (out && !ASN1_OCTET_STRING_set(out.get(), buf.data(), len + tail)) out.reset();
  }
  OPENSSL_cleanse(buf.data(), buf.size());
  return out;
}

// pkcs7-encryptedData over the bags.
ze::Pkcs7Ptr packEncrypted(STACK_OF(PKCS12_SAFEBAG)* bags, const char* password, ze::X509AlgorPtr pbe) {
  // The identifier must not be null: pbeEncrypt dereferences it. The caller checks it after
  // makePbe.
  ze::Pkcs7Ptr p7(PKCS7_new());
  if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_encrypted)) return nullptr;
  PKCS7_ENC_CONTENT* ec = p7->d.encrypted->enc_data;
  // Taken before pbe is given away on the next line, since the encryption still needs the
  // algorithm after the content structure has become its owner.
  const X509_ALGOR* alg = pbe.get();
  ze::setOwned(ec->algorithm, std::move(pbe));
  ze::setOwned(ec->enc_data, pbeEncrypt(alg, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), bags, password));
  if (ec->enc_data == nullptr) return nullptr;
  return p7;
}

unsigned keyUsageOf(TCPrivateEVPKey& key) {
  unsigned usage = 0;
  // Flags set on the key come first. The attached object is asked when neither flag is set, so a
  // key flagged for signature alone stays so even if the attached object also allows key
  // agreement.
  if (key.checkFlags(ZEX_KF_SIGN)) usage |= KEY_SIG;
  if (key.checkFlags(ZEX_KF_KEY_AGREEMENT)) usage |= KEY_EX;
  if (usage == 0 && key.attached() != nullptr) {
    if (key.attached()->isForSign()) usage |= KEY_SIG;
    if (key.attached()->isForKeyAgreement()) usage |= KEY_EX;
  }
  return usage;
}

ze::Pkcs12SafeBagPtr keyBag(TCPrivateEVPKey& key, const char* password, uint32_t flags) {
  ze::Pkcs8InfoPtr p8(key.getPKCS8());
  if (!p8) return nullptr;
  const unsigned usage = keyUsageOf(key);
  // The usage goes into the attributes of the PKCS#8 structure, not of the bag, and therefore has
  // to be added before the structure is encrypted. itemStep reads it back from there.
  if (usage != 0 && !PKCS8_add_keyusage(p8.get(), static_cast<int>(usage))) return nullptr;
  ze::Pkcs12SafeBagPtr bag;
  // Shrouding encrypts the key on its own, inside its bag, whatever happens to the safe around it.
  // Without the flag the password is not used.
  if (flags & ZEX_P12_SHROUD_KEYS) {
    ze::X509AlgorPtr pbe = makePbe(flags, true);
    if (!pbe) return nullptr;
    // Runs while pbe is still whole: its parameter, with the salt and IV, is moved out further
    // down.
    ze::Asn1OctetPtr enc = pbeEncrypt(pbe.get(), ASN1_ITEM_rptr(PKCS8_PRIV_KEY_INFO), p8.get(), password);
    X509SigPtr sig(enc ? X509_SIG_new() : nullptr);
    if (!sig) return nullptr;
    X509_ALGOR* sigAlg = nullptr;
    ASN1_OCTET_STRING* sigData = nullptr;
    X509_SIG_getm(sig.get(), &sigAlg, &sigData);
    // The signature structure's own members take the algorithm and the bytes.
    X509_ALGOR_set0(sigAlg, OBJ_dup(pbe->algorithm), pbe->parameter != nullptr ? pbe->parameter->type : V_ASN1_UNDEF,
                    nullptr);
    // Moves the whole parameter instead of copying it. The exchange leaves null in pbe, so the
    // parameter has one owner and is not freed twice.
    if (pbe->parameter != nullptr)
      ze::setOwned(sigAlg->parameter, ze::Asn1TypePtr(std::exchange(pbe->parameter, nullptr)));
    ASN1_STRING_set0(sigData, enc->data, enc->length);
    enc->data = nullptr;  // the signature's string holds the bytes now
    bag.reset(PKCS12_SAFEBAG_create0_pkcs8(sig.get()));
    if (bag) sig.release();  // the bag owns the signature
  } else {
    bag.reset(PKCS12_SAFEBAG_create0_p8inf(p8.get()));
    if (bag) p8.release();  // the bag owns the key's structure
  }
  // The attributes go on last, as they belong to the bag and not to the key. A bag that lacks one
  // of them because of an error is dropped, so the caller gets a complete bag or null.
  if (bag && (!addLocalKeyId(bag.get(), key.getID()) || !addCarriedAttributes(bag.get(), key))) bag.reset();
  return bag;
}

// National protection bits of the container's keys.
uint32_t nationalBits(TCBaseUserKeysContext& ctx) {
  uint32_t bits = 0;
  for (TCSBaseKeysList* list : {ctx.ctx_ActKeysList(), ctx.ctx_NewKeysList(), ctx.ctx_PrevEncodeKeysList()}) {
    for (int i = 0; i < list->count(); ++i) {
      TCPrivateEVPKey* key = list->asPrivateKey(i);
      // The protection follows the DSTU 4145 keys; keys of other types add no bits.
      if (key == nullptr || key->getType() != NID_dstu4145le) continue;
      bits |= ZEX_P12_NATIONAL;
      // One such key is enough to raise the whole container, because the bits are gathered over
      // all three lists and the image has a single set of flags.
      if (key->attached() != nullptr && isKDSTU4145_nid(key->attached()->signID_nid()))
        bits |= ZEX_P12_NATIONAL | ZEX_P12_DSTU7564;
    }
  }
  return bits;
}

// Accepts a null bag and reports it as failure, so callers can pass the result of a bag builder
// straight in. Ownership moves after the push has succeeded; until then the bag is freed here.
bool pushBag(STACK_OF(PKCS12_SAFEBAG)* bags, ze::Pkcs12SafeBagPtr bag) {
  if (!bag || !sk_PKCS12_SAFEBAG_push(bags, bag.get())) return false;
  bag.release();  // the list owns the bag
  return true;
}

// The same rule as in pushBag: a null safe means an earlier step failed.
bool pushSafe(STACK_OF(PKCS7)* safes, ze::Pkcs7Ptr p7) {
  if (!p7 || !sk_PKCS7_push(safes, p7.get())) return false;
  p7.release();  // the list owns the safe
  return true;
}

}  // namespace

// ---- settings ------------------------------------------------------------------

void setP12MaxIterations(uint32_t sha1Iterations) {
  // Zero restores the default bound.
  g_maxIterations = sha1Iterations != 0 ? sha1Iterations : ZEX_P12_MAX_ITERATIONS;
}
uint32_t getP12MaxIterations() { return g_maxIterations; }

// The cost is relative to one SHA-1 iteration. A digest not listed here, or an unknown one, counts
// as 1.
uint32_t zexP12IterationCost(int mdNid) {
  if (mdNid == NID_dstu34311) return kGost34311Cost;
  // The check against NID_undef keeps an unknown digest from matching a national one whose
  // identifier is not registered and so might be 0 too.
  if (mdNid != NID_undef && (mdNid == zexNid(zexobj::dstu7564_256) || mdNid == zexNid(zexobj::dstu7564_384) ||
                             mdNid == zexNid(zexobj::dstu7564_512)))
    return kDstu7564Cost;
  return 1;
}

void setP12SaveAvailFags(uint32_t mask) { g_availFlags = mask; }
uint32_t getP12SaveAvailFags() { return g_availFlags; }

void set_pbes2_encMode(const char* keysCipher, const char* certificatesCipher) {
  auto pick = [](const char* text, int& slot) {
    // Null or empty text leaves the current cipher, so one of the two can be changed alone.
    if (text == nullptr || *text == 0) return;
    const int nid = OBJ_txt2nid(text);
    // The text may be a name or a dotted identifier. It takes effect if OpenSSL can also find a
    // cipher for it; otherwise the earlier choice stays and the caller is not told.
    if (nid != NID_undef && EVP_get_cipherbynid(nid) != nullptr) slot = nid;
    ERR_clear_error();
  };
  pick(keysCipher, g_keysCipher);
  pick(certificatesCipher, g_certsCipher);
}

// ---- bags --------------------------------------------------------------------------

int attrsGetBuffer(const STACK_OF(X509_ATTRIBUTE)* attributes, int nid, void* out, int size) {
  // Reads the first value of the first attribute with this NID. Returns the number of bytes
  // copied, at most size: a 2-byte value read with size 1 gives 1 and its first byte. Zero stands
  // for an absent attribute, an unsuitable type and an empty value alike. With a null out the
  // count is returned without a copy.
  const int idx = X509at_get_attr_by_NID(attributes, nid, -1);
  if (idx < 0) return 0;
  X509_ATTRIBUTE* attr = X509at_get_attr(attributes, idx);
  const ASN1_TYPE* t = attr != nullptr ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
  // These types are not held as an ASN1_STRING, so reading them through asn1_string below would
  // misread the union.
  if (t == nullptr || t->type == V_ASN1_BOOLEAN || t->type == V_ASN1_NULL || t->type == V_ASN1_OBJECT) return 0;
  const ASN1_STRING* s = t->value.asn1_string;
  if (s == nullptr) return 0;
  const int n = ASN1_STRING_length(s) < size ? ASN1_STRING_length(s) : size;
  if (out != nullptr && n > 0) std::memcpy(out, ASN1_STRING_get0_data(s), static_cast<size_t>(n));
  return n;
}

bool attrsSetBuffer(STACK_OF(X509_ATTRIBUTE)** attributes, int nid, const void* data, int length) {
  // Given a real length, OpenSSL copies the bytes into a new OCTET STRING, so data need not
  // outlive the call. The list is created if the pointer holds null.
  return X509at_add1_attr_by_NID(attributes, nid, V_ASN1_OCTET_STRING, static_cast<const unsigned char*>(data),
                                 length) != nullptr;
}

PKCS12_SAFEBAG* PKCS12_buff_pack_safebag(const void* data, int length, int bagType, int bagKind) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Unusable arguments give null without an entry in the error queue; failures after this point do
  // add one.
  if (bytes == nullptr || length <= 0 || bagType == NID_undef) return nullptr;
  if (bagKind != NID_secretBag && bagKind != NID_certBag && bagKind != NID_crlBag) return nullptr;
  TypedBagPtr sb(ZEX_P12_SAFEBAG_new());
  PKCS12_SAFEBAG* bag = nullptr;
  if (sb) {
    // Objects from the NID table are shared and are left alone when the structure is freed, so no
    // copies are needed.
    sb->kind = OBJ_nid2obj(bagKind);
    sb->bag->type = OBJ_nid2obj(bagType);
    bool ok = sb->kind != nullptr && sb->bag->type != nullptr;
    if (ok && bagKind == NID_secretBag) {
      // The value is the bytes themselves, as a SEQUENCE.
      ze::Asn1StringPtr seq(isOneSequence(bytes, length) ? ASN1_STRING_type_new(V_ASN1_SEQUENCE) : nullptr);
      // Sets the complete DER, header included, because OpenSSL keeps a SEQUENCE inside an
      // ASN1_TYPE in its encoded form. Bytes that are not exactly one SEQUENCE leave seq null and
      // fail here.
      ok = seq && ASN1_STRING_set(seq.get(), bytes, length) == 1;
      if (ok) ASN1_TYPE_set(sb->bag->value, V_ASN1_SEQUENCE, seq.release());  // the value holds it now
    } else if (ok) {
      ze::Asn1OctetPtr os(ASN1_OCTET_STRING_new());
      ok = os && ASN1_OCTET_STRING_set(os.get(), bytes, length) == 1;
      if (ok) ASN1_TYPE_set(sb->bag->value, V_ASN1_OCTET_STRING, os.release());  // the value holds it now
    }
    unsigned char* der = nullptr;
    // The bag is built by encoding this structure and decoding it as OpenSSL's type, whose members
    // are not accessible for direct filling.
    const int n = ok ? i2d_ZEX_P12_SAFEBAG(sb.get(), &der) : 0;
    // The encoding may carry a secret key, so it is cleared before it is freed.
    ze::OsslClearBytesPtr written(der, ze::OsslClearFree{n > 0 ? static_cast<size_t>(n) : 0});
    if (n > 0) {
      const unsigned char* p = written.get();
      bag = d2i_PKCS12_SAFEBAG(nullptr, &p, n);
    }
  }
  if (bag == nullptr) ERR_raise_data(ERR_LIB_PKCS12, ERR_R_PKCS12_LIB, "ZeXP12Bag");
  return bag;
}

PKCS12_SAFEBAG* PKCS12_sequence_pack_safebag(void* object, const ASN1_ITEM* item, int bagType, int bagKind) {
  if (object == nullptr || item == nullptr) return nullptr;
  unsigned char* der = nullptr;
  const int n = ASN1_item_i2d(static_cast<ASN1_VALUE*>(object), &der, item);
  if (n <= 0) {
    ERR_raise_data(ERR_LIB_PKCS12, ERR_R_ASN1_LIB, "ZeXP12Bag");
    return nullptr;
  }
  // The packing below makes its own copy, so this encoding can be wiped on return.
  ze::OsslClearBytesPtr written(der, ze::OsslClearFree{static_cast<size_t>(n)});
  return PKCS12_buff_pack_safebag(written.get(), n, bagType, bagKind);
}

PKCS12_SAFEBAG* PKCS12_createGostKeyBag(const TCPrivateKey& storageKey) {
  GostKeyPtr k(privateKey2GostKey(storageKey));
  if (!k) return nullptr;
  const uint16_t type = storageKey.getType();
  // Low byte first, independent of the machine: type 0x0102 is written as 02 01. The reader joins
  // the bytes in the same order.
  const uint8_t typeBytes[2] = {static_cast<uint8_t>(type & 0xFF), static_cast<uint8_t>(type >> 8)};
  ze::Pkcs12SafeBagPtr bag;
  if (attrsSetBuffer(&k->attributes, zexNid(zexobj::p12StorageKeyType), typeBytes, 2))
    bag.reset(PKCS12_sequence_pack_safebag(k.get(), ASN1_ITEM_rptr(GOST28147_KEY), zexNid(zexobj::p12StorageKeyBag),
                                           NID_secretBag));
  // Comes after the packing, which still needs the key, and runs whether or not it succeeded. The
  // bag holds its own copy.
  if (k->key != nullptr) OPENSSL_cleanse(k->key->data, static_cast<size_t>(k->key->length));
  if (bag && !addLocalKeyId(bag.get(), storageKey.getID())) bag.reset();
  return bag.release();  // the caller's
}

PKCS12_SAFEBAG* PKCS12_createKeyBag(const TCPrivateEVPKey& key) {
  // Flags of 0 select the plain key bag, so no password is needed.
  return keyBag(const_cast<TCPrivateEVPKey&>(key), nullptr, 0).release();  // the caller's
}

// The NID names the content and so selects the kind of bag. An item of the wrong class, or a NID
// not handled here, gives null. The new bag belongs to the caller.
PKCS12_SAFEBAG* baseBuff2bag(TCSBaseBuff* item, int nid) {
  if (item == nullptr) return nullptr;
  if (nid == NID_keyBag) {
    auto* key = dynamic_cast<TCPrivateEVPKey*>(item);
    return key != nullptr ? keyBag(*key, nullptr, 0).release() : nullptr;  // the caller's
  }
  // The storage key bag sets its own identifier, hence the return without reaching the common step
  // at the end.
  if (nid == zexNid(zexobj::p12StorageKeyBag)) {
    auto* key = dynamic_cast<TCPrivateKey*>(item);
    return key != nullptr ? PKCS12_createGostKeyBag(*key) : nullptr;
  }
  // Certificates, CRLs and requests are already DER, so their bytes are packed as they are. A
  // request goes into a secret bag and must therefore be a single SEQUENCE.
  const int length = static_cast<int>(item->getSize());
  ze::Pkcs12SafeBagPtr bag;
  if (nid == NID_x509Certificate) bag.reset(PKCS12_buff_pack_safebag(item->buffPtr(), length, nid, NID_certBag));
  else if (nid == NID_x509Crl) bag.reset(PKCS12_buff_pack_safebag(item->buffPtr(), length, nid, NID_crlBag));
  else if (nid == zexNid(zexobj::p12RequestBag))
    bag.reset(PKCS12_buff_pack_safebag(item->buffPtr(), length, nid, NID_secretBag));
  if (bag && !addLocalKeyId(bag.get(), item->getID())) bag.reset();
  return bag.release();  // the caller's
}

namespace {

// The iteration count as written: absent reads as 1, negative as 0 and one
// beyond 64 bits as the largest.
uint64_t iterationsOf(const ASN1_INTEGER* count) {
  if (count == nullptr) return 1;
  if (ASN1_STRING_type(count) == V_ASN1_NEG_INTEGER) return 0;
  uint64_t v = 0;
  if (ASN1_INTEGER_get_uint64(&v, count) != 1) {
    ERR_clear_error();
    // The largest value makes iterationsAllowed refuse a count that does not fit, whatever the
    // digest.
    return UINT64_MAX;
  }
  return v;
}

// Whether a derivation of count iterations with the digest stays in the bound.
bool iterationsAllowed(uint64_t count, int mdNid) {
  // With a bound of 100000, a SHA-1 derivation may ask for 100000 iterations, but one with GOST
  // 34.311 for 100000 / 10 = 10000. Dividing the bound, rather than multiplying the count, cannot
  // overflow even for UINT64_MAX.
  return count <= getP12MaxIterations() / zexP12IterationCost(mdNid);
}

// A PBE algorithm identifier read once: its record, the whole iteration count
// and the digest its key derivation iterates.
struct PbeParams {
  TZeXPbeInfo info;
  // Kept beside the int in the record, since narrowing can hide a huge count: with a 64-bit long,
  // 4294967297 becomes 1 as an int. The bound is checked against this value.
  uint64_t iterations = 0;
  // Selects the iteration cost; NID_undef counts as cost 1.
  int kdfDigest = NID_undef;
};

PbeParams parsePbe(const X509_ALGOR* alg) {
  // There is no error result: parsing stops where the identifier cannot be read, and the fields
  // keep what was found up to there.
  PbeParams out;
  TZeXPbeInfo& info = out.info;
  if (alg == nullptr) return out;
  const ASN1_OBJECT* obj = nullptr;
  const void* param = nullptr;
  int ptype = 0;
  X509_ALGOR_get0(&obj, &ptype, &param, alg);
  info.scheme = OBJ_obj2nid(obj);
  if (ptype != V_ASN1_SEQUENCE || param == nullptr) return out;
  // A borrowed view for the unpacking calls, which expect an ASN1_TYPE. The string still belongs
  // to alg, so the wrapper must not be freed.
  ASN1_TYPE wrapper;
  wrapper.type = V_ASN1_SEQUENCE;
  wrapper.value.sequence = const_cast<ASN1_STRING*>(static_cast<const ASN1_STRING*>(param));
  if (info.scheme == NID_pbes2) {
    Pbe2ParamPtr p2(static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), &wrapper)));
    if (!p2) {
      ERR_clear_error();
      return out;
    }
    info.cipher = p2->encryption != nullptr ? OBJ_obj2nid(p2->encryption->algorithm) : 0;
    // PBKDF2 parameters leave out the PRF when it is HMAC with SHA-1, so that is the value unless
    // one is given.
    info.prf = NID_hmacWithSHA1;
    if (p2->keyfunc != nullptr && OBJ_obj2nid(p2->keyfunc->algorithm) == NID_id_pbkdf2 &&
        p2->keyfunc->parameter != nullptr && p2->keyfunc->parameter->type == V_ASN1_SEQUENCE) {
      Pbkdf2ParamPtr kdf(static_cast<PBKDF2PARAM*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), p2->keyfunc->parameter)));
      if (kdf) {
        if (kdf->prf != nullptr) info.prf = OBJ_obj2nid(kdf->prf->algorithm);
        info.iterations = static_cast<int>(ASN1_INTEGER_get(kdf->iter));
        out.iterations = iterationsOf(kdf->iter);
      }
    }
    p2.reset();
    // The PRF is turned into the digest it iterates, because costs are kept by digest. The
    // national PRF is mapped directly; others go through OpenSSL's table, which for example gives
    // SHA-256 for hmacWithSHA256.
    if (info.prf == NID_hmacWithDstu34311)
      out.kdfDigest = NID_dstu34311;
    else if (!EVP_PBE_find(EVP_PBE_TYPE_PRF, info.prf, nullptr, &out.kdfDigest, nullptr))
      out.kdfDigest = NID_undef;
  } else {
    PbeParamPtr p(static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), &wrapper)));
    if (p) {
      info.iterations = static_cast<int>(ASN1_INTEGER_get(p->iter));
      out.iterations = iterationsOf(p->iter);
    }
    // For the older schemes the digest is part of the scheme itself: the SHA-1 and triple DES one
    // yields SHA-1.
    if (!EVP_PBE_find(EVP_PBE_TYPE_OUTER, info.scheme, nullptr, &out.kdfDigest, nullptr)) out.kdfDigest = NID_undef;
  }
  // Failed lookups and unpacking leave entries in the queue that a later caller could take for its
  // own error.
  ERR_clear_error();
  return out;
}

// Whether the key derivation that the PBE algorithm asks for stays in the bound.
bool pbeAllowed(const X509_ALGOR* alg) {
  // Has to be asked before decryption, since the decrypting call runs the derivation at once.
  const PbeParams pbe = parsePbe(alg);
  return iterationsAllowed(pbe.iterations, pbe.kdfDigest);
}

}  // namespace

TZeXPbeInfo zexPbeInfoOf(const X509_ALGOR* alg) { return parsePbe(alg).info; }

// ---- writer --------------------------------------------------------------------------

PKCS12* zexP12Write(TCBaseUserKeysContext& ctx, const char* password, uint32_t flags) {
  // National protection is added on top of the caller's flags when something is to be encrypted.
  // As makePbe prefers it, a container with a DSTU 4145 key changes from PBES2 to the national
  // scheme if the available flags allow it.
  if (flags & (ZEX_P12_ENCRYPT_CERTS | ZEX_P12_SHROUD_KEYS)) flags |= nationalBits(ctx) & g_availFlags;
  const char* pass = password != nullptr ? password : "";

  ze::Pkcs7StackPtr safes(sk_PKCS7_new_null());
  // Private keys and the other items go into separate safes: keys are shrouded one by one inside a
  // plain safe, the others are encrypted together as one safe.
  ze::Pkcs12SafeBagStackPtr keyBags(sk_PKCS12_SAFEBAG_new_null());
  ze::Pkcs12SafeBagStackPtr otherBags(sk_PKCS12_SAFEBAG_new_null());
  if (!safes || !keyBags || !otherBags) return nullptr;

  for (TCSBaseKeysList* list : {ctx.ctx_ActKeysList(), ctx.ctx_NewKeysList(), ctx.ctx_PrevEncodeKeysList()}) {
    for (int i = 0; i < list->count(); ++i) {
      TCPrivateEVPKey* key = list->asPrivateKey(i);
      // Volatile keys are left out of the image, and entries that are not private keys are passed
      // over.
      if (key == nullptr || key->isVolatile()) continue;
      // One key that cannot be packed ends the writing, so the caller does not get an image with a
      // key silently absent.
      if (!pushBag(keyBags.get(), keyBag(*key, pass, flags))) return nullptr;
    }
  }
  // With no keys the safe is omitted instead of being written empty.
  if (sk_PKCS12_SAFEBAG_num(keyBags.get()) > 0 && !pushSafe(safes.get(), ze::Pkcs7Ptr(PKCS12_pack_p7data(keyBags.get()))))
    return nullptr;

  TCSBaseKeysList* certs = ctx.ctx_CertificatesList();
  for (int i = 0; i < certs->count(); ++i) {
    TCSBaseBuff* b = certs->at(i);
    if (!pushBag(otherBags.get(), ze::Pkcs12SafeBagPtr(baseBuff2bag(b, NID_x509Certificate)))) return nullptr;
  }
  // Storage keys and requests share the safe with the certificates, so ZEX_P12_ENCRYPT_CERTS
  // decides about them as well and ZEX_P12_SHROUD_KEYS does not.
  TCSBaseKeysList* storage = ctx.ctx_StorageKeysList();
  for (int i = 0; i < storage->count(); ++i) {
    TCPrivateKey* k = storage->asGOSTKey(i);
    // Unlike the private key lists, an entry of another class here is an error and not skipped.
    if (k == nullptr || !pushBag(otherBags.get(), ze::Pkcs12SafeBagPtr(PKCS12_createGostKeyBag(*k)))) return nullptr;
  }
  TCSBaseKeysList* reqs = ctx.ctx_RequestsList();
  for (int i = 0; i < reqs->count(); ++i)
    if (!pushBag(otherBags.get(), ze::Pkcs12SafeBagPtr(baseBuff2bag(reqs->at(i), zexNid(zexobj::p12RequestBag))))) return nullptr;

  if (sk_PKCS12_SAFEBAG_num(otherBags.get()) > 0) {
    // Stays null if the algorithm or the encryption fails, which pushSafe then reports.
    ze::Pkcs7Ptr p7;
    if (flags & ZEX_P12_ENCRYPT_CERTS) {
      ze::X509AlgorPtr pbe = makePbe(flags, false);
      if (pbe) p7 = packEncrypted(otherBags.get(), pass, std::move(pbe));
    } else {
      p7.reset(PKCS12_pack_p7data(otherBags.get()));
    }
    if (!pushSafe(safes.get(), std::move(p7))) return nullptr;
  }

  ze::Pkcs12Ptr p12(PKCS12_init(NID_pkcs7_data));
  // The safes must be complete by now: the MAC below is computed over this packed content, and a
  // later change would make it invalid.
  if (!p12 || !PKCS12_pack_authsafes(p12.get(), safes.get())) return nullptr;
  // With no flags at all the image carries no MAC, and the reader then skips its password check.
  if (flags != 0) {
    const EVP_MD* md = EVP_sha1();
    int saltLength = 8;
    int iterations = ZEX_P12_ITERATIONS;
    if (flags & ZEX_P12_NATIONAL) {
      iterations = ZEX_P12_NATIONAL_ITERATIONS;
      if (flags & ZEX_P12_DSTU7564) {
        md = EVP_get_digestbynid(zexNid(zexobj::dstu7564_256));
        saltLength = 32;
      } else {
        md = EVP_get_digestbynid(NID_dstu34311);
      }
    }
    // The null salt makes OpenSSL generate one of saltLength bytes. The digest is tested first, as
    // the national ones may not be found.
    if (md == nullptr || PKCS12_set_mac(p12.get(), pass, -1, nullptr, saltLength, iterations, md) != 1)
      return nullptr;
  }
  return p12.release();  // the caller's
}

// ---- reader --------------------------------------------------------------------------

namespace {

ZEXSTATUS walkBags(const STACK_OF(PKCS12_SAFEBAG)* bags, const char* password, ZeXP12BagCallback callback,
                   void* user, int depth) {
  // Goes through the bags in order and stops at the first status other than ZEX_OK, which may come
  // from the callback. Values handed to the callback are valid during the call alone, so it has to
  // copy what it keeps.
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    ZEXSTATUS st = ZEX_OK;
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag: {
        st = callback(bag, NID_keyBag, NID_keyBag, PKCS12_SAFEBAG_get0_p8inf(bag), user);
        break;
      }
      case NID_pkcs8ShroudedKeyBag: {
        const X509_ALGOR* alg = nullptr;
        X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &alg, nullptr);
        // The count is stored in the bag itself, so it is checked here for each shrouded key and
        // not once for the image.
        if (!pbeAllowed(alg)) return ZEX_E_NOT_SUPPORTED;
        ze::Pkcs8InfoPtr p8(PKCS12_decrypt_skey(bag, password, -1));
        if (!p8) {
          ERR_clear_error();
          return ZEX_E_DECRYPT;
        }
        // The content type is that of a plain key, so the callback handles both kinds alike; the
        // bag type still tells it that the key was shrouded.
        st = callback(bag, NID_pkcs8ShroudedKeyBag, NID_keyBag, p8.get(), user);
        break;
      }
      case NID_certBag: {
        // Certificates of another kind are skipped without an error.
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
        ze::X509Ptr x(PKCS12_SAFEBAG_get1_cert(bag));
        if (!x) {
          ERR_clear_error();
          return ZEX_E_ASN1_DECODE;
        }
        st = callback(bag, NID_certBag, NID_x509Certificate, x.get(), user);
        break;
      }
      case NID_secretBag: {
        const ASN1_TYPE* v = PKCS12_SAFEBAG_get0_bag_obj(bag);
        // Both accepted types are held as an ASN1_STRING. For a SEQUENCE the string includes the
        // header, so the callback can decode it directly.
        if (v == nullptr || (v->type != V_ASN1_SEQUENCE && v->type != V_ASN1_OCTET_STRING)) break;
        st = callback(bag, NID_secretBag, PKCS12_SAFEBAG_get_bag_nid(bag), v->value.asn1_string, user);
        break;
      }
      case NID_safeContentsBag: {
        // Nesting deeper than a few levels is not written by anyone; refuse it
        // rather than recurse without bound.
        if (depth >= 8) return ZEX_E_ASN1_DECODE;
        st = walkBags(PKCS12_SAFEBAG_get0_safes(bag), password, callback, user, depth + 1);
        break;
      }
      default:
        break;
    }
    if (st != ZEX_OK) return st;
  }
  return ZEX_OK;
}

ZEXSTATUS itemStep(PKCS12_SAFEBAG* bag, int bagType, int contentType, const void* value, void* user) {
  // The user pointer is the read context that zexP12Read passes along with this function.
  auto& rc = *static_cast<TZeXP12ReadCtx*>(user);
  TCBaseUserKeysContext& ctx = *rc.ctx;
  const ASN1_OCTET_STRING* localId = localKeyIdOf(bag);

  if (contentType == NID_keyBag) {
    if (bagType == NID_pkcs8ShroudedKeyBag) {
      TZeXPbeInfo& keys = ctx.pfx_info().keys;
      // The scheme of the first shrouded key stands for all of them in the container's record.
      if (keys.scheme == 0) {
        const X509_SIG* sig = PKCS12_SAFEBAG_get0_pkcs8(bag);
        const X509_ALGOR* alg = nullptr;
        X509_SIG_get0(sig, &alg, nullptr);
        keys = zexPbeInfoOf(alg);
        rc.pbe = keys;
      }
      if (keys.scheme == NID_pbes2) ctx.setFlagBits(ZEX_CF_PBES2_KEYS, true);
    }
    auto* p8 = static_cast<const PKCS8_PRIV_KEY_INFO*>(value);
    // Held by the smart pointer until the insertion, so the error returns below free it.
    std::unique_ptr<TCSBaseBuff> item(rc.keys->buildBaseBuff());
    auto* key = dynamic_cast<TCPrivateEVPKey*>(item.get());
    // The list decides which class it builds; the check makes sure that it can hold a private key.
    if (key == nullptr) return ZEX_E_BAD_OBJECT_TYPE;
    if (!key->fromPKCS8(p8)) {
      ERR_clear_error();
      return ZEX_E_ASN1_DECODE;
    }
    if (!keepCarriedAttributes(bag, *key)) return ZEX_E_NO_MEMORY;
    // The key usage the writer stores tells signature from key-agreement keys
    // that have no certificate yet.
    uint8_t usage = 0;
    // One byte is requested because the usage bits sit in the first byte; a result of 0 means that
    // no usage was stored and the flags stay as they are.
    if (attrsGetBuffer(PKCS8_pkey_get0_attrs(p8), NID_key_usage, &usage, 1) == 1) {
      if (usage & KEY_SIG) key->setFlags(ZEX_KF_SIGN);
      if (usage & KEY_EX) key->setFlags(ZEX_KF_KEY_AGREEMENT);
    }
    // The stored identifier is preferred, as it is what links a key to its certificate. An absent
    // or empty one is replaced by an identifier the key sets up itself.
    if (localId != nullptr && ASN1_STRING_length(localId) > 0)
      key->setKeyID(TCIdentifier(localId));
    else
      key->initID();
    rc.keys->insert(item.release());  // the list owns the key
    return ZEX_OK;
  }

  const int requestBag = zexNid(zexobj::p12RequestBag);
  const int storageBag = zexNid(zexobj::p12StorageKeyBag);
  // A secret bag of unknown type also arrives with content type 0. The comparison with 0 keeps it
  // from being taken for a request when the request identifier is not registered.
  if (contentType == NID_x509Certificate || (contentType == requestBag && requestBag != 0)) {
    const bool isCert = contentType == NID_x509Certificate;
    TCSBaseKeysList* list = isCert ? ctx.ctx_CertificatesList() : ctx.ctx_RequestsList();
    if (isCert && ctx.pfx_info().certificates.scheme == 0) ctx.pfx_info().certificates = rc.pbe;
    std::unique_ptr<TCSBaseBuff> item(list->buildBaseBuff());
    auto* buffer = dynamic_cast<TCX509ObjBuffer*>(item.get());
    if (buffer == nullptr) return ZEX_E_BAD_OBJECT_TYPE;
    ZEXSTATUS st = ZEX_E_ASN1_DECODE;
    if (isCert) {
      unsigned char* der = nullptr;
      // The certificate arrives decoded, while the buffer stores DER, so it is encoded again. A
      // request is already DER and is taken over directly.
      const int n = i2d_X509(static_cast<X509*>(const_cast<void*>(value)), &der);
      ze::OsslBytesPtr written(der);
      if (n > 0) st = buffer->setData(written.get(), static_cast<uint32_t>(n));
    } else {
      const auto* s = static_cast<const ASN1_STRING*>(value);
      if (ASN1_STRING_length(s) > 0)
        st = buffer->setData(ASN1_STRING_get0_data(s), static_cast<uint32_t>(ASN1_STRING_length(s)));
    }
    if (st == ZEX_OK && localId != nullptr) buffer->id().set(localId);
    // Runs after the data and the identifier are in place, and its failure keeps the item out of
    // the list.
    if (st == ZEX_OK) st = buffer->loaded();
    if (st != ZEX_OK) return st;
    list->insert(item.release());  // the list owns the buffer
    return ZEX_OK;
  }

  // The test for 0 has the same purpose as with requests.
  if (contentType == storageBag && storageBag != 0) {
    const auto* s = static_cast<const ASN1_STRING*>(value);
    const unsigned char* p = ASN1_STRING_get0_data(s);
    GostKeyPtr gk(d2i_GOST28147_KEY(nullptr, &p, ASN1_STRING_length(s)));
    if (!gk) {
      ERR_clear_error();
      return ZEX_E_ASN1_DECODE;
    }
    uint8_t typeBytes[2] = {};
    const bool typeOk = attrsGetBuffer(gk->attributes, zexNid(zexobj::p12StorageKeyType), typeBytes, 3) == 2;
    TCSBaseKeysList* list = ctx.ctx_StorageKeysList();
    std::unique_ptr<TCSBaseBuff> item(list->buildBaseBuff());
    auto* key = dynamic_cast<TCPrivateKey*>(item.get());
    if (key == nullptr) return ZEX_E_BAD_OBJECT_TYPE;
    const bool ok = typeOk && gostKey2privateKey(gk.get(), key) != nullptr;
    // Wiped before the result is looked at, so the decoded key does not stay in memory after a
    // failed conversion either.
    if (gk->key != nullptr) OPENSSL_cleanse(gk->key->data, static_cast<size_t>(gk->key->length));
    if (!ok) return ZEX_E_ASN1_DECODE;
    // Low byte first, as PKCS12_createGostKeyBag writes it: 02 01 gives 0x0102.
    key->setType(static_cast<uint16_t>(typeBytes[0] | (typeBytes[1] << 8)));
    if (localId != nullptr && ASN1_STRING_length(localId) > 0) key->id().set(localId);
    else key->id().asImit(key->buffPtr(), key->getSize(), false);
    list->insert(item.release());  // the list owns the key
    return ZEX_OK;
  }
  // Content of other types is ignored, so an image with additional items can still be read.
  return ZEX_OK;
}

}  // namespace

ZEXSTATUS enum_p12_content(PKCS12* p12, const char* password, ZeXP12BagCallback callback, void* user,
                           TZeXPbeInfo* pbe) {
  if (p12 == nullptr || callback == nullptr) return ZEX_E_ASN1_DECODE;
  ze::Pkcs7StackPtr safes(PKCS12_unpack_authsafes(p12));
  if (!safes) {
    ERR_clear_error();
    return ZEX_E_ASN1_DECODE;
  }
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
    ze::Pkcs12SafeBagStackPtr bags;
    const int type = OBJ_obj2nid(p7->type);
    if (type == NID_pkcs7_data) {
      bags.reset(PKCS12_unpack_p7data(p7));
      if (!bags) {
        ERR_clear_error();
        return ZEX_E_ASN1_DECODE;
      }
    } else if (type == NID_pkcs7_encrypted) {
      if (p7->d.encrypted == nullptr || p7->d.encrypted->enc_data == nullptr) return ZEX_E_ASN1_DECODE;
      // Checked before unpacking, which derives the key. The caller can thus tell a refused count
      // from a failed decryption by the status.
      if (!pbeAllowed(p7->d.encrypted->enc_data->algorithm)) return ZEX_E_NOT_SUPPORTED;
      bags.reset(PKCS12_unpack_p7encdata(p7, password, -1));
      if (!bags) {
        ERR_clear_error();
        return ZEX_E_DECRYPT;
      }
      // Set before the walk, so a callback that looks at the same record, as itemStep does through
      // rc.pbe, sees the algorithm of the safe being read.
      if (pbe != nullptr) *pbe = zexPbeInfoOf(p7->d.encrypted->enc_data->algorithm);
    } else {
      // Safes of other content types are passed over.
      continue;
    }
    const ZEXSTATUS st = walkBags(bags.get(), password, callback, user, 0);
    if (st != ZEX_OK) return st;
  }
  return ZEX_OK;
}

ZEXSTATUS zexP12Read(const uint8_t* data, size_t length, const char* password, TZeXP12ReadCtx& rc) {
  if (rc.ctx == nullptr || rc.keys == nullptr) return ZEX_E_MISSING_PARAM;
  const unsigned char* p = data;
  // The length goes to OpenSSL as a long, which has 32 bits on some platforms; larger sizes are
  // treated as undecodable.
  ze::Pkcs12Ptr p12(data != nullptr && length > 0 && length <= 0x7FFFFFFF
                 ? d2i_PKCS12(nullptr, &p, static_cast<long>(length))
                 : nullptr);
  // The context is emptied even if the image did not decode, so after ZEX_E_ASN1_DECODE the former
  // content is gone. Missing context pointers are reported above, before anything changes.
  rc.ctx->clear();
  rc.pbe = TZeXPbeInfo();
  if (!p12) {
    ERR_clear_error();
    return ZEX_E_ASN1_DECODE;
  }
  const char* pass = password != nullptr ? password : "";
  // Without a MAC the password cannot be checked in advance; a wrong one then appears as
  // ZEX_E_DECRYPT from the encrypted parts.
  if (PKCS12_mac_present(p12.get())) {
    // The MAC key derivation runs whatever the password, so its count is
    // bounded before the password is tried.
    const X509_ALGOR* alg = nullptr;
    const ASN1_INTEGER* count = nullptr;
    PKCS12_get0_mac(nullptr, &alg, nullptr, &count, p12.get());
    const ASN1_OBJECT* digest = nullptr;
    X509_ALGOR_get0(&digest, nullptr, nullptr, alg);
    // An absent count is taken as 1. The digest matters too: a national one gets a tenth of the
    // bound.
    if (!iterationsAllowed(iterationsOf(count), OBJ_obj2nid(digest))) return ZEX_E_NOT_SUPPORTED;
    bool ok = PKCS12_verify_mac(p12.get(), pass, -1) == 1;
    // An image made with an empty password may carry the MAC of an absent one.
    if (!ok && *pass == 0 && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1) {
      ok = true;
      // The rest of the image is then read with the absent password too. PKCS#12 derivation tells
      // the two apart: an empty password is two zero bytes, an absent one no bytes at all.
      pass = nullptr;
    }
    // Clears what the first attempt left behind even when the second succeeded.
    ERR_clear_error();
    if (!ok) return ZEX_E_WRONG_PASSWORD;
    const ASN1_OBJECT* macObj = nullptr;
    const X509_ALGOR* macAlg = nullptr;
    const ASN1_INTEGER* iter = nullptr;
    PKCS12_get0_mac(nullptr, &macAlg, nullptr, &iter, p12.get());
    X509_ALGOR_get0(&macObj, nullptr, nullptr, macAlg);
    const int md = OBJ_obj2nid(macObj);
    // Recorded after the MAC has matched, so a wrong password leaves these fields as clear() set
    // them.
    rc.ctx->pfx_info().macDigest = md;
    rc.ctx->pfx_info().macIterations = iter != nullptr ? static_cast<int>(ASN1_INTEGER_get(iter)) : 1;
    const bool dstu7564 = md != NID_undef && (md == zexNid(zexobj::dstu7564_256) ||
                                              md == zexNid(zexobj::dstu7564_384) ||
                                              md == zexNid(zexobj::dstu7564_512));
    // Sets or clears the flag, so it reflects this image's MAC.
    rc.ctx->setFlagBits(ZEX_CF_DSTU7564_MAC, dstu7564);
  }
  // The same context serves as the callback's user data and, through rc.pbe, as the place where
  // each encrypted safe's algorithm is noted. If an item fails, those inserted before it remain in
  // the context.
  return enum_p12_content(p12.get(), pass, itemStep, &rc, &rc.pbe);
}
