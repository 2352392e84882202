// A request context from outside bytes (as a key container stores it, or a
// bare PKCS#10 or signed request): the request read back in both forms, its
// data with too little and enough room, and the context written again.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_signer_cert.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXReqCtx.h"
#include "zex/ZeXSignedReq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzStartCore();
  TZeX509ReqCtx ctx;
  if (ctx.d2i(data, static_cast<long>(size)) != nullptr) {
    (void)ctx.empty();
    (void)ctx.getType();
    (void)ctx.getGenTime();
    unsigned len = 0;
    (void)ctx.getReqData(nullptr, &len);
    std::vector<unsigned char> buf(len > 0 && len < (1u << 20) ? len : 1);
    unsigned room = static_cast<unsigned>(buf.size());
    (void)ctx.getReqData(buf.data(), &room);
    room = static_cast<unsigned>(buf.size());
    (void)ctx.getP10ReqData(buf.data(), &room);
    room = static_cast<unsigned>(buf.size());
    (void)ctx.getP7ReqData(buf.data(), &room);
    TZeXSignedReq sreq;
    if (ctx.asP7Req(&sreq)) (void)sreq.getConfirmedMode();
    if (TZeX509Req* req = ctx.getReq()) (void)req->getSubjectName();
    (void)ctx.getFlags();
    (void)ctx.setup_keyID();
    int n = 0;
    if (unsigned char* der = ctx.i2d(&n)) OPENSSL_free(der);
  }
  ERR_clear_error();
  return 0;
}
