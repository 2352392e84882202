// A PKCS#11 token as a medium of the device layer: the container object, the
// login and the keys and certificates kept on the token.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "P11Module.h"
#include "p11vault/P11Slots.h"
#include "zex/ZeXDevToken.h"

namespace p11 {

// What a token object and the keys bound to it share: the session, the login
// and the PIN that opened it (kept for signing after the token was closed).
// Every call on it holds its lock.
struct TokenState {
  std::recursive_mutex mu;
  std::string label;
  TokenEntry entry;
  bool found = false;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  bool loggedIn = false;
  int sessionDepth = 0;
  char pin[ZEX_PIN_BUFFER_SIZE] = {};

  ~TokenState();
  void forgetPin();
  // Finds the token and opens a read-write session (no login).
  ZEXSTATUS ensureSession();
  ZEXSTATUS loginWith(const char* pin);
  // Logs out and closes the session, unless a bracket holds it open.
  void release(bool force);
};

// A container image found on the token.
struct ImageObject {
  CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
  uint64_t generation = 0;
  bool pending = false;  // left under the label of older versions' unfinished writes
};

}  // namespace p11

class TCP11ActiveToken : public TCP11TokenStorage {
 public:
  TCP11ActiveToken(tagTZeXCFSMediatype mediaType, char devChar);
  ~TCP11ActiveToken() override;

  // Device operations.
  ZEXSTATUS checkPinInt(const char* pin) override;
  int getDevicesList(TCStringList& list, uint32_t flags) override;
  // Calls fn with each connected token's label until it answers false.
  ZEXSTATUS enumDevices(EnumFunc fn, void* user, uint32_t flags) override;
  void setName(const char* name) override;
  ZEXSTATUS open(const char* pin) override;
  void close() override;
  ZEXSTATUS getObjectSizeEx(uint32_t& size) override;
  ZEXSTATUS readObject(void* buffer, uint32_t size) override;
  ZEXSTATUS writeObject(const void* data, uint32_t size) override;
  bool existsObject() override;
  ZEXSTATUS deleteObject() override;
  ZEXSTATUS cleanStorage() override;
  ZEXSTATUS changePin(const char* newPin) override;
  ZEXSTATUS getInfo(TZeXCFSDevInfo& info) override;
  uint32_t getOptions() override;
  TCString getMediaIDStr() override;

  // Token operations.
  ZEXSTATUS beginSession() override;
  ZEXSTATUS endSession(bool close) override;
  int isOpened() override;
  ZEXSTATUS loadPrivateKeyList(TCPrivateEVPKeyVector& list) override;
  ZEXSTATUS loadCertList(TZeX509List& list) override;
  ZEXSTATUS storeKeys(const std::vector<TCPrivateEVPKey*>& keys, const TZeX509List& certificates) override;
  ZEXSTATUS generateNewKeys(const TZeX509GenParams& params, TCPrivateEVPKey& key, bool isKeyAgreement) override;
  int hasePrivateKey(const TCIdentifier& id) override;
  ZEXSTATUS deleteKeys(const TCIdentifier& id) override;
  ZEXSTATUS deleteCertificate(const TCIdentifier& id) override;
  ZEXSTATUS putCertifcate(X509* x509, const unsigned char* der, uint32_t length) override;
  ZEXSTATUS changePin(const char* oldPin, const char* newPin) override;
  ZEXSTATUS initPrivateKey(TCPrivateEVPKey& key, void* reserved) override;
  TCString model() override;
  // Does nothing here, whichever way it is asked: the module is always
  // initialised for the operating system's locking (multi-threaded from its
  // load), and every call of this object and of the keys bound to it holds the
  // token state's lock, so threads sharing the object are served already.
  void ebableMTMode(bool) override {}

 private:
  // Fills the descriptor from the token's information (no login needed).
  ZEXSTATUS lookUp();
  ZEXSTATUS needOpen() const;
  // The private data objects of the label.
  ZEXSTATUS findData(std::vector<CK_OBJECT_HANDLE>& out, const char* label);
  // The token's whole container images, the one to read (the newest) first.
  ZEXSTATUS findImages(std::vector<p11::ImageObject>& out);
  // Logs public objects under the image's labels, which are never read.
  void reportPublicImages();
  ZEXSTATUS bindDstu(TCPrivateEVPKey& key);
  // A DSTU 4145 pair made on the token with its national mechanisms.
  ZEXSTATUS generateNational(const TZeX509GenParams& params, const p11::DstuMechanisms& m,
                             const p11::Bytes& dstuParams, TCPrivateEVPKey& key, bool isKeyAgreement);
  void loadNational(CK_OBJECT_HANDLE h, const p11::Bytes& id, TCPrivateEVPKeyVector& list);
  // Writes the certificates of the key of that identifier.
  ZEXSTATUS putCertificatesOf(const p11::Bytes& id, const TZeX509List& certificates);

  std::shared_ptr<p11::TokenState> st_;
};
