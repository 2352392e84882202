// The typed lists of a key container and the DER buffers in which it holds its
// certificates and requests. Items are key records, so a list creates, copies,
// compares and frees any of them through the record family's virtual calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <openssl/asn1.h>

#include "zelrtl2/lists.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/status.h"

class TZeX509Base;
class TZeX509;
class TZeX509List;
class TZeX509Req;
class TZeX509ReqCtx;
class TCPrivateEVPKey;
class TCBaseUserKeysContext;

// List kinds (low four bits of the kind byte).
inline constexpr unsigned char ZEX_KL_NEW = 1;
inline constexpr unsigned char ZEX_KL_ACTUAL = 2;
inline constexpr unsigned char ZEX_KL_REQUESTS = 3;
inline constexpr unsigned char ZEX_KL_CERTIFICATES = 4;
inline constexpr unsigned char ZEX_KL_SBOXES = 5;
inline constexpr unsigned char ZEX_KL_STORAGE = 6;
inline constexpr unsigned char ZEX_KL_PREVIOUS = 7;

// The DER bytes of one object, its key identifier and the parsed object (owned).
class TCX509ObjBuffer : public TCDynBuff {
 public:
  // An empty buffer whose object is of the kind (none for -1).
  explicit TCX509ObjBuffer(int kind = -1);
  // Takes the object (see set).
  explicit TCX509ObjBuffer(TZeX509Base* object);
  ~TCX509ObjBuffer() override;

  int compare(const TCSBaseBuff& other) const override;
  const TCIdentifier* getID() const override { return &id_; }
  // Bytes and identifier of other; the object is decoded again from the bytes.
  bool copy(const TCSBaseBuff& other) override;

  virtual void shutDown();
  // Decodes the bytes into the object; the identifier becomes its key identifier.
  virtual ZEXSTATUS loaded();

  // Takes ownership of the object and keeps its DER; false when it cannot be encoded.
  bool set(TZeX509Base* object);
  // Copies the DER to out: a length below the size gets the size and
  // 0xC0800006, or 0 when it was 0 (a size query).
  ZEXSTATUS getData(void* out, uint32_t* length) const;
  TZeX509Base* object() const { return object_.get(); }
  TZeX509* asX509() const;
  // The PKCS#10 view of the request context the buffer holds (for a signed
  // request, the PKCS#10 request inside it), or null.
  TZeX509Req* asReq() const;
  // The request context the buffer holds, or null.
  TZeX509ReqCtx* asReqCtx() const;
  TCIdentifier& id() { return id_; }
  int kind() const { return kind_; }

 protected:
  TCIdentifier id_;
  std::unique_ptr<TZeX509Base> object_;
  int kind_ = -1;
};

// A certificate.
class TCX509CertBuffer : public TCX509ObjBuffer {
 public:
  TCX509CertBuffer();
  TCX509CertBuffer(const void* data, uint32_t length);
};

// A certificate request, held as a request context (the request and the time
// it was generated). Its identifier is the request's key identifier, the one
// the context gives: the subject key identifier of the PKCS#10 request (for a
// signed request, of the PKCS#10 request inside it), else the one it was
// stored with.
class TCX509ReqBuffer : public TCX509ObjBuffer {
 public:
  TCX509ReqBuffer();
  // The DER of a request context; a bare PKCS#10 or signed request is taken
  // too and kept as a context generated now.
  TCX509ReqBuffer(const void* data, uint32_t length);
  ZEXSTATUS loaded() override;
};

struct GOST28147_KEY;
// A GOST28147_KEY (the given one, or a new one when null) from a storage key:
// key = the key bytes; with an S-box, params (made when absent) carries it.
GOST28147_KEY* privateKey2GostKey(const TCPrivateKey& storageKey, GOST28147_KEY* gostKey = nullptr);
// A storage key (the given one, or a new one when null) from a GOST28147_KEY:
// the key bytes, and the S-box when params carries one. Null when the key is
// not 32 bytes or the S-box not 64.
TCPrivateKey* gostKey2privateKey(const GOST28147_KEY* gostKey, TCPrivateKey* storageKey = nullptr);

using ZeXKeysListCreator = TCSBaseBuff* (*)(unsigned char kind, void* user);

class TCSBaseKeysList : public TCNSCollection {
 public:
  explicit TCSBaseKeysList(unsigned char kind);
  ~TCSBaseKeysList() override;

  void freeItem(void* item) override;
  virtual TCSBaseBuff* buildBaseBuff();
  // The index of the certificate (an existing one with the same key identifier
  // is kept), or -1.
  virtual int addDERCertificate(const void* data, uint32_t length);
  virtual int addCertificate(TZeX509* certificate, bool replace);
  // Removes and frees the item.
  virtual void deleteBuff(TCSBaseBuff* item);
  // Why the last addition or deletion of a derived list was refused (0 when it
  // was not): a list whose items live on a medium too may refuse them.
  ZEXSTATUS lastStatus() const { return lastStatus_; }

  unsigned char getType() const { return kind_ & 0x0F; }
  void setType(unsigned char kind) { kind_ = static_cast<unsigned char>((kind_ & 0xF0) | (kind & 0x0F)); }
  TCSBaseBuff* at(int i) const { return static_cast<TCSBaseBuff*>(TCNSCollection::at(i)); }
  TCSBaseBuff* atGet(int i) const { return i >= 0 && i < count() ? at(i) : nullptr; }
  TCBaseUserKeysContext* getOwner() const { return ownerView_; }
  void setOwner(TCBaseUserKeysContext* ctx) { ownerView_ = ctx; }
  void setExtCerator(ZeXKeysListCreator fn, void* user) {
    creator_ = fn;
    creatorUser_ = user;
  }
  ZeXKeysListCreator getExtCerator() const { return creator_; }

  // Takes other's kind and a copy of each of its items.
  bool copy(const TCSBaseKeysList& other);

  TCPrivateEVPKey* asPrivateKey(int i) const;
  TCPrivateKey* asGOSTKey(int i) const;
  TCSBlock* asSblock(int i) const;
  TZeX509* asX509(int i) const;
  // The PKCS#10 view of the request context of item i (requests list only).
  TZeX509Req* asTZeX509Req(int i) const;
  TCX509ObjBuffer* asObjBuffer(int i) const;

  int indexById(const TCIdentifier& id) const;
  TCSBaseBuff* findById(const TCIdentifier& id) const;
  TCSBaseBuff* byKeyID(const ASN1_OCTET_STRING* id) const;
  // The certificate buffer whose certificate's SHA-1 is the 20 bytes.
  TCX509ObjBuffer* findCertSHA1(const void* id, size_t length) const;
  // Adds the request context in data (see TCX509ReqBuffer); an existing one
  // with the same identifier is replaced when replace is set, else kept. The
  // index, or -1 when data holds no request.
  int addRequest(const void* data, uint32_t length, bool replace);
  void deleteBuffAt(int i) { deleteBuff(atGet(i)); }

  int enumerateGOSTKeys(void* user, int (*fn)(void* user, TCPrivateKey* key)) const;
  int enumeratePrivateKeys(void* user, int (*fn)(void* user, TCPrivateEVPKey* key)) const;
  int enumerate(void* user, int (*fn)(void* user, TCSBaseBuff* item)) const { return -1; }

  // The chain of certificate up to its root, issuers found in this list.
  ZEXSTATUS loadChain(TZeX509List& chain, TZeX509* certificate);
  // The root of certificate's chain, else the first root CA certificate.
  TCX509ObjBuffer* findCARootRec(TZeX509* certificate, bool notYetValidOnly = false);

 protected:
  ZEXSTATUS lastStatus_ = ZEX_OK;

 private:
  int insertReplacing(std::unique_ptr<TCX509ObjBuffer> buffer, bool replace);

  unsigned char kind_;
  TCBaseUserKeysContext* ownerView_ = nullptr;  // the container that holds the list
  ZeXKeysListCreator creator_ = nullptr;
  void* creatorUser_ = nullptr;
};
