// The system's own X.509 extensions (key medium, certificate profile, the
// yes/no mark, key-agreement parameters), the QC statements and subject
// directory attributes, and the texts the system puts on OpenSSL's standard
// extensions.
//
// OpenSSL keeps its built-in extension methods read-only and finds them before
// any added one, so the system's texts for standard extensions (key
// identifiers, distribution points, access descriptions, translated bit names)
// are written into the system's copies of those methods; every view of the
// system prints through them (zexExtPrint) and reads configuration text
// through them (zexExtCreate).
#pragma once

#include <openssl/asn1t.h>
#include <openssl/safestack.h>
#include <openssl/x509v3.h>

#include "zelrtl2/tcstring.h"

extern "C" {

// Key medium of a certificate's key.
struct TOKEN_ENTRY {
  int type;  // 0: str, 1: stNull
  union {
    ASN1_IA5STRING* str;
    ASN1_NULL* stNull;
  } value;
};
struct TOKEN_INFO {
  long tokenType;
  TOKEN_ENTRY* Manfr;
  TOKEN_ENTRY* serial;
  ASN1_IA5STRING* generatedBy;
};
DECLARE_ASN1_FUNCTIONS(TOKEN_ENTRY)
DECLARE_ASN1_FUNCTIONS(TOKEN_INFO)

// Certificate profile: the last arc of the OID is the profile identifier.
struct ZPKIX_PROFILE {
  ASN1_OBJECT* profileObject;
};
DECLARE_ASN1_FUNCTIONS(ZPKIX_PROFILE)

typedef STACK_OF(X509_ATTRIBUTE) SUBJECT_DIRECTORY_ATTRIBUTES;
DECLARE_ASN1_FUNCTIONS(SUBJECT_DIRECTORY_ATTRIBUTES)

struct QCStatement {
  ASN1_OBJECT* QCSObject;
  ASN1_TYPE* parameter;
};
DECLARE_ASN1_FUNCTIONS(QCStatement)
DEFINE_STACK_OF(QCStatement)
typedef STACK_OF(QCStatement) QCStatements;
DECLARE_ASN1_FUNCTIONS(QCStatements)

struct QCEuPDS {
  ASN1_IA5STRING* pdsURL;
  ASN1_PRINTABLESTRING* lang;
};
DECLARE_ASN1_FUNCTIONS(QCEuPDS)
DEFINE_STACK_OF(QCEuPDS)
typedef STACK_OF(QCEuPDS) QCEuPDSList;
DECLARE_ASN1_FUNCTIONS(QCEuPDSList)

// Certificate types: written as one OID in a SEQUENCE, read as a SEQUENCE OF.
typedef STACK_OF(ASN1_OBJECT) QCType;
DECLARE_ASN1_FUNCTIONS(QCType)

struct QCSemanticsInfo {
  ASN1_OBJECT* id;
  GENERAL_NAMES* nameRegistrationAuthorities;
};
DECLARE_ASN1_FUNCTIONS(QCSemanticsInfo)

struct RoleOfPSP {
  ASN1_OBJECT* roleOfPspOid;
  ASN1_UTF8STRING* roleOfPspName;
};
DECLARE_ASN1_FUNCTIONS(RoleOfPSP)
DEFINE_STACK_OF(RoleOfPSP)

struct PSD2QcType {
  STACK_OF(RoleOfPSP)* rolesOfPSP;
  ASN1_UTF8STRING* nCAName;
  ASN1_UTF8STRING* nCAId;
};
DECLARE_ASN1_FUNCTIONS(PSD2QcType)

typedef STACK_OF(ASN1_STRING) QcCClegislation;
DECLARE_ASN1_FUNCTIONS(QcCClegislation)

// Conversions of the own extensions, in OpenSSL's conversion types.
char* i2s_TOKEN_INFO(const X509V3_EXT_METHOD* method, void* info);
void* s2i_TOKEN_INFO(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx, const char* text);
char* i2s_ZPKIX_PROFILE(const X509V3_EXT_METHOD* method, void* profile);
void* s2i_ZPKIX_PROFILE(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx, const char* text);
char* i2s_yes_no(const X509V3_EXT_METHOD* method, void* value);
void* s2i_yes_no(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx, const char* text);
int i2r_QC_STATEMENTS(const X509V3_EXT_METHOD* method, void* list, BIO* out, int indent);
void* r2i_QC_STATEMENTS(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx, const char* text);

// Texts of standard extensions.
STACK_OF(CONF_VALUE)* i2v_DIST_POINT_NAMES(const X509V3_EXT_METHOD* method, void* points,
                                           STACK_OF(CONF_VALUE)* values);
STACK_OF(CONF_VALUE)* i2v_AUTHORITY_KEYID_own(const X509V3_EXT_METHOD* method, void* akid,
                                              STACK_OF(CONF_VALUE)* values);
STACK_OF(CONF_VALUE)* i2v_ACCESS_DESCRIPTIONS_own(const X509V3_EXT_METHOD* method, void* list,
                                                  STACK_OF(CONF_VALUE)* values);
STACK_OF(CONF_VALUE)* i2v_SUBJECT_DIRECTORY_ATTRIBUTES(const X509V3_EXT_METHOD* method, void* list,
                                                       STACK_OF(CONF_VALUE)* values);
void* v2i_SUBJECT_DIRECTORY_ATTRIBUTES(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx,
                                       STACK_OF(CONF_VALUE)* values);
STACK_OF(CONF_VALUE)* i2v_BIT_STRING_translated(const X509V3_EXT_METHOD* method, void* bits,
                                                STACK_OF(CONF_VALUE)* values);
void* v2i_BIT_STRING_translated(const X509V3_EXT_METHOD* method, X509V3_CTX* ctx,
                                STACK_OF(CONF_VALUE)* values);

// Writes a conversion into the method of the NID: the system's own method, or
// the system's copy of OpenSSL's built-in one. Returns the conversion given,
// or null when OpenSSL has no method for the NID. Safe while other threads
// print or make extensions.
X509V3_EXT_I2V X509V3_EXT_METHOD_set_i2v(int nid, X509V3_EXT_I2V function);
X509V3_EXT_V2I X509V3_EXT_METHOD_set_v2i(int nid, X509V3_EXT_V2I function);
X509V3_EXT_I2S X509V3_EXT_METHOD_set_i2s(int nid, X509V3_EXT_I2S function);
X509V3_EXT_S2I X509V3_EXT_METHOD_set_s2i(int nid, X509V3_EXT_S2I function);

void addOwnExtensionMethods();
void set_zmr_ext_methods();
bool setTranslatedBitNames();

// The statement maker of qcStatements texts; 1 on success.
int QCStatement_add(QCStatements* list, const char* shortName, const char* value, int keep);

}  // extern "C"

// The system's own texts of an extension whose method OpenSSL keeps: prints
// the value's text into out; false when the system prints it as OpenSSL does.
bool zexExtPrint(X509_EXTENSION* ext, TCString& out);
// The system's reading of configuration text for such an extension: true when
// it has one for the NID (out: the extension made, null when the text is bad).
bool zexExtCreate(int nid, const char* value, X509V3_CTX* ctx, X509_EXTENSION** out);

// Dotted text of the profile OID (empty first) and the profile identifier (the
// last arc, 0 when the text has no ".").
TCString zpkixProfileOidText(const ZPKIX_PROFILE* profile);
int zpkixProfileId(const ZPKIX_PROFILE* profile);

