// Crypto-parameter templates: the parameter sets (DSTU 4145 curves,
// key-agreement parameters and the like) that key profiles name for their
// signature and key-agreement keys, with captions, request-parameter
// descriptions, certificates and attributes. Kept in ".pft" files: a DER
// PKCS#12 without MAC whose one plain data safe holds one secret bag.
//
//   PKCS12_CRYPTO_TEMPLATE ::= SEQUENCE { version INTEGER,
//       crypto_pars SEQUENCE OF PKCS12_CRYPTO_PARS,
//       profiles SEQUENCE OF PKCS12_PROFILE_TEMPLATE,
//       certList [0] EXPLICIT SEQUENCE OF Certificate OPTIONAL,
//       attributes [1] EXPLICIT SEQUENCE OF Attribute OPTIONAL }
//   PKCS12_CRYPTO_PARS ::= SEQUENCE { id OBJECT IDENTIFIER, parameters AlgorithmIdentifier,
//                                     caption UTF8String OPTIONAL }
//   PKCS12_PROFILE_TEMPLATE ::= SEQUENCE { profile_id OBJECT IDENTIFIER, description UTF8String,
//       sign_pars PKCS12_crypto_pars_id, ka_pars [0] EXPLICIT PKCS12_crypto_pars_id OPTIONAL,
//       attributes [1] EXPLICIT SEQUENCE OF PKCS12_PROFILE_ATTRIBUTE OPTIONAL }
//   PKCS12_crypto_pars_id ::= CHOICE { single OBJECT IDENTIFIER,
//       array [0] EXPLICIT SET OF OBJECT IDENTIFIER, sarray [1] EXPLICIT SEQUENCE OF OBJECT IDENTIFIER }
//   PKCS12_PROFILE_ATTRIBUTE ::= SEQUENCE { attribute_id OBJECT IDENTIFIER, parameter ANY OPTIONAL }
#pragma once

#include <cstdint>
#include <ctime>

#include <openssl/asn1.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>

#include "zelrtl2/tcstring.h"
#include "zex/ossl_ptr.h"
#include "zex/status.h"

class TZeX509GenParams;
class TZeX509;
class TZeX509List;

// Arcs of the identifiers: parameter set n is <kParsArc>.n, profile k is
// <kProfileArc>.k; the profile's JSON description is the profile attribute
// kParamsDescriptorOid.
inline constexpr const char* ZEX_P12T_PARS_ARC = "1.3.6.1.4.1.99845.4.1.2";
inline constexpr const char* ZEX_P12T_PROFILE_ARC = "1.3.6.1.4.1.99845.2.1.12";
inline constexpr const char* ZEX_P12T_PARAMS_DESCRIPTOR = "1.3.6.1.4.1.99845.4.2.2";

extern "C" {

struct PKCS12_CRYPTO_PARS {
  ASN1_OBJECT* id;
  X509_ALGOR* parameters;
  ASN1_UTF8STRING* caption;
};
DECLARE_ASN1_FUNCTIONS(PKCS12_CRYPTO_PARS)
DECLARE_ASN1_DUP_FUNCTION(PKCS12_CRYPTO_PARS)

// Forms of a parameter choice.
enum { PKCS12T_PARS_SINGLE = 0, PKCS12T_PARS_SET = 1, PKCS12T_PARS_SEQUENCE = 2 };

struct PKCS12_crypto_pars_id {
  int type;
  union {
    ASN1_OBJECT* single;
    STACK_OF(ASN1_OBJECT) * array;
    STACK_OF(ASN1_OBJECT) * sarray;
  } value;
};
DECLARE_ASN1_FUNCTIONS(PKCS12_crypto_pars_id)

struct PKCS12_PROFILE_ATTRIBUTE {
  ASN1_OBJECT* attribute_id;
  ASN1_TYPE* parameter;
};
DECLARE_ASN1_FUNCTIONS(PKCS12_PROFILE_ATTRIBUTE)

struct PKCS12_PROFILE_TEMPLATE;
struct PKCS12_CRYPTO_TEMPLATE;
}  // extern "C"

DEFINE_STACK_OF(PKCS12_CRYPTO_PARS)
DEFINE_STACK_OF(PKCS12_PROFILE_ATTRIBUTE)

extern "C" {
struct PKCS12_PROFILE_TEMPLATE {
  ASN1_OBJECT* profile_id;
  ASN1_UTF8STRING* description;
  PKCS12_crypto_pars_id* sign_pars;
  PKCS12_crypto_pars_id* ka_pars;
  STACK_OF(PKCS12_PROFILE_ATTRIBUTE) * attributes;
};
DECLARE_ASN1_FUNCTIONS(PKCS12_PROFILE_TEMPLATE)
DECLARE_ASN1_DUP_FUNCTION(PKCS12_PROFILE_TEMPLATE)
}  // extern "C"

DEFINE_STACK_OF(PKCS12_PROFILE_TEMPLATE)

extern "C" {
struct PKCS12_CRYPTO_TEMPLATE {
  ASN1_INTEGER* version;
  STACK_OF(PKCS12_CRYPTO_PARS) * crypto_pars;
  STACK_OF(PKCS12_PROFILE_TEMPLATE) * profiles;
  STACK_OF(X509) * certList;
  STACK_OF(X509_ATTRIBUTE) * attributes;
};
DECLARE_ASN1_FUNCTIONS(PKCS12_CRYPTO_TEMPLATE)
DECLARE_ASN1_DUP_FUNCTION(PKCS12_CRYPTO_TEMPLATE)
}  // extern "C"

namespace ze {
using P12CryptoTemplatePtr = OsslPtr<PKCS12_CRYPTO_TEMPLATE, PKCS12_CRYPTO_TEMPLATE_free>;
}  // namespace ze

// ---- structure functions -------------------------------------------------------------
// The object of the OID text base.n; null when it does not make one.
ASN1_OBJECT* mk_asn1_object(const char* base, int n);
// Replaces *choice by the one the text names: one decimal number n gives the
// single OID <pars arc>.n (anything else: null); several comma-separated items
// give a sequence of the numbers among them, in order (none: null).
PKCS12_crypto_pars_id* PKCS12T_modify_crPars(PKCS12_crypto_pars_id** choice, const char* text);
// Updates profile k (or appends it): description, signature and (when the
// text is given) key-agreement parameters. Null when a parameter text is unusable.
PKCS12_PROFILE_TEMPLATE* PKCS12T_add_profile(PKCS12_CRYPTO_TEMPLATE* t, int k, const char* description,
                                             const char* signText, const char* kaText);
// The same, always appending a new profile.
PKCS12_PROFILE_TEMPLATE* PKCS12T_dup_profile(PKCS12_CRYPTO_TEMPLATE* t, int k, const char* description,
                                             const char* signText, const char* kaText);
// Index of the profile, -1 when absent.
int PKCS12T_hase_profile_id(const PKCS12_CRYPTO_TEMPLATE* t, int k);
int PKCS12T_hase_profile_obj(const PKCS12_CRYPTO_TEMPLATE* t, const ASN1_OBJECT* oid);
// Index of the certificate with the same subject key identifier; -1 when none
// (certificates without that extension never match).
int PKCS12T_hase_certificate(const PKCS12_CRYPTO_TEMPLATE* t, X509* x509);
// 1 when the certificate is present or a copy was added, 0 on failure.
int PKCS12T_add_certificate(PKCS12_CRYPTO_TEMPLATE* t, X509* x509);
// Adds those not present: the result of the last addition, 0 for an empty stack.
int PKCS12T_add_certificates(PKCS12_CRYPTO_TEMPLATE* t, STACK_OF(X509) * certificates);

// The set's caption, else the long name of its id, else of its algorithm.
TCString getCryptoParsCaption(const PKCS12_CRYPTO_PARS* set);

// One parameter set (not owned) with cached caption, OID text and index.
class TCP12CryptoParams {
 public:
  explicit TCP12CryptoParams(PKCS12_CRYPTO_PARS* set = nullptr) : setView_(set) {}
  PKCS12_CRYPTO_PARS* get() const { return setView_; }
  void set(PKCS12_CRYPTO_PARS* set);
  // The id in numeric form (at most 32 characters).
  const TCString& oid();
  const TCString& caption();
  // The decimal number after the last '.' of the id; -1 when there is none.
  int index();

 private:
  PKCS12_CRYPTO_PARS* setView_;  // borrowed from its template
  TCString oid_;
  TCString caption_;
  bool haveOid_ = false;
  bool haveCaption_ = false;
  int index_ = -1;
};

class TZeXP12Template {
 public:
  // An empty template (version 2).
  TZeXP12Template();
  // Takes the structure over.
  explicit TZeXP12Template(PKCS12_CRYPTO_TEMPLATE* t);
  TZeXP12Template(const TZeXP12Template& other);
  TZeXP12Template(const unsigned char* der, long length);
  TZeXP12Template& operator=(const TZeXP12Template&) = delete;
  virtual ~TZeXP12Template();

  // The position after the decoded structure, or null (the template is then empty).
  virtual const unsigned char* d2i(const unsigned char* der, long length);

  void free();
  void set(PKCS12_CRYPTO_TEMPLATE* t);
  void copyFrom(const TZeXP12Template& other);
  PKCS12_CRYPTO_TEMPLATE* get() const { return t_.get(); }
  bool isGood() const { return t_ != nullptr; }
  // Newly allocated DER (OPENSSL_free), null without a structure.
  unsigned char* i2d(int* length) const;

  int parsCount() const;
  int profilesCount() const;
  int certsCount() const;
  int attrsCount() const;
  PKCS12_CRYPTO_PARS* parAt(int i) const;
  PKCS12_PROFILE_TEMPLATE* profileAt(int i) const;
  // With copy a new reference the caller frees.
  X509* certAt(int i, bool copy) const;
  X509_ATTRIBUTE* attrAt(int i) const;
  STACK_OF(PKCS12_CRYPTO_PARS) * pars() const;
  STACK_OF(PKCS12_PROFILE_TEMPLATE) * profiles() const;
  STACK_OF(X509) * certs() const;
  STACK_OF(X509_ATTRIBUTE) * attrs() const;

  // ---- parameter sets ----
  PKCS12_CRYPTO_PARS* parByID(int n) const;
  PKCS12_CRYPTO_PARS* parByOID(const char* text) const;
  PKCS12_CRYPTO_PARS* parByObject(const ASN1_OBJECT* oid) const;
  PKCS12_CRYPTO_PARS* findDefaultPars() const { return defParsView_; }
  // A copy of set, unless a set with its id exists (then null).
  PKCS12_CRYPTO_PARS* addParameters(const PKCS12_CRYPTO_PARS* set);
  // Replaces set n by a new one holding a copy of the algorithm and the caption.
  ZEXSTATUS addParameters(const X509_ALGOR* algorithm, int n, const char* caption);
  ZEXSTATUS addParameters(const TZeX509GenParams& genParams, int n, const char* caption);
  void freeParameters(PKCS12_CRYPTO_PARS* set);
  // An OpenSSL object for each set: its OID, short name "p12tPars<position>"
  // and its caption as long name. The count created.
  int registerParamsOIDs();

  // ---- profiles ----
  PKCS12_PROFILE_TEMPLATE* profileByID(int k) const;
  PKCS12_PROFILE_TEMPLATE* profileByObject(const ASN1_OBJECT* oid) const;
  PKCS12_PROFILE_TEMPLATE* findDefaultProfile() const { return defProfileView_; }
  PKCS12_PROFILE_TEMPLATE* addProfile(int k, const char* caption, const char* signPars, const char* kaPars);
  bool deleteProfile(int k);
  bool deleteProfileByOID(const char* text);
  bool setProfileCaption(PKCS12_PROFILE_TEMPLATE* profile, const char* text);
  bool setProfileCaption(int k, const char* text);
  // A missing profile gives the text "Отсутствует описатель для профиля с ID=k" (false).
  bool getProfileCaption(int k, TCString& text) const;
  int setProfileParamsDescriptor(PKCS12_PROFILE_TEMPLATE* profile, const char* json);
  int setProfileParamsDescriptor(int k, const char* json);
  bool getProfileParamsDescriptor(const PKCS12_PROFILE_TEMPLATE* profile, TCString& text) const;
  bool getProfileParamsDescriptor(int k, TCString& text) const;
  static const ASN1_OBJECT* sign_pars_id(const PKCS12_PROFILE_TEMPLATE* profile);
  static const ASN1_OBJECT* ka_pars_id(const PKCS12_PROFILE_TEMPLATE* profile);

  // ---- choosing parameters for a profile ----
  PKCS12_CRYPTO_PARS* searchCryptoPars(int k, bool keyAgreement) const;
  const X509_ALGOR* getCryptoParamters(int k, bool keyAgreement) const;
  bool specifyKAPars(int k) const;
  ZEXSTATUS initCryptoParamters(TZeX509GenParams& genParams, int k, bool keyAgreement) const;
  // Key-agreement parameters of profile k that suit a certificate's key.
  ZEXSTATUS findSutableKAParamters(TZeX509GenParams& genParams, int k, const X509_ALGOR* certificateParams) const;
  using EnumParsFunc = ZEXSTATUS (*)(void* user, PKCS12_CRYPTO_PARS* set, PKCS12_PROFILE_TEMPLATE* profile);
  ZEXSTATUS enumProfileCryptopars(EnumParsFunc fn, void* user, PKCS12_PROFILE_TEMPLATE* profile,
                                  bool signature) const;
  ZEXSTATUS enumProfileCryptopars(EnumParsFunc fn, void* user, int k, bool signature) const;

  // ---- certificates and attributes ----
  ZEXSTATUS addCertificate(TZeX509* certificate);
  // Appends copies of all certificates; the count.
  int getX509List(TZeX509List& list) const;
  ZEXSTATUS addX509List(const TZeX509List& list);
  void clearCerts();
  // Records the modification time (0: now); the time recorded.
  time_t fixModificationTime(time_t t);
  // The recorded time; 0 when absent or of another type.
  time_t getModificationTime() const;

 private:
  void lookUpDefaults();
  PKCS12_CRYPTO_PARS* parOfChoiceAt(const PKCS12_crypto_pars_id* choice) const;

  ze::P12CryptoTemplatePtr t_;
  // Parameter set 0 and profile 0 inside t_, looked up again on each change.
  PKCS12_CRYPTO_PARS* defParsView_ = nullptr;
  PKCS12_PROFILE_TEMPLATE* defProfileView_ = nullptr;
};

// ---- files -----------------------------------------------------------------------------
ZEXSTATUS loadP12Template(const char* fileName, TZeXP12Template& t);
ZEXSTATUS d2iP12Template(const unsigned char* bytes, long length, TZeXP12Template& t);
// Packs the template (version 1) as a ".pft" image: DER bytes in out.
ZEXSTATUS packP12Template(TZeXP12Template& t, unsigned char** out, int* length);
ZEXSTATUS saveP12Template(const char* fileName, TZeXP12Template& t);
// The DER of the parameter field of the set chosen for profileId: kinds with
// 0x10000 ask key-agreement parameters, else 0x20000 signature parameters.
// Without out only the length is stored; a stored length too small gets the
// needed one and 0xC0800006.
ZEXSTATUS getP11GeneratePars(const TZeXP12Template& t, int profileId, uint32_t kinds, unsigned char* out,
                             uint32_t* length);
