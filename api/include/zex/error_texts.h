// Texts of the status words and their registration with the runtime library's
// message registry (facility 0x08 "ZeX", 0x0B "DB" and 0x0C "P11").
#pragma once

#include <cstdint>

#include "zelrtl2/tcstring.h"

extern "C" {
// Registers both facilities; run once when the API library loads.
void registerErrorFacilities();
// Text of a code of the facility (untranslated, static); "Неопределенный код
// ошибки" for an error code without a text, "Неопределенный код состояния" for
// an information or warning code without one.
const char* getNCTXErrorText(uint32_t code);
const char* _getNCTXErrorText(uint32_t code);
const char* getDbErrorText(uint32_t code);
const char* getP11ErrorText(uint32_t code);
// Text of any registered code through the runtime registry. The pointer stays
// valid until the next call of the same function on the same thread; a call of
// the other one leaves it alone.
const char* ZeXGetErrorText(uint32_t code);
const char* _ZeXGetErrorText(uint32_t code);
const char* ZeX_GetTextByCode(uint32_t code);
// Logs the last OpenSSL error (kept on the queue) under facility 0x07 with the
// caller's text; gives the OpenSSL error number.
unsigned long osslLogLastError(const char* text);
}

// OpenSSL's text of an error; 0: the thread's last queued error (kept queued).
TCString osslErrorText(unsigned long error);
