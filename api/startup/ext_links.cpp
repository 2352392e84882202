// What the core's own extensions need of the key media: prefixes and types of
// media, the medium's extended-key-usage object and the library's version text.
#include "zex/ZeXDevices.h"
#include "zex/ZeXOwnExt.h"

namespace {

void installMediaLinks() {
  ZeXOwnExtLinks& l = zexOwnExtLinks();
  l.tokenPfx = [](long value, bool byOptions) { return ZeX_GetTokenPfx(static_cast<uint32_t>(value), byOptions); };
  l.tokenType = [](const char* name) { return static_cast<long>(ZeX_GetTokenType(name)); };
  l.tokenEKUName = [](long value, bool byOptions) {
    const TCMediaDescriptor* d = ZeX_GetTMediaDescriptor(static_cast<uint32_t>(value), byOptions);
    return d != nullptr ? d->text : TCString();
  };
  l.apiVersionStr = []() { return TCString(ZeX_GetAPIVersionStr()); };
}

[[maybe_unused]] const bool kInstalled = (installMediaLinks(), true);

}  // namespace
