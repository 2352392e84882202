// The key container on an active PKCS#11 medium: the private keys are made on
// the token and sign there; the container image (requests, certificates not
// kept on the token, storage keys, keys that are not the token's) is the
// token's data object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "zex/ZeXKeysContext.h"

class TZeXBaseDevStorage;
class TZeXTokenStorage;
class TZeXP11KeysContext;

// A typed list of a token container: certificates of the token's keys are
// written to the token, and items kept on the token leave it with them.
class TCSP11TokenKeysList : public TCSBaseKeysList {
 public:
  // ctx: the token container whose token the list works on.
  TCSP11TokenKeysList(unsigned char kind, TCBaseUserKeysContext* ctx);
  ~TCSP11TokenKeysList() override;

  int addDERCertificate(const void* data, uint32_t length) override;
  int addCertificate(TZeX509* certificate, bool replace) override;
  // An item kept on the token leaves the token first; when the token refuses,
  // the item stays and lastStatus() says why.
  void deleteBuff(TCSBaseBuff* item) override;

  TZeXTokenStorage* token() const;

 private:
  // Writes the certificate of the buffer at index to the token when the
  // token holds its private key; on failure the buffer goes and -1 is returned.
  int putOnToken(int index);
  template <typename Add>
  int addAndPut(Add add);

  TCBaseUserKeysContext* ctxView_;  // the container that holds the list
};

// Asked before an empty container is created on a token that has none.
using ZeXOnCreateDataContainer = bool (*)(const char* containerName, void* user);
void set_OnCreateDataContainer(ZeXOnCreateDataContainer fn, void* user);

class TZeXP11KeysContext : public TCBaseUserKeysContext {
 public:
  // mediaType 18 (HSM tokens) serves '$' names, any other '@' names.
  TZeXP11KeysContext(bool shouldFree, uint32_t mediaType);
  ~TZeXP11KeysContext() override;

  // The token of the container's name (created on first use through the
  // device layer); null when no device library serves the kind.
  TZeXTokenStorage* token();
  uint32_t mediaType() const { return mediaType_; }

  ZEXSTATUS fileLoad(const char* name, const char* password) override;
  ZEXSTATUS fileSave(const char* name, const char* password) override;
  ZEXSTATUS devLoad(const char* name, const char* pin) override;
  ZEXSTATUS devSave(const char* name, const char* pin) override;
  ZEXSTATUS genNewKeys(const TZeX509GenParams* params, TCPrivateEVPKey* key, uint32_t flags) override;
  bool shouldFree() override;
  void freeInstanse() override;
  ZEXSTATUS load(const char* name, const char* pin) override;
  ZEXSTATUS saveAs(const char* name, bool deleteOld) override;
  ZEXSTATUS loadFromStream(TCMemoryIOStream& stream, const char* password) override;
  void setFileName(const char* name) override;
  ZEXSTATUS changePassword(const char* oldPin, const char* newPin, bool checkDefault) override;
  ZEXSTATUS initializeNewCtx(const char* pin, bool checkDefault) override;
  // Fills target with this container's contents; the token keys in the copy
  // still sign on the token (the token is switched to shared use).
  ZEXSTATUS duplicate(TCBaseUserKeysContext& target) override;
  bool isActiveToken() override { return true; }
  void startSession() override;
  void endSession() override;
  EVP_PKEY* zelmarGetEVP_Key(TCPrivateEVPKey* key) override;
  // The same container with one more holder.
  TCBaseUserKeysContext* newInstance() override;
  void getModelInfo(TCString& text) override;

  // Copies a container that is not on a token onto this one: its image here,
  // its current and new keys with their certificates onto the token.
  ZEXSTATUS duplicateFrom(TCBaseUserKeysContext& source);
  // Writes an empty image to the token when the hook allows it.
  ZEXSTATUS create_empty_container(const char* name, uint32_t& size);
  int refCount() const { return refs_.load(); }

  // A token change, which the next save records in the image: the login it
  // makes is kept until that save (or the next load, or the container's end),
  // so the change and its save log in once. Every login may make the module
  // rewrite its token file, which a kill at that moment can lose.
  void holdLoginForSave();
  void releaseHeldLogin();

 private:
  // The device for the name's kind, made again when the kind changes.
  TZeXTokenStorage* tokenFor(const char* name);

  // Gives the device back to the device layer that made it.
  struct DeviceRelease {
    void operator()(TZeXBaseDevStorage* device) const;
  };

  uint32_t mediaType_;
  std::unique_ptr<TZeXBaseDevStorage, DeviceRelease> dev_;
  std::atomic<int> refs_{1};
  // Inside a read of the image (which clears the container): the token's
  // session is not ended then.
  int inLoad_ = 0;
  // The token's login is held for the coming save.
  bool loginHeld_ = false;
};
