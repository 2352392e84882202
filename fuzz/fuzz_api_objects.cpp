// Object bytes as an outside program hands them to the exported interface:
// the first byte picks the object kind, the rest is the DER. Each function
// that reads such bytes runs on them: text view with a size query and a
// small buffer, the flat record, rights and extensions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zex/ZeX509API.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"
#include "zelrtl2/log.h"

namespace {
void quiet(ZLogLevel, uint32_t, const char*) {}
int32_t right(const char* oid, const char*, const char*, void*) { return oid == nullptr || *oid == 0; }
int32_t ext(const char*, const char*, const char*, const void*, uint32_t, void*) { return 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), csSetQV_HLogOutFunc(quiet), true);
  (void)started;
  if (size < 1) return 0;
  static const int kKinds[] = {2, 3, 5, 6, 7, 8, 9, 11, 14, 18, 19, 20, 21, 22, 23, 24};
  const int kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  const uint8_t* der = data + 1;
  const uint32_t n = static_cast<uint32_t>(size - 1);

  uint32_t need = 0;
  if (ZeX_GetX509ObjectBufView(der, n, nullptr, &need, kind, (data[0] & 0x80) != 0) == 0 && need > 0) {
    char small[16];
    uint32_t room = sizeof small;
    const uint32_t st = ZeX_GetX509ObjectBufView(der, n, small, &room, kind, false);
    if (st == 0 && std::strlen(small) + 1 != room) std::abort();
  }
  TZeXObjectRec rec;
  std::memset(&rec, 0, sizeof rec);
  rec.size = ZEX_OBJECT_REC_SIZE;
  ZeX_GetX509ObjectBufDescriptor(der, n, &rec, kind);
  if (rec.SubjectCommonName[128] != 0 || rec.TelephoneNumber[128] != 0) std::abort();
  ZeX_EnumCertRights(der, n, right, nullptr);
  ZeX_CheckCertRight(der, n, "clientAuth");
  ZeX_EnumCertExts(der, n, "2.5.29.37;2.5.29.15;2.5.29.14", ext, nullptr);
  return 0;
}
