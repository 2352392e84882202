// Parameter-check objects of the exported interface: a crypto-parameter
// template with the checker of its profiles' request parameters, reached
// through a "P12T" handle.
#pragma once

#include <cstdint>

#include "zex/ZeXHandles.h"
#include "zex/ZeXParsChecker.h"
#include "zex/p12Template.h"

class TZeXP12APITemplate : public TZeXP12Template {
 public:
  static constexpr uint32_t kTag = zexHandleTag("P12T");

  TZeXP12APITemplate();
  ~TZeXP12APITemplate() override;
  TZeXP12APITemplate(const TZeXP12APITemplate&) = delete;

  // The checker is cleared, then the template is read as the base reads it.
  const unsigned char* d2i(const unsigned char* der, long length) override;

  uint32_t handle() const { return handle_; }
  TCJSAPIParsChecker& checker() { return checker_; }
  // The live object of a handle, held for as long as the answer is kept (a
  // destroy of the handle leaves it to this holder); empty for 0, a stale or a forged value.
  static ZeXUse<TZeXP12APITemplate> fromHandle(uint32_t handle);

 private:
  uint32_t tag_ = kTag;
  TCJSAPIParsChecker checker_;
  uint32_t handle_ = 0;
};

// The profile's description in the template, else the built-in one
// (ZEX_W_BUILTIN_PARAM_DESCR); the checker then stands for profileId.
ZEXSTATUS initFromTemplate(TCJSAPIParsChecker& checker, const TZeXP12Template* tmpl, int profileId);

extern "C" {
using ZeXPchkAlgFunc = int (*)(const char* caption, void* user);
using ZeXPchkProfileFunc = int (*)(uint32_t handle, int profileId, const char* caption, void* user);

ZEXSTATUS ZeX_PCHK_Create(uint32_t* handle, const unsigned char* bytes, uint32_t length);
ZEXSTATUS ZeX_PCHK_CreateFromFile(uint32_t* handle, const char* fileName);
ZEXSTATUS ZeX_PCHK_Destroy(uint32_t handle);
ZEXSTATUS ZeX_PCHK_SetProfileID(uint32_t handle, int profileId);
ZEXSTATUS ZeX_PCHK_CheckParamString(uint32_t handle, const char* params, char* errBuf, uint32_t errSize);
ZEXSTATUS ZeX_PCHK_GetParamList(uint32_t handle, char* buf, uint32_t* size, uint32_t mask, char separator);
ZEXSTATUS ZeX_PCHK_GetParamCaption(uint32_t handle, const char* name, char* buf, uint32_t size);
ZEXSTATUS ZeX_PCHK_GetParamDefaultValue(uint32_t handle, const char* name, char* buf, uint32_t size);
ZEXSTATUS ZeX_PCHK_GetParameterInfo(uint32_t handle, const char* name, TZeXParameterInfo* info);
ZEXSTATUS ZeX_PCHK_GetProfileStartKeysLifeDays(uint32_t handle, int32_t* days);
ZEXSTATUS ZeX_PCHK_GetDomainParameters(uint32_t handle, int profileId, uint32_t kinds, unsigned char* out,
                                       uint32_t* length);
ZEXSTATUS ZeX_PCHK_EnumProfiles(uint32_t handle, ZeXPchkProfileFunc callback, void* user, int withDefault);
// Exported with a leading underscore only.
ZEXSTATUS zexPchkEnumAlgs(uint32_t handle, ZeXPchkAlgFunc callback, void* user, int profileId, int keyAgreement)
    __asm__("_ZeX_PCHK_EnumAlgs");
}
