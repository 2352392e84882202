// An HSM token list text from outside: read into descriptors, written again, and the written
// text read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hsm/HSMTokens.h"
#include "zelrtl2/log.h"

namespace {
void quiet(ZLogLevel, uint32_t, const char*) {}

// Texts of the reader stay within their limits, and so does whatever reads the written text
// again (the ini form strips quotes and blanks around values, so texts need not come back
// byte for byte; numbers do when the text fields came through unchanged).
bool withinLimits(const TCHSMTokenDescriptor* d) {
  auto chars = [](const TCString& t) {
    int n = 0;
    for (size_t i = 0; i < t.size(); ++i)
      if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) ++n;
    return n;
  };
  return !d->nick.isEmpty() && chars(d->nick) <= TCHSMTokenDescriptor::kNickMax && !d->serial.isEmpty() &&
         chars(d->serial) <= TCHSMTokenDescriptor::kSerialMax && !d->tokenName.isEmpty() &&
         chars(d->tokenName) <= TCHSMTokenDescriptor::kTokenNameMax && chars(d->owner) <= TCHSMTokenDescriptor::kOwnerMax &&
         d->media != -1 && d->slot != -1;
}

bool sameTexts(const TCHSMTokenDescriptor* a, const TCHSMTokenDescriptor* b) {
  return a->nick == b->nick && a->serial == b->serial && a->tokenName == b->tokenName && a->owner == b->owner;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (csSetQV_HLogOutFunc(quiet), true);
  (void)started;
  TCIniData ini;
  ini.parse(reinterpret_cast<const char*>(data), size);
  TCHSMTokens list;
  if (!list.readFromIni(ini)) return 0;
  for (int i = 0; i < list.count(); ++i)
    if (!withinLimits(list.at(i))) abort();
  TCStringList lines;
  list.writeLines(lines);
  const TCString text = lines.text("\n");
  TCIniData again;
  again.parse(text.c_str(), text.size());
  TCHSMTokens back;
  if (!back.readFromIni(again) || back.count() > list.count()) abort();
  for (int i = 0; i < back.count(); ++i) {
    if (!withinLimits(back.at(i))) abort();
    if (back.count() == list.count() && sameTexts(list.at(i), back.at(i))) {
      const TCHSMTokenDescriptor* a = list.at(i);
      const TCHSMTokenDescriptor* b = back.at(i);
      if (a->media != b->media || a->slot != b->slot || a->flags != b->flags || a->modifyDate != b->modifyDate) abort();
    }
  }
  return 0;
}
