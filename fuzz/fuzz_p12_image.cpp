// A key-container image from outside bytes, read with a fixed password and
// with none; whatever it holds is written back out again.
#include <cstddef>
#include <cstdint>

#include "zex/ZeXKeysContext.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), true);
  (void)started;
  for (const char* password : {"fuzz", ""}) {
    TCMemoryIOStream in;
    in.write(data, size);
    in.seek(0);
    TCBaseUserKeysContext ctx;
    if (ctx.loadFromStream(in, password) != ZEX_OK) continue;
    ctx.getSelfActCrtBuff();
    ctx.getRootCrtBuff();
    TCString html;
    ctx.get_pfx_info(html);
    TCMemoryIOStream out;
    ctx.saveToStream(out, "");
  }
  return 0;
}
