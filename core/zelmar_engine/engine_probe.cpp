// A small program that starts with the core library wherever the loader finds
// it, tries the engine again with a log hook in place, and prints what happened.
// Used by the start-up tests to run the core in folders with and without the engine.
#include <cstdio>
#include <string>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "zelrtl2/log.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

void printLine(ZLogLevel, uint32_t status, const char* text) { std::printf("log 0x%08X %s\n", status, text); }

}  // namespace

// argv[1], when given: the engine folder set before trying again.
int main(int argc, char** argv) {
  std::printf("engine %s\n", getZelmarEngine() ? "bound" : "absent");
  csSetQV_HLogOutFunc(printLine);
  if (argc > 1) zmr_set_engineHome(std::string(argv[1]).c_str());  // a temporary: the core keeps its own copy
  std::printf("init 0x%08X\n", ZeX_OSSLInit());
  unsigned char buffer[16];
  for (unsigned char& b : buffer) b = 0xA5;
  const ZEXSTATUS rc = ZeX_GenRandom(buffer, sizeof buffer);
  bool untouched = true;
  for (unsigned char b : buffer) untouched = untouched && b == 0xA5;
  std::printf("random 0x%08X %s\n", rc, untouched ? "untouched" : "filled");
  // The aliases come with whichever call bound the engine.
  const bool aliases = EVP_get_digestbyname("ecdsa-with-SHA256") != nullptr &&
                       EVP_get_digestbyname("ecdsa-with-SHA256") == EVP_get_digestbyname("SHA256") &&
                       X509V3_EXT_get_nid(zexNid(zexobj::zelmarUID)) != nullptr;
  std::printf("aliases %s\n", aliases ? "registered" : "absent");
  return 0;
}
