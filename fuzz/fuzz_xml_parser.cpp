// XML text from outside through the event parser: as one text and as lines, with
// and without a tag filter and line-feed handling, into a recorder of events.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zelrtl2/log.h"
#include "zex/xml_parser.h"

namespace {

void quiet(ZLogLevel, uint32_t, const char*) {}

class Sink : public TCXMLBaseParser {
 public:
  explicit Sink(const char* filter) : TCXMLBaseParser(filter) {}
  void doCharData(const char* text, int len) override { bytes += static_cast<size_t>(len) + (len ? text[0] & 1 : 0); }
  void addChar(unsigned char c) override { bytes += c; }
  void onData(const char* text, int len) override { bytes += static_cast<size_t>(len); }
  bool parseLine(const char* name, const char** attrs) override {
    bytes += static_cast<size_t>(attrsCount(attrs));
    const char* v = getStringValue(attrs, nullptr);
    bytes += v != nullptr ? static_cast<size_t>(getIntValue(attrs, nullptr) & 1) : 0;
    return name[0] != 'q';
  }
  size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  csSetQV_HLogOutFunc(quiet);
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  Sink whole((mode & 1) ? "item" : nullptr);
  whole.set_compatible((mode & 2) != 0);
  whole.doParse(text.c_str());
  char err[256];
  whole.getErrorText(err, sizeof err);

  TCStringList lines;
  lines.assignText(text.c_str(), "\n");
  Sink byLine(nullptr);
  byLine.doParse(&lines);
  byLine.getErrorText(err, 16);
  return 0;
}
