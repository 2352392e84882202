// A signed XML document from outside bytes: read with no directive run, its
// layout, signer identifier and name, and the signature check against a fixed
// certificate handed out for any identifier.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_signer_cert.h"

#include "zelrtl2/log.h"

#include "zex/xml_signer.h"

namespace {
void quiet(ZLogLevel, uint32_t, const char*) {}

int anyCertificate(TZeX509* out, void*, const TCASN1OctetString&) {
  *out = *fuzzSignerCert();
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzStartCore();
  csSetQV_HLogOutFunc(quiet);  // every refused document would log a line
  const std::string text(reinterpret_cast<const char*>(data), size);
  TZeXMLSigner signer(&anyCertificate, nullptr);
  if (signer.loadFromText(text.c_str()) != ZEX_OK) return 0;
  (void)signer.getSignerIDStr();
  (void)signer.signer();
  std::unique_ptr<TCXMLNode> object(signer.getObject(true));
  (void)signer.verify();
  return 0;
}
