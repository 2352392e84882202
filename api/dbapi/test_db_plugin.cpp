// A database plug-in for the binding's tests: rows kept in memory, answers the
// test steers through testdb_set and counts it reads through testdb_get.
// Built once with every entry point and once without the optional
// status-update entry (ZE_TEST_NO_STATUS_UPDATE) or the support entries
// (ZE_TEST_NO_SUPPORT).
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeXDBFilter.h"
#include "zex/ZeXObjectRec.h"

namespace {

// Stands in for a database with one map held in the process: put stores a row, and the blob,
// descriptor and delete entries find it again by object class and identifier, while select and
// load walk all rows and filter them. The connection handed out by _x509dbInitialize is the
// address of the map's holder, which the entries cast back, so it must reach them unchanged. A
// table of named numbers steers the answers: the test writes some before a call, and the entries
// write counts and arguments back under other names. Texts are recorded in a second table.
struct Row {
  TZeXObjectRec rec;
  std::vector<uint8_t> blob;
};

struct Db {
  // The key is object class, then identifier, so walks over the rows run in that order whatever
  // the order of insertion.
  std::map<std::pair<int, std::string>, Row> rows;
};

// A name that was never set is created with 0 on first access, so an unset switch reads as off and
// an unset answer as success.
std::map<std::string, int64_t>& knobs() {
  static std::map<std::string, int64_t> k;
  return k;
}
int64_t& knob(const char* name) { return knobs()[name]; }
// Kept apart from the numbers, so testdb_reset leaves these texts standing. A pointer from
// testdb_text holds only until the same text is recorded again.
std::string& lastText(const char* name) {
  static std::map<std::string, std::string> t;
  return t[name];
}

// One instance for the whole plug-in: rows outlive _x509dbDeInitialize and are seen again by the
// next connection.
Db& db() {
  static Db d;
  return d;
}

constexpr uint32_t kShort = 0xC0B0100B;
constexpr uint32_t kNotFound = 0xC0B01002;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void testdb_set(const char* name, int64_t value) { knob(name) = value; }
__attribute__((visibility("default"))) int64_t testdb_get(const char* name) { return knob(name); }
__attribute__((visibility("default"))) const char* testdb_text(const char* name) { return lastText(name).c_str(); }
__attribute__((visibility("default"))) void testdb_reset() {
  knobs().clear();
  db().rows.clear();
}

#ifndef ZE_TEST_NO_SUPPORT
__attribute__((visibility("default"))) uint32_t _initX509DBSupport() {
  ++knob("initSupport");
  return 0;
}
__attribute__((visibility("default"))) uint32_t _closeX509DBSupport() {
  ++knob("closeSupport");
  return 0;
}
#endif

__attribute__((visibility("default"))) uint32_t _x509dbInitialize(void** connection, const char* connect,
                                                                  const char* login) {
  ++knob("initialize");
  lastText("connect") = connect != nullptr ? connect : "(null)";
  lastText("login") = login != nullptr ? login : "(null)";
  // A steered failure returns before the connection is written. "initializeAnswer" below is
  // returned with a usable connection instead, which lets a test try a warning.
  if (knob("initializeFails") != 0) return static_cast<uint32_t>(knob("initializeFails"));
  *connection = &db();
  return static_cast<uint32_t>(knob("initializeAnswer"));
}

__attribute__((visibility("default"))) uint32_t _x509dbDeInitialize(void* connection) {
  ++knob("deinitialize");
  return connection == &db() ? 0 : 0xC0B01001;
}

// On entry *size is the room in the buffer, on return the blob's size. For a blob of 5 bytes, a
// call with *size 3 copies nothing, sets 5 and answers kShort; a second call with 5 copies the
// bytes and answers 0. An unknown row leaves *size as it was.
__attribute__((visibility("default"))) uint32_t _x509dbGetObjectBLOB(void* connection, int32_t objClass,
                                                                    const char* id, void* buffer, uint32_t* size,
                                                                    int32_t) {
  ++knob("blobCalls");
  knob("lastClass") = objClass;
  lastText("lastId") = id;
  // Recorded before the answers below overwrite *size.
  knob("lastAskedSize") = *size;
  auto it = static_cast<Db*>(connection)->rows.find({objClass, id});
  if (it == static_cast<Db*>(connection)->rows.end()) return kNotFound;
  const auto& blob = it->second.blob;
  // Steered short answers: "shortAnswers" of them, asking for "askSize" (0: the real size).
  if (knob("shortAnswers") > 0) {
    // Counts down by itself: with "shortAnswers" 2 and "askSize" 10, two calls ask for 10 bytes
    // whatever buffer they bring, and the third follows the real size.
    --knob("shortAnswers");
    *size = knob("askSize") != 0 ? static_cast<uint32_t>(knob("askSize")) : static_cast<uint32_t>(blob.size());
    return kShort;
  }
  if (buffer == nullptr || *size < blob.size()) {
    *size = static_cast<uint32_t>(blob.size());
    return kShort;
  }
  std::memcpy(buffer, blob.data(), blob.size());
  *size = static_cast<uint32_t>(blob.size());
  return 0;
}

__attribute__((visibility("default"))) uint32_t _x509dbGetObjectDescriptor(void* connection, int32_t objClass,
                                                                          const char* id, TZeX509ObjInfo* info,
                                                                          uint32_t* extra, int32_t) {
  ++knob("descriptorCalls");
  knob("lastClass") = objClass;
  lastText("lastId") = id;
  auto it = static_cast<Db*>(connection)->rows.find({objClass, id});
  if (it == static_cast<Db*>(connection)->rows.end()) return kNotFound;
  objectRec2ObjectInfo(info, &it->second.rec);
  if (extra != nullptr) *extra = 0x1234;
  // The steered answer comes after info is filled, so even an error code set here arrives together
  // with the row's data.
  return static_cast<uint32_t>(knob("descriptorAnswer"));
}

__attribute__((visibility("default"))) uint32_t _x509dbSelectObjects(void* connection, TZeXDBDescriptor* pattern,
                                                                    int32_t flag, void* context,
                                                                    void (*callback)(void*, const char*),
                                                                    int32_t option, const char* extra) {
  knob("lastFlag") = flag;
  knob("lastOption") = option;
  knob("lastClass") = pattern->objClass();
  lastText("selectExtra") = extra != nullptr ? extra : "(null)";
  for (auto& [key, row] : static_cast<Db*>(connection)->rows) {
    if (key.first != pattern->objClass()) continue;
    TZeXDBDescriptor stored;
    objectRec2ObjectInfo(&stored, &row.rec);
    // The identifier passed on is the map's own key. The callback must not delete that row, since
    // the loop still stands on it.
    if (stored.matchFields(pattern, true)) callback(context, key.second.c_str());
  }
  return 0;
}

__attribute__((visibility("default"))) uint32_t _x509dbPutObject(void* connection, TZeXDBDescriptor* row, int32_t a,
                                                                int32_t b) {
  knob("putA") = a;
  knob("putB") = b;
  Row r;
  // Cleared before the conversion, so a field the conversion might leave alone has a defined
  // value.
  ZeXRec_Clear(&r.rec);
  objectInfo2ObjectRec(&r.rec, row);
  if (row->BLOB() != nullptr) r.blob.assign(row->BLOB(), row->BLOB() + row->BLOBSize());
  // A row of the same class and key identifier is replaced. This happens before "putAnswer" is
  // returned, so a steered error still leaves the row stored.
  static_cast<Db*>(connection)->rows[{row->objClass(), row->SubjectKeyID()}] = std::move(r);
  return static_cast<uint32_t>(knob("putAnswer"));
}

__attribute__((visibility("default"))) uint32_t _x509dbDeleteObject(void* connection, int32_t objClass,
                                                                   const char* id) {
  return static_cast<Db*>(connection)->rows.erase({objClass, id}) != 0 ? 0 : kNotFound;
}

__attribute__((visibility("default"))) uint32_t _x509dbLoadRecords(void* connection, TZeXDBFilter* filter,
                                                                  void* context,
                                                                  int32_t (*callback)(void*, TZeX509ObjInfo*),
                                                                  uint32_t* extra, int32_t option) {
  knob("lastOption") = option;
  knob("lastArcType") = filter->arcType();
  lastText("sql") = filter->getAdditionalSQLCondition().c_str();
  if (extra != nullptr) *extra = 0;
  for (auto& [key, row] : static_cast<Db*>(connection)->rows) {
    if (key.first != filter->objClass()) continue;
    TZeXDBDescriptor stored;
    objectRec2ObjectInfo(&stored, &row.rec);
    if (!filter->matchRecFields(stored)) continue;
    // A non-zero answer from the callback ends the walk, yet the call still returns 0. The
    // descriptor lives for one turn of the loop, so the callback must copy what it wants to keep.
    if (callback(context, &stored) != 0) break;
  }
  return 0;
}

#ifndef ZE_TEST_NO_STATUS_UPDATE
__attribute__((visibility("default"))) uint32_t _x509dbCheckStatusUpdationEx(void* connection, void* context,
                                                                            int32_t (*callback)(void*,
                                                                                                TZeX509ObjInfo*),
                                                                            int32_t a, int32_t b, int32_t c,
                                                                            int32_t d) {
  // Packs the four arguments into one decimal number: 1, 0, 2, 3 gives 1023. The digits can be
  // told apart only while each argument lies between 0 and 9.
  knob("statusArgs") = a * 1000 + b * 100 + c * 10 + d;
  for (auto& [key, row] : static_cast<Db*>(connection)->rows) {
    TZeXDBDescriptor stored;
    objectRec2ObjectInfo(&stored, &row.rec);
    // Every row of every class is reported, and the callback's answer does not stop the walk.
    callback(context, &stored);
  }
  // Passed on as it is, warnings included.
  return 0x80B01001;
}
#endif

}  // extern "C"
