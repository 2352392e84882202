// A profiles file from outside: every element read as a profile (derived ones
// over what is registered before them), registered, written back and the
// registry emptied again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zelrtl2/log.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509Name.h"
#include "zex/objects.h"
#include "zex/profiles.h"
#include "zex/xml_parser.h"
#include "zex/zelmar_engine.h"

namespace {
void quiet(ZLogLevel, uint32_t, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The comma expression runs the start-up calls in order, once per process, on the first input.
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), csSetQV_HLogOutFunc(quiet), true);
  (void)started;
  // The input has no terminator, so it is copied into a string; the parser gets c_str() and sees
  // nothing past the first zero byte.
  const std::string text(reinterpret_cast<const char*>(data), size);
  TCXMLNodeParser parser(false);
  if (parser.doParse(text.c_str()) != 0 || parser.rootPtr() == nullptr) return 0;
  TCXMLNode* root = parser.rootPtr();
  registerXProfiles(root);
  initXMLProfilePrints(root);
  TCXMLNode out("profiles", nullptr);
  // The walk ends at the first index that yields a null descriptor.
  for (int i = 0; TCXProfileDescriptor* pd = getXProfileAt(i); ++i) {
    saveProfileToXML(pd, out.addChild(nullptr, "p"));
    TCXProfileDescriptor copy(*pd);
    (void)copy.equal(*pd);
    TCXEditsList hidden;
    copy.intExcludedExtList(&hidden, true);
    TZeX509Name name;
    name.addEntryByNid(NID_commonName, "a");
    copy.excludeSubjectAttributes(name);
    TX509v3ExtList exts;
    exts.addExt(NID_subject_alt_name, TCString("email:a@b.c,DNS:d"), nullptr);
    copy.excludeExtentionAttributes(exts);
  }
  TCStringList lines;
  out.putStrings(&lines, -1, true);
  // The registry outlives this call; left filled, one input's profiles would still be there for
  // the next. The early return above comes before any registration, so it needs no emptying.
  doneXProfiles();
  return 0;
}
