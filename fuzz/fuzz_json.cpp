// JSON texts from outside (parameter descriptions of profiles): scanned, built
// into a tree and walked with every getter.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zex/json_parser.h"

namespace {

void walk(const TCJSNode* n, int depth) {
  n->value();
  n->getIntValue("", 0);
  n->getHexValue("", 0);
  n->getBoolValue("", false);
  n->getValueType("");
  n->level();
  if (depth > JSN_MAX_DEPTH + 8) return;
  for (int i = 0; i < n->childCount(); ++i) walk(n->at(i), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TCJSParser p(4);
  if (p.parse(text.data(), static_cast<unsigned>(text.size())) == 0) {
    walk(&p.root(), 0);
    p.root().firstThat("fields", true);
    p.root().getStringValue("a\\b\\caption", "");
  }
  // Continuing after a result, then starting again, must stay sound.
  p.parse("[1]", 3);
  p.init();
  p.parse(text.c_str(), 0);
  return 0;
}
