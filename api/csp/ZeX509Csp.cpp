// Signing and hashing of the key-container service object.
#include "zex/ZeX509Csp.h"

#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509EVPKey.h"

namespace {
bool g_noAjTime = false;
constexpr time_t kDay = 86400;
}  // namespace

TZeX509Csp::TZeX509Csp() = default;

TZeX509Csp::~TZeX509Csp() = default;

TCPrivateEVPKey* TZeX509Csp::signPrivateKey() { return nullptr; }

TCPrivateEVPKey* TZeX509Csp::findPrivateKey(const ASN1_OCTET_STRING* keyId) {
  return keyId == nullptr ? signPrivateKey() : nullptr;
}

TZeX509* TZeX509Csp::getSelfCrt() { return nullptr; }

ZEXSTATUS TZeX509Csp::putStorageCertificate(TZeX509* certificate, bool replace) { return ZEX_E_NO_DATA; }

ZEXSTATUS TZeX509Csp::init_sign(EVP_PKEY* key, bool initHash) {
  if (key == nullptr) {
    TCPrivateEVPKey* own = signPrivateKey();
    key = own != nullptr ? own->get(false) : nullptr;
  }
  if (key == nullptr) return ZEX_E_NO_KEY;
  evpMd_.setEVP_PKEY(key);
  if (!evpMd_.init_md(0)) return ZEX_E_CRYPTO_INIT;
  if (initHash && !evpMd_.init_hesh(0)) return ZEX_E_CRYPTO_INIT;
  return ZEX_OK;
}

ZEXSTATUS TZeX509Csp::update_hesh(const void* data, size_t length) {
  return evpMd_.update_hesh(data, length) ? ZEX_OK : ZEX_E_CRYPTO_OPERATION;
}

bool TZeX509Csp::final_hesh(uint8_t* out, size_t* length) { return evpMd_.final_hesh(out, length) == ZEX_OK; }

ZEXSTATUS TZeX509Csp::sign_hesh(const uint8_t* hash, size_t length, TZeXSign& signature) {
  uint8_t buffer[ZEX_MAX_SIGNATURE];
  size_t n = sizeof(buffer);
  ZEXSTATUS status = evpMd_.sign_hesh(hash, length, buffer, &n);
  if (status != ZEX_OK) return status;
  // The signature record holds at most 4096 bytes.
  if (n > 4096) return ZEX_E_BUFFER_TOO_SMALL;
  status = signature.setData(buffer, static_cast<uint32_t>(n));
  return status == ZEX_OK ? ZEX_OK : ZEX_E_BUFFER_TOO_SMALL;
}

ZEXSTATUS TZeX509Csp::verify_hesh(const uint8_t* hash, size_t length, const TZeXSign& signature) {
  return evpMd_.verify_hesh(hash, length, signature.buffPtr(), signature.getSize());
}

time_t TZeX509Csp::ajustCertNBDate(time_t t) {
  if (g_noAjTime) return t;
  time_t now = std::time(nullptr);
  if (t / kDay == now / kDay) return now;
  return t;
}

void TZeX509Csp::set_noAjTime(bool off) { g_noAjTime = off; }
