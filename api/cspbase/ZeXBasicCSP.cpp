#include "zex/ZeXBasicCSP.h"

// Mask of container handles: a setting of the build, the same for every
// container handle; it is also the registry kind of those handles.
#ifndef ZEX_CNT_HANDLE_MASK
#define ZEX_CNT_HANDLE_MASK 0x6B2D94E3u
#endif

namespace {
constexpr uint32_t kMask = ZEX_CNT_HANDLE_MASK;
}  // namespace

TZeXBasicCSP::~TZeXBasicCSP() {
  if (handle_ != 0) zexHandleRelease(handle_, kMask);
  kindTag_ = 0;
  handle_ = 0;
  cntType_ = 0;
  hDB_ = 0;
}

uint32_t TZeXBasicCSP::initHandle() {
  if (handle_ == 0) handle_ = zexHandleRegister(this, kMask);
  return handle_;
}

ZEXSTATUS TZeXBasicCSP::duplicate(TZeXBasicCSP&) { return ZEX_E_NOT_SUPPORTED; }

// The registry is asked first, so a pointer that is not the handle's live
// object is refused before anything is read through it.
TZeXBasicCSP* validateHZeX(TZeXBasicCSP* object, HZeXCnt handle) {
  if (object == nullptr || zexHandleObject(handle, kMask) != static_cast<void*>(object)) return nullptr;
  if (object->kindTag() != TZeXBasicCSP::kTag || object->ownHandle() != handle) return nullptr;
  return object;
}

ZeXUse<TZeXBasicCSP> zexBasicCspFromHandle(HZeXCnt handle) {
  ZeXHandleUse use(handle, kMask);
  auto* object = static_cast<TZeXBasicCSP*>(use.object());
  return {std::move(use), validateHZeX(object, handle)};
}
