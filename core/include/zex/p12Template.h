// Crypto-parameter templates: the parameter sets (DSTU 4145 curves,
// key-agreement parameters and the like) that key profiles name.
//
//   PKCS12_CRYPTO_PARS ::= SEQUENCE { id OBJECT IDENTIFIER, parameters AlgorithmIdentifier,
//                                     caption UTF8String OPTIONAL }
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include "zelrtl2/tcstring.h"

extern "C" {

struct PKCS12_CRYPTO_PARS {
  ASN1_OBJECT* id;
  X509_ALGOR* parameters;
  ASN1_UTF8STRING* caption;
};

DECLARE_ASN1_FUNCTIONS(PKCS12_CRYPTO_PARS)

}  // extern "C"

// The set's caption, else the long name of its id, else of its algorithm.
TCString getCryptoParsCaption(const PKCS12_CRYPTO_PARS* set);
