// Binding to the registration-database plug-in: loading it, its entry points,
// one connection per context, the image buffer and its one retry.
#include "zex/ZeXDBCtx.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "zelrtl2/files.h"
#include "zelrtl2/tcstring.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509List.h"
#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeXDBFilter.h"
#include "zex/ZeXRevReq.h"
#include "zex/zlog.h"
#include "dbapi_internal.h"

namespace {

// Routes database calls of a context through function pointers looked up in a shared library at
// run time. openDbConnection binds before it connects, so the other operations test their pointer
// and answer ZEX_E_MODULE_ENTRY on a context that was never bound. Callers work with the flat
// TZeXObjectRec, the plug-in with descriptor objects, and the methods convert between them on the
// way in and out. Rows found by the plug-in come back through small static functions that unpack a
// context pointer and call the caller's callback. The library handle, the support flag and the
// defaults are shared by the whole process.
constexpr uint32_t kInitialBufferSize = 0x4000;

// Process-wide state of the binding. The plug-in is never unloaded by us.
struct PluginState {
  void* module = nullptr;
  ZeXDBSupportFn initSupport = nullptr;
  // Null until a library with both support entries is loaded; closeDbSupport then has nothing to
  // call.
  ZeXDBSupportFn closeSupport = nullptr;
  // The support initialisation has run since the last shut-down.
  bool supportUp = false;
  // Counts contexts holding entry points, not open connections: the first successful bind of a
  // context adds one and its destructor takes it off.
  int boundContexts = 0;
  TCString fileOverride;
  TCString defaultLogin{"sysdba"};
  TCString defaultPassword;
};

// The local static is built on first use, so the setters also work when called during the start-up
// of other static objects.
PluginState& plugin() {
  static PluginState s;
  return s;
}

// The override is read only while no module is held, so a path set after a successful load changes
// nothing. Without an override, the address of closeDbSupport tells the loader which library's
// directory to look in.
void* loadPluginModule() {
  PluginState& p = plugin();
  if (!p.fileOverride.isEmpty()) return dlopen(p.fileOverride.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The plug-in sits beside the API library, never found through a search path.
  return loadLibraryBeside(reinterpret_cast<const void*>(&closeDbSupport), kZeXDBPluginFile);
}

template <class F>
F entry(void* module, const char* name) {
  // The cast checks nothing: F has to match the signature the plug-in exports under this name.
  return reinterpret_cast<F>(getProcAddress(module, name));
}

}  // namespace

void zexDbSetPluginFile(const char* path) { plugin().fileOverride = path != nullptr ? path : ""; }
int zexDbBoundContexts() { return plugin().boundContexts; }

void zexDbSetDefaultCredentials(const char* login, const char* password) {
  plugin().defaultLogin = login != nullptr ? login : "";
  // The old password is wiped before the assignment, which may release or reuse its storage
  // without clearing it.
  zexdbapi::wipe(plugin().defaultPassword);
  plugin().defaultPassword = password != nullptr ? password : "";
}

ZEXSTATUS closeDbSupport() {
  PluginState& p = plugin();
  if (p.closeSupport == nullptr || !p.supportUp) return ZEX_OK;
  // Cleared before the call, so a shut-down that reports an error still counts as done: a second
  // call returns ZEX_OK and the next bind initialises the support again.
  p.supportUp = false;
  return p.closeSupport();
}

// ---- context -------------------------------------------------------------------------

TZeXDBCtx::TZeXDBCtx() : tag(kZeXDBTag) {
  buffer = static_cast<uint8_t*>(std::malloc(kInitialBufferSize));
  // A failed allocation is recorded as capacity 0; loadObject then offers the plug-in no room and
  // gets its buffer through the retry.
  bufferSize = buffer != nullptr ? kInitialBufferSize : 0;
}

// The connection goes first, while the entry points are still at hand. A non-null x509dbInitialize
// marks a context that was counted, so one that never bound leaves the count alone.
TZeXDBCtx::~TZeXDBCtx() {
  close();
  if (x509dbInitialize != nullptr) --plugin().boundContexts;
  tag = 0;
  std::free(buffer);
  buffer = nullptr;
  bufferSize = 0;
}

// May be called again on a bound context. The member pointers are written only after all eight
// required entries were found, so a failed bind leaves the context as it was. A failed load keeps
// the module null, and the next call tries again.
ZEXSTATUS TZeXDBCtx::bindDbPlugin() {
  PluginState& p = plugin();
  if (p.module == nullptr) {
    p.module = loadPluginModule();
    if (p.module == nullptr) {
      return zexLog(ZEX_E_MODULE_LOAD, "Ошибка загрузки модуля БД %s: %s", kZeXDBPluginFile,
                    lastLibraryError().c_str());
    }
    p.closeSupport = entry<ZeXDBSupportFn>(p.module, kZeXDBCloseSupport);
    p.initSupport = entry<ZeXDBSupportFn>(p.module, kZeXDBInitSupport);
    if (p.closeSupport == nullptr || p.initSupport == nullptr) {
      // Both are cleared so that a library with just one of them is treated like one with neither.
      // The module stays set, so the next bind skips this block and the support initialisation.
      p.closeSupport = p.initSupport = nullptr;
      return ZEX_E_MODULE_ENTRY;
    }
  }
  // After a shut-down of the support the plug-in is initialised again.
  if (p.initSupport != nullptr && !p.supportUp) {
    p.initSupport();
    p.supportUp = true;
  }
  void* const m = p.module;
  // The index alone ties a name to its type, so these lines and the order of kZeXDBEntryNames must
  // change together.
  auto* ini = entry<ZeXDBInitializeFn>(m, kZeXDBEntryNames[0]);
  auto* deini = entry<ZeXDBDeInitializeFn>(m, kZeXDBEntryNames[1]);
  auto* blob = entry<ZeXDBGetObjectBLOBFn>(m, kZeXDBEntryNames[2]);
  auto* descr = entry<ZeXDBGetObjectDescriptorFn>(m, kZeXDBEntryNames[3]);
  auto* select = entry<ZeXDBSelectObjectsFn>(m, kZeXDBEntryNames[4]);
  auto* put = entry<ZeXDBPutObjectFn>(m, kZeXDBEntryNames[5]);
  auto* del = entry<ZeXDBDeleteObjectFn>(m, kZeXDBEntryNames[6]);
  auto* records = entry<ZeXDBLoadRecordsFn>(m, kZeXDBEntryNames[7]);
  if (ini == nullptr || deini == nullptr || blob == nullptr || descr == nullptr || select == nullptr ||
      put == nullptr || del == nullptr || records == nullptr)
    return ZEX_E_MODULE_ENTRY;
  // Read before the pointers are overwritten, so that opening twice on one context takes the count
  // from 0 to 1 and leaves it there.
  const bool wasBound = x509dbInitialize != nullptr;
  x509dbInitialize = ini;
  x509dbDeInitialize = deini;
  x509dbGetObjectBLOB = blob;
  x509dbGetObjectDescriptor = descr;
  x509dbSelectObjects = select;
  x509dbPutObject = put;
  x509dbDeleteObject = del;
  x509dbLoadRecords = records;
  // The ninth entry is optional: null is stored, and only checkStatusUpdation refuses to work.
  x509dbCheckStatusUpdationEx = entry<ZeXDBCheckStatusUpdationFn>(m, kZeXDBEntryNames[8]);
  if (!wasBound) ++p.boundContexts;
  return ZEX_OK;
}

ZEXSTATUS TZeXDBCtx::openDbConnection(const char* szDataBaseName, const char* szDataBaseHost,
                                      const char* szDBLogin, const char* szDBPassword) {
  if (ZEXSTATUS st = bindDbPlugin(); st != ZEX_OK) return st;
  if (szDataBaseName == nullptr || *szDataBaseName == '\0') return ZEX_E_MISSING_PARAM;
  const PluginState& p = plugin();
  // Only null selects a default; an empty login or password is passed on as given.
  const char* login = szDBLogin != nullptr ? szDBLogin : p.defaultLogin.c_str();
  const char* password = szDBPassword != nullptr ? szDBPassword : p.defaultPassword.c_str();
  TCString connect;
  connect.printf("Server=%s,Database=%s,User_Name=%s,Password=%s", szDataBaseHost != nullptr ? szDataBaseHost : "",
                 szDataBaseName, login, password);
  void* handle = nullptr;
  const ZEXSTATUS st = zexDbReduce(x509dbInitialize(&handle, connect.c_str(), login));
  // The string contains the password, so it is wiped on success and failure alike before the
  // return.
  zexdbapi::wipe(connect);
  if (st == ZEX_OK) connection = handle;
  return st;
}

ZEXSTATUS TZeXDBCtx::close() {
  if (connection == nullptr || x509dbDeInitialize == nullptr) return ZEX_OK;
  void* c = connection;
  // Cleared before the call, so the destructor does not release the connection a second time after
  // an explicit close, even one that failed.
  connection = nullptr;
  return zexDbReduce(x509dbDeInitialize(c));
}

// The old contents are not carried over. The old block is freed only once the new one exists, so a
// failed allocation leaves buffer and bufferSize matching.
bool TZeXDBCtx::growBuffer(uint32_t size) {
  if (size < bufferSize) return true;
  auto* fresh = static_cast<uint8_t*>(std::malloc(size));
  if (fresh == nullptr) return false;
  std::free(buffer);
  buffer = fresh;
  bufferSize = size;
  return true;
}

ZEXSTATUS TZeXDBCtx::loadObject(TZeX509Base* obj, const char* id) {
  if (obj == nullptr || id == nullptr) return ZEX_E_MISSING_PARAM;
  if (x509dbGetObjectBLOB == nullptr) return ZEX_E_MODULE_ENTRY;
  // Carries the capacity in and the image's length, or the length needed, out.
  uint32_t size = bufferSize;
  uint32_t st = x509dbGetObjectBLOB(connection, obj->getClass(), id, buffer, &size, 0);
  // One retry at the size the plug-in asked for: a plug-in that asks again is
  // answered with its error rather than followed round.
  if (st == ZEXDB_E_BUFFER_TOO_SMALL) {
    // A size that already fits cannot be the reason for the refusal, so growing would not help.
    // With the initial 16384 bytes and an image of 20000, the first call sets size to 20000, the
    // buffer grows to that and the second call fills it.
    if (size <= bufferSize || !growBuffer(size)) return ZEXDB_E_BUFFER_TOO_SMALL;
    size = bufferSize;
    st = x509dbGetObjectBLOB(connection, obj->getClass(), id, buffer, &size, 0);
  }
  if (ZEXSTATUS r = zexDbReduce(st); r != ZEX_OK) return r;
  // A length above the capacity would make d2i read past the end of the buffer.
  if (size > bufferSize) return ZEX_E_ASN1_DECODE;
  try {
    const unsigned char* end = obj->d2i(buffer, static_cast<long>(size));
    return end != nullptr ? ZEX_OK : ZEX_E_ASN1_DECODE;
  } catch (...) {
    return ZEX_E_ASN1_DECODE;
  }
}

ZEXSTATUS TZeXDBCtx::getObjectImage(int objClass, const char* id, void* buf, uint32_t* size) {
  if (x509dbGetObjectBLOB == nullptr) return ZEX_E_MODULE_ENTRY;
  if (id == nullptr || size == nullptr) return ZEX_E_MISSING_PARAM;
  if (objClass == 0) objClass = ZEX_KIND_X509;
  const uint32_t st = x509dbGetObjectBLOB(connection, objClass, id, buf, size, 0);
  // Translated ahead of zexDbReduce so that the caller can recognise the case, enlarge its buffer
  // to the returned size and call again.
  if (st == ZEXDB_E_BUFFER_TOO_SMALL) return ZEX_E_BUFFER_TOO_SMALL;
  return zexDbReduce(st);
}

ZEXSTATUS TZeXDBCtx::getObjectRecord(int objClass, const char* id, TZeXObjectRec* rec, uint32_t* extra) {
  if (x509dbGetObjectDescriptor == nullptr) return ZEX_E_MODULE_ENTRY;
  if (id == nullptr || rec == nullptr) return ZEX_E_MISSING_PARAM;
  if (objClass == 0) objClass = ZEX_KIND_X509;
  TZeX509ObjInfo info;
  uint32_t unused = 0;
  const ZEXSTATUS st =
      zexDbReduce(x509dbGetObjectDescriptor(connection, objClass, id, &info, extra != nullptr ? extra : &unused, 0));
  if (st != ZEX_OK) return st;
  info.setupUsedFields();
  objectInfo2ObjectRec(rec, &info);
  return ZEX_OK;
}

namespace {

// Lives on the stack of selectCertificates, so it is valid only until x509dbSelectObjects returns.
struct SelectContext {
  ZeXDBKeyIdCallback callback;
  void* userData;
};

void selectRow(void* context, const char* id) {
  auto* c = static_cast<SelectContext*>(context);
  uint8_t key[256];
  // A row whose id is no hexadecimal key identifier is skipped.
  const int n = zexdbapi::hexToKeyId(id, key);
  if (n < 0) return;
  // The callback gets the address of a local array and must copy the key if it needs it later.
  c->callback(c->userData, key);
}

}  // namespace

ZEXSTATUS TZeXDBCtx::selectCertificates(const TZeXObjectRec* pattern, ZeXDBKeyIdCallback callback, void* userData,
                                        int option, bool flag) {
  if (x509dbSelectObjects == nullptr) return ZEX_E_MODULE_ENTRY;
  if (pattern == nullptr || callback == nullptr) return ZEX_E_MISSING_PARAM;
  TZeXDBDescriptor row;
  objectRec2ObjectInfo(&row, pattern);
  if (row.objClass() == 0) row.setObjClass(ZEX_KIND_X509);
  SelectContext context{callback, userData};
  return zexDbReduce(x509dbSelectObjects(connection, &row, flag ? 1 : 0, &context, selectRow, option, ""));
}

ZEXSTATUS TZeXDBCtx::putObject(TZeX509Base& obj, TZeX509* issuer, int status, const TZeXObjectRec* rec) {
  if (x509dbPutObject == nullptr) return ZEX_E_MODULE_ENTRY;
  TZeXDBDescriptor row;
  // Status 0 stands for the object's own default; any other value is stored as given.
  row.assignObject(&obj, 0, status != 0 ? status : obj.getDefStatus(), obj.getFlags(), issuer);
  row.setIssuerEMail("");
  // For other classes rec is ignored.
  if (obj.getClass() == ZEX_KIND_REV_REQ && rec != nullptr) {
    // A revocation request's row names the certificate it revokes.
    TZeXDBDescriptor target;
    objectRec2ObjectInfo(&target, rec);
    row.setExternalUserID(target.SubjectKeyID());
    row.setSubjectCommonName(target.SubjectCommonName());
    row.setSubjectOrganizationName(target.SubjectOrganizationName());
    row.setSubjectOrganizationalUnitName(target.SubjectOrganizationalUnitName());
    // The field takes the issuer's key identifier here, not a serial number.
    row.setIssuerSerialNumber(target.IssuerKeyID());
    row.setSubjectUID(target.SubjectUID());
    row.setTitle(target.Title());
    row.setFlags(target.Flags());
    // The temporary lives to the end of the statement, so its pointer stays valid during the call.
    row.setExternalUserID(TCString(row.ExternalUserID()).toUpper().c_str());
    row.setSubjectUID(TCString(row.SubjectUID()).toUpper().c_str());
    row.setTokenSerial(target.TokenSerial());
    row.setAlgorithmID(target.AlgorithmID());
    row.setObjectPofileID(target.ObjectPofileID());
  }
  return zexDbReduce(x509dbPutObject(connection, &row, 0, 1));
}

// Unlike the lookups, this does not replace class 0 by ZEX_KIND_X509; the class is taken from the
// record.
ZEXSTATUS TZeXDBCtx::putRecord(const TZeXObjectRec* rec) {
  if (x509dbPutObject == nullptr) return ZEX_E_MODULE_ENTRY;
  if (rec == nullptr) return ZEX_E_MISSING_PARAM;
  TZeXDBDescriptor row;
  objectRec2ObjectInfo(&row, rec);
  row.setupUsedFields();
  return zexDbReduce(x509dbPutObject(connection, &row, 0, 1));
}

ZEXSTATUS TZeXDBCtx::deleteObject(int objClass, const char* id) {
  if (x509dbDeleteObject == nullptr) return ZEX_E_MODULE_ENTRY;
  if (id == nullptr) return ZEX_E_MISSING_PARAM;
  return zexDbReduce(x509dbDeleteObject(connection, objClass, id));
}

namespace {

struct RowContext {
  void* userData;
  ZeXDBRecordCallback callback;
};

// The callback's result goes back to the plug-in. The record is a local, so a callback must copy
// what it keeps.
int32_t recordRow(void* context, TZeX509ObjInfo* row) {
  auto* c = static_cast<RowContext*>(context);
  if (row == nullptr) return 0;
  TZeXObjectRec rec;
  ZeXRec_Clear(&rec);
  objectInfo2ObjectRec(&rec, row);
  return c->callback(c->userData, &rec);
}

}  // namespace

ZEXSTATUS TZeXDBCtx::loadRecords(TZeXDBFilter& filter, ZeXDBRecordCallback callback, void* userData, int type,
                                 int option) {
  if (x509dbLoadRecords == nullptr) return ZEX_E_MODULE_ENTRY;
  if (callback == nullptr) return ZEX_E_MISSING_PARAM;
  // Type 1 becomes 0, type 2 becomes 1 and any other value, such as 3, becomes 2. The caller's
  // filter is changed by this.
  filter.setArcType(type == 1 ? 0 : type == 2 ? 1 : 2);
  filter.prepare(nullptr);
  RowContext context{userData, callback};
  uint32_t unused = 0;
  return zexDbReduce(x509dbLoadRecords(connection, &filter, &context, recordRow, &unused, option));
}

ZEXSTATUS TZeXDBCtx::checkStatusUpdation(ZeXDBRecordCallback callback, void* userData, int32_t a, int32_t b,
                                         int32_t c, int32_t d) {
  if (x509dbCheckStatusUpdationEx == nullptr) return ZEX_E_MODULE_ENTRY;
  if (callback == nullptr) return ZEX_E_MISSING_PARAM;
  RowContext context{userData, callback};
  // Returned as the plug-in gave it, without zexDbReduce.
  return x509dbCheckStatusUpdationEx(connection, &context, recordRow, a, b, c, d);
}

namespace {

// Called by the chain for an issuer it lacks: the key identifier becomes the hexadecimal id, and
// loadObject decodes the stored certificate into cert. userData is the context that loadChain
// passed as this.
ZEXSTATUS fetchIssuer(TZeX509* cert, void* userData, const ASN1_OCTET_STRING* keyId, TZeX509* /*subject*/) {
  if (cert == nullptr || keyId == nullptr) return ZEX_E_ISSUER_NOT_FOUND;
  const TCString id = TCASN1OctetString(keyId).toHex(false);
  return static_cast<TZeXDBCtx*>(userData)->loadObject(cert, id.c_str());
}

}  // namespace

ZEXSTATUS TZeXDBCtx::loadChain(TCXCertsChain* chain, TZeX509* certificate) {
  if (certificate == nullptr) return ZEX_E_CERT_NOT_FOUND;
  if (chain == nullptr) return ZEX_E_MISSING_PARAM;
  return chain->load(certificate, fetchIssuer, this);
}
