// Controls of the engine's DSTU 4145 key methods beyond OpenSSL's own.
#pragma once

#include <openssl/evp.h>

#include "zecommon/dstu_records.h"

namespace ze::engine {

// EVP_PKEY_CTX_ctrl(ctx, -1, EVP_PKEY_OP_PARAMGEN | EVP_PKEY_OP_KEYGEN, kCtrlDstuCurve, nid, nullptr):
// the named curve (NID 1160..1169) of keys to generate. The string form is
// EVP_PKEY_CTX_ctrl_str(ctx, "curve", short name, long name or OID).
inline constexpr int kCtrlDstuCurve = EVP_PKEY_ALG_CTRL + 1;

// The record that a DSTU 4145 EVP_PKEY holds (EVP_PKEY_get0): the curve and
// key pair in an EC_KEY, and as its further block the parameters' S-box. The
// core library reads the same records.
using DstuKey = DSTU_KEY;
using DstuKeyExtra = DSTU_KEY_SBOX;

inline DstuKeyExtra* extraOf(const DstuKey* k) { return static_cast<DstuKeyExtra*>(k->data); }

}  // namespace ze::engine
