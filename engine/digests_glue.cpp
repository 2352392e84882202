// Digests of the engine: GOST 34.311 (stock NID 1157) and DSTU 7564 256/384/512.
#include <cstring>
#include <new>
#include <type_traits>

#include <openssl/evp.h>
#include <openssl/objects.h>

#include "gost34311.h"
#include "kupyna.h"
#include "sym_glue.h"
#include "ze_engine_internal.h"

namespace ze::engine::sym {
namespace {

// The GOST 34.311 context. Every init starts from DKE No.1 (OpenSSL wipes a
// finished context, so a kept S-box could not be honoured after a final
// anyway); the S-box control comes after the init. DKE No.1 reads the shared
// tables, so the context stays a few hundred bytes: OpenSSL copies and wipes
// it whole on every HMAC step of a key derivation.
struct GostDigestData {
  Gost34311State state;
  // Another S-box's tables, owned by this context: made by the S-box control,
  // duplicated by the copy hook, freed by the cleanup hook. Null: DKE No.1.
  Gost28147Tables* own;
  uint8_t packed[64];  // that S-box, packed

  const Gost28147Tables& tables() const { return own != nullptr ? *own : gost34311Dke1Tables(); }
  void dropOwn() {
    delete own;
    own = nullptr;
  }
};
static_assert(std::is_trivially_copyable_v<GostDigestData>, "OpenSSL copies the context as bytes");

GostDigestData* gostData(EVP_MD_CTX* ctx) { return static_cast<GostDigestData*>(EVP_MD_CTX_md_data(ctx)); }
Kupyna* kupynaData(EVP_MD_CTX* ctx) { return static_cast<Kupyna*>(EVP_MD_CTX_md_data(ctx)); }

// OpenSSL hands init either fresh zeroed data or data of an earlier run of
// this digest (own valid or null), so own can be released here.
int gostInit(EVP_MD_CTX* ctx) {
  GostDigestData* d = gostData(ctx);
  d->dropOwn();
  d->state.init();
  return 1;
}

int gostUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
  GostDigestData* d = gostData(ctx);
  d->state.update(d->tables(), static_cast<const uint8_t*>(data), count);
  return 1;
}

int gostFinal(EVP_MD_CTX* ctx, unsigned char* md) {
  GostDigestData* d = gostData(ctx);
  d->state.final(d->tables(), md);
  return 1;
}

// After OpenSSL's byte copy the two contexts share `own`: the copy gets its own.
int gostCopy(EVP_MD_CTX* to, const EVP_MD_CTX* from) {
  GostDigestData* t = gostData(to);
  const auto* f = static_cast<const GostDigestData*>(EVP_MD_CTX_md_data(from));
  if (t == nullptr || f == nullptr || f->own == nullptr) return 1;
  t->own = new (std::nothrow) Gost28147Tables(*f->own);
  return t->own != nullptr ? 1 : 0;
}

int gostCleanup(EVP_MD_CTX* ctx) {
  if (GostDigestData* d = gostData(ctx)) d->dropOwn();
  return 1;
}

int gostCtrl(EVP_MD_CTX* ctx, int cmd, int p1, void* p2) {
  GostDigestData* d = gostData(ctx);
  switch (cmd) {
    case kCtrlSetSbox:
    case kCtrlGetSbox:
      if (p1 != 64 || p2 == nullptr || d == nullptr) {
        raise(kErrBadSboxLength);
        return 0;
      }
      if (cmd == kCtrlGetSbox) {
        std::memcpy(p2, d->own != nullptr ? d->packed : dke1Packed().data(), 64);
        return 1;
      }
      // Setting an S-box restarts the hash, as it always has.
      if (std::memcmp(p2, dke1Packed().data(), 64) == 0) {
        d->dropOwn();
      } else {
        if (d->own == nullptr) d->own = new (std::nothrow) Gost28147Tables;
        if (d->own == nullptr) return 0;
        std::memcpy(d->packed, p2, 64);
        d->own->expand(d->packed);
      }
      d->state.init();
      return 1;
    default:
      return -2;
  }
}

int kupynaInit(EVP_MD_CTX* ctx) {
  new (EVP_MD_CTX_md_data(ctx)) Kupyna(static_cast<unsigned>(EVP_MD_CTX_size(ctx)));
  return 1;
}

int kupynaUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
  kupynaData(ctx)->update(static_cast<const uint8_t*>(data), count);
  return 1;
}

int kupynaFinal(EVP_MD_CTX* ctx, unsigned char* md) {
  kupynaData(ctx)->final(md);
  return 1;
}

// The S-box controls belong to GOST 34.311 only; saying so beats ignoring them.
int kupynaCtrl(EVP_MD_CTX*, int cmd, int, void*) {
  if (cmd == kCtrlSetSbox || cmd == kCtrlGetSbox) {
    raise(kErrUnsupportedControl);
    return 0;
  }
  return -2;
}

struct DigestRow {
  int Nids::*runtimeNid;  // null: the stock NID below
  int stockNid;
  int size;
  int blockSize;
  int ctxSize;
  int (*init)(EVP_MD_CTX*);
  int (*update)(EVP_MD_CTX*, const void*, size_t);
  int (*final)(EVP_MD_CTX*, unsigned char*);
  int (*ctrl)(EVP_MD_CTX*, int, int, void*);
  int (*copy)(EVP_MD_CTX*, const EVP_MD_CTX*);  // null: the byte copy is enough
  int (*cleanup)(EVP_MD_CTX*);
};

// A 32-byte input block for GOST 34.311, so that HMAC and the PKCS#12 key
// derivation work on 32-byte blocks as the Ukrainian containers expect.
const DigestRow kDigests[] = {
    {nullptr, NID_dstu34311, 32, 32, sizeof(GostDigestData), gostInit, gostUpdate, gostFinal, gostCtrl,
     gostCopy, gostCleanup},
    {&Nids::kupyna256, 0, 32, 64, sizeof(Kupyna), kupynaInit, kupynaUpdate, kupynaFinal, kupynaCtrl, nullptr, nullptr},
    {&Nids::kupyna384, 0, 48, 128, sizeof(Kupyna), kupynaInit, kupynaUpdate, kupynaFinal, kupynaCtrl, nullptr, nullptr},
    {&Nids::kupyna512, 0, 64, 128, sizeof(Kupyna), kupynaInit, kupynaUpdate, kupynaFinal, kupynaCtrl, nullptr, nullptr},
};
constexpr int kCount = sizeof kDigests / sizeof kDigests[0];

EVP_MD* gMethods[kCount] = {};
int gNids[kCount] = {};

int rowNid(const DigestRow& row) { return row.runtimeNid ? nids().*row.runtimeNid : row.stockNid; }

int engineDigests(ENGINE*, const EVP_MD** digest, const int** nidList, int nid) {
  return methodOfNid(gMethods, gNids, digest, nidList, nid);
}

}  // namespace

bool bindDigests(ENGINE* e) {
  if (gMethods[0] == nullptr) {
    for (int i = 0; i < kCount; ++i) {
      const DigestRow& row = kDigests[i];
      gNids[i] = rowNid(row);
      EVP_MD* md = EVP_MD_meth_new(gNids[i], NID_undef);
      if (md == nullptr || !EVP_MD_meth_set_result_size(md, row.size) ||
          !EVP_MD_meth_set_input_blocksize(md, row.blockSize) ||
          !EVP_MD_meth_set_app_datasize(md, row.ctxSize) || !EVP_MD_meth_set_init(md, row.init) ||
          !EVP_MD_meth_set_update(md, row.update) || !EVP_MD_meth_set_final(md, row.final) ||
          !EVP_MD_meth_set_ctrl(md, row.ctrl) || (row.copy && !EVP_MD_meth_set_copy(md, row.copy)) ||
          (row.cleanup && !EVP_MD_meth_set_cleanup(md, row.cleanup)) || !EVP_add_digest(md)) {
        EVP_MD_meth_free(md);
        unbindDigests();
        return false;
      }
      gMethods[i] = md;
    }
  }
  return ENGINE_set_digests(e, engineDigests) != 0;
}

void unbindDigests() {
  for (EVP_MD*& md : gMethods) {
    if (md == nullptr) continue;
    removeNames(EVP_MD_type(md), OBJ_NAME_TYPE_MD_METH);
    EVP_MD_meth_free(md);
    md = nullptr;
  }
}

}  // namespace ze::engine::sym
