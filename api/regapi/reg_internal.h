// The registration calls' working parts, over service objects rather than
// handles: the exported functions validate their handles and come here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zex/ZeXObjectRec.h"
#include "zex/ZeXRegistration.h"
#include "zex/capi/ZeXApiTypes.h"
#include "zex/status.h"

class TCString;
class TCPrivateEVPKey;
class TCXCertsChain;
class TZeX509;
class TZeX509Base;
class TZeX509Csp;
class TZeXRevReq;

namespace zexreg {

// Mode bits of a confirmation.
inline constexpr unsigned kActionMask = 0x7;
inline constexpr unsigned kActionSign = 1;
inline constexpr unsigned kActionIssue = 2;
inline constexpr unsigned kModeNoStore = 0x100;
inline constexpr unsigned kModeWithKA = 0x1000;

// Database statuses under which objects are stored.
inline constexpr int kStatusSignedByAdmin = 0x1001;
inline constexpr int kStatusCAMode = 0x1003;
inline constexpr int kStatusRAMode = 0x1004;
inline constexpr int kStatusKeyChange = 0x1005;

// Stores an object made by a confirmation with its issuer under a status (0:
// the object's default status).
using StoreFn = std::function<ZEXSTATUS(TZeX509Base& object, TZeX509* issuer, int status)>;

bool caMode();
bool setCAMode(bool on);
// 0x1003 in certification-centre mode, 0x1004 otherwise.
int requestStatus();

// The administrator's own certificate exists and is no start certificate, and
// the container holds a root certificate.
ZEXSTATUS adminCertificateCheck(TZeX509Csp* admin);

// Confirms the user's requests (rights already checked); see the exported call.
ZEXSTATUS confirmUserRequest(TZeX509Csp* admin, TZeX509Csp* user, unsigned mode, int liveDays,
                             const char* lockPassword, const StoreFn& store);
// The same for the older call: signed requests only, stored under storeStatus
// when store is given.
ZEXSTATUS confirmUserRequestA(TZeX509Csp* admin, TZeX509Csp* user, const StoreFn* store, int storeStatus);

// The revocation request of the certificate, signed by the administrator:
// reason and dates (0: now) on the certificate's entry, same-CA check.
ZEXSTATUS makeRevokeRequest(TZeX509Csp* admin, TZeX509& certificate, int reason, int64_t revocationDate,
                            int64_t invalidityDate, TZeXRevReq& request);
// Refusal of certificates that no request may revoke or hold (start
// certificates and those under the profile control mark).
bool revocationRefused(uint32_t flags);

// The certificate's chain: from the container by key identifier, then, when
// fetch is given, through it.
using ChainFetchFn = std::function<ZEXSTATUS(TZeX509& certificate, const char* hexId)>;
ZEXSTATUS loadChainWith(TZeX509Csp* csp, TCXCertsChain* chain, TZeX509* certificate, const ChainFetchFn* fetch);

// DER of an object into the caller's buffer by the size rule of the interface.
ZEXSTATUS derOut(TZeX509Base& object, void* out, uint32_t* size);

// Objects a call stored in the database, by class and database id.
struct StoredObject {
  int objClass;
  std::string id;
};
using StoredObjects = std::vector<StoredObject>;

// Stores the signed request the container holds for the key, under the
// certificate of the container that signed it: status 0x1004 for signers of
// the profiles 110 and 111, else 0x1005. What it stored is added to stored.
ZEXSTATUS storeNewKeyRequestInDb(HZeXDB hDB, TZeX509Csp* container, TCPrivateEVPKey* key, StoredObjects* stored);
// Deletes what a call stored, when the call fails after all.
void takeBack(HZeXDB hDB, const StoredObjects& stored);

}  // namespace zexreg
