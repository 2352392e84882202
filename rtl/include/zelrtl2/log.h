#pragma once
// Process-wide log and debug output through replaceable hooks.
// The two top bits of a status decide its kind: 11 error, 10 warning, 01 or 00 information.
#include <cstdarg>
#include <cstdint>

#include "zelrtl2/export.h"
#include "zelrtl2/tcstring.h"

enum ZLogLevel : int {
  ZLOG_INFO = 0,
  ZLOG_WARNING = 1,
  ZLOG_ERROR = 2,
};
ZRTL_API ZLogLevel zStatusLevel(uint32_t status);
inline bool zIsError(uint32_t status) { return (status >> 30) == 3; }

// The log hook gets the kind, the status and the formatted line.
using QV_HLogOutFunc = void (*)(ZLogLevel level, uint32_t status, const char* text);
// The display hook gets every debug line that passes the debug mask.
using CSDisplayFunc = void (*)(const char* text);

// Formats and hands the line to the log hook (when none is set: to stderr for errors and
// warnings). The line is also kept as the last message. Returns the status.
ZRTL_API uint32_t QV_HLogFmtText(uint32_t status, const char* format, ...) ZRTL_PRINTF(2, 3);
ZRTL_API uint32_t QV_HLogVFmtText(uint32_t status, const char* format, va_list args);
// The library-log call of the documents; the same output.
ZRTL_API uint32_t QV_HLogLibFmtText(uint32_t status, const char* format, ...) ZRTL_PRINTF(2, 3);
ZRTL_API uint32_t csLogFmtText(uint32_t status, const char* format, ...) ZRTL_PRINTF(2, 3);
// Text of the last line logged by this process.
ZRTL_API TCString ZRTL_lastMesage();

// Writes the debug line when the debug mask has any of the mask's bits.
ZRTL_API void csOutDbgText(uint32_t mask, const char* format, ...) ZRTL_PRINTF(2, 3);
ZRTL_API bool csCheckDebugFlags(uint32_t mask);

ZRTL_API QV_HLogOutFunc csGetHLogOutFunc();
ZRTL_API QV_HLogOutFunc csSetQV_HLogOutFunc(QV_HLogOutFunc f);  // gives the previous hook
inline QV_HLogOutFunc csGetLogOutFunc() { return csGetHLogOutFunc(); }
ZRTL_API CSDisplayFunc csGetDisplayFunc();
ZRTL_API CSDisplayFunc csSetDisplayFunc(CSDisplayFunc f);  // gives the previous hook
ZRTL_API uint32_t csGetDbgOutMask();
ZRTL_API uint32_t csSetDbgOutMask(uint32_t mask);  // gives the previous mask

// Debug lines also go to "<folder>/zelrtl2-<pid>.log" (folder created); null or "" stops it.
ZRTL_API bool enableDebugLog(const char* folder);
ZRTL_API TCString getDebugLogFileName();
// Default debug-log folder: kind 1 the program's, else the library's; under the user data folder.
ZRTL_API TCString getDefDBGLogDir(int kind);

// The debug categories (mask bit and its description); descriptions may be replaced
// (translated) in place through setDbgMaskDescription.
struct ZDbgMaskDescriptor {
  uint32_t mask;
  const char* text;
};
ZRTL_API int getDbgMaskDesctiptors(const ZDbgMaskDescriptor** out);
ZRTL_API bool setDbgMaskDescription(uint32_t mask, const char* text);
