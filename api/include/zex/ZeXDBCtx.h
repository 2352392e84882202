// The API library's side of the registration database: the binding to the
// database plug-in (one TZeXDBCtx per open connection) and the class-level
// database functions that the library's own layers call. The plain C functions
// are in capi/ZeXApiDatabase.h.
//
// Every plug-in result except the status-update check's is reduced before it is
// returned: an error passes as it is, a warning or information becomes 0.
#pragma once

#include <cstdint>

#include "zex/ZeX509dbPlugin.h"
#include "zex/ZeXHandles.h"
#include "zex/capi/ZeXApiDatabase.h"
#include "zex/status.h"

class TCBaseUserKeysContext;
class TCXCertsChain;
class TZeX509;
class TZeX509Base;

// Kind tag of a live connection ("WqA1").
inline constexpr uint32_t kZeXDBTag = zexHandleTag("WqA1");

struct TZeXDBCtx {
  // Plug-in entry points; the last one may stay null.
  ZeXDBInitializeFn x509dbInitialize = nullptr;
  ZeXDBDeInitializeFn x509dbDeInitialize = nullptr;
  ZeXDBGetObjectBLOBFn x509dbGetObjectBLOB = nullptr;
  ZeXDBGetObjectDescriptorFn x509dbGetObjectDescriptor = nullptr;
  ZeXDBSelectObjectsFn x509dbSelectObjects = nullptr;
  ZeXDBPutObjectFn x509dbPutObject = nullptr;
  ZeXDBDeleteObjectFn x509dbDeleteObject = nullptr;
  ZeXDBLoadRecordsFn x509dbLoadRecords = nullptr;
  ZeXDBCheckStatusUpdationFn x509dbCheckStatusUpdationEx = nullptr;
  // Object images; only grows.
  uint8_t* buffer = nullptr;
  uint32_t bufferSize = 0;
  uint32_t tag = 0;
  void* connection = nullptr;

  TZeXDBCtx();
  ~TZeXDBCtx();
  TZeXDBCtx(const TZeXDBCtx&) = delete;
  TZeXDBCtx& operator=(const TZeXDBCtx&) = delete;

  bool valid() const { return tag == kZeXDBTag; }
  ZEXSTATUS bindDbPlugin();
  ZEXSTATUS openDbConnection(const char* szDataBaseName, const char* szDataBaseHost, const char* szDBLogin,
                             const char* szDBPassword);
  // Disconnects; 0 or the plug-in's error. Nothing to do when not connected.
  ZEXSTATUS close();
  // Makes the buffer hold at least size bytes (its contents are not kept).
  bool growBuffer(uint32_t size);

  // Reads the stored object of obj's class into obj (0xC080000D when it does not decode).
  ZEXSTATUS loadObject(TZeX509Base* obj, const char* id);
  // Into the caller's buffer: 0xC0800006 with the size needed in *size when too small.
  ZEXSTATUS getObjectImage(int objClass, const char* id, void* buffer, uint32_t* size);
  ZEXSTATUS getObjectRecord(int objClass, const char* id, TZeXObjectRec* rec, uint32_t* extra);
  ZEXSTATUS selectCertificates(const TZeXObjectRec* pattern, ZeXDBKeyIdCallback callback, void* userData,
                               int option, bool flag);
  ZEXSTATUS putObject(TZeX509Base& obj, TZeX509* issuer, int status, const TZeXObjectRec* rec);
  ZEXSTATUS putRecord(const TZeXObjectRec* rec);
  ZEXSTATUS deleteObject(int objClass, const char* id);
  ZEXSTATUS loadRecords(TZeXDBFilter& filter, ZeXDBRecordCallback callback, void* userData, int type, int option);
  // The plug-in's answer as it is; 0xC0800045 without the optional entry point.
  ZEXSTATUS checkStatusUpdation(ZeXDBRecordCallback callback, void* userData, int32_t a, int32_t b, int32_t c,
                                int32_t d);
  ZEXSTATUS loadChain(TCXCertsChain* chain, TZeX509* certificate);
};

// Success, warnings and information of the plug-in become 0.
inline ZEXSTATUS zexDbReduce(uint32_t status) { return (status >> 30) == 3 ? status : 0; }

// Calls the plug-in's shut-down entry when it was bound; otherwise nothing.
// Called by ZeX_Deinitalize.
ZEXSTATUS closeDbSupport();

// The login and password a connection takes when its caller gives none (the
// library's settings: dbLogin, dbPassword). Until set: "sysdba" and an empty password.
void zexDbSetDefaultCredentials(const char* login, const char* password);

// The connection of a live handle, held for as long as the answer is kept (a
// close of the handle leaves it to this holder); empty for 0, a closed or a forged handle.
ZeXUse<TZeXDBCtx> dbCtxFromHandle(HZeXDB hDB);

// Class-level database functions (each first checks the handle: 0xC080001D).
ZEXSTATUS loadObjectFromBase(HZeXDB hDB, TZeX509Base& obj, const char* id);
// status 0: the object's default status; rec is read only for revocation
// requests (the record of the certificate to be revoked).
ZEXSTATUS putObjectIntoBase(HZeXDB hDB, TZeX509Base& obj, TZeX509* issuer, int status, const TZeXObjectRec* rec);
ZEXSTATUS putRecordIntoBase(HZeXDB hDB, TZeXObjectRec* rec);
// The object of the record's class and SubjectKeyID.
ZEXSTATUS deleteObjectFromBase(HZeXDB hDB, const TZeXObjectRec* rec);
// The certificate's chain of issuers from the database; 0xC080002A without a certificate.
ZEXSTATUS loadChain(HZeXDB hDB, TCXCertsChain* chain, TZeX509* certificate);
ZEXSTATUS searchCertificatesInCtx(TCBaseUserKeysContext* container, TZeX509ObjInfo* pattern,
                                  ZeXDBKeyIdCallback callback, void* userData, int32_t* count);
// Rows selected by the pattern (class 0 means 2) and the bounds (null: none);
// type 1 current, 2 archive, else both.
ZEXSTATUS doEnumDBX509Objects(HZeXDB hDB, const TZeXObjectRec* pattern, ZeXDBRecordCallback callback,
                              void* userData, int type, int option, const TZeXDBDateBounds* bounds);
ZEXSTATUS checkDbStatusUpdation(HZeXDB hDB, ZeXDBRecordCallback callback, void* userData, int32_t a, int32_t b,
                                int32_t c, int32_t d);
