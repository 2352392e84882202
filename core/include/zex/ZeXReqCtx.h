// The request context: the form in which a key container keeps one request
// (PKCS#10 or signed) together with the time it was generated.
#pragma once

#include <ctime>
#include <memory>

#include <openssl/asn1t.h>

#include "zex/ZeX509Base.h"
#include "zex/ossl_ptr.h"

class TZeX509Req;
class TZeXSignedReq;

// The request: [0] the DER of a PKCS#10 request, or [1] that of a signed request.
typedef struct zex_req_string_st {
  int type;
  union {
    ASN1_OCTET_STRING* req;
  } value;
} ZEX_REQ_STRING;

typedef struct zex_req_evp_st {
  long version;
  ASN1_GENERALIZEDTIME* reqDateTime;
  ZEX_REQ_STRING* reqs;
} ZEX_REQ_EVP;

extern "C" {
DECLARE_ASN1_FUNCTIONS(ZEX_REQ_STRING)
DECLARE_ASN1_FUNCTIONS(ZEX_REQ_EVP)
DECLARE_ASN1_DUP_FUNCTION(ZEX_REQ_EVP)
}

class TZeX509ReqCtx : public TZeX509Base {
 public:
  TZeX509ReqCtx();
  ~TZeX509ReqCtx() override;

  int _do_i2d(unsigned char* out) override;
  const unsigned char* _do_d2i(const unsigned char* bytes, long length) override;
  int derSize() override;
  bool setup_keyID() override;
  bool setup_userID() override;
  bool empty() override;
  void free() override;
  void clean() override;
  TZeX509Base* duplicate() override;
  unsigned getFlags() override;
  EVP_PKEY* getPubKey() override;
  int signID_nid() override;

  void allocate();
  // Kind 3 (PKCS#10) or 8 (signed request); the generation time becomes now.
  void assignReq(const void* der, int len, int kind);
  void assignReq(TZeX509Base* request);
  // Takes the structure over.
  void set(ZEX_REQ_EVP* ctx);
  ZEX_REQ_EVP* get(bool copy = false) const;
  int getType() const;
  int getKeySize() const;
  ZEXSTATUS getReqData(void* buf, unsigned* len) const;
  ZEXSTATUS getP7ReqData(void* buf, unsigned* len) const;
  ZEXSTATUS getP10ReqData(void* buf, unsigned* len);
  bool asP10Req(TZeX509Req* out) const;
  bool asP7Req(TZeXSignedReq* out) const;
  TZeX509Req* getReq();
  void setGenTime(long t);
  time_t getGenTime() const;
  void freeCtx();
  void freeReq();

 private:
  const ASN1_OCTET_STRING* heldDer() const;

  ze::OsslPtr<ZEX_REQ_EVP, ZEX_REQ_EVP_free> ctx_;
  // The request read from ctx_ on first use.
  std::unique_ptr<TZeX509Req> req_;
};
