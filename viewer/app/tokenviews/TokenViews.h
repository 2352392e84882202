#pragma once
// Gives the device chooser and the HSM token dialogs the program's windows: a token's single
// certificate in the object view window (view only, captioned with its kind and owner), a chain
// of two or more in the certificate chain window, and the certificate database's answer for keys
// found on a token; and the load prompt its device chooser and HSM token dialog.
void installTokenViews();
