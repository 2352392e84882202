// ASN.1 structures of DSTU 4145 domain parameters and of GOST 28147 storage keys,
// one set of templates for the core library and the engine.
//
// They are OpenSSL item templates, so new/free/d2i/i2d come from the template and
// the structures plug into OpenSSL's generic ASN.1 code (printing, duplication).
//
//   DSTU_AlgorithmParameters ::= SEQUENCE { curve DSTU_CurveSpec, sbox OCTET STRING OPTIONAL }
//   DSTU_CurveSpec ::= CHOICE { named_curve OBJECT IDENTIFIER, custom_curve DSTU_CustomCurveSpec }
//   DSTU_CustomCurveSpec ::= SEQUENCE { version [0] EXPLICIT INTEGER OPTIONAL,
//                                       field DSTU_BinaryField, a INTEGER, b OCTET STRING,
//                                       n INTEGER, bp OCTET STRING }
//   DSTU_BinaryField ::= SEQUENCE { m INTEGER, poly DSTU_Polynomial }
//   DSTU_Polynomial ::= CHOICE { k INTEGER, pentanomial DSTU_Pentanomial }
//   DSTU_Pentanomial ::= SEQUENCE { k INTEGER, j INTEGER, l INTEGER }
//   DSTU_Gost28147Parameters ::= SEQUENCE { iv OCTET STRING, sbox OCTET STRING }
//   GOST28147_KEY ::= SEQUENCE { key OCTET STRING,
//                                params [0] EXPLICIT DSTU_Gost28147Parameters OPTIONAL,
//                                attributes [1] EXPLICIT SEQUENCE OF Attribute OPTIONAL }
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

extern "C" {

struct DSTU_Pentanomial {
  ASN1_INTEGER* k;
  ASN1_INTEGER* j;
  ASN1_INTEGER* l;
};

inline constexpr int DSTU_POLY_TRINOMIAL = 0;
inline constexpr int DSTU_POLY_PENTANOMIAL = 1;

struct DSTU_Polynomial {
  int type;  // DSTU_POLY_TRINOMIAL or DSTU_POLY_PENTANOMIAL
  union {
    ASN1_INTEGER* k;  // the trinomial's middle exponent
    DSTU_Pentanomial* pentanomial;
  } poly;
};

struct DSTU_BinaryField {
  ASN1_INTEGER* m;
  DSTU_Polynomial* poly;
};

struct DSTU_CustomCurveSpec {
  // Written by some issuers as 0; absent from what this system writes. A
  // version other than 0 is refused by the users of the record.
  ASN1_INTEGER* version;
  DSTU_BinaryField* field;
  ASN1_INTEGER* a;
  ASN1_OCTET_STRING* b;
  ASN1_INTEGER* n;
  ASN1_OCTET_STRING* bp;  // the base point, compressed
};

inline constexpr int DSTU_CURVE_NAMED = 0;
inline constexpr int DSTU_CURVE_CUSTOM = 1;

struct DSTU_CurveSpec {
  int type;  // DSTU_CURVE_NAMED or DSTU_CURVE_CUSTOM
  union {
    ASN1_OBJECT* named_curve;
    DSTU_CustomCurveSpec* custom_curve;
  } curve;
};

struct DSTU_AlgorithmParameters {
  DSTU_CurveSpec* curve;
  ASN1_OCTET_STRING* sbox;  // packed 64-byte GOST 28147 S-box, optional
};

struct DSTU_Gost28147Parameters {
  ASN1_OCTET_STRING* iv;
  ASN1_OCTET_STRING* sbox;
};

struct GOST28147_KEY {
  ASN1_OCTET_STRING* key;
  DSTU_Gost28147Parameters* params;
  STACK_OF(X509_ATTRIBUTE)* attributes;
};

DECLARE_ASN1_FUNCTIONS(DSTU_Pentanomial)
DECLARE_ASN1_FUNCTIONS(DSTU_Polynomial)
DECLARE_ASN1_FUNCTIONS(DSTU_BinaryField)
DECLARE_ASN1_FUNCTIONS(DSTU_CustomCurveSpec)
DECLARE_ASN1_FUNCTIONS(DSTU_CurveSpec)
DECLARE_ASN1_FUNCTIONS(DSTU_AlgorithmParameters)
DECLARE_ASN1_FUNCTIONS(DSTU_Gost28147Parameters)
DECLARE_ASN1_FUNCTIONS(GOST28147_KEY)
DECLARE_ASN1_DUP_FUNCTION(DSTU_AlgorithmParameters)

}  // extern "C"
