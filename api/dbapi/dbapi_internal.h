// Helpers shared by the database binding, the exported database functions and
// the CRL cache; also the seams the tests set.
#pragma once

#include <cstdint>

#include "zelrtl2/tcstring.h"

namespace zexdbapi {

// A hexadecimal key identifier text into a length byte and its bytes (out holds
// 256 bytes); the number of bytes, -1 when the text is empty, too long or no hex.
int hexToKeyId(const char* text, uint8_t* out);
// The upper-case hexadecimal text of a length-prefixed key identifier.
TCString keyIdToHex(const uint8_t* keyId);
// Overwrites the text's bytes before it is emptied (passwords, connection strings).
void wipe(TCString& text);

}  // namespace zexdbapi

// Loads the plug-in from this absolute path instead of the one beside the
// library (tests, for a plug-in with controlled answers). Before the first open.
void zexDbSetPluginFile(const char* path);
// Contexts bound to the plug-in and alive.
int zexDbBoundContexts();
