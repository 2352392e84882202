// Entry points of the registration database plug-in ZeX509db.so, as the API
// library resolves them by name. Statuses are the system's 32-bit codes; the
// plug-in's own failures are in facility 0x0B (ZEXDB_E_* of zex/status.h).
//
// The connection string is "Server=...,Database=...,User_Name=...,Password=...".
// With an empty Server the Database is the path of an SQLite file; otherwise
// Server names a PostgreSQL server ("host", "host:port" or a Unix socket's
// folder) and Database the database on it. No value may hold a comma.
//
// Objects are kept by class and database id (the key identifier in
// hexadecimal, letter case ignored) with their DER image and every indexed
// field of the object-information record. The schema is made on the first
// connection to a database and carries a version number.
#pragma once

#include <cstdint>

#include "zex/ZeXDBFilter.h"
#include "zex/status.h"

extern "C" {

// Per matching certificate: the caller's context and the certificate's database id.
typedef void (*ZeXDBIdCallback)(void* ctx, const char* id);
// Per row: the caller's context and the row, valid for the call only. The
// answer is the caller's; enumeration always goes on to the last row.
typedef int32_t (*ZeXDBRowCallback)(void* ctx, TZeX509ObjInfo* row);

// Process-wide set-up and shut-down; connections need the set-up.
ZEXSTATUS _initX509DBSupport(void);
ZEXSTATUS _closeX509DBSupport(void);

// Opens a connection; *conn receives its handle. When the string names no
// user, `login` is taken.
ZEXSTATUS _x509dbInitialize(void** conn, const char* connString, const char* login);
ZEXSTATUS _x509dbDeInitialize(void* conn);

// The DER image: *size gives the buffer's size and receives the image's.
// ZEXDB_E_BUFFER_TOO_SMALL (the size then holds the size needed) when it does
// not fit; a null buffer with size 0 asks for the size that way.
ZEXSTATUS _x509dbGetObjectBLOB(void* conn, int32_t objClass, const char* id, void* buffer, uint32_t* size,
                               int32_t reserved);
// The object's row without its image; *imageSize (when given) receives the
// image's size.
ZEXSTATUS _x509dbGetObjectDescriptor(void* conn, int32_t objClass, const char* id, TZeX509ObjInfo* info,
                                     uint32_t* imageSize, int32_t reserved);
// The objects of the pattern's class (every class for 0) whose fields match
// the pattern's used fields ('*' and '?' in texts); flag 1 ignores letter case.
ZEXSTATUS _x509dbSelectObjects(void* conn, TZeXDBDescriptor* pattern, int32_t ignoreCase, void* ctx,
                               ZeXDBIdCallback callback, int32_t option, const char* reserved);
// Stores the row, replacing the stored one of the same class and id. A row
// without an image keeps the stored image; empty locality, region and street
// address keep the stored ones (a flat record carries none of them).
ZEXSTATUS _x509dbPutObject(void* conn, TZeXDBDescriptor* row, int32_t reserved, int32_t replace);
// ZEXDB_E_NOT_FOUND when there is no such object.
ZEXSTATUS _x509dbDeleteObject(void* conn, int32_t objClass, const char* id);
// The rows a prepared filter selects: its class (every class for 0), its
// archive type (0 rows still valid, 1 rows whose validity has ended, 2 all),
// its fields, bounds, statuses and profiles. Ordered by the filter's order and
// then by class and id. *count (when given) receives the number of rows.
ZEXSTATUS _x509dbLoadRecords(void* conn, TZeXDBFilter* filter, void* ctx, ZeXDBRowCallback callback,
                             uint32_t* count, int32_t option);
// The rows whose status changed (or that came in) since this connection's
// previous check, or since it opened; objClass limits them to one class (0:
// every class). In the order of the changes.
ZEXSTATUS _x509dbCheckStatusUpdationEx(void* conn, void* ctx, ZeXDBRowCallback callback, int32_t objClass,
                                       int32_t reserved1, int32_t reserved2, int32_t reserved3);
}
