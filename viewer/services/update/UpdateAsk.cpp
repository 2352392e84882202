/*
 * Shows an update's text, read as UTF-8 and empty when null, and returns the message window's
 * answer unchanged.
 */
#include "update/UpdateAsk.h"

#include <QString>

#include "dialogs/MessageView.h"

int updateAskMessageBox(TCUpdationCtx*, const char* text, unsigned flags) {
  return messageViewBox(nullptr, QString::fromUtf8(text != nullptr ? text : ""), zeTr("Внимание!"), flags);
}
