// Confirming requests and making revocation requests for a registration
// centre, over the administrator's and the user's service objects.
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <tuple>
#include <utility>
#include <memory>

#include "reg_internal.h"
#include "zelrtl2/datetime.h"
#include "zex/Asn1OctetString.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509List.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeX509Rev.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/ZeXReqCtx.h"
#include "zex/ZeXRevReq.h"
#include "zex/ZeXSignedReq.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"

namespace zexreg {

namespace {

// One switch for the whole process, off at start. Until setCAMode(true) is called, requestStatus
// answers kStatusRAMode.
bool gCAMode = false;

// Sixty-four bits wide because validity is counted in seconds: 24856 days times 86400 is already
// more than a 32-bit int can hold.
constexpr int64_t kDay = 86400;

// A request of the container as its request context sees it: type 0 a
// PKCS#10 request, 1 a signed one.
struct RequestInfo {
  // Stays -1 until readRequest has filled the record. The p10 member is filled only when the type
  // is 0, so callers test the type or the pointer before they use it.
  int type = -1;
  TZeX509Req p10;
};

// Prefers the request context the buffer already holds and otherwise parses the raw bytes. Bytes
// that are no PKCS#10 request count as a signed one, without a further check, so true means "there
// is a buffer", not "the request is well formed".
bool readRequest(TCX509ObjBuffer* buffer, RequestInfo& info) {
  if (buffer == nullptr) return false;
  if (auto* ctx = dynamic_cast<TZeX509ReqCtx*>(buffer->object())) {
    info.type = ctx->getType();
    if (info.type == 0) ctx->asP10Req(&info.p10);
    return true;
  }
  // The parser moves the pointer it is given, so it gets a local copy of the buffer's start.
  const unsigned char* p = buffer->buffPtr();
  X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(buffer->getSize()));
  // A failed parse is an expected answer here. Its OpenSSL errors are dropped so that a later call
  // does not find them in the queue.
  ERR_clear_error();
  if (req == nullptr) {
    info.type = 1;
    return true;
  }
  info.type = 0;
  info.p10.set(req);
  return true;
}

// The key algorithm of a request's public key (a copy), for the key-agreement
// parameters of a certificate that replaces the request.
X509_ALGOR* keyAlgorithmOf(TCX509ObjBuffer* buffer) {
  RequestInfo info;
  if (!readRequest(buffer, info) || info.p10.get(false) == nullptr) return nullptr;
  X509_PUBKEY* pub = X509_REQ_get_X509_PUBKEY(info.p10.get(false));
  X509_ALGOR* alg = nullptr;
  if (pub == nullptr || !X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, pub) || alg == nullptr)
    return nullptr;
  // The pointer from X509_PUBKEY_get0_param belongs to the public key inside the request held by
  // info, which ends with this function. The duplicate outlives it, and the caller must free it.
  return X509_ALGOR_dup(alg);
}

// A changed container is saved when the outermost bracket closes; a failure
// closes the bracket it opened, so later changes are not held back.
ZEXSTATUS closeOnFailure(TZeX509Csp* user, ZEXSTATUS failure) {
  user->endUpdate(false);
  return failure;
}

// Confirms one request inside a bracket of its own. Both actions keep the same order: sign, hand
// the object to the store, then write it to the user's container, so a store that refuses leaves
// the container without the new object. Each return after beginUpdate has to go through endUpdate
// or closeOnFailure, or the bracket stays open.
ZEXSTATUS confirmRequest(TZeX509Csp* admin, TZeX509Csp* user, const StoreFn& store, unsigned mode, int liveDays,
                         const TCString& lockPassword, TZeX509Req& request, X509_ALGOR* kaAlgorithm) {
  // Tested before the bracket opens, which is why a plain return is enough.
  if (request.get(false) == nullptr) return ZEX_E_NO_KEY;
  TZeX509* issuer = admin->getSelfCrt();
  user->beginUpdate();
  const bool storing = (mode & kModeNoStore) == 0;
  switch (mode & kActionMask) {
    case kActionSign: {
      TZeXSignedReq signedReq(&request);
      signedReq.setCSP(admin);
      ZEXSTATUS st = signedReq.x509Sign(issuer);
      if (zexFailed(st)) return closeOnFailure(user, st);
      if (storing) {
        // The envelope answers with its request's lock password.
        if (!lockPassword.isEmpty()) {
          signedReq.setLockPassword(lockPassword);
          signedReq.getReq().setLockPassword(lockPassword);
        }
        // With storing asked for, a missing store function is an error. Only kModeNoStore makes an
        // empty store acceptable.
        st = store ? store(signedReq, issuer, kStatusSignedByAdmin) : ZEX_E_NOT_INITIALIZED;
        if (zexFailed(st)) return closeOnFailure(user, st);
      }
      int length = 0;
      const ze::OsslBytesPtr der(signedReq.i2d(&length));
      if (der == nullptr || length <= 0) return closeOnFailure(user, ZEX_E_ASN1_ENCODE);
      if (!user->addRequest(der.get(), static_cast<uint32_t>(length), 8, true))
        return closeOnFailure(user, ZEX_E_WRITE);
      if (TZeX509* root = admin->getRootCACrt()) user->addCertificate(root, true);
      return user->endUpdate(false);
    }
    case kActionIssue: {
      TZeX509 certificate;
      if (!certificate.fromRequest(&request)) return closeOnFailure(user, ZEX_E_ASN1_DECODE);
      if ((mode & kModeWithKA) && kaAlgorithm != nullptr) {
        // The purpose and the parameters are part of what gets signed, so they must be in place
        // before produceCertificate.
        certificate.addEKUFlag(zexNid(zexobj::genKAKeys));
        certificate.setKAExtPars(kaAlgorithm);
      }
      const time_t notBefore = today(true);
      // One day is added to the days asked for: liveDays 365 gives 366 * 86400 = 31622400 seconds
      // between the two dates.
      const time_t notAfter = notBefore + (static_cast<int64_t>(liveDays) + 1) * kDay;
      TZeXMKCertPars parameters(notBefore, notAfter);
      ZEXSTATUS st = admin->produceCertificate(&certificate, &parameters);
      if (zexFailed(st)) return closeOnFailure(user, st);
      TCXCertsChain chain;
      st = loadChainWith(admin, &chain, &certificate, nullptr);
      // An incomplete chain is accepted as long as something was loaded. Only a failure with an
      // empty chain stops the issue.
      if (zexFailed(st) && chain.count() == 0) return closeOnFailure(user, st);
      if (storing) {
        // Set only when storing, because the store function reads the password from the object it
        // receives.
        if (!lockPassword.isEmpty()) certificate.setLockPassword(lockPassword);
        st = store ? store(certificate, issuer, 0) : ZEX_E_NOT_INITIALIZED;
        if (zexFailed(st)) return closeOnFailure(user, st);
      }
      // The chain was loaded starting from the new certificate, so this one call brings the user
      // both the certificate and its issuers. A result of 0 is treated as a failed write.
      if (user->saveCrtChain(chain, true) == 0) return closeOnFailure(user, ZEX_E_WRITE);
      return user->endUpdate(false);
    }
    default:
      return closeOnFailure(user, ZEX_E_NOT_SUPPORTED);
  }
}

}  // namespace

bool caMode() { return gCAMode; }
bool setCAMode(bool on) {
  gCAMode = on;
  return gCAMode;
}
int requestStatus() { return gCAMode ? kStatusCAMode : kStatusRAMode; }

// Either bit alone is enough to refuse, and the other flags play no part.
bool revocationRefused(uint32_t flags) { return (flags & (0x2000000u | ZEX_FLAG_START)) != 0; }

// The order decides which code is seen: a start certificate is reported as ZEX_E_CERT_STATUS even
// when the root is missing too. A null administrator gives the same code as a missing certificate.
ZEXSTATUS adminCertificateCheck(TZeX509Csp* admin) {
  TZeX509* own = admin != nullptr ? admin->getSelfCrt() : nullptr;
  if (own == nullptr) return ZEX_E_CERT_NOT_FOUND;
  if (own->isStart()) return ZEX_E_CERT_STATUS;
  if (admin->getRootCACrt() == nullptr) return ZEX_E_UNKNOWN_ROOT;
  return ZEX_OK;
}

ZEXSTATUS confirmUserRequest(TZeX509Csp* admin, TZeX509Csp* user, unsigned mode, int liveDays,
                             const char* lockPassword, const StoreFn& store) {
  if (admin == nullptr || user == nullptr) return ZEX_E_BAD_HANDLE;
  TCBaseUserKeysContext* ctx = user->container();
  TCX509ObjBuffer* kaReq = ctx->findEncodeReqBuff();
  TCX509ObjBuffer* ownReq = ctx->getSelfReqBuff();
  // One buffer can answer both lookups. It is then kept as the key-agreement request only, so that
  // it is not confirmed twice.
  if (ownReq == kaReq) ownReq = nullptr;
  // A user who already has a certificate is let through only with a key-agreement request waiting.
  if ((user->getSelfCrt() != nullptr || user->getSelfNewCrt() != nullptr) && kaReq == nullptr)
    return ZEX_E_NEXT_KEY_EXISTS;
  if (ownReq == nullptr && kaReq == nullptr) return ZEX_E_NO_KEY;

  user->beginUpdate();
  // Both requests and a certificate to issue: the signature certificate also
  // serves key agreement, and the separate key-agreement key goes. Its data is
  // deleted only once the new certificate is stored and saved with the user.
  ze::X509AlgorPtr kaAlgorithm;
  TCIdentifier dropKeyId;
  bool dropKaKey = false;
  if (ownReq != nullptr && kaReq != nullptr && (mode & kActionIssue)) {
    kaAlgorithm.reset(keyAlgorithmOf(kaReq));
    // The identifier is taken before the confirmation changes the container, and because kaReq is
    // cleared just below.
    dropKeyId = *kaReq->getID();
    dropKaKey = true;
    mode |= kModeWithKA;
    // Clearing it makes haveKa false, so the loop confirms one request and the store sees one
    // certificate instead of two. When signing, this branch is skipped and both requests are
    // confirmed separately.
    kaReq = nullptr;
  }
  RequestInfo own, ka;
  const bool haveOwn = ownReq != nullptr && readRequest(ownReq, own);
  const bool haveKa = kaReq != nullptr && readRequest(kaReq, ka);
  // The signature request goes first and is the only one given the key-agreement algorithm. The
  // pointer is borrowed, and kaAlgorithm stays its owner through the loop.
  for (auto [present, info, alg] : {std::tuple{haveOwn, &own, kaAlgorithm.get()},
                                    std::tuple{haveKa, &ka, static_cast<X509_ALGOR*>(nullptr)}}) {
    if (!present) continue;
    // A request that is already signed has been confirmed before and is refused.
    if (info->type != 0) return closeOnFailure(user, ZEX_E_NEXT_KEY_EXISTS);
    // A non-empty password from the caller wins. A null or empty one falls back to the challenge
    // password inside the request.
    TCString lock = lockPassword != nullptr && *lockPassword ? TCString(lockPassword) : info->p10.getChallengePassword();
    const ZEXSTATUS st = confirmRequest(admin, user, store, mode, liveDays, lock, info->p10, alg);
    // confirmRequest has closed its own bracket by now. This closes the outer one opened above.
    if (zexFailed(st)) return closeOnFailure(user, st);
  }
  if (dropKaKey) {
    const ZEXSTATUS st = user->deleteAllKeyData(dropKeyId);
    if (zexFailed(st)) return closeOnFailure(user, st);
  }
  return user->endUpdate(false);
}

// Signs every PKCS#10 request found and adds the CA certificates. Unlike confirmUserRequest it
// issues nothing, sets no lock password, and takes a null store to mean that nothing is to be
// stored.
ZEXSTATUS confirmUserRequestA(TZeX509Csp* admin, TZeX509Csp* user, const StoreFn* store, int storeStatus) {
  if (admin == nullptr || user == nullptr) return ZEX_E_BAD_HANDLE;
  TCBaseUserKeysContext* ctx = user->container();
  TCX509ObjBuffer* kaReq = ctx->findEncodeReqBuff();
  TCX509ObjBuffer* ownReq = ctx->getSelfReqBuff();
  if (ownReq == kaReq) ownReq = nullptr;
  if ((user->getSelfCrt() != nullptr || user->getSelfNewCrt() != nullptr) && kaReq == nullptr)
    return ZEX_E_NEXT_KEY_EXISTS;
  if (ownReq == nullptr && kaReq == nullptr) return ZEX_E_NO_KEY;
  TZeX509* issuer = admin->getSelfCrt();
  if (issuer == nullptr) return ZEX_E_CERT_NOT_FOUND;

  // Stands if the loop signs nothing, for example when the requests are all signed already.
  ZEXSTATUS result = ZEX_E_NEXT_KEY_EXISTS;
  user->beginUpdate();
  RequestInfo own, ka;
  const bool haveOwn = ownReq != nullptr && readRequest(ownReq, own);
  const bool haveKa = kaReq != nullptr && readRequest(kaReq, ka);
  for (auto [present, info] : {std::pair{haveOwn, &own}, std::pair{haveKa, &ka}}) {
    if (!present || info->type != 0) continue;
    TZeXSignedReq signedReq(&info->p10);
    signedReq.setCSP(admin);
    result = signedReq.x509Sign(issuer);
    if (zexFailed(result)) return closeOnFailure(user, result);
    if (store != nullptr) {
      result = (*store)(signedReq, issuer, storeStatus);
      if (zexFailed(result)) return closeOnFailure(user, result);
    }
    int length = 0;
    const ze::OsslBytesPtr der(signedReq.i2d(&length));
    if (der == nullptr || length <= 0) return closeOnFailure(user, ZEX_E_ASN1_ENCODE);
    if (!user->addRequest(der.get(), static_cast<uint32_t>(length), 8, true))
      return closeOnFailure(user, ZEX_E_WRITE);
    result = ZEX_OK;
  }
  // The CA certificates above the administrator's own, else the root. A root
  // that cannot be added is a failure, never a success code.
  TCXCertsChain chain;
  // The status is not needed: whatever was loaded is filtered below, and an empty list leads to
  // the root instead.
  loadChainWith(admin, &chain, issuer, nullptr);
  TZeX509List cas;
  for (int i = 0; i < chain.count(); ++i)
    if (chain.at(i)->isCA()) cas.addCert(chain.at(i), true);
  if (user->saveCrtChain(cas, true) == 0) {
    TZeX509* root = admin->getRootCACrt();
    if (root == nullptr || !user->addCertificate(root, true)) return closeOnFailure(user, ZEX_E_WRITE);
  }
  // Tested only after the certificates are added, so a container with nothing left to sign still
  // receives them before ZEX_E_NEXT_KEY_EXISTS is returned.
  if (zexFailed(result)) return closeOnFailure(user, result);
  return user->endUpdate(false);
}

// Marks the certificate as revoked, takes the entry that results, and puts the dates and reason
// into it before signing. The caller's certificate object is changed by this, so pass a copy if
// the original is still needed.
ZEXSTATUS makeRevokeRequest(TZeX509Csp* admin, TZeX509& certificate, int reason, int64_t revocationDate,
                            int64_t invalidityDate, TZeXRevReq& request) {
  // Read once, so that two zero dates become the same second.
  const time_t now = std::time(nullptr);
  if (revocationDate == 0) revocationDate = now;
  if (invalidityDate == 0) invalidityDate = now;
  certificate.setRevoked(reason, 0);
  TZeX509Rev entry = certificate.getRev();
  entry.setDate(TCASN1Time(static_cast<time_t>(revocationDate)));
  entry.setInvalidityDate(TCASN1Time(static_cast<time_t>(invalidityDate)));
  if (entry.getReason() != reason) entry.setReason(reason);
  if (!request.setRevoked(&entry)) return ZEX_E_ASN1_ENCODE;
  request.assignCommonName(certificate.commonName().c_str());
  TZeX509* own = admin->getSelfCrt();
  if (own == nullptr) return ZEX_E_CERT_NOT_FOUND;
  // An administrator may ask only for certificates of the CA that issued their own. On this return
  // the request is filled in but not signed.
  if (!own->issuedBySameCA(&certificate)) return ZEX_E_UNKNOWN_CERTIFIER;
  request.setCSP(admin);
  return request.x509Sign(own);
}

namespace {

// Carries both sources through the single user pointer of chain->load. It lives on the stack of
// loadChainWith and is valid only during that call.
struct FetchContext {
  TZeX509Csp* csp;
  const ChainFetchFn* fetch;
};

ZEXSTATUS fetchIssuer(TZeX509* out, void* user, const ASN1_OCTET_STRING* keyId, TZeX509*) {
  auto* c = static_cast<FetchContext*>(user);
  if (keyId == nullptr) return ZEX_E_CERT_NOT_FOUND;
  // The container is asked first, and the outside function is called only for what it lacks.
  if (c->csp != nullptr && c->csp->getCertificate(*out, keyId) == ZEX_OK) return ZEX_OK;
  if (c->fetch == nullptr) return ZEX_E_CERT_NOT_FOUND;
  const TCASN1OctetString id(keyId);
  // The temporary hex string lives until the call returns, so the callback must copy it if it
  // wants to keep it.
  return (*c->fetch)(*out, id.toHex(false).c_str());
}

}  // namespace

// Both csp and fetch may be null. With neither of them, each issuer asked for is answered with
// ZEX_E_CERT_NOT_FOUND.
ZEXSTATUS loadChainWith(TZeX509Csp* csp, TCXCertsChain* chain, TZeX509* certificate, const ChainFetchFn* fetch) {
  if (chain == nullptr || certificate == nullptr) return ZEX_E_MISSING_PARAM;
  FetchContext c{csp, fetch};
  return chain->load(certificate, fetchIssuer, &c);
}

// A null out asks for the length and succeeds whatever size held. With a buffer one byte short
// nothing is copied and ZEX_E_BUFFER_TOO_SMALL is returned. In both cases size receives the full
// length, so the caller can allocate and call again.
ZEXSTATUS derOut(TZeX509Base& object, void* out, uint32_t* size) {
  if (size == nullptr) return ZEX_E_MISSING_PARAM;
  int length = 0;
  const ze::OsslBytesPtr der(object.i2d(&length));
  if (der == nullptr || length <= 0) return ZEX_E_ASN1_ENCODE;
  ZEXSTATUS st = ZEX_OK;
  if (*size < static_cast<uint32_t>(length)) {
    if (out != nullptr) st = ZEX_E_BUFFER_TOO_SMALL;
  } else if (out != nullptr) {
    std::memcpy(out, der.get(), static_cast<size_t>(length));
  }
  *size = static_cast<uint32_t>(length);
  return st;
}

}  // namespace zexreg
