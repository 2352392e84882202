// A device library for tests: a memory medium, or (ZE_TEST_NO_CREATE) a library
// that lacks "_createDevice".
#include <cstdint>
#include <cstring>
#include <vector>

#ifndef ZE_TEST_NO_CREATE
#include "zex/ZeXDevices.h"

namespace {

// Opens with the PIN "1111"; holds one object in memory.
class MemoryDevice : public TZeXBaseDevStorage {
 public:
  explicit MemoryDevice(char c) : TZeXBaseDevStorage(c) {}
  ZEXSTATUS open(const char* pin) override {
    if (pin == nullptr || strcmp(pin, "1111") != 0) return ZEX_E_WRONG_PIN;
    strcpy(desc_.mediaID, "mem01");
    return ZEX_OK;
  }
  void close() override { ++closes; }
  bool existsObject() override { return name() == "full"; }
  ZEXSTATUS cleanStorage() override { return ZEX_OK; }
  int getDevicesList(TCStringList& list, uint32_t) override {
    // The medium name says how many media are connected.
    const int n = name().isEmpty() ? 0 : name()[0] - '0';
    for (int i = 0; i < n; ++i) list.add(TCString::format("medium%d", i).c_str());
    return n;
  }
  int closes = 0;
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) TZeXBaseDevStorage* _createDevice(const char* name, char devChar) {
  auto* d = new MemoryDevice(devChar);
  d->setName(name);
  return d;
}
__attribute__((visibility("default"))) void _destroyDevice(TZeXBaseDevStorage* d) { delete d; }
__attribute__((visibility("default"))) uint32_t _getOptions(char devChar) { return 0x40u | static_cast<unsigned char>(devChar); }
}
#else
extern "C" __attribute__((visibility("default"))) uint32_t _getOptions(char) { return 1; }
#endif
