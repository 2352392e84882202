#pragma once
// The question callback of update runs started by the program: the update's questions and
// errors shown in the program's message window with the caption "Внимание!".
#include "update/Updation.h"

// Shows the text with the message-box flags; answers the button pressed (IDYES, IDNO, IDOK...).
int updateAskMessageBox(TCUpdationCtx* ctx, const char* text, unsigned flags);
