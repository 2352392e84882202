// Logging of the core: every text passes the runtime translation first.
#pragma once

#include <cstdint>

#include "zelrtl2/export.h"

// The translation of a printf format, used only when it carries exactly the
// same conversions as the source text (a translation file is outside input and
// must not change what the arguments are read as); else the source text.
const char* zexTrFmt(const char* format);

// Translates the format (as zexTrFmt) and logs the line with the status; gives the status.
uint32_t zexLog(uint32_t status, const char* format, ...) ZRTL_PRINTF(2, 3);
