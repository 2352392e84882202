// A configuration file from outside through the configuration parser: directives,
// defines, inheritance, the file-info instruction, the integrity value and the
// writer. Includes resolve only inside a folder of the process (gone at exit) holding
// two fixed files: the search path is empty and inputs naming a parent folder are skipped.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_scratch.h"
#include "zelrtl2/log.h"
#include "zex/cfg_macro.h"
#include "zex/xml_parser.h"

namespace {

void quiet(ZLogLevel, uint32_t, const char*) {}

const std::string& folder() {
  static const std::string dir = [] {
    const std::string d = fuzzScratchFolder();
    std::ofstream(d + "/a.xml") << "<a k='1'><__defines><v>x</v></__defines><c v='$v'/></a>";
    std::ofstream(d + "/b.xml") << "<b><__include href='a.xml'/><__subst href='\\a'/></b>";
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (text.find("..") != std::string::npos) return 0;
  csSetQV_HLogOutFunc(quiet);
  registerCFGMacro("xcfgInclude", nullptr);
  const std::string file = folder() + "/input.xml";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

  TCXMLNodeParser p(true);
  p.setMacroMode(data[0] & 3);
  p.set_compatible((data[0] & 4) != 0);
  if (p.load(file.c_str()) == 0 && p.rootPtr() != nullptr) {
    calcXMLNodeHeshStr(p.rootPtr());
    p.verifyHesh(nullptr);
    TCStringList out;
    p.toXML(&out, false);
    p.makeXCFGFileInfo();
  }
  clearParsedXCFGFiles();
  return 0;
}
