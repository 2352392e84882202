// GOST 28147 S-boxes and the MAC. The MAC is computed here, without the engine:
// identifiers of keys and objects and the integrity values depend on it only.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <openssl/crypto.h>

#include "zecommon/byteorder.h"
#include "zex/gost28147.h"

namespace {

// The built-in old PDS S-box, unpacked.
constexpr uint8_t kOldPdsBuiltin[128] = {
    0x6, 0x8, 0xB, 0xF, 0x5, 0xC, 0xA, 0x1, 0x2, 0x4, 0x3, 0x0, 0x9, 0x7, 0xD, 0xE,
    0x6, 0x4, 0xE, 0xB, 0xD, 0x8, 0x9, 0x3, 0xF, 0x5, 0x0, 0x1, 0x2, 0xA, 0xC, 0x7,
    0xE, 0x6, 0x3, 0x8, 0x2, 0x7, 0x4, 0x9, 0xD, 0xB, 0xF, 0x1, 0x0, 0xC, 0x5, 0xA,
    0x1, 0xE, 0xC, 0x8, 0xD, 0xB, 0x4, 0x6, 0xF, 0x2, 0x7, 0x5, 0x9, 0x0, 0xA, 0x3,
    0xA, 0x9, 0x6, 0x4, 0x5, 0x3, 0xC, 0x2, 0xE, 0x7, 0x1, 0xB, 0xD, 0x8, 0x0, 0xF,
    0xF, 0x3, 0x7, 0xE, 0x9, 0x5, 0x6, 0x0, 0x8, 0xC, 0x4, 0xA, 0x2, 0xD, 0xB, 0x1,
    0x4, 0xA, 0xF, 0xC, 0xB, 0x9, 0x2, 0x6, 0x1, 0x0, 0xE, 0x5, 0xD, 0x7, 0x8, 0x3,
    0x7, 0x8, 0xA, 0xE, 0x2, 0x9, 0x5, 0xB, 0x1, 0x6, 0xD, 0xF, 0xC, 0x4, 0x3, 0x0};

const uint8_t* defaultSboxUnpacked() {
  static const struct Table {
    uint8_t v[128];
    Table() { unpackSblockData(ze::common::dke1Packed().data(), v); }
  } table;
  return table.v;
}

const ZexMacTables& defaultTables() {
  static const ZexMacTables tables = [] {
    ZexMacTables t;
    zexBuildMacTables(defaultSboxUnpacked(), t);
    return t;
  }();
  return tables;
}

// The old PDS S-box in all its forms, built whole before anyone sees it and
// never changed after. A replacement is a new record: a caller that took a
// pointer to the old one keeps reading what it took, and no call rewrites a
// buffer another thread may be reading.
struct OldPds {
  uint8_t unpacked[128];
  uint8_t packed[64];
  ZexMacTables tables;
};

std::unique_ptr<OldPds> makeOldPds(const uint8_t* unpacked) {
  auto r = std::make_unique<OldPds>();
  std::memcpy(r->unpacked, unpacked, sizeof r->unpacked);
  packSblockData(r->packed, r->unpacked);
  zexBuildMacTables(r->unpacked, r->tables);
  return r;
}

// Replacements are kept to the end of the process; they are made at
// start-up, rarely more than once.
struct OldPdsStore {
  std::mutex lock;
  std::vector<std::unique_ptr<OldPds>> records;
  std::atomic<const OldPds*> current{nullptr};
  OldPdsStore() {
    records.push_back(makeOldPds(kOldPdsBuiltin));
    current = records.back().get();
  }
};

OldPdsStore& oldPdsStore() {
  static OldPdsStore store;
  return store;
}

const OldPds& oldPds() { return *oldPdsStore().current.load(std::memory_order_acquire); }

using ze::loadLe32;
using ze::storeLe32;

struct MacState {
  uint32_t n1, n2;
};

// The 16-round core over whole blocks. The count is a full size_t: input of
// 65536 blocks and more is processed to its end.
void macBlocks(MacState& st, const uint32_t key[8], const ZexMacTables& tab, const uint8_t* data,
               size_t blocks) {
  uint32_t n1 = st.n1, n2 = st.n2;
  for (; blocks != 0; --blocks, data += 8) {
    n1 ^= loadLe32(data);
    n2 ^= loadLe32(data + 4);
    for (int i = 0; i < 16; ++i) {
      const uint32_t s = n1 + key[i & 7];
      const uint32_t r = tab.t[0][s & 0xff] ^ tab.t[1][(s >> 8) & 0xff] ^ tab.t[2][(s >> 16) & 0xff] ^
                         tab.t[3][s >> 24];
      const uint32_t t = n2 ^ r;
      n2 = n1;
      n1 = t;
    }
  }
  st.n1 = n1;
  st.n2 = n2;
}

// Whole blocks, then a zero-padded tail.
void macBytes(MacState& st, const uint32_t key[8], const ZexMacTables& tab, const uint8_t* data,
              size_t length) {
  const size_t whole = length / 8;
  if (whole) macBlocks(st, key, tab, data, whole);
  const size_t tail = length % 8;
  if (tail) {
    uint8_t last[8] = {};
    std::memcpy(last, data + whole * 8, tail);
    macBlocks(st, key, tab, last, 1);
    OPENSSL_cleanse(last, sizeof last);
  }
}

// The collected data may be key material: wipe it before letting it go.
void emptyStream(TCMemoryIOStream& stream) {
  if (stream.size() != 0) OPENSSL_cleanse(stream.data(), stream.size());
  stream.clear();
}

void loadKey(uint32_t out[8], const uint8_t* key) {
  for (int i = 0; i < 8; ++i) out[i] = key ? loadLe32(key + 4 * i) : 0;
}

void oneShotMac(const ZexMacTables& tab, const uint8_t* data, size_t length, const uint8_t* key,
                uint8_t* mac) {
  uint32_t k[8];
  loadKey(k, key);
  MacState st{loadLe32(mac), loadLe32(mac + 4)};
  macBytes(st, k, tab, data, length);
  storeLe32(mac, st.n1);
  storeLe32(mac + 4, st.n2);
  OPENSSL_cleanse(k, sizeof k);
}

}  // namespace

extern "C" {

void unpackSblockData(const uint8_t* packed64, uint8_t* out128) { ze::common::unpackSbox(packed64, out128); }

void packSblockData(uint8_t* out64, const uint8_t* in128) { ze::common::packSbox(in128, out64); }

const uint8_t* getDefSBlock1() { return ze::common::dke1Packed().data(); }

size_t calcEncodedSize(size_t n) { return (n + 7) & ~size_t(7); }

void ZeX_SetOldPDS(const uint8_t* sbox, bool packed) {
  if (!sbox) return;
  uint8_t unpacked[128];
  if (packed)
    unpackSblockData(sbox, unpacked);
  else
    std::memcpy(unpacked, sbox, sizeof unpacked);
  std::unique_ptr<OldPds> record = makeOldPds(unpacked);
  OldPdsStore& store = oldPdsStore();
  std::lock_guard<std::mutex> lock(store.lock);
  store.current.store(record.get(), std::memory_order_release);
  store.records.push_back(std::move(record));
}

const uint8_t* ZeX_GetOldPDS(bool packed) {
  const OldPds& r = oldPds();
  return packed ? r.packed : r.unpacked;
}

ZEXSTATUS ZeX_makeImit(const uint8_t* data, size_t blocks, const uint8_t* key, uint8_t* mac) {
  oneShotMac(oldPds().tables, data, blocks * 8, key, mac);
  return ZEX_OK;
}

ZEXSTATUS ZeX_makeImitDS(const uint8_t* data, size_t length, const uint8_t* key, uint8_t* mac) {
  oneShotMac(defaultTables(), data, length, key, mac);
  return ZEX_OK;
}

}  // extern "C"

void zexBuildMacTables(const uint8_t* sbox128, ZexMacTables& out) { ze::common::expandSbox(sbox128, out); }

// ---- TZeXImitMaker --------------------------------------------------------------

TZeXImitMaker::TZeXImitMaker() : sboxView_(defaultSboxUnpacked()), tablesView_(&defaultTables()) {}

TZeXImitMaker::TZeXImitMaker(const uint8_t* key, const uint8_t* sbox128)
    : sboxView_(defaultSboxUnpacked()), tablesView_(&defaultTables()) {
  initCtx(key, sbox128);
}

TZeXImitMaker::~TZeXImitMaker() {
  clear();
  if (ownSbox_) OPENSSL_cleanse(ownSbox_.get(), ZEX_SBOX_UNPACKED_SIZE);
}

ZEXSTATUS TZeXImitMaker::initCtx(const uint8_t* key, const uint8_t* sbox128) {
  clear();
  loadKey(key_, key);
  ownSbox_.reset();
  if (sbox128) {
    ownSbox_ = std::make_unique<uint8_t[]>(ZEX_SBOX_UNPACKED_SIZE);
    std::memcpy(ownSbox_.get(), sbox128, ZEX_SBOX_UNPACKED_SIZE);
    sboxView_ = ownSbox_.get();
    if (!ownTables_) ownTables_ = std::make_unique<ZexMacTables>();
    zexBuildMacTables(sboxView_, *ownTables_);
    tablesView_ = ownTables_.get();
  } else {
    sboxView_ = defaultSboxUnpacked();
    tablesView_ = &defaultTables();
  }
  return ZEX_OK;
}

ZEXSTATUS TZeXImitMaker::clear() {
  n1_ = n2_ = 0;
  OPENSSL_cleanse(key_, sizeof key_);
  emptyStream(data_);
  return ZEX_OK;
}

ZEXSTATUS TZeXImitMaker::begin(const uint8_t* iv) {
  n1_ = iv ? loadLe32(iv) : 0;
  n2_ = iv ? loadLe32(iv + 4) : 0;
  emptyStream(data_);
  return ZEX_OK;
}

ZEXSTATUS TZeXImitMaker::update(const void* data, size_t length) {
  if (length == 0) return ZEX_OK;
  if (!data) return ZEX_E_BUFFER_TOO_SMALL;
  return data_.write(data, length) == length ? ZEX_OK : ZEX_E_BUFFER_TOO_SMALL;
}

ZEXSTATUS TZeXImitMaker::get(uint8_t* out) {
  if (data_.size() != 0) heshFunc(data_.data(), data_.size());
  if (out) {
    storeLe32(out, n1_);
    storeLe32(out + 4, n2_);
  }
  return ZEX_OK;
}

void TZeXImitMaker::heshFunc(const uint8_t* data, size_t length) {
  MacState st{n1_, n2_};
  macBytes(st, key_, *tablesView_, data, length);
  n1_ = st.n1;
  n2_ = st.n2;
}
