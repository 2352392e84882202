// Identity of an object that the exported interface hands out as a container
// handle (hCtx): its kind tag, the handle issued for it, the container type it
// was made with and the registration-database connection opened for it.
//
// A handle is the object's address XOR the build's handle mask, kept in the
// handle registry with the object: validation looks the value up there and
// never reads through a value that is not live.
#pragma once

#include <cstdint>

#include "zex/ZeXHandles.h"
#include "zex/capi/ZeXApiTypes.h"
#include "zex/status.h"

// Container type of an object made through the exported interface.
inline constexpr int32_t ZEX_CNT_TYPE_FILE = 17;

class TZeXBasicCSP {
 public:
  static constexpr uint32_t kTag = zexHandleTag("PSCX");

  TZeXBasicCSP() = default;
  // Identity is never copied: a copy of a derived object starts without a
  // handle or a connection of its own.
  TZeXBasicCSP(const TZeXBasicCSP&) = delete;
  TZeXBasicCSP& operator=(const TZeXBasicCSP&) = delete;
  // The handle stops being live; the identity words are cleared, so a stale
  // handle is refused.
  virtual ~TZeXBasicCSP();

  // The object's handle, issued on the first call and kept until destruction.
  virtual uint32_t initHandle();
  // Copies this object into target; the base copies nothing (0xC080000F).
  virtual ZEXSTATUS duplicate(TZeXBasicCSP& target);
  uint32_t getUHandle() { return initHandle(); }

  uint32_t kindTag() const { return kindTag_; }
  uint32_t ownHandle() const { return handle_; }
  int32_t cntType() const { return cntType_; }
  void setCntType(int32_t type) { cntType_ = type; }
  HZeXDB hDBCtx() const { return hDB_; }
  void setHDBCtx(HZeXDB handle) { hDB_ = handle; }

 private:
  uint32_t kindTag_ = kTag;
  uint32_t handle_ = 0;
  int32_t cntType_ = 0;
  HZeXDB hDB_ = 0;
};

// The object when it is a live "PSCX" object whose own handle is handle; null
// otherwise (also for a null object).
TZeXBasicCSP* validateHZeX(TZeXBasicCSP* object, HZeXCnt handle);
// The live object of a container handle, validated, held for as long as the
// answer is kept; empty for 0, a stale, a forged handle or one of another kind.
ZeXUse<TZeXBasicCSP> zexBasicCspFromHandle(HZeXCnt handle);
