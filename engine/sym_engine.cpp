// Digests, ciphers and random of the engine: objects, error texts, the random
// method, and the binding of the method tables (digests_glue, ciphers_glue).
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>

#include "random.h"
#include "sym_glue.h"
#include "ze_engine_internal.h"

namespace ze::engine {
namespace sym {
namespace {

Nids gNids;
int gErrLib = 0;
int gBindCount = 0;

// Objects that stock OpenSSL 3.0 lacks, created from their public OIDs. The
// short names are the names other code looks the algorithms up by; the long
// names are the system's captions (the digests' are shortened, see
// kKupyna256Name).
struct ObjectRow {
  const char* oid;
  const char* shortName;
  const char* longName;
  int Nids::*nid;
};
const ObjectRow kObjects[] = {
    {"1.2.804.2.1.1.1.1.2.2.1", "dstu7564-256", kKupyna256Name, &Nids::kupyna256},
    {"1.2.804.2.1.1.1.1.2.2.2", "dstu7564-384", kKupyna384Name, &Nids::kupyna384},
    {"1.2.804.2.1.1.1.1.2.2.3", "dstu7564-512", kKupyna512Name, &Nids::kupyna512},
    {"1.2.804.2.1.1.1.1.1.1.1", "dstu28147-ecb", "ДСТУ ГОСТ 28147-2009 простая замена", &Nids::gost28147Ecb},
    // "СBC": a Cyrillic С followed by a Latin BC, as the caption is written.
    {"1.2.804.2.1.1.1.1.1.3.5.2", "dstu7624-cbc-256", "ДСТУ 7624:2014 256-\xD0\xA1" "BC", &Nids::kalyna256Cbc},
};

bool createObjects() {
  for (const ObjectRow& row : kObjects) {
    // An object created earlier (by another load, or by the core library) is reused.
    int nid = OBJ_txt2nid(row.oid);
    if (nid == NID_undef) nid = OBJ_create(row.oid, row.shortName, row.longName);
    if (nid == NID_undef) return false;
    gNids.*row.nid = nid;
  }
  return true;
}

ERR_STRING_DATA kErrorTexts[] = {
    {0, "ZeEngine symmetric algorithms"},
    {ERR_PACK(0, 0, kErrUnknownNid), "algorithm not provided by the engine"},
    {ERR_PACK(0, 0, kErrBadSboxLength), "S-box control needs 64 packed bytes"},
    {ERR_PACK(0, 0, kErrUnsupportedControl), "control not supported by this algorithm"},
    {ERR_PACK(0, 0, kErrNoKey), "no key set"},
    {ERR_PACK(0, 0, kErrNoIv), "no IV set"},
    {ERR_PACK(0, 0, kErrBadIvLength), "wrong IV length"},
    {ERR_PACK(0, 0, kErrBadParameters), "malformed cipher parameters"},
    {ERR_PACK(0, 0, kErrPartialBlock), "data is not a whole number of blocks"},
    {ERR_PACK(0, 0, kErrBadPadding), "bad padding"},
    {ERR_PACK(0, 0, kErrFinished), "operation already finished; initialise again with the key"},
    {ERR_PACK(0, 0, kErrRandom), "system random source failed"},
    {ERR_PACK(0, 0, kErrPaddingRoom), "padding needs room for a 32-byte block; declare it with an IV length of 32"},
    {0, nullptr},
};

int randomBytes(unsigned char* buffer, int count) {
  if (count < 0 || !systemRandom(buffer, static_cast<size_t>(count))) {
    raise(kErrRandom);
    return 0;
  }
  return 1;
}

// The kernel pool needs no seeding from OpenSSL; offered entropy is ignored.
int randomSeed(const void*, int) { return 1; }
int randomAdd(const void*, int, double) { return 1; }
int randomStatus() { return 1; }

RAND_METHOD kRandom = {randomSeed, randomBytes, nullptr, randomAdd, randomBytes, randomStatus};

// PBES2 names its PRF by the HMAC object; OpenSSL finds the digest through this map.
bool mapPrf() {
  int digestNid = 0;
  if (EVP_PBE_find(EVP_PBE_TYPE_PRF, NID_hmacWithDstu34311, nullptr, &digestNid, nullptr))
    return digestNid == NID_dstu34311;
  return EVP_PBE_alg_add_type(EVP_PBE_TYPE_PRF, NID_hmacWithDstu34311, -1, NID_dstu34311, nullptr) != 0;
}

}  // namespace

const Nids& nids() { return gNids; }

void raise(Reason reason) { ERR_raise(gErrLib, reason); }

void removeNames(int nid, int nameType) {
  if (const char* sn = OBJ_nid2sn(nid)) OBJ_NAME_remove(sn, nameType);
  if (const char* ln = OBJ_nid2ln(nid)) OBJ_NAME_remove(ln, nameType);
}

}  // namespace sym

// Every ENGINE structure built from this module binds here; the method
// records are shared and freed with the last one. The caller serialises
// binding and releasing. A failed first bind takes back everything it
// registered, error texts included, since the module may be unloaded next.
int bindSymmetric(ENGINE* e) {
  using namespace sym;
  const bool first = gBindCount == 0;
  if (first) {
    if (gErrLib == 0) gErrLib = ERR_get_next_error_library();
    ERR_load_strings(gErrLib, kErrorTexts);
  }
  if ((first && (!createObjects() || !mapPrf())) || !bindDigests(e) || !bindCiphers(e) ||
      !ENGINE_set_RAND(e, &kRandom)) {
    if (first) {
      unbindCiphers();
      unbindDigests();
      ERR_unload_strings(gErrLib, kErrorTexts);
    }
    return 0;
  }
  ++gBindCount;
  return 1;
}

void unbindSymmetric() {
  using namespace sym;
  if (gBindCount == 0 || --gBindCount > 0) return;
  unbindCiphers();
  unbindDigests();
  // The texts live in this module, which may be unloaded after this.
  ERR_unload_strings(gErrLib, kErrorTexts);
}

}  // namespace ze::engine
