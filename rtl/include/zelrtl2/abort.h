#pragma once
// The abnormal end of the process: a mark that says the process is ending abnormally, and the
// hooks that the program's abnormal-end handler asks whether it may show its box. Both are
// read from a signal handler: no call here allocates or takes a lock on that path.
#include "zelrtl2/export.h"

// A hook clears *showBox when no box is to be shown (a service without a desktop, a host
// program with its own report).
using ZAbortHookFunc = void (*)(int* showBox, void* user);

// Sets (1) or clears (0) the abort mark.
ZRTL_API void setAbortring(int on);
// The abort mark: nonzero while the abnormal-end handler runs.
ZRTL_API int getAbortring();

// Registers a hook (false when the same hook with the same data is registered already, or
// when the table of 16 hooks is full); removes it again (false when it is not registered).
ZRTL_API bool addOnAbortHook(ZAbortHookFunc hook, void* user);
ZRTL_API bool removeOnAbortHook(ZAbortHookFunc hook, void* user);
// Runs every registered hook (in the order of the table: a new hook takes the first free
// place), each with the flag as the hook before left it; a null flag stands for a local 1.
ZRTL_API void doOnAnbort(int* showBox);
