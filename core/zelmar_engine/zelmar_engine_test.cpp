// Start-up and engine binding, NID predicates and mappings, public-key helpers.
#include "zex/zelmar_engine.h"

#include "zex/ossl_ptr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "zex/objects.h"

namespace fs = std::filesystem;

namespace {

// Exercises the engine binding, the NID predicates and mappings, byte reversal and the public-key
// helpers through GoogleTest. Most tests call the library in this process, so they share the
// engine bound here and OpenSSL's process-wide tables. The folder-lookup tests instead start a
// probe program in a private folder tree, because the load attempt can then be observed from a
// fresh process. The public-key tests make keys with OpenSSL, pass them through the helpers and
// compare the results with the originals. Tests that need a method the engine lacks are skipped.
TEST(EngineBinding, BindsTheEngineBesideTheCoreLibrary) {
  ASSERT_NE(getZelmarEngine(), nullptr);
  EXPECT_STREQ(ENGINE_get_id(getZelmarEngine()), ZEX_ENGINE_ID);
  // A repeated initialisation must keep the bound engine: the pointer taken here has to be the
  // same afterwards.
  ENGINE* before = getZelmarEngine();
  EXPECT_EQ(ZeX_OSSLInit(), ZEX_OK);
  EXPECT_EQ(getZelmarEngine(), before);
  // OBJ_txt2nid gives 0 for an unknown OID, so without this check the next comparison would also
  // pass with the extension unregistered on both sides.
  EXPECT_NE(zexPlyBadExtNid(), 0);
  EXPECT_EQ(OBJ_txt2nid("1.3.6.1.5.5.7.0.18.3"), zexPlyBadExtNid());
  // The aliases of the binding resolve.
  EXPECT_EQ(EVP_get_digestbyname("ecdsa-with-SHA256"), EVP_get_digestbyname("SHA256"));
}

TEST(EngineBinding, RandomBytesFromTheEngine) {
  if (!ENGINE_get_RAND(getZelmarEngine())) GTEST_SKIP() << "the engine has no random method yet";
  // Both buffers start as zeros, so a generator that reports success without writing leaves them
  // equal and the memcmp check fails.
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_EQ(ZeX_GenRandom(a, sizeof a), ZEX_OK);
  ASSERT_EQ(ZeX_GenRandom(b, sizeof b), ZEX_OK);
  EXPECT_NE(0, memcmp(a, b, sizeof a));
  // A request for zero bytes is a success, not an argument error.
  EXPECT_EQ(ZeX_GenRandom(a, 0), ZEX_OK);
}

TEST(EngineBinding, ConfigurationTextIsExact) {
  const char* expected =
      "openssl_conf = openssl_def\n\n[openssl_def]\nengines = engine_section\n\n[engine_section]\n"
      "zelmar_engine = zelmar_engine_section\n\n[zelmar_engine_section]\nengine_id = ZeEngine\n"
      "dynamic_path = /opt/z/ZeEngine.so \ndefault_algorithms = ALL\n\n";
  EXPECT_EQ(zexEngineConfigText("ZeEngine", "/opt/z/ZeEngine.so").str(), expected);
  // Backslashes in the path come out as forward slashes, so both spellings must give one and the
  // same text.
  EXPECT_EQ(zexEngineConfigText("ZeEngine", "\\opt\\z\\ZeEngine.so").str(), expected);
  // The OpenSSL configuration parser gives '#', '$' and quotes a meaning of their own, so each
  // gets a backslash: a#1 $b'c" becomes a\#1 \$b\'c\". The space inside the path stays bare.
  EXPECT_NE(zexEngineConfigText("ZeEngine", "/opt/a#1 $b'c\"/ZeEngine.so")
                .str()
                .find("dynamic_path = /opt/a\\#1 \\$b\\'c\\\"/ZeEngine.so \n"),
            std::string::npos);
}

// Runs the probe program with the core library taken from `libDir`; gives its
// standard output and error.
struct ProbeRun {
  std::string out, err;
};

// Gives each test its own tree: lib holds the core libraries, prog the probe. ZeEngine.so is left
// out on purpose, and a test that wants it found copies it to the place under test.
class EngineLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the trees of parallel runs and of neighbouring tests
    // apart.
    root_ = fs::temp_directory_path() / ("zex-engine-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A tree left by an earlier process with the same id must go first, since copy_file fails when
    // its target exists.
    fs::remove_all(root_);
    fs::create_directories(root_ / "lib");
    fs::create_directories(root_ / "prog");
    for (const char* lib : {"libZeX509Core.so", "libZeX509API.so"})
      fs::copy_file(fs::path(ZE_BIN_DIR) / lib, root_ / "lib" / lib);
    fs::copy_file(ZE_ENGINE_PROBE, root_ / "prog" / "probe");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the probe through the shell. The pipe carries standard output alone, so standard error
  // goes to a file that is read afterwards. Paths stand in single quotes, which keeps spaces, '$'
  // and newlines intact but means a path must not contain a single quote itself.
  ProbeRun run(const std::string& engineHome = "") {
    const fs::path errFile = root_ / "stderr.txt";
    std::string cmd = "LD_LIBRARY_PATH='" + (root_ / "lib").string() + "' '" + (root_ / "prog" / "probe").string() + "'";
    if (!engineHome.empty()) cmd += " '" + engineHome + "'";
    cmd += " 2>'" + errFile.string() + "'";
    ProbeRun r;
    FILE* p = popen(cmd.c_str(), "r");
    // Both texts stay empty when the shell cannot be started, and the callers' comparisons then
    // fail.
    if (!p) return r;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) r.out += buf;
    // Waits for the probe to end, so its error file is complete before it is read.
    pclose(p);
    std::ifstream err(errFile);
    r.err.assign(std::istreambuf_iterator<char>(err), {});
    return r;
  }

  fs::path root_;
};

TEST_F(EngineLookup, NoEngineLogsBothFailuresAndRunsOn) {
  const ProbeRun r = run();
  const std::string missing = "log 0xC080001B В папке '" + (root_ / "prog").string() +
                              "' отсутствует библиотека поддержки национальных стандартов 'ZeEngine.so'!\n";
  // Two codes are expected: initialisation reports the failed load (0xC0800054), while the random
  // call reports the missing library (0xC080001B) and leaves its buffer alone.
  const std::string expected = "engine absent\n" + missing + "log 0xC0800054 Ошибка загрузки 'ZeEngine.so '\n" +
                               "init 0xC0800054\nrandom 0xC080001B untouched\naliases absent\n";
  EXPECT_EQ(r.out, expected);
  // The load itself tried once already, with the same two lines in the same order.
  const size_t first = r.err.find("отсутствует библиотека");
  const size_t second = r.err.find("Ошибка загрузки 'ZeEngine.so '");
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(second, std::string::npos) << r.err;
  EXPECT_LT(first, second);
}

TEST_F(EngineLookup, FindsTheEngineInTheProgramFolder) {
  fs::copy_file(fs::path(ZE_BIN_DIR) / "ZeEngine.so", root_ / "prog" / "ZeEngine.so");
  const ProbeRun r = run();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // the rest of the probe's output is left open.
  EXPECT_EQ(r.out.rfind("engine bound\ninit 0x00000000\n", 0), 0u) << r.out << r.err;
}

TEST_F(EngineLookup, AnEngineFolderIsSearchedInPlaceOfTheLibraryFolder) {
  fs::create_directories(root_ / "home");
  fs::copy_file(fs::path(ZE_BIN_DIR) / "ZeEngine.so", root_ / "home" / "ZeEngine.so");
  const ProbeRun r = run((root_ / "home").string());
  // The first line shows the state after loading, when the engine was not yet found; the zero from
  // init shows that the later try, given the folder, succeeded.
  EXPECT_EQ(r.out.rfind("engine absent\ninit 0x00000000\n", 0), 0u) << r.out << r.err;
  EXPECT_NE(r.out.find("aliases registered\n"), std::string::npos) << "bound on the later try: " << r.out;
}

// Characters the configuration parser reads as a comment or a variable stay
// part of the folder name.
TEST_F(EngineLookup, AFolderNameWithParserCharactersStaysWhole) {
  // The newline is the hardest part: taken literally, it would end the path's line and turn
  // "engine_id = other" into a setting of its own.
  const fs::path home = root_ / "eng #1 $HOME\nengine_id = other";
  fs::create_directories(home);
  fs::copy_file(fs::path(ZE_BIN_DIR) / "ZeEngine.so", home / "ZeEngine.so");
  const ProbeRun r = run(home.string());
  EXPECT_EQ(r.out.rfind("engine absent\ninit 0x00000000\n", 0), 0u) << r.out << r.err;
}

struct NidCase {
  int nid;
  bool ws34311, dstu, kdstu;
  int mapped;  // map_dstu_nid
  // Expected from both mapDSTU4145Sign_nid and mapDSTU_PB_nid, which must agree on each row.
  int signMapped;
};

TEST(NidMappings, PredicatesAndMappings) {
  const int k256 = zexNid(zexobj::k_dstu4145le), k384 = zexNid(zexobj::k384_dstu4145le),
            k512 = zexNid(zexobj::k512_dstu4145le);
  // A k256 of 0 would equal NID_undef, and its row would contradict the last one.
  ASSERT_NE(k256, 0);
  // The two mappings differ on the k rows: map_dstu_nid keeps such an id, while the signature
  // mapping folds it into NID_dstu4145le. NID_dstu4145be folds in both, and ids outside the family
  // pass through unchanged.
  const NidCase cases[] = {
      {NID_dstu4145le, true, true, false, NID_dstu4145le, NID_dstu4145le},
      {NID_dstu4145be, true, true, false, NID_dstu4145le, NID_dstu4145le},
      {k256, false, true, true, k256, NID_dstu4145le},
      {k384, false, true, true, k384, NID_dstu4145le},
      {k512, false, true, true, k512, NID_dstu4145le},
      {1070, false, false, false, 1070, 1070},  // a stock cipher here, not DSTU 4145
      {NID_uacurve0, false, false, false, NID_uacurve0, NID_uacurve0},
      {NID_undef, false, false, false, NID_undef, NID_undef},
  };
  for (const NidCase& c : cases) {
    SCOPED_TRACE(c.nid);
    EXPECT_EQ(isDSTU4145wsG34311_nid(c.nid), c.ws34311);
    EXPECT_EQ(isDSTU4145_nid(c.nid), c.dstu);
    EXPECT_EQ(isKDSTU4145_nid(c.nid), c.kdstu);
    EXPECT_EQ(map_dstu_nid(c.nid), c.mapped);
    EXPECT_EQ(mapDSTU4145Sign_nid(c.nid), c.signMapped);
    EXPECT_EQ(mapDSTU_PB_nid(c.nid), c.signMapped);
  }
}

TEST(NidMappings, EngineKeyMethodOfDstu4145) {
  ENGINE* e = nullptr;
  if (!EVP_PKEY_asn1_find(&e, NID_dstu4145le)) GTEST_SKIP() << "the engine has no DSTU 4145 keys yet";
  // The lookup hands over a functional reference when an engine supplies the method, and it has to
  // be given back. With no engine e stays null, which ENGINE_finish accepts.
  ENGINE_finish(e);
  EXPECT_FALSE(checkEngAmeth()) << "registered under its own id, not as an alias";
}

TEST(NidMappings, SignatureDigests) {
  EXPECT_EQ(dstu_sign_md(NID_uacurve0), nullptr);
  EXPECT_EQ(dstu_sign_md(NID_sha256), nullptr);
  EXPECT_EQ(dstu_sign_md(NID_dstu4145be), dstu34311_md());
  EXPECT_EQ(dstu_sign_md(zexNid(zexobj::k_dstu4145le)), dstu7564_256_md());
  EXPECT_EQ(dstu_sign_md(zexNid(zexobj::k512_dstu4145le)), dstu7564_512_md());
  // The default is process-wide state, so this holds only if no earlier test leaves another digest
  // set.
  EXPECT_EQ(defNonUA_md(), EVP_sha1());
  set_defNonUA_md(EVP_sha256());
  EXPECT_EQ(defNonUA_md(), EVP_sha256());
  set_defNonUA_md(nullptr);
  EXPECT_EQ(defUA_md(), dstu34311_md());
}

TEST(ByteReversal, CopiesAndReversesInPlaceAtAnyLength) {
  // Lengths 0 and 1 have nothing to swap, 7 has a middle byte that stays in place, and 20001 lies
  // beyond 16384.
  for (int n : {0, 1, 2, 7, 16384, 20001}) {
    SCOPED_TRACE(n);
    // The extra byte is a guard behind the data; it also keeps the buffers non-empty when n is 0.
    std::vector<unsigned char> src(n + 1), dst(n + 1, 0xEE);
    // For n = 7 the bytes run from 7 to 6 * 31 + 7 = 193, so the reversed copy starts with 193 and
    // ends with 7, with 100 still in the middle.
    for (int i = 0; i < n; ++i) src[i] = static_cast<unsigned char>(i * 31 + 7);
    src[n] = 0x11;
    ec_reverceBuf(src.data(), dst.data(), n);
    std::vector<unsigned char> inPlace = src;
    ec_reverceBuf(inPlace.data(), inPlace.data(), n);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(dst[i], src[n - 1 - i]);
      ASSERT_EQ(inPlace[i], src[n - 1 - i]);
    }
    EXPECT_EQ(dst[n], 0xEE) << "nothing written past the length";
    EXPECT_EQ(inPlace[n], 0x11);
  }
}

// A P-256 point 04 3F ... is also a whole DER OCTET STRING of 63 bytes; it is still the
// raw point, and a key rebuilt from it is the same key.
TEST(PublicKeyHelpers, EcPointThatReadsAsAnOctetStringStaysWhole) {
  // About one key in 256 has the wanted first coordinate byte, so 20000 tries make a miss
  // practically impossible.
  for (int tries = 0; tries < 20000; ++tries) {
    ze::EvpPkeyPtr pkey(EVP_EC_gen("prime256v1"));
    ASSERT_NE(pkey, nullptr);
    X509_PUBKEY* pub = nullptr;
    ASSERT_EQ(X509_PUBKEY_set(&pub, pkey.get()), 1);
    const unsigned char* bits = nullptr;
    int length = 0;
    ASSERT_EQ(X509_PUBKEY_get0_param(nullptr, &bits, &length, nullptr, pub), 1);
    // An uncompressed P-256 point is 1 + 32 + 32 = 65 bytes. Its leading 04 is also the OCTET
    // STRING tag, and a following 63 read as a length covers exactly the remaining 63 bytes.
    if (length != 65 || bits[1] != 63) {
      X509_PUBKEY_free(pub);
      continue;
    }
    ASN1_OCTET_STRING* key = getX509PublicKey(pub);
    ASSERT_NE(key, nullptr);
    // A helper that unwrapped the apparent OCTET STRING would give 63 here.
    EXPECT_EQ(ASN1_STRING_length(key), 65);
    X509_PUBKEY* rebuilt = make_X509_PUBKEY(X509_PUBKEY_getAlg(pub), ASN1_STRING_get0_data(key), ASN1_STRING_length(key));
    ASSERT_NE(rebuilt, nullptr);
    ze::EvpPkeyPtr decoded(X509_PUBKEY_decode(rebuilt));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(decoded.get(), pkey.get()), 1);
    X509_PUBKEY_free(rebuilt);
    ASN1_OCTET_STRING_free(key);
    X509_PUBKEY_free(pub);
    return;
  }
  FAIL() << "no key with that first coordinate byte was made";
}

TEST(PublicKeyHelpers, KeyBitsAlgorithmAndRebuild) {
  EVP_PKEY* pkey = EVP_EC_gen("prime256v1");
  ASSERT_NE(pkey, nullptr);
  X509_PUBKEY* pub = nullptr;
  ASSERT_EQ(X509_PUBKEY_set(&pub, pkey), 1);
  X509_ALGOR* alg = X509_PUBKEY_getAlg(pub);
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(getX509_ALGOR_nid(alg), NID_X9_62_id_ecPublicKey);
  // The -1 is a marker: when the parameter type does not match, the length must be left untouched.
  int length = -1;
  EXPECT_EQ(getX509_ALGOR_data(alg, &length, V_ASN1_SEQUENCE), nullptr) << "a named curve is an OID";
  EXPECT_EQ(length, -1);

  // EC key bits are not a DER OCTET STRING: the raw point is copied.
  ASN1_OCTET_STRING* key = getX509PublicKey(pub);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(ASN1_STRING_length(key), 65);

  X509_PUBKEY* rebuilt = make_X509_PUBKEY(alg, ASN1_STRING_get0_data(key), ASN1_STRING_length(key));
  ASSERT_NE(rebuilt, nullptr);
  EVP_PKEY* decoded = X509_PUBKEY_decode(rebuilt);
  ASSERT_NE(decoded, nullptr);
  // EVP_PKEY_eq can also return negative values, so the result is compared with 1 and not taken as
  // a truth value.
  EXPECT_EQ(EVP_PKEY_eq(decoded, pkey), 1);
  EXPECT_EQ(_EVP_PKEY_id(decoded), EVP_PKEY_EC);

  EVP_PKEY_free(decoded);
  X509_PUBKEY_free(rebuilt);
  ASN1_OCTET_STRING_free(key);
  X509_PUBKEY_free(pub);
  EVP_PKEY_free(pkey);
}

// A public key that fails to decode gives the reason of the X.509 library
// for the step that failed: no key type for the OID (111), or key bits the
// type's decoder refuses (125).
TEST(PublicKeyHelpers, DecodeFailuresGiveTheirReasons) {
  // The OID becomes known to OpenSSL but has no key type behind it, so decoding stops at the type
  // lookup.
  const int unknownNid = OBJ_create("1.3.6.1.4.1.99999.71.2", "zeUnknownKeyType", "key type unknown to OpenSSL");
  ASSERT_NE(unknownNid, NID_undef);

  // As an EC point these bytes have the uncompressed marker 04 but four bytes after it, where
  // P-256 needs 64.
  const unsigned char bits[] = {0x04, 0x03, 0x01, 0x02, 0x03};
  struct Case {
    const char* what;
    int nid;
    int reason;
  } const cases[] = {
      {"unknown key type", unknownNid, X509_R_UNSUPPORTED_ALGORITHM},
      {"EC key bits that are no point", NID_X9_62_id_ecPublicKey, X509_R_PUBLIC_KEY_DECODE_ERROR},
  };
  for (const Case& c : cases) {
    X509_ALGOR* alg = X509_ALGOR_new();
    ASSERT_NE(alg, nullptr);
    // The curve is a valid one, which leaves the key bits as the only reason for the refusal.
    if (c.nid == NID_X9_62_id_ecPublicKey)
      X509_ALGOR_set0(alg, OBJ_nid2obj(c.nid), V_ASN1_OBJECT, OBJ_nid2obj(NID_X9_62_prime256v1));
    else
      X509_ALGOR_set0(alg, OBJ_nid2obj(c.nid), V_ASN1_NULL, nullptr);
    X509_PUBKEY* pub = make_X509_PUBKEY(alg, bits, sizeof bits);
    ASSERT_NE(pub, nullptr) << c.what;
    // Older entries are dropped so that the error read below can come only from this decode.
    ERR_clear_error();
    EXPECT_EQ(X509_PUBKEY_decode(pub), nullptr) << c.what;
    const unsigned long e = ERR_peek_last_error();
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_X509) << c.what;
    EXPECT_EQ(ERR_GET_REASON(e), c.reason) << c.what;
    ERR_clear_error();
    X509_PUBKEY_free(pub);
    X509_ALGOR_free(alg);
  }
}

}  // namespace

namespace {

// The counter follows OpenSSL's own up_ref and free, and a count written into
// it is the one the frees run down: three frees after setting 3 release the
// key exactly once (the leak and double-free checks of the sanitizer watch).
TEST(PublicKeyHelpers, KeyReferenceCounter) {
  EXPECT_EQ(EVP_PKEY_get_refs(nullptr), 0);
  EVP_PKEY_set_refs(nullptr, 5);  // nothing to write into

  EVP_PKEY* pkey = EVP_EC_gen("prime256v1");
  ASSERT_NE(pkey, nullptr);
  EXPECT_EQ(EVP_PKEY_get_refs(pkey), 1);
  ASSERT_EQ(EVP_PKEY_up_ref(pkey), 1);
  EXPECT_EQ(EVP_PKEY_get_refs(pkey), 2);
  EVP_PKEY_free(pkey);
  EXPECT_EQ(EVP_PKEY_get_refs(pkey), 1);

  // No new holders exist after this; the test itself now owes the three frees that follow.
  EVP_PKEY_set_refs(pkey, 3);
  EXPECT_EQ(EVP_PKEY_get_refs(pkey), 3);
  // A count that would leave the key never freed, or freed while held, is refused.
  EVP_PKEY_set_refs(pkey, 0);
  EVP_PKEY_set_refs(pkey, -1);
  EXPECT_EQ(EVP_PKEY_get_refs(pkey), 3);
  EVP_PKEY_free(pkey);
  EVP_PKEY_free(pkey);
  EXPECT_EQ(EVP_PKEY_get_refs(pkey), 1);
  EVP_PKEY_free(pkey);
}

}  // namespace
