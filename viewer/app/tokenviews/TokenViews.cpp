/*
 * Connects the token dialogs to the program's windows: each hook installed here forwards to a
 * viewer, chooser, editor or database lookup defined elsewhere.
 */
#include "tokenviews/TokenViews.h"

#include "chain/ChainViewForm.h"
#include "devlist/DeviceList.h"
#include "files/FileHelpers.h"
#include "hsmform/HSMListForm.h"
#include "prompt/LoadPrompt.h"

void installTokenViews() {
  setViewTokenCertHook([](TZeX509Base* certificate) { return viewObjectWithOwner(certificate, false, "Просмотр"); });
  setShowTokenChainHook([](TCXCertsChain& chain) { showTokenChain(chain); });
  setSelectDeviceFunc([](TCStringList& devices, TCString& name) { return selectDevice(devices, name); });
  // The dialog edits a QString copy; the caller's name is overwritten only after editHSMTokens
  // returns true, so a false result leaves it as it was.
  setEditHSMTokensFunc([](TCString& name, bool saving, const TCString& label) {
    QString device = QString::fromUtf8(name.c_str());
    if (!editHSMTokens(device, saving, QString::fromUtf8(label.c_str()))) return false;
    name = device.toUtf8().constData();
    return true;
  });
  setHsmKeyLookup([](const QString& keyId, QString& commonName, QString& profileCaption) {
    return checkKeyCertInDatabase(keyId, commonName, profileCaption);
  });
}
