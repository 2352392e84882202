/*
 * A list of flags is filled from a descriptor and its checked lines are turned into a value text
 * and back. SetName has to come first, since it adds the lines and its name is later used for the
 * conversion by names. With multi_ the text is the second-column texts joined by commas, with
 * convert_ it is made of names, and otherwise it is a hexadecimal number; multi_ wins when both
 * are on.
 */
#include "DescriptedFlagsBox.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>

#include "zex/fbox.h"

namespace {

// A 64-bit number in decimal, or in hexadecimal after "0x" or "$"; false when it is none.
bool parseNumber(const char* text, uint64_t& out) {
  const char* p = text;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    base = 16;
  } else if (p[0] == '$') {
    p += 1;
    base = 16;
  }
  // strtoull would skip leading blanks and accept a sign, turning "-1" into the largest value, so
  // the first character must be a digit.
  if (!*p || !std::isxdigit(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(p, &end, base);
  // This rejects numbers over 64 bits and trailing text such as "12x".
  return errno == 0 && end && *end == '\0';
}

}  // namespace

TCDescriptedFlagsBox::TCDescriptedFlagsBox(QWidget* parent) : TCFlagsBox(parent) {}

void TCDescriptedFlagsBox::SetName(const QString& name) {
  setObjectName(name);
  const TCFlagsBoxDescriptor* d = findFBFields(name.toUtf8().constData());
  if (!d) return;
  const auto& fields = d->values();
  for (int i = 0; i < fields.count(); ++i) {
    const TCFBoxField* f = fields.at(i);
    AddItem(QString::fromUtf8(f->caption.c_str()), f->value, true);
  }
}

bool TCDescriptedFlagsBox::setTextValue(const TCString& text) {
  if (text.isEmpty()) {
    SetChecked(0);
    return false;
  }
  if (multi_) {
    const QString t = QString::fromUtf8(text.c_str());
    for (int i = 0; i < list()->count(); ++i) {
      QTreeWidgetItem* item = list()->itemAtIndex(i);
      if (!item->text(1).isEmpty() && t.contains(item->text(1))) list()->checkItem(item, true);
    }
    UpdateText();
    return true;
  }
  if (convert_) {
    const int64_t v = fbFlagsByText(objectName().toUtf8().constData(), text.c_str(), ListType() == clsCheckboxes);
    SetChecked(static_cast<uint64_t>(v));
    return true;
  }
  uint64_t v = 0;
  if (!parseNumber(text.c_str(), v)) {
    SetChecked(0);
    return false;
  }
  SetChecked(v);
  return true;
}

TCString TCDescriptedFlagsBox::getTextValue() {
  if (multi_) {
    QStringList values;
    for (int i = 0; i < list()->count(); ++i) {
      QTreeWidgetItem* item = list()->itemAtIndex(i);
      if (list()->isChecked(item)) values << item->text(1);
    }
    return TCString(values.join(QLatin1Char(',')).toStdString());
  }
  const uint64_t v = GetChecked();
  // Nothing checked gives an empty text, which setTextValue turns back into no checks.
  if (v == 0) return TCString();
  if (convert_)
    return fbTextByFlag(objectName().toUtf8().constData(), static_cast<int64_t>(v), ListType() == clsCheckboxes);
  return TCString::format("0x%" PRIX64, v);
}

QString TCDescriptedFlagsBox::getUCTextValue() { return QString::fromUtf8(getTextValue().c_str()); }
