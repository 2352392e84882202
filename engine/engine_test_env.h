// Loads ZeEngine.so into the test process the way the core library does: a
// configuration text with the dynamic engine's path, then the engine as the
// default for every algorithm kind.
#pragma once

#include <cstdio>
#include <string>

#include <openssl/conf.h>
#include <openssl/engine.h>
#include <openssl/err.h>

namespace ze::engine::test {

inline const std::string kEnginePathText = std::string(ZE_BIN_DIR) + "/ZeEngine.so";
inline const char* kEnginePath = kEnginePathText.c_str();

inline std::string engineConfig(const char* path) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "openssl_conf = openssl_def\n\n[openssl_def]\nengines = engine_section\n\n"
                "[engine_section]\nzelmar_engine = zelmar_engine_section\n\n"
                "[zelmar_engine_section]\nengine_id = %s\ndynamic_path = %s \ndefault_algorithms = ALL\n\n",
                "ZeEngine", path);
  return text;
}

// The engine, loaded once per test process; null when it cannot be loaded.
inline ENGINE* zeEngine() {
  static ENGINE* engine = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ENGINE_load_builtin_engines();
    OPENSSL_load_builtin_modules();
    const std::string text = engineConfig(kEnginePath);
    CONF* conf = NCONF_new(nullptr);
    BIO* bio = BIO_new_mem_buf(text.c_str(), -1);
    ENGINE* e = nullptr;
    if (NCONF_load_bio(conf, bio, nullptr) > 0 && CONF_modules_load(conf, nullptr, 0) > 0) {
      e = ENGINE_by_id("ZeEngine");
      if (e != nullptr) {
        ENGINE_set_default(e, ENGINE_METHOD_ALL);
        ENGINE_set_default_pkey_meths(e);
        ENGINE_set_default_pkey_asn1_meths(e);
      }
    }
    BIO_free(bio);
    NCONF_free(conf);
    return e;
  }();
  return engine;
}

// The reason code of the newest queued error, and an empty queue afterwards.
inline int lastErrorReason() {
  unsigned long code = 0;
  for (unsigned long c; (c = ERR_get_error()) != 0;) code = c;
  return ERR_GET_REASON(code);
}

// The environment a stock openssl command needs to load a sanitized engine:
// the sanitizer runtime preloaded, where the test was built with one.
inline std::string commandEnv() {
#ifdef ZE_ASAN_RUNTIME
  return "LD_PRELOAD=" ZE_ASAN_RUNTIME " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 ";
#else
  return "";
#endif
}

// Runs a command; its exit status, with stdout and stderr in `output`.
inline int runCommand(const std::string& cmd, std::string& output) {
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) output += buf;
  return pclose(p);
}

}  // namespace ze::engine::test
