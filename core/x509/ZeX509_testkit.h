// A small PKI built in memory for the tests of certificates, lists and chains:
// keys (ECDSA P-256, DSTU 4145 on M257), certificates with chosen extensions,
// authorities that sign through an in-memory service object.
#pragma once

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <stdlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zelrtl2/log.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeXMemCsp.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace zextest {

// A fresh folder under the test's temporary directory, removed with all it
// holds; `tag` names the test area in the folder's name.
class TestDir {
 public:
  explicit TestDir(const char* tag) {
    std::string t = ::testing::TempDir() + tag + "_XXXXXX";
    std::vector<char> b(t.begin(), t.end());
    b.push_back(0);
    if (mkdtemp(b.data()) != nullptr) path_ = b.data();
  }
  ~TestDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

#ifdef ZE_BIN_DIR
// Runs a stock openssl command with our engine as its default, its configuration and output
// kept in `dir`; answers the exit code and puts what it printed into `out`.
inline int runOpenSSL(const std::string& dir, const std::string& args, std::string& out) {
  const std::string cnf = dir + "/openssl.cnf", log = dir + "/openssl.txt";
  std::ofstream(cnf) << "openssl_conf = openssl_def\n\n[openssl_def]\nengines = engine_section\n\n"
                        "[engine_section]\nzelmar_engine = zelmar_engine_section\n\n"
                        "[zelmar_engine_section]\nengine_id = ZeEngine\ndynamic_path = "
                     << ZE_BIN_DIR << "/ZeEngine.so\ndefault_algorithms = ALL\n";
  std::string env = "OPENSSL_CONF='" + cnf + "' ";
#ifdef ZE_ASAN_RUNTIME
  env += "LD_PRELOAD=" ZE_ASAN_RUNTIME " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ";
#endif
  const int rc = std::system((env + "openssl " + args + " > '" + log + "' 2>&1").c_str());
  const std::vector<uint8_t> text = readBytes(log);
  out.assign(text.begin(), text.end());
  return rc;
}
#endif

// Every log line written while it lives, with its status; the earlier output comes back after.
class LogCapture {
 public:
  LogCapture() : previous_(csSetQV_HLogOutFunc(&LogCapture::out)) { lines().clear(); }
  ~LogCapture() { csSetQV_HLogOutFunc(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static std::vector<std::pair<uint32_t, std::string>>& lines() {
    static std::vector<std::pair<uint32_t, std::string>> l;
    return l;
  }
  // Whether a line of the status holds the text.
  bool has(uint32_t status, const std::string& part) const {
    for (const auto& [s, t] : lines())
      if (s == status && t.find(part) != std::string::npos) return true;
    return false;
  }
  // The lines of the status, in order.
  std::vector<std::string> lines(uint32_t status) const {
    std::vector<std::string> out;
    for (const auto& [s, t] : lines())
      if (s == status) out.push_back(t);
    return out;
  }

 private:
  static void out(ZLogLevel, uint32_t status, const char* text) { lines().emplace_back(status, text ? text : ""); }
  QV_HLogOutFunc previous_;
};

enum class KeyKind { Ecdsa, Dstu };

inline const char* kindName(KeyKind k) { return k == KeyKind::Ecdsa ? "ECDSA" : "DSTU4145"; }

inline void startCore() {
  zexCreateSystemObjects();
  ZeX_OSSLInit();
}

inline bool haveDstuEngine() {
  ENGINE* engine = nullptr;  // asking with an engine pointer also looks at the engine's methods
  return EVP_PKEY_asn1_find(&engine, NID_dstu4145le) != nullptr;
}

constexpr time_t kDay = 86400;

// A new key pair (owned by the caller), null when it cannot be made here.
inline EVP_PKEY* makeKey(KeyKind kind) {
  if (kind == KeyKind::Ecdsa) return EVP_EC_gen("P-256");
  TZeX509GenParams params;
  params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
  TCPrivateEVPKey key;
  if (!key.generate(params)) return nullptr;
  EVP_PKEY* pkey = key.get(false);
  if (pkey != nullptr) EVP_PKEY_up_ref(pkey);
  return pkey;
}

inline void addExt(X509* x, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr) << OBJ_nid2sn(nid) << "=" << value;
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

struct CertSpec {
  std::string cn;
  bool ca = false;
  const char* keyUsage = "critical,digitalSignature";
  long serial = 1;
  // The basic constraints as written, in place of the ones ca gives.
  const char* constraints = nullptr;
};

// An extension whose value is the given DER, as other software may write it.
inline void addRawExt(X509* x, int nid, bool critical, const std::vector<uint8_t>& value) {
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  ASSERT_NE(octets, nullptr);
  ASSERT_EQ(ASN1_OCTET_STRING_set(octets, value.data(), static_cast<int>(value.size())), 1);
  X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, nid, critical ? 1 : 0, octets);
  ASN1_OCTET_STRING_free(octets);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

// An unsigned certificate for the public key with a subject key identifier.
inline std::unique_ptr<TZeX509> newCert(const CertSpec& spec, EVP_PKEY* key) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_NID(name, NID_organizationName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Тест"), -1, -1, 0);
  X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.cn.c_str()), -1, -1, 0);
  X509_set_pubkey(x, key);
  time_t now = std::time(nullptr);
  X509_time_adj_ex(X509_getm_notBefore(x), 0, 0, &now);
  X509_time_adj_ex(X509_getm_notAfter(x), 365, 0, &now);
  addExt(x, NID_subject_key_identifier, "hash");
  if (spec.constraints != nullptr)
    addExt(x, NID_basic_constraints, spec.constraints);
  else if (spec.ca)
    addExt(x, NID_basic_constraints, "critical,CA:TRUE");
  if (spec.keyUsage != nullptr) addExt(x, NID_key_usage, spec.keyUsage);
  // Handed over only now, so that OpenSSL reads the extensions once they are all there.
  auto cert = std::make_unique<TZeX509>();
  cert->setCert(x);
  return cert;
}

// A certificate holder with its key in a service object of its own.
struct Holder {
  TZeXMemCsp csp;
  std::unique_ptr<TZeX509> cert;

  Holder(const CertSpec& spec, KeyKind kind) {
    EVP_PKEY* key = makeKey(kind);
    if (key == nullptr) return;
    cert = newCert(spec, key);
    const ASN1_OCTET_STRING* id = cert->getSubjectKeyIdRef();
    csp.addKey(key, id);
    cert->setCSP(&csp);
  }
  explicit operator bool() const { return cert != nullptr; }

  // Self-issued for [now - back days, now + ahead days].
  ZEXSTATUS selfIssue(int back = 1, int ahead = 365) {
    time_t now = std::time(nullptr);
    ZEXSTATUS status = cert->mkSelfIssued(&csp, static_cast<long>(now - back * kDay),
                                          static_cast<long>(now + ahead * kDay));
    cert->setCSP(&csp);
    return status;
  }

  // This holder's certificate issued by the authority for [now + nb, now + na] days.
  ZEXSTATUS issueBy(Holder& ca, int nb = -1, int na = 180) {
    time_t now = std::time(nullptr);
    ca.cert->setCSP(&ca.csp);
    return ca.cert->produseCertificateTM(cert.get(), TCASN1Time(now + nb * kDay), TCASN1Time(now + na * kDay));
  }
};

}  // namespace zextest
