#pragma once
// Editable entries for the editor tests: a caption of their own, and flags-box descriptors.
#include <QFile>
#include <QTemporaryDir>

#include "zex/dn_utils.h"
#include "zex/fbox.h"
#include "zex/xml_parser.h"

class CaptionEntry : public TCXEditsEntry {
 public:
  CaptionEntry(const char* name, TCEditsEntryType type, const char* caption, const char* value = "", int flags = 0)
      : TCXEditsEntry(name), caption_(caption) {
    setValueType(type);
    setFlagsWord(flags);
    if (*value) setValue(value);
  }
  TCString longName() const override { return caption_; }
  // Appends a sub-entry (owned by this entry) and gives it.
  CaptionEntry* add(CaptionEntry* sub) {
    getSubEntries()->insert(sub);
    return sub;
  }

 private:
  TCString caption_;
};

// The descriptors "reasonBox" (one choice) and "usageBox" (a set), registered once.
inline bool registerTestDescriptors() {
  if (findFBFields("usageBox")) return true;
  QTemporaryDir dir;
  const QString path = dir.filePath("boxes.xml");
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<boxes>\n"
          "  <usageBox>\n"
          "    <digitalSignature val=\"0x1\" capt=\"Цифровий підпис\"/>\n"
          "    <nonRepudiation val=\"0x2\" capt=\"Неспростовність\"/>\n"
          "    <keyAgreement val=\"0x10\" capt=\"Узгодження ключів\"/>\n"
          "  </usageBox>\n"
          "  <reasonBox>\n"
          "    <unspecified val=\"0\" capt=\"Не вказано\"/>\n"
          "    <keyCompromise val=\"1\" capt=\"Компрометація ключа\"/>\n"
          "    <superseded val=\"4\" capt=\"Заміна\"/>\n"
          "  </reasonBox>\n</boxes>\n");
  f.close();
  TCXMLNodeParser p(false);
  if (p.load(path.toUtf8().constData()) != 0) return false;
  addXMLFBDescriptors(p.rootPtr());
  return findFBFields("usageBox") != nullptr;
}
