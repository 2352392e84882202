// Any bytes as the texts TCString decodes: Base64, hexadecimal, entities, numbers, masks.
#include <cstdlib>
#include <string>
#include <vector>

#include "zelrtl2/tcstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  TCString b64;
  if (b64.fromBase64(in)) {
    // A text that decodes re-encodes to the canonical form, which decodes the same.
    TCString again;
    if (!again.fromBase64(b64.toBase64().view()) || again.str() != b64.str()) abort();
  }
  const TCString text(in);
  std::vector<uint8_t> bytes;
  text.asBuffer(bytes);
  uint8_t small[4];
  hex2bin(text.c_str(), small, sizeof small);
  TCString ent(in);
  htm2chrStr(ent);
  int64_t i64;
  text.asInt64(i64, 0, 0);
  const size_t half = size / 2;
  containsMaskIC(in.substr(0, half).c_str(), in.substr(half).c_str());
  TCString up(in);
  up.toUpper();
  TCString(in).posIC(in.substr(half).c_str());
  TCString rep(in);
  rep.replace(in.substr(0, half % 4).c_str(), "xy", -1, true);
  return 0;
}
