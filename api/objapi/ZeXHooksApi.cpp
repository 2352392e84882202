// The log and debug hooks of the exported interface: an outside program
// receives the library's log lines and debug lines through its own callbacks.
// The runtime library's outputs are taken over by two forwarders; the log
// forwarder also passes each line on to the output that was there before.
#include "zelrtl2/log.h"
#include "zex/capi/ZeXApiObjects.h"
#include "zex/status.h"

namespace {

// Process-wide; set while no other thread uses the library.
struct HookRecord {
  void* logUser = nullptr;
  ZeXOnLogFunc onLog = nullptr;
  QV_HLogOutFunc previousLog = nullptr;
  void* debugUser = nullptr;
  ZeXOnDebugFunc onDebug = nullptr;
  CSDisplayFunc previousDisplay = nullptr;
};

HookRecord& hooks() {
  static HookRecord record;
  return record;
}

void logForwarder(ZLogLevel level, uint32_t status, const char* text) {
  const HookRecord& h = hooks();
  if (h.onLog != nullptr) h.onLog(h.logUser, status, text);
  if (h.previousLog != nullptr) h.previousLog(level, status, text);
}

void debugForwarder(const char* text) {
  const HookRecord& h = hooks();
  if (h.onDebug != nullptr) h.onDebug(h.debugUser, text);
}

}  // namespace

extern "C" {

ZEXAPISTATUS ZeX_SetOnLog(ZeXOnLogFunc callback, void* user) {
  HookRecord& h = hooks();
  if (callback != nullptr) {
    QV_HLogOutFunc current = csGetHLogOutFunc();
    if (current != logForwarder) h.previousLog = current;
    h.logUser = user;
    h.onLog = callback;
    csSetQV_HLogOutFunc(logForwarder);
    return ZEX_OK;
  }
  // The earlier output comes back (the runtime's own when there was none),
  // unless someone else has taken the output over since.
  if (csGetHLogOutFunc() == logForwarder) csSetQV_HLogOutFunc(h.previousLog);
  h.onLog = nullptr;
  h.previousLog = nullptr;
  h.logUser = nullptr;
  return ZEX_OK;
}

ZeXOnLogFunc ZEX_GetOnLog(void** user) {
  if (user != nullptr) *user = hooks().logUser;
  return hooks().onLog;
}

ZEXAPISTATUS ZeX_SetOnDebug(ZeXOnDebugFunc callback, void* user) {
  HookRecord& h = hooks();
  if (callback != nullptr) {
    CSDisplayFunc current = csGetDisplayFunc();
    if (current != debugForwarder) h.previousDisplay = current;
    h.debugUser = user;
    h.onDebug = callback;
    csSetDisplayFunc(debugForwarder);
    return ZEX_OK;
  }
  if (csGetDisplayFunc() == debugForwarder) csSetDisplayFunc(h.previousDisplay);
  h.onDebug = nullptr;
  h.previousDisplay = nullptr;
  h.debugUser = nullptr;
  return ZEX_OK;
}

ZeXOnDebugFunc ZEX_GetOnDebug(void** user) {
  if (user != nullptr) *user = hooks().debugUser;
  return hooks().onDebug;
}

}  // extern "C"

ZEX_EXPORT_BOTH(ZeX_SetOnLog)
ZEX_EXPORT_BOTH(ZEX_GetOnLog)
ZEX_EXPORT_BOTH(ZeX_SetOnDebug)
ZEX_EXPORT_BOTH(ZEX_GetOnDebug)
