// Entry text lines from outside: the X.509 entry text ("!CN?~str|Caption=value"),
// lists of short names, OpenSSL's one-line name form and the one-line forms they
// are written back as, and an entry list made from them converted to a name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zelrtl2/log.h"
#include "zex/ZeX509Name.h"
#include "zex/x509_entries.h"

namespace {
void quiet(ZLogLevel, uint32_t, const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  csSetQV_HLogOutFunc(quiet);
  const std::string text(reinterpret_cast<const char*>(data), size);

  TCX509Entry entry(text.c_str());
  entry.getValue();
  entry.longName_nf();
  TCString xml;
  entry.toXML(xml, 1);
  int64_t t = 0;
  entry.getUxDateTime(t);

  TCX509NameList names(text.c_str());
  names.parseOSSLOneLine(text.c_str());
  names.oneLine(',', 0);
  names.bkOneLine(',', '/');
  TZeX509Name name;
  names.getX509name(name);
  names.prepareValues2DN(64);
  TCStringList missing;
  names.checkEmpty(true, &missing);
  names.getHTML(true);
  getObjectName(name, text.c_str(), ";");

  TCXEditsEntry set("s?set");
  set.setValue(text.c_str());
  set.getValue();
  return 0;
}
