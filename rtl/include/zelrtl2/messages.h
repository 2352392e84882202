#pragma once
// Registry of status texts by facility. A facility field is bits 20..27 of a status
// (0x00800000 the core, 0x00B00000 the database, 0x00900000 the CA server).
#include <cstdint>

#include "zelrtl2/export.h"
#include "zelrtl2/tcstring.h"

constexpr uint32_t ZRTL_FACILITY_MASK = 0x0FF00000u;
// The operating system's facility: the low 20 bits are an errno value.
constexpr uint32_t ZRTL_FACILITY_OS = 0x00400000u;

// The text function answers the text of a status of its facility, or null when it has none.
using ZRTL_TextFunc = const char* (*)(uint32_t status);

// Registers (or replaces) the facility's text function; false for a field outside the mask
// or a null function.
ZRTL_API bool ZRTL_AddFacilityMessages(uint32_t field, ZRTL_TextFunc func, const char* name,
                                       const char* caption);
ZRTL_API bool ZRTL_RemoveFacilityMessages(uint32_t field);
// The registered text of the status, translated; for an unknown status a text naming the
// code ("Status 0x%08X"). Status 0 gives "OK".
ZRTL_API TCString ZRTL_GetTextMessage(uint32_t status);
// True and the facility's name and caption when the field is registered.
ZRTL_API bool ZRTL_GetFacilityInfo(uint32_t status, TCString* name, TCString* caption);
// Status of a system error number (0 stays 0).
inline uint32_t zOsStatus(int err) {
  return err == 0 ? 0u : (0xC0000000u | ZRTL_FACILITY_OS | (static_cast<uint32_t>(err < 0 ? -err : err) & 0xFFFFFu));
}

// Messages for the user go through a hook that the program fills with its dialogs, so that
// a library never blocks on a window of its own. The hook gets its user value, the text and
// whether it is an error, and answers the button pressed.
using ZShowMessageFunc = int (*)(void* user, const char* text, bool isError);
constexpr int ZRTL_MSG_CANCELLED = 2;  // the answer when no hook is set (the Cancel button)
ZRTL_API void zelSetShowMessageFunc(ZShowMessageFunc func, void* user);
ZRTL_API ZShowMessageFunc zelGetShowMessageFunc();
ZRTL_API int zelShowMessage(const char* text, bool isError);
