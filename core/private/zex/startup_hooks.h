// Steps of the core's start-up and unload that belong to other folders of the
// core. Each has a weak do-nothing default in the start-up code; the folder that
// owns the step defines the function (with this declaration in scope) and its
// definition replaces the default when the library is linked.
#pragma once

extern "C" {
// The keys' fold of long octet strings to their 64-bit keys (load entry, first
// of the folders' steps: objects read at start may ask for their keys).
void installOctetFold();
// Default attribute getters of X.509 objects (load entry, after the engine).
void initDefXAttrGetters();
// The five extension methods of the system's own extensions and qcStatements
// (engine binding step 7).
void addOwnExtensionMethods();
// The private extension methods of the system (engine binding step 9).
void set_zmr_ext_methods();
// What the object base asks of the extension lists (load entry).
void installExtListLinks();
// The editable extension entries' text view and text reader (load entry).
void installExtEntryHooks();
// The profile registry's services for the X.509 objects (load entry, before
// any object asks for a profile).
void installProfileServices();
// Unload, before OpenSSL is shut down: empty the list of profiles for new keys
// (without freeing) and free every registered profile.
void freeProfileRegistry();
}
