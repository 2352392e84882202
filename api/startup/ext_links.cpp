// What the core needs of the key media: prefixes and types of media, the
// medium's extended-key-usage object, the library's version text and the
// medium record of a certificate's token-information extension; and the
// database close a container's service object lends. Put in place at the API
// library's load entry (installApiCoreLinks).
#include <algorithm>
#include <cstring>

#include "zex/ZeX509Csp.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeXApiStartup.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXMediaServices.h"
#include "zex/ZeXOwnExt.h"
#include "zex/capi/ZeXApiDatabase.h"
#include "zex/objects.h"

namespace {

constexpr uint32_t kMediaByOptions = 0x100;  // the medium is named by its option value

class ApiMediaServices final : public ZeXMediaServices {
 public:
  TCString tokenPfx(long value, bool byOptions) const override {
    return ZeX_GetTokenPfx(static_cast<uint32_t>(value), byOptions);
  }
  long tokenType(const char* name) const override { return static_cast<long>(ZeX_GetTokenType(name)); }
  TCString tokenEKUName(long value, bool byOptions) const override {
    const TCMediaDescriptor* d = ZeX_GetTMediaDescriptor(static_cast<uint32_t>(value), byOptions);
    return d != nullptr ? d->text : TCString();
  }
  TCString apiVersionStr() const override { return TCString(ZeX_GetAPIVersionStr()); }

  bool mediaInfo(TX509v3ExtList* list, TZeXCFSDevInfo* out) const override {
    const int nid = zexNid(zexobj::tokenInfo);
    auto* info = static_cast<TOKEN_INFO*>(nid != 0 ? list->d2iExt(nid) : nullptr);
    if (info == nullptr) return false;
    std::memset(out, 0, sizeof *out);
    out->mediaType = static_cast<uint32_t>(info->tokenType);
    if (info->serial != nullptr && info->serial->type == 0 && info->serial->value.str != nullptr) {
      const ASN1_IA5STRING* s = info->serial->value.str;
      const size_t n = std::min<size_t>(static_cast<size_t>(s->length), sizeof out->mediaID - 1);
      std::memcpy(out->mediaID, s->data, n);
    }
    if (info->Manfr != nullptr && info->Manfr->type == 1) out->state |= kMediaByOptions;
    TOKEN_INFO_free(info);
    return true;
  }
};

constinit const ApiMediaServices kMediaServices;

}  // namespace

void installApiCoreLinks() {
  zexSetMediaServices(&kMediaServices);
  installDbCoreLinks();
  zexSetCspDbCloser(&ZeXDB_Close);
  installCoreServices();
}
