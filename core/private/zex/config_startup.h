// The configuration's steps of the core's start-up and unload, run by the
// core's load entry (core/startup).
#pragma once

extern "C" {
// The editable extension entries' text view and text reader.
void installExtEntryHooks();
// The profile registry's services for the X.509 objects, before any object
// asks for a profile.
void installProfileServices();
// Unload, before OpenSSL is shut down: empty the list of profiles for new keys
// (without freeing) and free every registered profile.
void freeProfileRegistry();
}
