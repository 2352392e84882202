// An update registry's signed object from outside bytes: the "autoupdate" tree read into the
// list of files one application takes (names, folders, modes, hashes, revisions), and the
// authentication challenges of a reply's header lines.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_signer_cert.h"
#include "update/Updation.h"
#include "update/WinHTTP.h"
#include "zelrtl2/log.h"
#include "zex/xml_parser.h"

namespace {
void quiet(ZLogLevel, uint32_t, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzStartCore();
  csSetQV_HLogOutFunc(quiet);  // every refused entry would log a line
  const std::string text(reinterpret_cast<const char*>(data), size);
  const uint32_t offered = winHttpOfferedSchemes(text.c_str(), true) | winHttpOfferedSchemes(text.c_str(), false);
  (void)winHttpPreferredScheme(offered);

  TCXMLNodeParser parser(true);
  parser.setMacroMode(0);
  if (parser.doParse(text.c_str()) != ZEX_OK || parser.rootPtr() == nullptr) return 0;
  TCXMLNode* root = parser.rootPtr();
  TCXMLNode* autoupdate = root->findNode("autoupdate");
  TCUpdateFilesList list("app");
  if (list.readRegistry(autoupdate != nullptr ? *autoupdate : *root) != ZEX_OK) return 0;
  for (int i = 0; i < list.count(); ++i) {
    const TCUPFileInfo* f = list.file(i);
    // Every name taken must stay inside the folders it is joined with.
    if (f->isEmpty() || f->charPos('/') >= 0 || f->charPos('\\') >= 0 || *f == "." || *f == "..") __builtin_trap();
    (void)f->describe();
  }
  return 0;
}
