// An update registry from outside through the path a run takes it: the signed
// document verified against the trusted signer certificates, then its
// "autoupdate" object read into the files the application takes. The first
// byte's low bit picks the form of the rest: 0 a signed document taken as it
// is; 1 a registry object that is first signed here with the test PKI root's
// DSTU 4145 key (the signer the settings trust), so that any registry content
// gets past the signature check. A document signed here must verify.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_scratch.h"
#include "fuzz_signer_cert.h"
#include "fuzz_test_pki.h"
#include "update/Updation.h"
#include "zelrtl2/log.h"
#include "zex/cfg_macro.h"
#include "zex/xml_parser.h"
#include "zex/xml_signer.h"

namespace {

constexpr const char* kApp = "fuzzupd";
FuzzTestRoot* gRoot = nullptr;

void quiet(ZLogLevel, uint32_t, const char*) {}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_update_signed: %s\n", what);
  std::abort();
}

// The settings of a run name the root's certificate as the extra signer; the
// run's preparation reads it once and keeps it, so the folder goes at once.
void trustRootThroughSettings() {
  namespace fs = std::filesystem;
  const std::string all = fuzzScratchFolder();
  fs::create_directories(all + "/zelmar");
  std::ofstream(all + "/zelmar/signer.cer", std::ios::binary)
      .write(reinterpret_cast<const char*>(gRoot->der.data()), static_cast<std::streamsize>(gRoot->der.size()));
  std::ofstream(all + "/zelmar/ZeX509Updates.ini") << "[" << kApp << "]\nextCert=signer.cer\n";
  setenv("ALLUSERSPROFILE", all.c_str(), 1);
  setenv("PUBLIC", all.c_str(), 1);
  registerCFGMacro("ALLUSERS", all.c_str());
  for (const char* m : {"APPL", "APPLDATA", "APPLDATA_NAME", "XCFG", "PFT", "UPDATES", "PROGRAMDIR", "APPLFILENAME"})
    unregisterCFGMacro(m);
  // The folders a run registers for its application.
  registerCFGMacro("APPL", kApp);
  registerCFGMacro("APPLDATA", (all + "/zelmar/" + kApp).c_str());
  registerCFGMacro("UPDATES", (all + "/zelmar/" + kApp + "/updates").c_str());
  TCUpdateFilesList list(kApp);
  if (list.prepare(UPD_OP_SERVICE, "http://updates.invalid/registry.sxml") != ZEX_OK) fail("the run does not prepare");
  std::error_code ec;
  fs::remove_all(all, ec);
}

// The registry object signed as the publisher signs it, as the text of the file.
bool signedText(const std::string& object, std::string& out) {
  TCXMLNodeParser parser(true);
  parser.setMacroMode(0);
  if (parser.doParse(object.c_str()) != ZEX_OK || parser.rootPtr() == nullptr) return false;
  TCXMLNode* root = parser.rootPtr();
  parser.setRoot(nullptr);
  TZeXMLSigner signer(&gRoot->csp);
  signer.initSignStructure();
  convertAttrCP(root);
  signer.setObject(root);
  if (!signer.setupCspCert() || signer.sign() != ZEX_OK) return false;
  TCStringList lines;
  if (!signer.getSignRoot(false)->putStrings(&lines, -1, true)) return false;
  for (int i = 0; i < lines.count(); ++i) out += lines.at(i)->str() + "\n";
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzStartCore();
  csSetQV_HLogOutFunc(quiet);
  gRoot = new FuzzTestRoot;
  if (!gRoot->load()) fail("the test PKI root or its key does not load");
  trustRootThroughSettings();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool signHere = (data[0] & 1) != 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string document;
  if (!signHere) {
    document = rest;
  } else if (!signedText(rest, document)) {
    return 0;
  }
  const std::string& path = fuzzMemoryFile(document.data(), document.size());
  if (signHere) {
    TZeXMLSigner check(&updateSignerLookup, nullptr);
    if (check.verifyXMLFile(path.c_str()) != ZEX_OK) fail("a registry signed here does not verify");
  }
  TCUpdateFilesList list(kApp);
  if (list.loadUpdateRegistry(path.c_str()) != ZEX_OK) return 0;
  for (int i = 0; i < list.count(); ++i) {
    const TCUPFileInfo* f = list.file(i);
    // Every name taken must stay inside the folders it is joined with.
    if (f->isEmpty() || f->charPos('/') >= 0 || f->charPos('\\') >= 0 || *f == "." || *f == "..")
      fail("a file name leaves its folder");
    (void)f->describe();
  }
  return 0;
}
