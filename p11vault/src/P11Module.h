// The loaded PKCS#11 module (one per process) and helpers over its functions.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#define CK_PTR *
#define CK_DECLARE_FUNCTION(returnType, name) returnType name
#define CK_DECLARE_FUNCTION_POINTER(returnType, name) returnType(*name)
#define CK_CALLBACK_FUNCTION(returnType, name) returnType(*name)
#include <p11-kit/pkcs11.h>

#include <openssl/evp.h>

#include "zex/status.h"

namespace p11 {

using Bytes = std::vector<unsigned char>;

// Status of a PKCS#11 return value: the PIN answers keep the device layer's
// statuses (a wrong PIN drives the PIN prompt), the rest carry the value.
ZEXSTATUS statusOf(CK_RV rv);

// A connected token.
struct TokenEntry {
  CK_SLOT_ID slot = 0;
  CK_TOKEN_INFO info{};
  std::string label() const;
  std::string serial() const;
  std::string model() const;
};

// The national (DSTU 4145) key type and mechanisms of a module: vendor numbers
// that PKCS#11 leaves to each maker, so a setting; none while any is 0.
struct DstuMechanisms {
  CK_KEY_TYPE keyType = 0;
  CK_MECHANISM_TYPE keyPairGen = 0;
  CK_MECHANISM_TYPE sign = 0;
  bool given() const { return keyType != 0 && keyPairGen != 0 && sign != 0; }
};

class Module {
 public:
  static Module& instance();

  // Loads and initialises the configured module once.
  ZEXSTATUS load();
  void unload();
  CK_FUNCTION_LIST* fn() const { return fn_; }

  void setPath(const char* path);
  std::string path() const;
  // Those set, else ZEX_PKCS11_DSTU_MECHANISMS from the environment ("key
  // type,key-pair generation,signing", each decimal or 0x-hexadecimal).
  void setDstuMechanisms(const DstuMechanisms& m);
  DstuMechanisms dstuMechanisms() const;

  // Tokens present now.
  ZEXSTATUS tokens(std::vector<TokenEntry>& out);
  // The token of that label; an empty label means the only one connected.
  ZEXSTATUS findToken(const std::string& label, TokenEntry& out);

  // Logins are per application and token: the last one out logs out, so that
  // two token objects on one token do not end each other's login.
  ZEXSTATUS login(CK_SESSION_HANDLE session, CK_SLOT_ID slot, const char* pin);
  void logout(CK_SESSION_HANDLE session, CK_SLOT_ID slot);
  // The PIN of a logged-in token changed: later logins compare with the new one.
  void pinChanged(CK_SLOT_ID slot, const char* pin);

 private:
  Module() = default;
  ~Module() = default;

  mutable std::mutex mu_;
  void* handle_ = nullptr;
  CK_FUNCTION_LIST* fn_ = nullptr;
  std::string path_;
  DstuMechanisms dstu_;
  struct Login {
    CK_SLOT_ID slot = 0;
    int count = 0;
    unsigned char pinDigest[32] = {};
  };
  std::vector<Login> logins_;
};

// Attribute helpers over an open session.
ZEXSTATUS getAttr(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type, Bytes& out);
// An EC public key from the DER parameters and point a token gives (the point
// a DER OCTET STRING or bare); null when they do not make one.
EVP_PKEY* ecPublicKey(const Bytes& params, const Bytes& point);
// A DSTU 4145 public key from the DER parameters of its algorithm and the
// public key octets (a DER OCTET STRING or bare) a token gives.
EVP_PKEY* dstuPublicKey(const Bytes& params, const Bytes& point);

ZEXSTATUS findObjects(CK_SESSION_HANDLE s, CK_ATTRIBUTE* tmpl, CK_ULONG count, std::vector<CK_OBJECT_HANDLE>& out);

// A DSTU 4145 key on a token whose module lacks the national mechanisms is kept
// as data objects named by these applications, labelled with the key
// identifier in hexadecimal: the private one holds the key's PKCS#8 image and
// is read only after login; the public one holds its SubjectPublicKeyInfo and
// tells without login that the token holds keys.
inline constexpr const char* kDstuSignKeyApp = "ZeX509 DSTU 4145 signature key";
inline constexpr const char* kDstuAgreementKeyApp = "ZeX509 DSTU 4145 key-agreement key";
inline constexpr const char* kDstuPublicKeyApp = "ZeX509 DSTU 4145 public key";

}  // namespace p11
