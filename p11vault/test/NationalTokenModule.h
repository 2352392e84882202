// The national DSTU 4145 key type and mechanisms of the test module (vendor
// numbers, as the national makers' modules have their own).
#pragma once

inline constexpr unsigned long kNationalKeyType = 0x80000000ul | 0x4145;
inline constexpr unsigned long kNationalKeyPairGen = 0x80000000ul | 0x4145;
inline constexpr unsigned long kNationalSign = 0x80000000ul | 0x4146;

// Test controls the module exports (found with dlsym on the module):
// "ZeXTestTokenLogins"() -> the C_Login calls made so far;
// "ZeXTestTokenStopAfter"(n): after n more object writes (C_CreateObject,
// C_DestroyObject, C_SetAttributeValue) the process counts as stopped: that
// write and all later ones fail, and an attribute change the stop falls on
// loses the object, as a kill amid SoftHSM2's in-place rewrite does; -1 ends it.
using ZeXTestTokenLoginsFn = unsigned long (*)();
using ZeXTestTokenStopAfterFn = void (*)(long);
