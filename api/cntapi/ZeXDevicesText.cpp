// The device functions that hand out a text, in the form an outside program
// calls them: the text goes into the caller's buffer by the interface's
// buffer rule instead of into a library string.
#include <cstring>

#include "zex/ZeXDevices.h"
#include "zex/capi/ZeXApiPchk.h"

namespace {

// The text with its zero when it fits in *size; else 0xC0800006 (0 for a
// null out: a size query). *size becomes the length plus one either way.
ZEXSTATUS giveText(const TCString& text, char* out, uint32_t* size) {
  if (size == nullptr) return ZEX_E_MISSING_PARAM;
  const size_t n = text.size();
  const bool fits = out != nullptr && n < *size;
  *size = static_cast<uint32_t>(n + 1);
  if (!fits) return out != nullptr ? ZEX_E_BUFFER_TOO_SMALL : ZEX_OK;
  std::memcpy(out, text.c_str(), n + 1);
  return ZEX_OK;
}

}  // namespace

extern "C" {

ZEXAPISTATUS ZeX_FileExistsEx(const char* path, const char* pin, char* idOut, uint32_t* size) {
  TCString id;
  const ZEXSTATUS st = ZeX_FileExistsEx(path, pin, size != nullptr ? &id : nullptr);
  if (zexFailed(st) || size == nullptr) return st;
  const ZEXSTATUS copied = giveText(id, idOut, size);
  return copied != ZEX_OK ? copied : st;
}

ZEXAPISTATUS ZeX_GetDeviceInfo(const char* path, char* text, uint32_t* size) {
  TCString info;
  const ZEXSTATUS st = ZeX_GetDeviceInfo(path, info);
  return zexFailed(st) ? st : giveText(info, text, size);
}

ZEXAPISTATUS ZeX_CheckDefPassword(const char* path, const char* password, char* out, uint32_t* size) {
  return giveText(ZeX_CheckDefPassword(path, password), out, size);
}

ZEXAPISTATUS ZeX_GetTokenPfx(uint32_t value, bool byOptions, char* out, uint32_t* size) {
  return giveText(ZeX_GetTokenPfx(value, byOptions), out, size);
}

const char* _ZeX_GetAPIVersionStr(void) { return ZeX_GetAPIVersionStr(); }

}  // extern "C"

// The names are overloaded inside the library, so the second names are
// spelled out with their C types.
#define ZEX_ALIAS(name) __attribute__((alias(#name), visibility("default")))
extern "C" {
ZEXAPISTATUS _ZeX_FileExistsEx(const char*, const char*, char*, uint32_t*) ZEX_ALIAS(ZeX_FileExistsEx);
ZEXAPISTATUS _ZeX_GetDeviceInfo(const char*, char*, uint32_t*) ZEX_ALIAS(ZeX_GetDeviceInfo);
ZEXAPISTATUS _ZeX_CheckDefPassword(const char*, const char*, char*, uint32_t*) ZEX_ALIAS(ZeX_CheckDefPassword);
ZEXAPISTATUS _ZeX_GetTokenPfx(uint32_t, bool, char*, uint32_t*) ZEX_ALIAS(ZeX_GetTokenPfx);
}
