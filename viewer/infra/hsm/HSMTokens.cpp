/*
 * Keeps a list of HSM token descriptors and moves it between memory and ini text, through the
 * onLoad and onSave callbacks when they are set and through the named file otherwise. Saving turns
 * the list into an [hsm] section with a count and one [token.N] section per descriptor; loading
 * walks those sections and keeps the tokens that pass the checks. Assigning a descriptor or
 * filling it from a slot cuts long texts to their limits, while loading refuses a token whose
 * nick, serial or token name is too long. One list is shared by the whole program, and the HSM
 * slots can be enumerated separately.
 */
#include "hsm/HSMTokens.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <vector>

#include "p11vault/P11Slots.h"
#include "zelrtl2/datetime.h"
#include "zelrtl2/log.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"

namespace {

constexpr uint32_t kBadKey = 0xC0800032u;
constexpr uint32_t kParseFailed = 0xC0800049u;
constexpr uint32_t kWriteFailed = 0xC0800003u;

// Both top bits must be set. The three codes above pass, while a status with only the highest bit
// set does not count as an error.
bool isError(uint32_t status) { return (status & 0xC0000000u) == 0xC0000000u; }

// Number of characters of a UTF-8 text (continuation bytes do not count).
int charCount(const TCString& text) {
  // "Я1" is the bytes D0 AF 31; AF is a continuation byte, so the result is 2.
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
  return n;
}

// The text cut to at most max characters, never inside a character.
TCString cutChars(const TCString& text, int max) {
  int n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The cut falls on the first byte of character max + 1, so the characters before it stay
      // whole. With max 1, "Яб" (D0 AF D0 B1) is cut at byte 2 and gives "Я".
      if (n == max) return text.subString(0, static_cast<int>(i));
      ++n;
    }
  }
  return text;
}

// The integer reader of an ini section: leading digits with an optional sign (or "0x" and
// hexadecimal digits); a missing key gives def, a value without digits 0.
int32_t iniInt(const TCIniData& ini, const char* section, const char* key, int32_t def, int radix = 10) {
  TCString text;
  if (!ini.get(section, key, text)) return def;
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // The prefix switches to hexadecimal whatever radix the caller asked for, and it is looked for
  // after the sign, so "-0x10" gives -16.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    radix = 16;
    p += 2;
  }
  uint32_t value = 0;
  for (;; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') digit = *p - '0';
    else if (radix == 16 && *p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
    else if (radix == 16 && *p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
    else break;
    // The sum is unsigned, so overflow is well defined: "4294967295" becomes 0xFFFFFFFF and is
    // returned as -1.
    value = value * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);  // wraps like a 32-bit word
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// A value goes on one line: a line break in it would end the value and start a key of its own.
TCString oneLine(const TCString& text) {
  TCString s = text;
  for (size_t i = 0; i < s.size(); ++i)
    if (s.data()[i] == '\r' || s.data()[i] == '\n') s.data()[i] = ' ';
  return s;
}

void reportBadKey(const char* key) {
  QV_HLogFmtText(kBadKey, zmrTranslateString("Ошибка загрузки параметра '%s' списка HSM-токенов"), key);
}

}  // namespace

// ---- descriptor

TCHSMTokenDescriptor& TCHSMTokenDescriptor::operator=(const TCHSMTokenDescriptor& other) {
  if (this != &other) assign(other, true);
  return *this;
}

// Copies the texts within their limits. The back pointer to the list is copied only on request,
// and session is not copied at all: it stays with the descriptor that opened it.
void TCHSMTokenDescriptor::assign(const TCHSMTokenDescriptor& other, bool withList) {
  if (this == &other) return;
  media = other.media;
  nick = cutChars(other.nick, kNickMax);
  serial = cutChars(other.serial, kSerialMax);
  tokenName = cutChars(other.tokenName, kTokenNameMax);
  slot = other.slot;
  flags = other.flags;
  owner = cutChars(other.owner, kOwnerMax);
  modifyDate = other.modifyDate;
  if (withList) list = other.list;
}

void TCHSMTokenDescriptor::fillFromSlot(const P11SlotInfo& info) {
  slot = static_cast<int32_t>(info.slotID);
  // The slot's label serves as both nick and tokenName here; the overload below has a separate
  // token name. Neither touches flags, owner or modifyDate.
  nick = cutChars(info.label, kNickMax);
  serial = cutChars(info.serial, kSerialMax);
  tokenName = cutChars(info.label, kTokenNameMax);
  media = static_cast<int32_t>(info.mediaType);
}

void TCHSMTokenDescriptor::fillFromSlot(const TCP11Slot& s) {
  slot = static_cast<int32_t>(s.slotID());
  nick = cutChars(s.getLabel(), kNickMax);
  serial = cutChars(s.getSerial(), kSerialMax);
  tokenName = cutChars(s.tokenName(), kTokenNameMax);
  media = s.mediaType();
}

// The session is closed before its device is destroyed, and the pointer is cleared so that a
// second call does nothing.
void TCHSMTokenDescriptor::closeSession() {
  if (session == nullptr) return;
  session->close();
  ZeX_DestroyDevice(session);
  session = nullptr;
}

// ---- list

int TCHSMTokens::insert(void* item) {
  // The back pointer is set here, so each descriptor that enters through insert knows its list.
  if (item != nullptr) static_cast<TCHSMTokenDescriptor*>(item)->list = this;
  return TCNSCollection::insert(item);
}

// The new descriptor is already in the list when it is returned, so the caller only fills it in.
TCHSMTokenDescriptor* TCHSMTokens::addNew() {
  auto* d = static_cast<TCHSMTokenDescriptor*>(newItem());
  insert(d);
  return d;
}

// Ignores case and returns the first match in list order, or null when there is none or nick is
// null.
TCHSMTokenDescriptor* TCHSMTokens::findByNick(const char* nick) const {
  if (nick == nullptr) return nullptr;
  for (int i = 0; i < count(); ++i)
    if (at(i)->nick.compareIC(nick) == 0) return at(i);
  return nullptr;
}

void TCHSMTokens::setFileName(const char* name) {
  // A null name is kept as an empty one, which makes saveToFile, and load without a callback,
  // return false.
  fileName_ = name != nullptr ? name : "";
}

void TCHSMTokens::writeLines(TCStringList& lines) const {
  lines.add("[hsm]");
  lines.add(TCString::format("%s=%d", "count", count()));
  for (int i = 0; i < count(); ++i) {
    const TCHSMTokenDescriptor* d = at(i);
    lines.add(TCString::format("[token.%d]", i));
    lines.add(TCString::format("%s=%d", "media", d->media));
    lines.add(TCString::format("%s=%s", "nick", oneLine(d->nick).c_str()));
    lines.add(TCString::format("%s=%s", "serial", oneLine(d->serial).c_str()));
    lines.add(TCString::format("%s=%s", "tokenName", oneLine(d->tokenName).c_str()));
    lines.add(TCString::format("%s=%d", "slot", d->slot));
    // Hexadecimal without a prefix: flags of 26 are written as "1A", and readToken has to read
    // them with radix 16.
    lines.add(TCString::format("%s=%X", "flags", d->flags));
    lines.add(TCString::format("%s=%s", "owner", oneLine(d->owner).c_str()));
    lines.add(TCString::format("%s=%d", "modifyDate", d->modifyDate));
  }
}

// Here -1 stands for a missing number, so a stored media or slot of -1 is refused too, and so are
// flags of FFFFFFFF. Fields are filled in as they are read, so after a failure out may be half
// filled.
bool TCHSMTokens::readToken(const TCIniData& ini, const char* section, TCHSMTokenDescriptor& out) {
  out.media = iniInt(ini, section, "media", -1);
  if (out.media == -1) return reportBadKey("media"), false;

  struct TextKey {
    const char* key;
    TCString* field;
    int max;
  };
  const TextKey texts[] = {{"nick", &out.nick, TCHSMTokenDescriptor::kNickMax},
                           {"serial", &out.serial, TCHSMTokenDescriptor::kSerialMax},
                           {"tokenName", &out.tokenName, TCHSMTokenDescriptor::kTokenNameMax}};
  for (const TextKey& t : texts) {
    TCString value;
    ini.get(section, t.key, value);
    if (value.isEmpty() || charCount(value) > t.max) return reportBadKey(t.key), false;
    *t.field = value;
  }

  out.slot = iniInt(ini, section, "slot", -1);
  if (out.slot == -1) return reportBadKey("slot"), false;
  // Written in hexadecimal, so read in hexadecimal: a decimal reading of "1A" would turn a
  // token whose keys are idle into an active one.
  const int32_t flags = iniInt(ini, section, "flags", -1, 16);
  if (flags == -1) return reportBadKey("flags"), false;
  out.flags = static_cast<uint32_t>(flags);

  TCString owner;
  ini.get(section, "owner", owner);
  // The owner is optional: one that is too long is dropped and the token is kept. A missing
  // modifyDate becomes the current time.
  out.owner = charCount(owner) > TCHSMTokenDescriptor::kOwnerMax ? TCString() : owner;
  out.modifyDate = iniInt(ini, section, "modifyDate", static_cast<int32_t>(time(nullptr)));
  return true;
}

// Fails only when there is no [hsm] section. A refused token is skipped and the others still load.
bool TCHSMTokens::readFromIni(const TCIniData& ini) {
  if (!ini.hasSection("hsm")) return false;
  const int32_t n = iniInt(ini, "hsm", "count", 0);
  // The sections "token.<i>" present, in the order of i: a count far beyond them costs nothing.
  TCStringList names;
  ini.sectionNames(names);
  std::vector<int32_t> present;
  for (int k = 0; k < names.count(); ++k) {
    const TCString name = names.at(k)->lower();
    if (!name.startsWith("token.")) continue;
    const TCString digits = name.subString(6);
    int32_t i;
    // Numbers must lie below the stored count: with count=2 a section token.5 is ignored.
    if (digits.isEmpty() || !digits.asInt(i, -1, 10) || i < 0 || i >= n) continue;
    // "token.01" reads as 1, but 1 is written back as "1", so that section is skipped.
    if (TCString::format("%d", i) != digits) continue;  // only the form the writer makes
    present.push_back(i);
  }
  // Sorted as numbers, so token.10 comes after token.2. Names were lowered above, so sections
  // differing only in case could give the same number twice.
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  for (const int32_t i : present) {
    const TCString section = TCString::format("token.%d", i);
    // A token is read into a local first, and only one that passes gets a heap object in the list.
    TCHSMTokenDescriptor d;
    if (!readToken(ini, section.c_str(), d)) continue;
    auto* item = new TCHSMTokenDescriptor();
    item->assign(d);
    insert(item);
  }
  return true;
}

bool TCHSMTokens::readText(TCIniData& ini, bool log) {
  if (readFromIni(ini)) return true;
  if (log)
    QV_HLogFmtText(kParseFailed, zmrTranslateString("Загрузка списка HSM-токенов. %s!"),
                   ZRTL_GetTextMessage(kParseFailed).c_str());
  return false;
}

bool TCHSMTokens::load(bool log) {
  if (onLoad != nullptr) {
    // With a callback the list is emptied first, so a failed load leaves it empty. On the file
    // path below it is emptied only after the file has been read, so a failed read keeps the old
    // tokens.
    freeAll();
    TCIniData ini;
    const uint32_t st = onLoad(ini, userData);
    if (isError(st)) {
      if (log)
        QV_HLogFmtText(st, zmrTranslateString("Загрузка списка HSM-токенов. %s!"), ZRTL_GetTextMessage(st).c_str());
      return false;
    }
    return readText(ini, log);
  }
  if (fileName_.isEmpty()) return false;
  // The file that saveToFile writes; not there yet means an empty list.
  TCIniData ini;
  if (ini.load(fileName_.c_str()) != 0) return false;
  freeAll();
  // No text at all is a valid empty list; text without an [hsm] section goes on to readText and
  // fails there.
  if (!ini.hasSection("hsm") && ini.text().isEmpty()) return true;
  return readText(ini, log);
}

bool TCHSMTokens::save(bool log) {
  // The callback takes precedence; the file is used only when none is set.
  if (onSave == nullptr) return saveToFile(log);
  TCStringList lines;
  writeLines(lines);
  const uint32_t st = onSave(lines, userData);
  if (!isError(st)) return true;
  if (log)
    QV_HLogFmtText(st, zmrTranslateString("Сохранение изменений списка HSM-токенов. %s!"),
                   ZRTL_GetTextMessage(st).c_str());
  return false;
}

bool TCHSMTokens::saveToFile(bool log) {
  if (fileName_.isEmpty()) return false;
  TCStringList lines;
  writeLines(lines);
  if (lines.saveToFile(fileName_.c_str()) == 0) return true;
  if (log) QV_HLogFmtText(kWriteFailed, zmrTranslateString("Ошибка сохранения списка HSM-токенов в файл '%s'"), fileName_.c_str());
  return false;
}

TCHSMTokens& getHSMTokens() {
  // Built on the first call and shared by all callers through the reference.
  static TCHSMTokens tokens;
  return tokens;
}

ZEXSTATUS getHSMSlots(std::vector<P11SlotInfo>& out) {
  // Emptied first, so slots from an earlier call do not mix with the new ones.
  out.clear();
  return P11EnumSlots(
      ZEX_DEV_HSM,
      [](const P11SlotInfo* info, void* user) {
        // A lambda without captures can be passed as a plain function pointer, so the vector
        // travels through the user argument. Each slot's data is copied into it.
        static_cast<std::vector<P11SlotInfo>*>(user)->push_back(*info);
        return true;
      },
      &out);
}
