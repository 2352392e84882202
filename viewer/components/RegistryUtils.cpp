/*
 * Typed access to an open registry key, turning the store's result codes into 0 or -1, plus the
 * naming and text layout of stored lists. The list functions spread one list over several values,
 * with listValueName building the names for both directions. historyText and historyLines instead
 * pack a list into one string and unpack it.
 */
#include "RegistryUtils.h"

#include <cstdio>
#include <cstring>

#include "CompoundEdit.h"

namespace {

// The names of a list's values; false when they do not fit the 128-byte name buffer.
bool listValueName(char (&out)[128], const char* name, int index) {
  // A negative index picks the count: for the name "Files", -1 gives "Files_Count" and 0 gives
  // "Files_Value_0".
  int n = index < 0 ? std::snprintf(out, sizeof out, "%s_%s", name, "Count")
                    : std::snprintf(out, sizeof out, "%s_Value_%d", name, index);
  // snprintf returns the length it needed, so 128 or more means the name was cut; using it could
  // make different entries share one value.
  return n > 0 && n < static_cast<int>(sizeof out);
}

}  // namespace

TCString TRegistryInfo::historyKey() const {
  TCString key = key_;
  const TCString suffix = GetHistKeySuffix();
  if (!suffix.isEmpty()) key += TCString("\\") + suffix;
  return key;
}

int regWriteInt(ZRegKey reg, const char* name, int value) {
  return zRegSetDWord(reg, name, static_cast<uint32_t>(value)) == ZREG_OK ? 0 : -1;
}

int regReadInt(ZRegKey reg, const char* name, int& out, int def) {
  uint32_t v = 0;
  if (zRegGetDWord(reg, name, v) != ZREG_OK) {
    // out is set on failure too, so a caller content with the default can ignore the result.
    out = def;
    return -1;
  }
  out = static_cast<int>(v);
  return 0;
}

int regReadString(ZRegKey reg, const char* name, char* buf, int len, const char* def) {
  TCString v;
  if (zRegGetString(reg, name, v) != ZREG_OK) {
    if (buf && len > 0) {
      if (def) {
        std::snprintf(buf, static_cast<size_t>(len), "%s", def);
      } else {
        buf[0] = '\0';
      }
    }
    return -1;
  }
  if (!buf || len <= 0) return 0;
  // One byte is kept for the terminator. Two 2-byte letters with len 4 give n = 3; v[3] is a
  // continuation byte, so n drops to 2 and one whole letter is copied.
  size_t n = qMin(v.size(), static_cast<size_t>(len - 1));
  // Never cut a character in two.
  while (n > 0 && n < v.size() && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buf, v.data(), n);
  buf[n] = '\0';
  return 0;
}

int regWriteString(ZRegKey reg, const char* name, const char* text) {
  return zRegSetString(reg, name, text ? text : "") == ZREG_OK ? 0 : -1;
}

int regReadBin(ZRegKey reg, const char* name, void* buf, unsigned size) {
  TCString v;
  // The stored size must match exactly; otherwise buf stays untouched.
  if (zRegGetBinary(reg, name, v) != ZREG_OK || v.size() != size) return -1;
  if (size) std::memcpy(buf, v.data(), size);
  return 0;
}

int regWriteBin(ZRegKey reg, const char* name, const void* buf, unsigned size) {
  return zRegSetBinary(reg, name, buf, size) == ZREG_OK ? 0 : -1;
}

int regReadStringList(ZRegKey reg, const char* name, QStringList* list) {
  if (!list) return -1;
  list->clear();
  char vname[128];
  int count = -1;
  if (!listValueName(vname, name, -1) || regReadInt(reg, vname, count, -1) != 0) return -1;
  for (int i = 0; i < count; ++i) {
    // Each line whole, however long (a line may be a path).
    TCString line;
    if (!listValueName(vname, name, i) || zRegGetString(reg, vname, line) != ZREG_OK) return -1;
    list->append(QString::fromUtf8(line.c_str()));
  }
  return 0;
}

int regWriteStringList(ZRegKey reg, const char* name, const QStringList* list) {
  if (!list) return -1;
  char vname[128];
  // The reader takes the number of values from the count, so values left by a longer earlier list
  // are ignored.
  if (!listValueName(vname, name, -1) || regWriteInt(reg, vname, static_cast<int>(list->size())) != 0)
    return -1;
  for (int i = 0; i < list->size(); ++i) {
    if (!listValueName(vname, name, i) ||
        regWriteString(reg, vname, list->at(i).toUtf8().constData()) != 0)
      return -1;
  }
  return 0;
}

bool existRegistryEntry(const char* key, ZRegKey root) {
  ZRegKey h = 0;
  if (zRegOpenKey(root ? root : ZREG_HKEY_CURRENT_USER, key ? key : "", ZREG_READ, &h) != ZREG_OK)
    return false;
  zRegCloseKey(h);
  return true;
}

TCString historyText(const QStringList& lines) {
  QString text;
  for (const QString& l : lines) text += l + QStringLiteral("\r\n");
  return TCString(text.toStdString());
}

QStringList historyLines(const TCString& text) {
  QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Dropping CR lets CR LF and bare LF text split alike; empty lines written by historyText do not
  // come back.
  t.remove(QLatin1Char('\r'));
  return t.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
