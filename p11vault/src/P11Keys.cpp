// Keys and certificates kept on the token.
#include "P11Token.h"

ZEXSTATUS TCP11ActiveToken::loadPrivateKeyList(TCPrivateEVPKeyVector&) { return ZEX_E_NOT_SUPPORTED; }
ZEXSTATUS TCP11ActiveToken::loadCertList(TZeX509List&) { return ZEX_E_NOT_SUPPORTED; }
ZEXSTATUS TCP11ActiveToken::storeKeys(const std::vector<TCPrivateEVPKey*>&, const TZeX509List&) {
  return ZEX_E_NOT_SUPPORTED;
}
ZEXSTATUS TCP11ActiveToken::generateNewKeys(const TZeX509GenParams&, TCPrivateEVPKey&, bool) {
  return ZEX_E_NOT_SUPPORTED;
}
int TCP11ActiveToken::hasePrivateKey(const TCIdentifier&) { return 0; }
ZEXSTATUS TCP11ActiveToken::deleteKeys(const TCIdentifier&) { return ZEX_E_NOT_SUPPORTED; }
ZEXSTATUS TCP11ActiveToken::deleteCertificate(const TCIdentifier&) { return ZEX_E_NOT_SUPPORTED; }
ZEXSTATUS TCP11ActiveToken::putCertifcate(X509*, const unsigned char*, uint32_t) { return ZEX_E_NOT_SUPPORTED; }
ZEXSTATUS TCP11ActiveToken::initPrivateKey(TCPrivateEVPKey&, void*) { return ZEX_E_NOT_SUPPORTED; }
