// Texts of an object's status word and of its flag bits.
#pragma once

#include "zelrtl2/tcstring.h"

// Translated text of one flag bit of an object, null for a bit without one.
const char* getFlagText(int flag);
// Texts of the set flag bits, from 0x1 up, joined by ",".
TCString getFlagsDescriprion(int flags);
// Translated text of a request or certificate status (bit 0x100 ignored); an
// error status gives the runtime library's message text of that status.
TCString getXStatusText(int code);
TCString getXStatusText_lwr(int code);
