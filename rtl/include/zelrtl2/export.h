#pragma once
// Symbols of the runtime library are hidden unless marked; the other layers link to these only.
#define ZRTL_API __attribute__((visibility("default")))
#if defined(__GNUC__)
#define ZRTL_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define ZRTL_PRINTF(fmtIndex, firstArg)
#endif
