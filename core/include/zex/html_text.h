// Escaping of outside text for mark-up, on the core's lowest floor so that the
// folders below the object views (the configuration macros) can use it too;
// the object views' header zex/ZeXHtml.h includes it.
#pragma once

#include "zelrtl2/tcstring.h"

// Text from outside parties made safe to place in mark-up (& < > and ").
TCString htmlEscaped(const char* text);
