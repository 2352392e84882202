// A registration centre's settings file from outside: its "Config" section read into the
// settings object through a store over the parsed ini text; every text field stays terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "caconfig/CAConfig.h"
#include "stores/ConfigStores.h"
#include "zelrtl2/ini.h"
#include "zelrtl2/log.h"

namespace {
void quiet(ZLogLevel, uint32_t, const char*) {}

// The read side of an ini section, served from the parsed text.
class MemoryIni : public TCBaseCFGFile {
 public:
  explicit MemoryIni(const TCIniData& ini) : ini_(ini) {}
  bool getInt(const char* name, uint32_t& out, uint32_t def) override {
    TCString text;
    if (!ini_.get("Config", name, text) || text.isEmpty()) {
      out = def;
      return false;
    }
    return text.asUInt(out, def, 10);
  }
  bool getString(const char* name, char* buffer, uint32_t size, const char* def) override {
    TCString text;
    if (!ini_.get("Config", name, text)) text = def != nullptr ? def : "";
    cfgSetText(buffer, size, text.c_str());
    return buffer[0] != '\0';
  }
  bool getStruct(const char* name, void* buffer, uint32_t size) override {
    TCString text;
    std::memset(buffer, 0, size);
    if (!ini_.get("Config", name, text)) return false;
    // The checksummed form: the bytes in hexadecimal and one sum byte.
    uint8_t bytes[64];
    const int n = hex2bin(text.c_str(), bytes, sizeof bytes);
    if (n != static_cast<int>(size) + 1) return false;
    std::memcpy(buffer, bytes, size);
    return true;
  }

 private:
  const TCIniData& ini_;
};

bool terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (csSetQV_HLogOutFunc(quiet), true);
  (void)started;
  TCIniData ini;
  ini.parse(reinterpret_cast<const char*>(data), size);
  MemoryIni store(ini);
  static TZexCaConfig config;
  config.readValues(store);
  const struct {
    const char* field;
    size_t size;
  } fields[] = {{config.ldapAddress, sizeof config.ldapAddress},   {config.ldapPassword, sizeof config.ldapPassword},
                {config.localDataDir, sizeof config.localDataDir}, {config.mailPassword, sizeof config.mailPassword},
                {config.db.password, sizeof config.db.password},   {config.hsmAddress, sizeof config.hsmAddress},
                {config.cmpServiceAddress, sizeof config.cmpServiceAddress},
                {getSNTPSettings().server, sizeof getSNTPSettings().server}};
  for (const auto& f : fields)
    if (!terminated(f.field, f.size)) abort();
  return 0;
}
