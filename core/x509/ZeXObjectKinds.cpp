// The factory of empty objects by kind.
#include "zex/ZeXObjectKinds.h"

#include "zex/ZeX509.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Req.h"

namespace {

TZeX509Base* makeBase(int) { return new TZeX509Base(); }
TZeX509Base* makeCertificate(int) { return new TZeX509(); }
TZeX509Base* makeRequest(int) { return new TZeX509Req(); }

// Kinds that the factory knows; each maker is filled when its class is built in.
ZeXBaseMaker g_makers[ZEX_KIND_COUNT] = {nullptr, nullptr, makeCertificate, makeRequest};

}  // namespace

void registerZeXBaseMaker(int kind, ZeXBaseMaker maker) {
  if (kind > ZEX_KIND_X509 && kind < ZEX_KIND_COUNT) g_makers[kind] = maker;
}

TZeX509Base* buildZeXBase(int kind) {
  switch (kind) {
    case ZEX_KIND_BASE:
      return makeBase(kind);
    case ZEX_KIND_X509:
    case ZEX_KIND_REQ:
    case ZEX_KIND_PKCS7:
    case ZEX_KIND_P7_REQ:
    case ZEX_KIND_P7_REV:
    case ZEX_KIND_P7_CHAIN:
    case ZEX_KIND_CRL:
    case ZEX_KIND_ARCH_CRL:
    case ZEX_KIND_SIGN_REQ:
    case ZEX_KIND_REV_REQ:
    case ZEX_KIND_REQ_CTX:
    case ZEX_KIND_MESSAGE: {
      if (g_makers[kind] == nullptr) return nullptr;
      TZeX509Base* o = g_makers[kind](kind);
      // PKCS#7 forms and CRLs share a class; the object takes the kind asked for.
      if (o) o->changeClass(kind);
      return o;
    }
    default:
      return nullptr;
  }
}
