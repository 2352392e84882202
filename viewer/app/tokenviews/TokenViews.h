#pragma once
// Gives the device chooser and the HSM token dialogs the program's windows: a token's single
// certificate in the object view window (view only, captioned with its kind and owner) and the
// certificate database's answer for keys found on a token. Until the program has a certificate
// chain window, a token's chain is shown one certificate after another in the object view.
void installTokenViews();
