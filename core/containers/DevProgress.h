// The device progress text shown for the length of one token operation.
#pragma once

#include "zex/ZeXDeviceServices.h"
#include "zex/zlog.h"
#include "zelrtl2/tcstring.h"

class DevProgress {
 public:
  // format: a translatable text with one %s for the device's name.
  DevProgress(const char* format, const char* name) {
    TCString text;
    text.printf(zexTrFmt(format), name != nullptr ? name : "");
    zexDeviceServices().showProgress(text.c_str());
  }
  ~DevProgress() { zexDeviceServices().hideProgress(); }
  DevProgress(const DevProgress&) = delete;
  DevProgress& operator=(const DevProgress&) = delete;
};
