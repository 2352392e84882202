// The table of object kinds: each kind's number, class name, captions and file
// extension. It stands below the ASN.1 values, whose root names its objects by
// it; the factory of objects by kind is above them (zex/ZeXObjectKinds.h).
//
// A kind is a small integer carried by every object of the core's tree; the
// same numbers are the object types of the registration protocols and the
// database, so they never change.
#pragma once

#include "zelrtl2/tcstring.h"

// Object kinds.
enum : int {
  ZEX_KIND_ASN1 = 0,
  ZEX_KIND_BASE = 1,
  ZEX_KIND_X509 = 2,
  ZEX_KIND_REQ = 3,
  ZEX_KIND_PKCS12 = 4,
  ZEX_KIND_PKCS7 = 5,
  ZEX_KIND_CRL = 6,
  ZEX_KIND_NSPKCS7 = 7,
  ZEX_KIND_SIGN_REQ = 8,
  ZEX_KIND_REV_REQ = 9,
  ZEX_KIND_REVOKED = 10,
  ZEX_KIND_REQ_CTX = 11,
  ZEX_KIND_SAFE_BAG = 12,
  ZEX_KIND_MESSAGE = 14,
  ZEX_KIND_ARCH_CRL = 16,
  ZEX_KIND_P7_REQ = 18,
  ZEX_KIND_P7_REV = 19,
  ZEX_KIND_P7_CHAIN = 20,
  ZEX_KIND_OCSP_REQ = 21,
  ZEX_KIND_OCSP_RESP = 22,
  ZEX_KIND_TSP_REQ = 23,
  ZEX_KIND_TSP_RESP = 24,
  ZEX_KIND_COUNT = 25,
};

// One row of the table: class name, captions (translation keys) and extension.
class TZeXClassDescrpitor {
 public:
  const char* className() const { return className_; }
  TCString caption() const;     // translated
  TCString gi_caption() const;  // genitive, translated
  TCString m_caption() const;   // plural genitive, translated; empty when none
  const char* def_ext() const { return ext_; }

  const char* className_;
  const char* caption_;
  const char* giCaption_;
  const char* ext_;
  const char* mCaption_;  // null: the kind has none
};

const TZeXClassDescrpitor* getZeXDescriptor(int kind);
int getZeXClassType(const char* className);
int getZeXClassTypeByExt(const char* extension);
const char* getZeXClassName(int kind);
const char* getZeXDef_ext(int kind);
TCString getZeXCaption(int kind, bool plural = false);
TCString getZeXGI_caption(int kind);
