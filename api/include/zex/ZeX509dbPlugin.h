// The entry points of the registration-database plug-in (ZeX509db.so), as the
// API library calls them. The plug-in is built against the library's own
// record classes and receives them by pointer.
//
// Statuses: 0 success, an error has both top bits set; the plug-in's own
// failures are in facility 0x0B. A short buffer answers ZEXDB_E_BUFFER_TOO_SMALL
// (0xC0B0100B) with the size it needs written back; that size must then suffice.
#pragma once

#include <cstdint>

class TZeX509ObjInfo;
class TZeXDBDescriptor;
class TZeXDBFilter;

extern "C" {

// Once after the plug-in is loaded, and once when the API library shuts down.
using ZeXDBSupportFn = uint32_t (*)();
// connect: "Server=%s,Database=%s,User_Name=%s,Password=%s"; an empty Server
// names a SQLite file in Database. *connection is set on success.
using ZeXDBInitializeFn = uint32_t (*)(void** connection, const char* connect, const char* login);
using ZeXDBDeInitializeFn = uint32_t (*)(void* connection);
// *size: in the buffer's size, out the bytes written or, with 0xC0B0100B, needed.
using ZeXDBGetObjectBLOBFn = uint32_t (*)(void* connection, int32_t objClass, const char* id, void* buffer,
                                          uint32_t* size, int32_t reserved);
// Fills info; extra (may be null) receives a word of the plug-in's own.
using ZeXDBGetObjectDescriptorFn = uint32_t (*)(void* connection, int32_t objClass, const char* id,
                                                TZeX509ObjInfo* info, uint32_t* extra, int32_t reserved);
// Called once per matching certificate with its database id.
using ZeXDBSelectCallback = void (*)(void* context, const char* id);
using ZeXDBSelectObjectsFn = uint32_t (*)(void* connection, TZeXDBDescriptor* pattern, int32_t flag, void* context,
                                          ZeXDBSelectCallback callback, int32_t option, const char* extra);
// Inserts the row, or replaces the row of the same class and SubjectKeyID.
using ZeXDBPutObjectFn = uint32_t (*)(void* connection, TZeXDBDescriptor* row, int32_t a, int32_t b);
using ZeXDBDeleteObjectFn = uint32_t (*)(void* connection, int32_t objClass, const char* id);
// Called once per row; the answer is the caller's (what it means is the plug-in's).
using ZeXDBRowCallback = int32_t (*)(void* context, TZeX509ObjInfo* row);
// The filter is prepared (its SQL tail made) before the call.
using ZeXDBLoadRecordsFn = uint32_t (*)(void* connection, TZeXDBFilter* filter, void* context,
                                        ZeXDBRowCallback callback, uint32_t* extra, int32_t option);
// Optional: the rows whose status changed; the four integers are passed through.
using ZeXDBCheckStatusUpdationFn = uint32_t (*)(void* connection, void* context, ZeXDBRowCallback callback,
                                                int32_t a, int32_t b, int32_t c, int32_t d);

}  // extern "C"

// Exported names of the entry points.
inline constexpr const char* kZeXDBPluginFile = "ZeX509db.so";
inline constexpr const char* kZeXDBInitSupport = "_initX509DBSupport";
inline constexpr const char* kZeXDBCloseSupport = "_closeX509DBSupport";
inline constexpr const char* kZeXDBEntryNames[9] = {
    "_x509dbInitialize",   "_x509dbDeInitialize", "_x509dbGetObjectBLOB",
    "_x509dbGetObjectDescriptor", "_x509dbSelectObjects", "_x509dbPutObject",
    "_x509dbDeleteObject", "_x509dbLoadRecords",  "_x509dbCheckStatusUpdationEx"};
