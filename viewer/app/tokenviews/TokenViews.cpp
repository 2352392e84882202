#include "tokenviews/TokenViews.h"

#include "chain/ChainViewForm.h"
#include "devlist/DeviceList.h"
#include "files/FileHelpers.h"
#include "hsmform/HSMListForm.h"

void installTokenViews() {
  setViewTokenCertHook([](TZeX509Base* certificate) { return viewObjectWithOwner(certificate, false, "Просмотр"); });
  setShowTokenChainHook([](TCXCertsChain& chain) { showTokenChain(chain); });
  setHsmKeyLookup([](const QString& keyId, QString& commonName, QString& profileCaption) {
    return checkKeyCertInDatabase(keyId, commonName, profileCaption);
  });
}
