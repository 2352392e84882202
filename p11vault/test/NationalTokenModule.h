// The national DSTU 4145 key type and mechanisms of the test module (vendor
// numbers, as the national makers' modules have their own).
#pragma once

inline constexpr unsigned long kNationalKeyType = 0x80000000ul | 0x4145;
inline constexpr unsigned long kNationalKeyPairGen = 0x80000000ul | 0x4145;
inline constexpr unsigned long kNationalSign = 0x80000000ul | 0x4146;
