// TZeX509GenParams: what key pair to make. The key type and either an RSA bit
// count, a named curve or a full algorithm identifier with domain parameters;
// the signature and digest NIDs for the new key; the caption and OID of the
// crypto-parameter set it came from.
#pragma once

#include <cstdint>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "zelrtl2/tcstring.h"
#include "zex/ossl_ptr.h"

struct PKCS12_CRYPTO_PARS;
class TCPrivateEVPKey;
class TZeX509Base;

class TZeX509GenParams {
 public:
  TZeX509GenParams();
  TZeX509GenParams(const TZeX509GenParams& other);
  TZeX509GenParams& operator=(const TZeX509GenParams& other);
  ~TZeX509GenParams();

  // All but the caption and parameters OID.
  void clear();
  void freeAlgParams();

  uint32_t& flags() { return flags_; }
  uint32_t flags() const { return flags_; }
  const X509_ALGOR* params() const { return alg_.get(); }
  int RSA_bits() const { return rsaBits_; }
  int namedCurve() const { return curve_; }
  const TCString& paramsOID() const { return paramsOid_; }
  int signID_nid() const { return signNid_; }
  void setSignID_nid(int nid) { signNid_ = nid; }
  int md_nid() const { return mdNid_; }
  void set_md_nid(int nid) { mdNid_ = nid; }
  void setType(int nid) { type_ = nid; }
  const char* algSN() const;
  const char* algLN() const;
  // With forKey the DSTU 4145 with DSTU 7564 forms read as 1158 (the key to create).
  int type(bool forKey) const;

  int setNamedCurve(int type, int curve);
  void setDSTUNamedCurve(int curve, int signNid);
  void setECDSANamedCurve(int curve);
  void setRSA_bits(int bits);
  bool setAlgorithm(const X509_ALGOR* alg, int nid);
  bool setPKCS12pars(const PKCS12_CRYPTO_PARS* cryptoPars);
  bool fromPattern(const TCPrivateEVPKey& privateKey);
  bool fromEVP(EVP_PKEY* pkey);
  bool fromX509(TZeX509Base* object);
  const TCString& caption();

 private:
  uint32_t flags_ = 0;
  ze::X509AlgorPtr alg_;
  int rsaBits_ = 0;
  int type_ = 0;
  int curve_ = 0;
  TCString caption_;
  TCString paramsOid_;  // dotted, at most 255 characters
  int signNid_ = 0;
  int mdNid_ = 0;
};
