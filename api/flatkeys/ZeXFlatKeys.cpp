/*
 * Turns DSTU 4145 keys into flat records of fixed size, where a number is stored as one length
 * byte followed by its octets. writeKeyRecord fills a whole record: the identifier, then through
 * writePublicKey the parameters and public key, then the key id and the private octets. Octets
 * taken from a key go through putField, which checks the length and reverses when told; its
 * callers decide what needs turning. Named curves come from a table built on first use. Parts are
 * written straight into the caller's record, so after an error it may be partly filled.
 */
#include "zex/ZeXFlatKeys.h"

#include <openssl/crypto.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "zelrtl2/tcstring.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/dstu_key.h"

namespace {

// The polynomial-basis curves of DSTU 4145-2002 with the base points that
// Ukrainian keys use; big-endian hexadecimal.
struct CurveRow {
  // m and e1 to e3 are the exponents of the field polynomial, with unused ones 0: 163, 7, 6, 3
  // means x^163 + x^7 + x^6 + x^3 + 1, and 167, 6, 0, 0 means x^167 + x^6 + 1.
  uint32_t m, e1, e2, e3, a;
  const char *b, *n, *x, *y;
};
// A row's position is its curve number, found by subtracting NID_uacurve0 from the NID, so rows
// must not be moved. Leading zeros are left out, so a number can be shorter than the field: X for
// m = 257 takes 32 bytes, although the field needs 33.
const CurveRow kCurveRows[10] = {
    {163, 7, 6, 3, 1, "5FF6108462A2DC8210AB403925E638A19C1455D21", "400000000000000000002BEC12BE2262D39BCF14D",
     "2E2F85F5DD74CE983A5C4237229DAF8A3F35823BE", "3826F008A8C51D7B95284D9D03FF0E00CE2CD723A"},
    {167, 6, 0, 0, 1, "6EE3CEEB230811759F20518A0930F1A4315A827DAC", "3FFFFFFFFFFFFFFFFFFFFFB12EBCC7D7F29FF7701F",
     "7A1F6653786A68192803910A3D30B2A2018B21CD54", "5F49EB26781C0EC6B8909156D98ED435E45FD59918"},
    {173, 10, 2, 1, 0, "108576C80499DB2FC16EDDF6853BBB278F6B6FB437D9", "800000000000000000000189B4E67606E3825BB2831",
     "4D41A619BCC6EADF0448FA22FAD567A9181D37389CA", "10B51CC12849B234C75E6DD2028BF7FF5C1CE0D991A1"},
    {179, 4, 2, 1, 1, "4A6E0856526436F2F88DD07A341E32D04184572BEB710", "3FFFFFFFFFFFFFFFFFFFFFFB981960435FE5AB64236EF",
     "6BA06FE51464B2BD26DC57F48819BA9954667022C7D03", "25FBC363582DCEC065080CA8287AAFF09788A66DC3A9E"},
    {191, 9, 0, 0, 1, "7BC86E2102902EC4D5890E8B6B4981FF27E0482750FEFC03",
     "40000000000000000000000069A779CAC1DABC6788F7474F", "714114B762F2FF4A7912A6D2AC58B9B5C2FCFE76DAEB7129",
     "29C41E568B77C617EFE5902F11DB96FA9613CD8D03DB08DA"},
    {233, 9, 4, 1, 1, "6973B15095675534C7CF7E64A21BD54EF5DD3B8A0326AA936ECE454D2C",
     "1000000000000000000000000000013E974E72F8A6922031D2603CFE0D7",
     "3FCDA526B6CDF83BA1118DF35B3C31761D3545F32728D003EEB25EFE96",
     "9CA8B57A934C54DEEDA9E54A7BBAD95E3B2E91C54D32BE0B9DF96D8D35"},
    {257, 12, 0, 0, 0, "1CEF494720115657E18F938D7A7942394FF9425C1458C57861F9EEA6ADBE3BE10",
     "800000000000000000000000000000006759213AF182E987D3E17714907D470D",
     "2A29EF207D0E9B6C55CD260B306C7E007AC491CA1B10C62334A9E8DCD8D20FB7",
     "10686D41FF744D4449FCCF6D8EEA03102E6812C93A9D60B978B702CF156D814EF"},
    {307, 8, 4, 2, 1, "393C7F7D53666B5054B5E6C6D3DE94F4296C0C599E2E2E241050DF18B6090BDC90186904968BB",
     "3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC079C2F3825DA70D390FBBA588D4604022B7B7",
     "216EE8B189D291A0224984C1E92F1D16BF75CCD825A087A239B276D3167743C52C02D6E7232AA",
     "5D9306BACD22B7FAEB09D2E049C6E2866C5D1677762A8F2F2DC9A11C7F7BE8340AB2237C7F2A0"},
    {367, 21, 0, 0, 1,
     "43FC8AD242B0B7A6F3D1627AD5654447556B47BF6AA4A64B0C2AFE42CADAB8F93D92394C79A79755437B56995136",
     "40000000000000000000000000000000000000000000009C300B75A3FA824F22428FD28CE8812245EF44049B2D49",
     "324A6EDDD512F08C49A99AE0D3F961197A76413E7BE81A400CA681E09639B5FE12E59A109F78BF4A373541B3B9A1",
     "1AB597A5B4477F59E39539007C7F977D1A567B92B043A49C6B61984C3FE3481AAF454CD41BA1F051626442B3C10"},
    {431, 5, 3, 1, 1,
     "3CE10490F6A708FC26DFE8C3D27C4F94E690134D5BFF988D8D28AAEAEDE975936C66BAC536B18AE2DC312CA493117DAA469C640CAF3",
     "3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFBA3175458009A8C0A724F02F81AA8A1FCBAF80D90C7A95110504CF",
     "1A62BA79D98133A16BBAE7ED9A8E03C32E0824D57AEF72F88986874E5AAE49C27BED49A2A95058068426C2171E99FD3B43C5947C857D",
     "70B5E1E14031C1F70BBEFE96BDDE66F451754B4CA5F48DA241F331AA396B8D1839A855C1769B1EA14BA53308B5E2723724E090E02DB9"},
};

void hexField(const char* hex, TZeXKeyField& out) {
  const int n = hex2bin(hex, out.data, sizeof(out.data));
  out.length = static_cast<uint8_t>(n > 0 ? n : 0);
}

std::array<TZeXDomainParamsRecord, 10> buildTable() {
  std::array<TZeXDomainParamsRecord, 10> t{};
  for (size_t i = 0; i < t.size(); ++i) {
    const CurveRow& r = kCurveRows[i];
    TZeXDomainParamsRecord& d = t[i];
    d.m = r.m;
    d.exp1 = r.e1;
    d.exp2 = r.e2;
    d.exp3 = r.e3;
    d.a = r.a;
    hexField(r.b, d.b);
    hexField(r.n, d.n);
    hexField(r.x, d.point.x);
    hexField(r.y, d.point.y);
    // Twice the field size in bits after rounding up to whole bytes: m = 163 gives 168 * 2 = 336,
    // m = 257 gives 264 * 2 = 528.
    d.fieldBytes2 = ((r.m + 7) & ~7u) * 2;
  }
  return t;
}

// Up to 255 bytes, reversed when asked.
ZEXSTATUS putField(const uint8_t* bytes, uint32_t n, TZeXKeyField& out, bool reversed) {
  // The length has to fit one byte. Both checks come before any write, so a refused value leaves
  // the field as it was; an empty value may have a null pointer.
  if (n > 255) return ZEX_E_BUFFER_TOO_SMALL;
  if (n > 0 && bytes == nullptr) return ZEX_E_MISSING_PARAM;
  if (reversed)
    std::reverse_copy(bytes, bytes + n, out.data);
  else if (n > 0)
    std::memcpy(out.data, bytes, n);
  // Octets past n keep what was there, so readers must go by the length.
  out.length = static_cast<uint8_t>(n);
  return ZEX_OK;
}

ZEXSTATUS putPoint(const TCSBaseBuff* point, TZeXPointBlock& out, bool single, bool reversed) {
  const uint32_t size = point->getSize();
  const uint8_t* p = point->buffPtr();
  // An odd size cannot be split into two equal coordinates, so it is taken as one value: 43 bytes
  // go whole to X, while 42 become 21 and 21 unless single is set.
  if (single || size % 2 != 0) {
    const ZEXSTATUS s = putField(p, size, out.x, reversed);
    if (s == ZEX_OK) out.y.length = 0;
    return s;
  }
  const uint32_t half = size / 2;
  TZeXPointBlock tmp{};
  ZEXSTATUS s = putField(p, half, tmp.x, reversed);
  if (s == ZEX_OK) s = putField(p + half, half, tmp.y, reversed);
  if (s == ZEX_OK) out = tmp;
  return s;
}

// Parameters with the explicit numbers (B, base point) reversed when asked.
ZEXSTATUS putDomainParams(TCDSTUDomainPars* params, TZeXPrivateKeyRecord* out, bool reversed) {
  if (params->sbox.getSize() > 0 && !params->sbox.empty()) {
    const uint8_t* unpacked = params->sbox.get();
    if (unpacked != nullptr) std::memcpy(out->sbox, unpacked, sizeof(out->sbox));
  }
  TZeXDomainParamsRecord& d = out->params;
  uint32_t m;
  if (params->curveNid != 0) {
    // A NID outside the ten curves gives an index that curveParams answers with null. The table
    // row stays big-endian whatever reversed says; only a base point carried by the parameters is
    // turned.
    const TZeXDomainParamsRecord* row = curveParams(params->curveNid - NID_uacurve0);
    if (row == nullptr) return ZEX_E_BAD_CURVE;
    d = *row;
    if (params->bp.getSize() > 0) {
      const ZEXSTATUS s = putPoint(&params->bp, d.point, false, reversed);
      if (s != ZEX_OK) return s;
    }
    m = row->m;
  } else {
    m = static_cast<uint16_t>(params->m);
    d.m = m;
    d.exp1 = static_cast<uint16_t>(params->exp1);
    d.exp2 = static_cast<uint16_t>(params->exp2);
    d.exp3 = static_cast<uint16_t>(params->exp3);
    d.a = static_cast<uint16_t>(params->a);
    ZEXSTATUS s = putField(params->b.buffPtr(), params->b.getSize(), d.b, reversed);
    // n stays big-endian in both orders, unlike B and the base point.
    if (s == ZEX_OK) s = putField(params->n.buffPtr(), params->n.getSize(), d.n, false);
    if (s == ZEX_OK) s = putPoint(&params->bp, d.point, false, reversed);
    if (s != ZEX_OK) return s;
  }
  d.fieldBytes2 = ((m + 7) & ~7u) * 2;
  return ZEX_OK;
}

struct DstuKeysFree {
  void operator()(DSTU_KEYS* k) const { DSTU_KEYS_free(k); }
};

}  // namespace

const TZeXDomainParamsRecord* curveParams(int index) {
  // Built once and kept until the program ends, so callers may hold the returned pointer and must
  // not free it.
  static const std::array<TZeXDomainParamsRecord, 10> table = buildTable();
  if (index < 0 || index > 9) return nullptr;
  return &table[static_cast<size_t>(index)];
}

ZEXSTATUS writeKeyField(const TCSBaseBuff* buffer, TZeXKeyField* out) {
  if (buffer == nullptr || out == nullptr) return ZEX_E_MISSING_PARAM;
  return putField(buffer->buffPtr(), buffer->getSize(), *out, false);
}

ZEXSTATUS writePointBlock(const TCSBaseBuff* point, TZeXPointBlock* out, bool single) {
  if (point == nullptr || out == nullptr) return ZEX_E_MISSING_PARAM;
  return putPoint(point, *out, single, false);
}

ZEXSTATUS writeDomainParams(TCDSTUDomainPars* params, TZeXPrivateKeyRecord* out) {
  if (params == nullptr || out == nullptr) return ZEX_E_MISSING_PARAM;
  return putDomainParams(params, out, false);
}

ZEXSTATUS writePublicKey(EVP_PKEY* key, TZeXPrivateKeyRecord* out, bool reverse) {
  if (out == nullptr) return ZEX_E_MISSING_PARAM;
  std::unique_ptr<DSTU_KEYS, DstuKeysFree> keys(key != nullptr ? getEVP_PKEY_DSTU_pubkey(key) : nullptr);
  if (!keys || keys->key == nullptr) return ZEX_E_NO_KEY;
  TCDSTUDomainPars params;
  params.fromDSTU_KEYS(keys->params, keys->algorithm_nid);
  // The parameters hold big-endian numbers; the public octets are in the key's order.
  const bool le = keys->algorithm_nid == NID_dstu4145le;
  // For a little-endian key this flag and the one for the public octets are opposites, because the
  // two start in different orders. With reverse set, only the public octets are turned and the
  // result is big-endian; without it, B and the base point are turned to match the key. A
  // big-endian key is copied unturned either way.
  ZEXSTATUS s = putDomainParams(&params, out, le && !reverse);
  if (s != ZEX_OK) return s;
  s = putField(ASN1_STRING_get0_data(keys->key), static_cast<uint32_t>(ASN1_STRING_length(keys->key)),
               out->publicKey.x, le && reverse);
  out->publicKey.y.length = 0;
  return s;
}

// The private octets come last, so a key with only a public half gets ZEX_E_NO_KEY after its
// public part and key id are already in the record. A null identifier is allowed and leaves that
// field untouched.
ZEXSTATUS writeKeyRecord(TCPrivateEVPKey* key, TZeXPrivateKeyRecord* out, const TCSBaseBuff* identifier,
                         bool reverse) {
  if (key == nullptr || key->get() == nullptr) return ZEX_E_NO_KEY;
  if (out == nullptr) return ZEX_E_MISSING_PARAM;
  ZEXSTATUS s = identifier != nullptr ? writeKeyField(identifier, &out->identifier) : ZEX_OK;
  if (s == ZEX_OK) s = writePublicKey(key->get(), out, reverse);
  if (s == ZEX_OK) s = writeKeyField(&key->keyID(), &out->keyId);
  if (s != ZEX_OK) return s;
  const ASN1_OCTET_STRING* priv = key->privateKey();
  if (priv == nullptr || ASN1_STRING_length(priv) <= 0) return ZEX_E_NO_KEY;
  const bool reversed = reverse && key->getSaveType() == NID_dstu4145le;
  return putField(ASN1_STRING_get0_data(priv), static_cast<uint32_t>(ASN1_STRING_length(priv)), out->privateKey,
                  reversed);
}

// Reads the layout that putField writes: byte 0 is the length and the octets follow. The caller
// gets back the pointer it passed in, whether or not anything was stored.
extern "C" TCSBaseBuff* bigNumToBaseKey(const unsigned char* keyField, TCSBaseBuff* key) {
  if (keyField == nullptr || key == nullptr) return key;
  // Through setData: a record with less room grows, or refuses and stays as it
  // was, rather than being written past its end.
  key->setData(keyField + 1, keyField[0]);
  return key;
}
