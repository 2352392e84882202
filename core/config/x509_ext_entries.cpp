// Editable extensions: building OpenSSL extensions from entries, reading values back,
// the registered list of extension formats and its text views.
#include "zex/x509_ext_entries.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "zelrtl2/files.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509Routines.h"
#include "zex/asn1time.h"
#include "zex/config_startup.h"
#include "zex/ossl_ptr.h"
#include "zex/status.h"
#include "zex/zlog.h"

namespace {

// Parameters of an extension entry: every entry the list makes is a parameter.
class TCXExtParamList : public TCX509EntryList {
 public:
  // at and byName cast to TCX509ExtPrameter and give null for other classes, so entries made here,
  // for instance while reading XML, have to be of that class.
  TCXEditsEntry* newEntry(const char* text) override { return new TCX509ExtPrameter(text); }
};

// Values end up in OpenSSL configuration text, where a line break would start a new line; callers
// refuse such values instead of changing them.
bool hasLineBreak(const TCString& s) { return s.charPos('\n') >= 0 || s.charPos('\r') >= 0; }

// Null is read as empty text, and empty pieces are kept, so callers that build entries or lines
// from the pieces filter them.
std::vector<TCString> splitTrimmed(const char* text, const char* seps) {
  TCStringList parts;
  parts.assignText(text != nullptr ? text : "", seps);
  std::vector<TCString> out;
  for (int i = 0; i < parts.count(); ++i) {
    TCString p = *parts.at(i);
    out.push_back(p.trim());
  }
  return out;
}

// DER of one value wrapped as the content of a new extension.
x509v3ext* wrapDer(int nid, bool critical, const unsigned char* der, int len) {
  // Also catches a failed encoding, because i2d functions report errors as a length of zero or
  // less.
  if (der == nullptr || len <= 0) return nullptr;
  ze::Asn1OctetPtr os(ASN1_OCTET_STRING_new());
  if (!os || !ASN1_OCTET_STRING_set(os.get(), der, len)) return nullptr;
  ze::X509ExtPtr ext(X509_EXTENSION_create_by_NID(nullptr, nid, critical ? 1 : 0, os.get()));
  // The wrapper takes the extension over.
  return ext ? new x509v3ext(ext.release(), false) : nullptr;
}

// Encodes any ASN.1 value that has an i2d function. With out null at the call, OpenSSL allocates
// the buffer, and der frees it on every path. A null value gives null, so callers may pass on the
// result of a failed conversion.
template <class T>
x509v3ext* wrapValue(int nid, bool critical, T* value, int (*i2d)(const T*, unsigned char**)) {
  if (value == nullptr) return nullptr;
  unsigned char* out = nullptr;
  const int len = i2d(value, &out);
  const ze::OsslBytesPtr der(out);
  return wrapDer(nid, critical, der.get(), len);
}

// The data is encoded as an OCTET STRING of its own, and that encoding becomes the extension's
// content. hexView and the string view expect this inner layer and take it off again.
x509v3ext* octets(int nid, bool critical, const void* data, size_t len) {
  ze::Asn1OctetPtr os(ASN1_OCTET_STRING_new());
  if (!os || !ASN1_OCTET_STRING_set(os.get(), static_cast<const unsigned char*>(data), static_cast<int>(len)))
    return nullptr;
  return wrapValue<ASN1_OCTET_STRING>(nid, critical, os.get(), i2d_ASN1_OCTET_STRING);
}

// A null or empty name, a missing file and anything but a regular file all give false before any
// reading begins; kMaxBinFileExt is passed as the size limit.
bool readFileBounded(const char* name, std::vector<uint8_t>& out) {
  struct stat st {};
  // Only a regular file the caller named; devices and pipes could block or never end.
  if (name == nullptr || *name == 0 || stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return readFileBuff(name, out, kMaxBinFileExt) == 0;
}

// The content of an extension as DER bytes.
bool extContent(const x509v3ext* ext, const unsigned char*& p, long& len) {
  X509_EXTENSION* x = ext != nullptr ? ext->get(false) : nullptr;
  const ASN1_OCTET_STRING* data = x != nullptr ? X509_EXTENSION_get_data(x) : nullptr;
  if (data == nullptr) return false;
  // Points into the extension without copying, so p is valid only while ext lives and stays
  // unchanged.
  p = ASN1_STRING_get0_data(data);
  len = ASN1_STRING_length(data);
  return true;
}

bool hexView(const x509v3ext* ext, TCString& out) {
  const unsigned char* p;
  long len;
  if (!extContent(ext, p, len)) return false;
  // The content must itself hold an OCTET STRING; anything else gives false and leaves out
  // untouched. d2i moves the local p forward, not the extension's data.
  ze::Asn1OctetPtr os(d2i_ASN1_OCTET_STRING(nullptr, &p, len));
  if (!os) return false;
  TCStringList lines;
  lines.assignBuffer(ASN1_STRING_get0_data(os.get()), static_cast<size_t>(ASN1_STRING_length(os.get())), 16, ":");
  out = lines.text("\n");
  return true;
}

// Created on first use, so it is ready even if another static object asks for it during start-up.
TCXExtList& builtinList() {
  static TCXExtList list;
  return list;
}

// Null stands for the built-in list. The pointer is borrowed: nothing here deletes the list it
// leads to.
TCXExtList* gRegistered = nullptr;

// Adapter for the text view hook. It appends to out, while the view function assigns, hence the
// local; a failure adds nothing.
bool entriesView(const x509v3ext& ext, TCString& out) {
  TCString view;
  if (!getExtensionTextView(&ext, view)) return false;
  out += view;
  return true;
}

}  // namespace

// ---- TCX509ExtEntry

TCX509ExtEntry::TCX509ExtEntry() { sub_ = std::make_unique<TCXExtParamList>(); }

TCX509ExtEntry::TCX509ExtEntry(const char* text) {
  // The list has to exist before the name is parsed, since a text with a value may already touch
  // the members.
  sub_ = std::make_unique<TCXExtParamList>();
  TCX509Entry::setName(text);
}

// Starts from an empty base and leaves the copying to copyTo, after giving the new entry a
// parameter list of its own. The two entries must not share one, as each frees its list.
TCX509ExtEntry::TCX509ExtEntry(const TCX509ExtEntry& src) : TCX509Entry() {
  sub_ = std::make_unique<TCXExtParamList>();
  src.copyTo(this);
}

TCX509ExtEntry::~TCX509ExtEntry() = default;

// Empties the name and the parameters; type, NID, value and critical mark stay.
void TCX509ExtEntry::clear() {
  TCString::clear();
  sub_->freeAll();
}

// An entry with parameters reports xvtNone to the outside. Code in this class that needs the real
// type, such as the test for xvtSet, reads type_ instead.
TCEditsEntryType TCX509ExtEntry::getValueType() const { return isSimple() ? type_ : xvtNone; }

TCXEditsEntry* TCX509ExtEntry::newEntry() const { return new TCX509ExtEntry(); }

TCXEditsList* TCX509ExtEntry::newSubEntries() const { return new TCXExtParamList(); }

bool TCX509ExtEntry::fromXML(TCXMLNode* element) {
  if (!TCX509Entry::fromXML(element)) return false;
  if (paramCount() == 0 && element->nodesCount() > 0) getSubEntries()->fromXML(element);
  return true;
}

// Null for a missing list as well as for an entry of another class.
TCX509ExtPrameter* TCX509ExtEntry::at(int i) const {
  return sub_ != nullptr ? dynamic_cast<TCX509ExtPrameter*>(sub_->at(i)) : nullptr;
}

int TCX509ExtEntry::paramCount() const { return sub_ != nullptr ? sub_->count() : 0; }

// The short name has priority over captions: captions are searched, ignoring case, only when no
// parameter has that name.
TCX509ExtPrameter* TCX509ExtEntry::byName(const char* name) const {
  if (sub_ == nullptr || name == nullptr) return nullptr;
  const int i = sub_->find(name, false);
  if (i >= 0) return dynamic_cast<TCX509ExtPrameter*>(sub_->at(i));
  for (int k = 0; k < sub_->count(); ++k)
    if (sub_->at(k)->longName().equalsIC(name)) return dynamic_cast<TCX509ExtPrameter*>(sub_->at(k));
  return nullptr;
}

// True when OpenSSL has a handler that can build this extension from text; createV3Ext chooses its
// way by this.
bool TCX509ExtEntry::haseMethod() const { return nid_ > 0 && X509V3_EXT_get_nid(nid_) != nullptr; }

// Reads "name: parameter, parameter". For "!basicConstraints: CA, pathlen?int" the entry becomes
// critical and gets the parameters CA and pathlen. Only the first colon separates. A line without
// one is refused before anything in the entry changes.
bool TCX509ExtEntry::parse(const char* line) {
  const std::string l(line != nullptr ? line : "");
  const size_t colon = l.find(':');
  if (colon == std::string::npos) return false;
  if (!l.empty() && l[0] == '!') critical_ = true;
  std::string head = l.substr(0, colon);
  if (head.size() > 1023) head.resize(1023);
  setName(head.c_str());
  // Called for its side effect: it makes sure that sub_ exists for the inserts below.
  getSubEntries();
  for (const TCString& item : splitTrimmed(l.c_str() + colon + 1, ","))
    if (!item.isEmpty()) sub_->insert(new TCX509ExtPrameter(item.c_str()));
  return true;
}

// Builds the value in OpenSSL's configuration syntax, for instance "critical,CA:TRUE, pathlen:0".
// Parameters without a value are left out. An empty result also means refusal, when a name or
// value would break the syntax, so callers treat it as failure.
TCString TCX509ExtEntry::paramString() {
  TCString s = critical_ ? "critical," : "";
  if (isSimple() || type_ == xvtSet) {
    const TCString v = getValue();
    if (hasLineBreak(v)) return {};
    return s + v;
  }
  bool any = false;
  for (int i = 0; i < sub_->count(); ++i) {
    TCXEditsEntry* p = sub_->at(i);
    const TCString v = p->getValue();
    if (p->isEmpty() || v.isEmpty()) continue;
    // A comma would start another field and a line break another line of the configuration.
    if (hasLineBreak(v) || v.charPos(',') >= 0 || p->charPos(',') >= 0 || p->charPos(':') >= 0) return {};
    s.cat_printf("%s:%s, ", p->c_str(), v.c_str());
    any = true;
  }
  // Removes the last ", ", which is there only if at least one parameter was written.
  if (any) s.resize(s.size() - 2);
  return s;
}

// The caller owns the result; null stands for every kind of failure, exceptions included.
// Extensions OpenSSL can build go through paramString, alternative names through a section of
// their own, and unknown ones are encoded here if they are simple.
x509v3ext* TCX509ExtEntry::createV3Ext() {
  try {
    if (!haseMethod()) return isSimple() ? createSimpleExt() : nullptr;
    if (nid_ == NID_subject_alt_name) return createSubjectAltNameV3Ext();
    TCString s = paramString();
    if (s.isEmpty()) return nullptr;
    // repackSDAExt makes the same replacement before it builds this extension, so the two places
    // have to stay in step.
    if (nid_ == NID_subject_directory_attributes) s.replace("DRFOU_Code", "TIN");
    auto x = std::make_unique<x509v3ext>(nid_, s, nullptr);
    // A wrapper can exist without an extension inside when OpenSSL rejects the text; it is then
    // freed and null returned.
    if (x->get(false) != nullptr && x->nid() != NID_undef) return x.release();
  } catch (...) {
  }
  return nullptr;
}

// Writes the parameters as lines of an OpenSSL section and lets OpenSSL build the extension from
// it. Parameters with a known kind or an init string become lines of the main section; all others
// are taken as parts of a directory name.
x509v3ext* TCX509ExtEntry::createSubjectAltNameV3Ext() {
  TCString lines, dirLines;
  for (int i = 0; i < paramCount(); ++i) {
    auto* p = dynamic_cast<TCX509Entry*>(sub_->at(i));
    if (p == nullptr) continue;
    const TCString v = p->getValue();
    if (p->isEmpty() || v.isEmpty()) continue;
    // Each value is one line of the section: a line break would add lines of its own.
    if (hasLineBreak(v)) return nullptr;
    if (!p->extInitString().isEmpty()) {
      // The init string is a template for the complete line, with $val standing for the value. It
      // is checked again after the replacement because the template may contain a line break
      // itself.
      TCString line = p->extInitString();
      line.replace("$val", v.c_str());
      if (hasLineBreak(line)) return nullptr;
      lines.cat_printf("%s\n", line.c_str());
      continue;
    }
    bool listed = false;
    // Compares the beginning in lower case, so names such as DNS or email.1 count as listed too.
    for (const char* kind : {"email", "uri", "dns", "rid", "ip", "otherName"})
      listed = listed || TCString(p->c_str()).lower().startsWith(TCString(kind).lower().c_str());
    if (listed) {
      std::vector<TCString> pieces;
      for (const TCString& piece : splitTrimmed(v.c_str(), ",;"))
        if (!piece.isEmpty()) pieces.push_back(piece);
      if (pieces.size() < 2) {
        lines.cat_printf("%s=%s\n", p->c_str(), v.c_str());
      } else {
        // Several values need distinct keys in a section: dns with "a, b" becomes dns.1=a and
        // dns.2=b. A single value keeps the plain name.
        for (size_t k = 0; k < pieces.size(); ++k)
          lines.cat_printf("%s.%zu=%s\n", p->c_str(), k + 1, pieces[k].c_str());
      }
    } else {
      dirLines.cat_printf("%s=%s\n", p->c_str(), v.c_str());
    }
  }
  // The directory name goes last, because every line after the [dsc] heading belongs to that
  // section.
  if (!dirLines.isEmpty()) lines += "dirName=dsc\n[dsc]\n" + dirLines;
  // "@san" tells OpenSSL to take the names from a section, whose lines are passed as the third
  // argument.
  auto x = std::make_unique<x509v3ext>(NID_subject_alt_name, "@san", lines.c_str());
  X509_EXTENSION* e = x->get(false);
  if (e == nullptr || x->nid() == NID_undef) return nullptr;
  // The mark is set on the finished extension, since "@san" is passed without the "critical,"
  // prefix that paramString writes.
  if (critical_) X509_EXTENSION_set_critical(e, 1);
  return x.release();
}

// Encodes the value by type for extensions OpenSSL has no handler for. Strings, binary data and
// files are wrapped as octets; numbers and times get their own ASN.1 types. Types not listed give
// null.
x509v3ext* TCX509ExtEntry::createSimpleExt() {
  const TCString v = value_;
  switch (type_) {
    case xvtString:
      return octets(nid_, critical_, v.data(), v.size());
    case xvtInt: {
      uint64_t u;
      int64_t s;
      std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)> i(ASN1_INTEGER_new(), ASN1_INTEGER_free);
      if (i == nullptr) return nullptr;
      // Decimal is tried before base 16, so text valid in both, such as 10, counts as ten. The
      // signed reading is the last resort and serves negative numbers.
      if (v.asUInt64(u, 0, 10) || v.asUInt64(u, 0, 16)) {
        if (!ASN1_INTEGER_set_uint64(i.get(), u)) return nullptr;
      } else if (v.asInt64(s, 0, 10)) {
        if (!ASN1_INTEGER_set_int64(i.get(), s)) return nullptr;
      } else {
        return nullptr;
      }
      return wrapValue<ASN1_INTEGER>(nid_, critical_, i.get(), i2d_ASN1_INTEGER);
    }
    case xvtDate: case xvtDateTime: case xvtTime: {
      TCASN1Time t;
      short y, mo, d, h, mi, sec;
      // If the entry cannot supply its date in parts, the raw text is given to the time parser
      // instead.
      if (ymd(&y, &mo, &d, &h, &mi, &sec)) {
        if (!t.set(y, mo, d, h, mi, sec)) return nullptr;
      } else if (!t.setString(v.c_str())) {
        return nullptr;
      }
      std::unique_ptr<ASN1_UTCTIME, decltype(&ASN1_UTCTIME_free)> utc(t.toUTCtime(), ASN1_UTCTIME_free);
      // If the conversion to UTCTime gave null, wrapValue passes that on as null.
      return wrapValue<ASN1_UTCTIME>(nid_, critical_, utc.get(), i2d_ASN1_UTCTIME);
    }
    case xvtBinary: {
      // Two hex digits make a byte, so "0A1B" needs two. The decoder must fill the buffer exactly;
      // fewer bytes, an error or an empty value refuse the extension.
      std::vector<uint8_t> bytes(v.size() / 2);
      const int n = hex2bin(v.c_str(), bytes.data(), bytes.size());
      if (n < 0 || static_cast<size_t>(n) != bytes.size() || bytes.empty()) return nullptr;
      return octets(nid_, critical_, bytes.data(), bytes.size());
    }
    case xvtBinFile: {
      // Here the value is a file name, and the file's bytes become the content.
      std::vector<uint8_t> bytes;
      if (!readFileBounded(v.c_str(), bytes)) {
        zexLog(ZEX_E_OPERATION, "Ошибка добавления бинарного расширения из файла \"%s\"", v.c_str());
        return nullptr;
      }
      return octets(nid_, critical_, bytes.data(), bytes.size());
    }
    default:
      return nullptr;
  }
}

bool TCX509ExtEntry::getValueFromExt(x509v3ext* ext) {
  if (ext == nullptr || ext->get(false) == nullptr) return false;
  // Taken over before the value is parsed, so the mark changes even when parsing then fails.
  critical_ = ext->getCritical();
  return parseExtValue(ext->getValue(false));
}

// Reads the printed form of an extension back into the entry. A simple entry keeps the text as it
// is, a set is rebuilt from the object names it finds, and otherwise each parameter looks for its
// own piece.
bool TCX509ExtEntry::parseExtValue(const TCString& text) {
  if (isSimple()) {
    value_ = text;
    return true;
  }
  const std::vector<TCString> pieces = splitTrimmed(text.c_str(), ";,\n");
  if (type_ == xvtSet) {
    sub_->freeAll();
    for (const TCString& piece : pieces) {
      // Long names are tried first, then short ones. Pieces that name no known object are skipped
      // without failing the set.
      int nid = OBJ_ln2nid(piece.c_str());
      if (nid == NID_undef) nid = OBJ_sn2nid(piece.c_str());
      if (nid == NID_undef) continue;
      auto* p = new TCX509ExtPrameter(nid);
      // The constructor by NID leaves the caption empty, so the text as read is kept there.
      p->getCaption() = piece;
      sub_->insert(p);
    }
    return true;
  }
  bool ok = true;
  for (int i = 0; i < sub_->count(); ++i) {
    TCXEditsEntry* p = sub_->at(i);
    // Looks for the first piece that contains the key, ignoring case, and takes what follows its
    // first colon: "pathlen:0" gives 0. A piece without a colon counts as found but leaves the
    // value as it was.
    auto valueFrom = [&](const TCString& key) {
      if (key.isEmpty()) return false;
      for (const TCString& piece : pieces) {
        if (piece.posIC(key.c_str()) < 0) continue;
        const int colon = piece.charPos(':');
        if (colon >= 0) p->setValue(TCString(piece.subString(colon + 1)).trim());
        return true;
      }
      return false;
    };
    // The short name is tried before the caption. One parameter without a match makes the result
    // false, yet the others still receive their values.
    if (!valueFrom(*p) && !valueFrom(p->longName())) ok = false;
  }
  return ok;
}

// Decodes the content by the entry's type, reversing createSimpleExt. Wrong ASN.1 content or a
// type without a view gives false and leaves out unchanged.
bool TCX509ExtEntry::getExtensionTextView(const x509v3ext* ext, TCString& out) {
  const unsigned char* p;
  long len;
  if (!extContent(ext, p, len)) return false;
  switch (type_) {
    case xvtString: {
      ze::Asn1OctetPtr os(d2i_ASN1_OCTET_STRING(nullptr, &p, len));
      if (!os) return false;
      size_t n = static_cast<size_t>(ASN1_STRING_length(os.get()));
      const auto* d = reinterpret_cast<const char*>(ASN1_STRING_get0_data(os.get()));
      // Long text is cut at 8192 bytes, moved back to the start of a character. Reading d[n] stays
      // within the data because the text is longer than the limit.
      if (n > 8192) {
        n = 8192;
        while (n > 0 && (static_cast<unsigned char>(d[n]) & 0xC0) == 0x80) --n;
      }
      out = TCString(d, n);
      return true;
    }
    case xvtBinary:
      return hexView(ext, out);
    case xvtInt: {
      const ze::Asn1IntegerPtr i(d2i_ASN1_INTEGER(nullptr, &p, len));
      int64_t v;
      // A number that does not fit 64 signed bits has no text view here.
      const bool ok = i && ASN1_INTEGER_get_int64(&v, i.get()) == 1;
      if (ok) out = TCString::format("%lld", static_cast<long long>(v));
      return ok;
    }
    case xvtDate: case xvtDateTime: case xvtTime: {
      const ze::Asn1TimePtr t(d2i_ASN1_UTCTIME(nullptr, &p, len));
      if (!t) return false;
      const TCASN1Time time(t.get());
      out = time.toPretty(true, type_ != xvtDate);
      return true;
    }
    default:
      return false;
  }
}

// ---- TCXExtList

TCXExtList::TCXExtList() = default;
TCXExtList::~TCXExtList() = default;

// Used when the list is read from XML, where the text is only a name; addEntry below needs a full
// format line instead.
TCXEditsEntry* TCXExtList::newEntry(const char* text) { return new TCX509ExtEntry(text); }

// Null means that the line has no colon, and the half-made entry is freed. Otherwise the list owns
// the entry and the pointer is only lent.
TCXEditsEntry* TCXExtList::addEntry(const char* line) {
  auto e = std::make_unique<TCX509ExtEntry>();
  if (!e->parse(line)) return nullptr;
  TCX509ExtEntry* entry = e.get();
  insert(e.release());
  return entry;
}

// A backslash ends a format just as a line break does. Lines that cannot be parsed are skipped, so
// the result is true in any case.
bool TCXExtList::parse(const char* text) {
  for (const TCString& line : splitTrimmed(text, "\n\\"))
    if (!line.isEmpty()) addEntry(line.c_str());
  return true;
}

TCX509ExtEntry* TCXExtList::findEntry(const TCString& name) const {
  const int i = find(name.c_str(), false);
  return i >= 0 ? at(i) : nullptr;
}

// Entries are matched by name. With replace the incoming one takes the place of the old, without
// it the old one stays. src ends up empty either way.
void TCXExtList::moveFrom(TCXExtList* src, bool replace) {
  if (src == nullptr || src == this) return;
  // Every item leaves src (removeAll below): it moves here or is freed.
  for (int k = 0; k < src->count(); ++k) {
    // The base class's at gives the stored pointer without the cast that this list's own at makes.
    // From here to removeAll, src still holds pointers to items that are moved or freed, so
    // nothing may use its entries.
    std::unique_ptr<TCXEditsEntry> item(static_cast<TCXEditsEntry*>(src->TCNSCollection::at(k)));
    const int i = find(item->c_str(), false);
    if (i >= 0) {
      // Leaving the pass here frees the incoming item through its unique_ptr.
      if (!replace) continue;
      // The list's own free, which deletes entry i; it has nothing to do with the C function.
      free(i);
    }
    insert(item.release());
  }
  src->removeAll();
}

// False if no entry has this NID or the text does not match its parameters; in the second case the
// critical mark has been changed already.
bool TCXExtList::setValueTo(int nid, bool critical, const char* text) {
  auto* e = dynamic_cast<TCX509ExtEntry*>(entrybyNid(nid));
  if (e == nullptr) return false;
  e->setCritical(critical);
  return e->parseExtValue(text);
}

// Counts the entries whose extension was present and fully read. Entries without a matching
// extension keep their old values.
int TCXExtList::getExtValues(TX509v3ExtList* exts) {
  if (exts == nullptr) return 0;
  int n = 0;
  for (int i = 0; i < count(); ++i) {
    TCX509ExtEntry* e = at(i);
    if (e == nullptr) continue;
    x509v3ext* x = exts->byNid(e->getNid());
    if (x != nullptr && e->getValueFromExt(x)) ++n;
  }
  return n;
}

// ---- registered list

TCXExtList* getRegisteredExtList() { return gRegistered != nullptr ? gRegistered : &builtinList(); }

// The list stays the caller's and must live as long as it is registered. Null brings the built-in
// list back.
void setRegisteredExtList(TCXExtList* list) { gRegistered = list; }

// The text is parsed into a temporary list, and its entries then replace those with the same
// names. Pointers to replaced entries are no longer valid after this call.
void registerExtensionFormat(const char* text) {
  TCXExtList temp;
  if (temp.parse(text)) getRegisteredExtList()->moveFrom(&temp, true);
}

// A registered format decides the view, and if it cannot decode the content the result is false.
// The hex view serves only extensions without a registered entry.
bool getExtensionTextView(const x509v3ext* ext, TCString& out) {
  if (ext == nullptr || ext->get(false) == nullptr) return false;
  TCXExtList* list = getRegisteredExtList();
  if (auto* e = dynamic_cast<TCX509ExtEntry*>(list->entrybyNid(ext->nid())))
    return e->getExtensionTextView(ext, out);
  return hexView(ext, out);
}

// ---- the extension list's services over entries

x509v3ext* TX509v3ExtList::addExt(TCX509ExtEntry* entry) {
  if (entry == nullptr) return nullptr;
  // The new extension is built before the old one with the same NID is deleted, so a failure
  // leaves the list as it was. The list owns the returned extension.
  x509v3ext* x = entry->createV3Ext();
  if (x == nullptr) return nullptr;
  delByNid(entry->getNid());
  insert(x);
  return x;
}

x509v3ext* TX509v3ExtList::mergeExt(TCXExtList* entries, const char* name) {
  TCX509ExtEntry* e = entries != nullptr ? entries->findEntry(name) : nullptr;
  return e != nullptr ? addExt(e) : nullptr;
}

// Entries that yield no extension are passed over; the result counts the entries offered, not the
// extensions built.
int TX509v3ExtList::mergeExts(TCXExtList* entries) {
  if (entries == nullptr) return 0;
  for (int i = 0; i < entries->count(); ++i)
    if (TCX509ExtEntry* e = entries->at(i)) addExt(e);
  return entries->count();
}

// Rebuilds the extension from its own values through the registered entry. The return value
// replaces the argument: it is either the same pointer or a new extension, in which case the given
// one has been freed.
X509_EXTENSION* repackSDAExt(X509_EXTENSION* extension, TCXExtList& edits) {
  if (extension == nullptr) return nullptr;
  auto* e = dynamic_cast<TCX509ExtEntry*>(edits.entrybyNid(NID_subject_directory_attributes));
  if (e == nullptr || e->isSimple()) return extension;
  // Parsing sets only the parameters it finds, so values left from an earlier extension would
  // otherwise slip into this one.
  e->clearValues(true);
  // The wrapper must not free the extension, since the early returns below hand the same pointer
  // back.
  x509v3ext wrapped(extension, true);
  // The result is ignored on purpose: it is false as soon as one parameter is missing, and a
  // partly filled entry is enough to go on.
  e->getValueFromExt(&wrapped);
  bool any = false;
  for (int i = 0; i < e->paramCount(); ++i) any = any || !e->at(i)->getValue().isEmpty();
  if (!any) return extension;
  TCString s = e->paramString();
  if (s.isEmpty()) return extension;
  s.replace("DRFOU_Code", "TIN");
  x509v3ext made;
  made.create(NID_subject_directory_attributes, s, nullptr);
  // OpenSSL did not accept the rebuilt text, so the original is kept.
  if (made.nid() == NID_undef) return extension;
  // The caller gets the new extension in place of the given one, which ends here.
  const ze::X509ExtPtr replaced(extension);
  // take hands the extension out of the local wrapper, which would otherwise free it on return.
  return made.take();
}

// ---------------------------------------------------------------------------
// The reader of extension values that the text routines use (getExtText): the
// entry parsed from the description reads the object's extension of its NID.

namespace {

// The description has the same form as a format line, so it needs a colon; its name picks the
// extension and its type the way of reading. Every failure gives an empty string.
TCString readExtTextOf(TZeX509Base* object, const char* description) {
  TCX509ExtEntry entry;
  if (object == nullptr || !entry.parse(description)) return TCString();
  TX509v3ExtList* list = object->getExtList();
  x509v3ext* ext = list != nullptr ? list->byNid(entry.getNid()) : nullptr;
  if (ext == nullptr || !entry.getValueFromExt(ext)) return TCString();
  TCString value = entry.getValue();
  TCXEditsList* sub = entry.subEntries();
  // An entry with exactly one parameter keeps the text there, so that value stands in when the
  // entry's own is empty.
  if (value.isEmpty() && sub != nullptr && sub->count() == 1) value = sub->at(0)->getValue();
  return value;
}

}  // namespace

// The extension wrapper asks the entries for a text view of extensions OpenSSL
// cannot print, and the routines read an extension's text through them.
extern "C" void installExtEntryHooks() {
  // Both functions are local to their unnamed namespaces, so other code reaches them only through
  // these hooks, once this has run.
  setExtEntriesTextView(&entriesView);
  setExtTextReader(readExtTextOf);
}
