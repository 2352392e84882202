/*
 * Measures how long a large signed CRL takes to load and how long a million serial look-ups in it
 * take, for OpenSSL and for the TZeXCrl and TZeXCrlMap pair. One CRL per serial length is built on
 * first use, kept as DER and shared by the benchmarks, so building it is never timed. The look-up
 * runs decode that DER once before the clock starts and then draw on the same mix of listed and
 * unlisted serials. The benchmark argument is the serial length in bytes.
 */
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "zex/ZeXCrl.h"
#include "zex/ZeXCrlMap.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

constexpr int kEntries = 200000;

// Writes n big-endian into the last eight bytes and leaves 0x3C in the rest: n = 7920 with 8 bytes
// gives 3C 00 00 00 00 00 1E F0. The first byte has its top bit clear, so the number stays
// positive without a padding byte. The caller frees the result.
ASN1_INTEGER* serialNumber(uint64_t n, int bytes) {
  std::vector<unsigned char> b(static_cast<size_t>(bytes), 0x3C);
  for (int i = 0; i < 8 && i < bytes; ++i) b[static_cast<size_t>(bytes - 1 - i)] = static_cast<unsigned char>(n >> (8 * i));
  b[0] = 0x3C;  // keep the magnitude at its full length
  ASN1_INTEGER* s = ASN1_INTEGER_new();
  ASN1_STRING_set(s, b.data(), bytes);
  return s;
}

// A signed CRL whose entries carry a reason and an invalidity date, as a
// registration centre's do; serials of the given length.
std::vector<unsigned char> makeCrl(int serialBytes) {
  zexCreateSystemObjects();
  ZeX_OSSLInit();
  X509_CRL* crl = X509_CRL_new();
  // The version field counts from zero, so 1 means v2, which extensions need.
  X509_CRL_set_version(crl, 1);
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Bench CA"), -1, -1, 0);
  X509_CRL_set_issuer_name(crl, name);
  X509_NAME_free(name);
  ASN1_TIME* now = ASN1_TIME_set(nullptr, 1700000000);
  X509_CRL_set1_lastUpdate(crl, now);
  ASN1_GENERALIZEDTIME* inv = ASN1_GENERALIZEDTIME_set(nullptr, 1690000000);
  ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
  for (int i = 0; i < kEntries; ++i) {
    X509_REVOKED* e = X509_REVOKED_new();
    // The odd-looking formula gives distinct serials, and probes() must use the same one to hit
    // listed entries.
    ASN1_INTEGER* s = serialNumber(static_cast<uint64_t>(i) * 7919u + 1, serialBytes);
    X509_REVOKED_set_serialNumber(e, s);
    ASN1_INTEGER_free(s);
    X509_REVOKED_set_revocationDate(e, now);
    ASN1_ENUMERATED_set(reason, i % 3 == 0 ? 6 : 1);
    X509_REVOKED_add1_ext_i2d(e, NID_crl_reason, reason, 0, 0);
    X509_REVOKED_add1_ext_i2d(e, NID_invalidity_date, inv, 0, 0);
    // The list takes ownership of e, so it is not freed here; the date, the reason and the serial
    // were copied or encoded into it.
    X509_CRL_add0_revoked(crl, e);
  }
  ASN1_INTEGER* number = ASN1_INTEGER_new();
  ASN1_INTEGER_set(number, 42);
  X509_CRL_add1_ext_i2d(crl, NID_crl_number, number, 0, 0);
  ASN1_INTEGER_free(number);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509_CRL_sign(crl, key, EVP_sha256());
  unsigned char* der = nullptr;
  int n = i2d_X509_CRL(crl, &der);
  std::vector<unsigned char> out(der, der + n);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  X509_CRL_free(crl);
  ASN1_TIME_free(now);
  ASN1_GENERALIZEDTIME_free(inv);
  ASN1_ENUMERATED_free(reason);
  return out;
}

const std::vector<unsigned char>& crlDer(int serialBytes) {
  // Both sizes are built on the first call, whichever is asked for; callers fetch the DER before
  // their timed loop.
  static std::vector<unsigned char> eight = makeCrl(8), sixteen = makeCrl(16);
  return serialBytes == 8 ? eight : sixteen;
}

void BM_OpenSSLDecode(benchmark::State& state) {
  const auto& der = crlDer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // d2i moves the pointer past what it read, so each pass starts from a new one.
    const unsigned char* p = der.data();
    X509_CRL* c = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
    benchmark::DoNotOptimize(c);
    X509_CRL_free(c);
  }
}
BENCHMARK(BM_OpenSSLDecode)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_LoadWithMap(benchmark::State& state) {
  const auto& der = crlDer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Both objects live inside the loop, so their construction and destruction are timed, as the
    // free is in the OpenSSL run.
    TZeXCrl crl;
    crl.d2i(der.data(), static_cast<long>(der.size()));
    TZeXCrlMap map;
    map.assign(crl);
    benchmark::DoNotOptimize(map.count());
  }
}
BENCHMARK(BM_LoadWithMap)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// One million look-ups a run: listed and unlisted serials in turn.
std::vector<ASN1_INTEGER*> probes(int serialBytes) {
  std::vector<ASN1_INTEGER*> out;
  for (int i = 0; i < 4096; ++i) {
    // Listed serials are 1 modulo 7919 and unlisted ones 2, so they cannot meet: i = 2 gives entry
    // 74, serial 586007, and i = 1 gives 7921.
    uint64_t n = (i % 2 == 0) ? static_cast<uint64_t>(i * 37 % kEntries) * 7919u + 1 : static_cast<uint64_t>(i) * 7919u + 2;
    out.push_back(serialNumber(n, serialBytes));
  }
  return out;
}

void BM_MapLookups(benchmark::State& state) {
  const auto& der = crlDer(static_cast<int>(state.range(0)));
  TZeXCrl crl;
  crl.d2i(der.data(), static_cast<long>(der.size()));
  TZeXCrlMap map;
  map.assign(crl);
  auto serials = probes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    int found = 0;
    // The mask walks the 4096 probes in a circle, which works because their count is a power of
    // two.
    for (int i = 0; i < 1000000; ++i) found += map.bySerial(serials[static_cast<size_t>(i) & 4095]) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  for (auto* s : serials) ASN1_INTEGER_free(s);
}
BENCHMARK(BM_MapLookups)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_OpenSSLLookups(benchmark::State& state) {
  const auto& der = crlDer(static_cast<int>(state.range(0)));
  const unsigned char* p = der.data();
  X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size()));
  auto serials = probes(static_cast<int>(state.range(0)));
  X509_REVOKED* rev = nullptr;
  // Without this call the sort would fall into the first timed pass. rev points into the CRL and
  // is not freed.
  X509_CRL_get0_by_serial(crl, &rev, serials[0]);  // sorts the list once
  for (auto _ : state) {
    int found = 0;
    for (int i = 0; i < 1000000; ++i) found += X509_CRL_get0_by_serial(crl, &rev, serials[static_cast<size_t>(i) & 4095]) > 0;
    benchmark::DoNotOptimize(found);
  }
  for (auto* s : serials) ASN1_INTEGER_free(s);
  X509_CRL_free(crl);
}
BENCHMARK(BM_OpenSSLLookups)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
