// Item templates of the DSTU 4145 parameter and GOST 28147 key structures.
#include "zecommon/dstu_asn1.h"

#include <openssl/asn1t.h>

extern "C" {

// In a sequence the order of the entries is the order of the DER fields, so moving a line changes
// the encoding. An ASN1_SIMPLE field must be present or decoding fails, while an absent optional
// one leaves a null pointer. In the choices below, OpenSSL stores the index of the alternative in
// the struct's type member, so their order must match the header's constants: poly.k is 0 and
// poly.pentanomial is 1, curve.named_curve is 0 and curve.custom_curve is 1.
ASN1_SEQUENCE(DSTU_Pentanomial) = {
  ASN1_SIMPLE(DSTU_Pentanomial, k, ASN1_INTEGER),
  ASN1_SIMPLE(DSTU_Pentanomial, j, ASN1_INTEGER),
  ASN1_SIMPLE(DSTU_Pentanomial, l, ASN1_INTEGER),
} ASN1_SEQUENCE_END(DSTU_Pentanomial)

// The alternatives differ by their universal tags (INTEGER, SEQUENCE).
ASN1_CHOICE(DSTU_Polynomial) = {
  ASN1_SIMPLE(DSTU_Polynomial, poly.k, ASN1_INTEGER),
  ASN1_SIMPLE(DSTU_Polynomial, poly.pentanomial, DSTU_Pentanomial),
} ASN1_CHOICE_END(DSTU_Polynomial)

ASN1_SEQUENCE(DSTU_BinaryField) = {
  ASN1_SIMPLE(DSTU_BinaryField, m, ASN1_INTEGER),
  ASN1_SIMPLE(DSTU_BinaryField, poly, DSTU_Polynomial),
} ASN1_SEQUENCE_END(DSTU_BinaryField)

ASN1_SEQUENCE(DSTU_CustomCurveSpec) = {
  ASN1_EXP_OPT(DSTU_CustomCurveSpec, version, ASN1_INTEGER, 0),
  ASN1_SIMPLE(DSTU_CustomCurveSpec, field, DSTU_BinaryField),
  ASN1_SIMPLE(DSTU_CustomCurveSpec, a, ASN1_INTEGER),
  ASN1_SIMPLE(DSTU_CustomCurveSpec, b, ASN1_OCTET_STRING),
  ASN1_SIMPLE(DSTU_CustomCurveSpec, n, ASN1_INTEGER),
  ASN1_SIMPLE(DSTU_CustomCurveSpec, bp, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(DSTU_CustomCurveSpec)

ASN1_CHOICE(DSTU_CurveSpec) = {
  ASN1_SIMPLE(DSTU_CurveSpec, curve.named_curve, ASN1_OBJECT),
  ASN1_SIMPLE(DSTU_CurveSpec, curve.custom_curve, DSTU_CustomCurveSpec),
} ASN1_CHOICE_END(DSTU_CurveSpec)

ASN1_SEQUENCE(DSTU_AlgorithmParameters) = {
  ASN1_SIMPLE(DSTU_AlgorithmParameters, curve, DSTU_CurveSpec),
  ASN1_OPT(DSTU_AlgorithmParameters, sbox, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(DSTU_AlgorithmParameters)

ASN1_SEQUENCE(DSTU_Gost28147Parameters) = {
  ASN1_SIMPLE(DSTU_Gost28147Parameters, iv, ASN1_OCTET_STRING),
  ASN1_SIMPLE(DSTU_Gost28147Parameters, sbox, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(DSTU_Gost28147Parameters)

ASN1_SEQUENCE(GOST28147_KEY) = {
  ASN1_SIMPLE(GOST28147_KEY, key, ASN1_OCTET_STRING),
  ASN1_EXP_OPT(GOST28147_KEY, params, DSTU_Gost28147Parameters, 0),
  ASN1_EXP_SEQUENCE_OF_OPT(GOST28147_KEY, attributes, X509_ATTRIBUTE, 1),
} ASN1_SEQUENCE_END(GOST28147_KEY)

IMPLEMENT_ASN1_FUNCTIONS(DSTU_Pentanomial)
IMPLEMENT_ASN1_FUNCTIONS(DSTU_Polynomial)
IMPLEMENT_ASN1_FUNCTIONS(DSTU_BinaryField)
IMPLEMENT_ASN1_FUNCTIONS(DSTU_CustomCurveSpec)
IMPLEMENT_ASN1_FUNCTIONS(DSTU_CurveSpec)
IMPLEMENT_ASN1_FUNCTIONS(DSTU_AlgorithmParameters)
IMPLEMENT_ASN1_FUNCTIONS(DSTU_Gost28147Parameters)
IMPLEMENT_ASN1_FUNCTIONS(GOST28147_KEY)
// The generic duplicate through the template (the macro form does not compile as C++).
DSTU_AlgorithmParameters* DSTU_AlgorithmParameters_dup(const DSTU_AlgorithmParameters* x) {
  // ASN1_item_dup encodes x to DER and decodes that into a new structure, so the copy shares no
  // memory with x and the caller releases it with DSTU_AlgorithmParameters_free. The result is
  // null when x is null or when either step fails, for example because a mandatory field was not
  // filled in.
  return static_cast<DSTU_AlgorithmParameters*>(
      ASN1_item_dup(ASN1_ITEM_rptr(DSTU_AlgorithmParameters), x));
}

}  // extern "C"
