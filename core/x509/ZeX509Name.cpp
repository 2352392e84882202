// Distinguished names.
#include "zex/ZeX509Name.h"

#include <cstring>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/objects.h>

#include "zex/ZeXHtml.h"
#include "zex/objects.h"

namespace {

TCString entryText(const X509_NAME_ENTRY* e) {
  const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
  if (v == nullptr) return {};
  const auto* d = reinterpret_cast<const char*>(ASN1_STRING_get0_data(v));
  const int len = ASN1_STRING_length(v);
  if (ASN1_STRING_type(v) == V_ASN1_BMPSTRING) {
    // Two bytes a character, big-endian; text here is UTF-8.
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, v);
    // Takes over the buffer before n is checked, so both returns free it.
    ze::OsslMemPtr<> held(utf8);
    if (n < 0) return {};
    return TCString(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
  }
  // UTF8String is this system's own text form; other types are taken byte for byte.
  return TCString(d, static_cast<size_t>(len));
}

bool passes(const TZeX509Name::NidFilter* filter, int nid) {
  return filter == nullptr || !*filter || (*filter)(nid);
}

// The system's caption of an entry ("Организация"), not OpenSSL's long name
// ("organizationName"), which stock libcrypto keeps untranslated.
const char* longName(int nid) {
  const char* ln = zexObjectCaption(nid);
  return ln != nullptr ? ln : "";
}

}  // namespace

TZeX509Name::TZeX509Name() : name_(X509_NAME_new()) {}

TZeX509Name::TZeX509Name(const X509_NAME* name) { set(name); }

TZeX509Name::TZeX509Name(const TZeX509Name& other) : TCASN1Base(other) { set(other.name_.get()); }

TZeX509Name& TZeX509Name::operator=(const TZeX509Name& other) {
  if (this != &other) set(other.name_.get());
  return *this;
}

TZeX509Name::~TZeX509Name() = default;

// Stores a duplicate, so the caller keeps its own name. Null input or a failed copy gives a new
// empty name instead of a null pointer, because most methods pass name_ to OpenSSL without a
// check.
TZeX509Name& TZeX509Name::set(const X509_NAME* name) {
  ze::X509NamePtr fresh(name != nullptr ? X509_NAME_dup(name) : X509_NAME_new());
  name_ = fresh != nullptr ? std::move(fresh) : ze::X509NamePtr(X509_NAME_new());
  return *this;
}

void TZeX509Name::clean() { set(nullptr); }

// With dup the caller owns the copy and must free it; without, the pointer is borrowed and dies
// when set or _do_d2i replaces the name.
X509_NAME* TZeX509Name::get(bool dup) const { return dup ? X509_NAME_dup(name_.get()) : name_.get(); }

int TZeX509Name::entryCount() const { return name_ != nullptr ? X509_NAME_entry_count(name_.get()) : 0; }

int TZeX509Name::_do_i2d(unsigned char* out) {
  unsigned char* p = out;
  return i2d_X509_NAME(name_.get(), out != nullptr ? &p : nullptr);
}

int TZeX509Name::derSize() { return i2d_X509_NAME(name_.get(), nullptr); }

// Returns the position just past the decoded bytes. On failure the old name is dropped as well, so
// a stale value can't pass for the decoded one.
const unsigned char* TZeX509Name::_do_d2i(const unsigned char* bytes, long length) {
  const unsigned char* p = bytes;
  ze::X509NamePtr decoded(bytes != nullptr ? d2i_X509_NAME(nullptr, &p, length) : nullptr);
  if (decoded == nullptr) {
    clean();
    return nullptr;
  }
  name_ = std::move(decoded);
  return p;
}

int TZeX509Name::write_fp(FILE* file) {
  for (int i = 0; i < entryCount(); ++i)
    fprintf(file, "%s=%s\n", OBJ_nid2sn(nid(i)), getEntry(i).c_str());
  return 1;
}

// Returns 0 only when fgets gets nothing. A line without '=' or with an unknown short name is
// consumed, adds nothing and still returns 1, so a caller can loop until 0. The value starts after
// the first '=', so O=Org=Ltd gives Org=Ltd.
int TZeX509Name::read_fp(FILE* file) {
  char line[180];
  if (fgets(line, sizeof line, file) == nullptr) return 0;
  size_t len = strlen(line);
  if (len > 0 && line[len - 1] != '\n') {
    // An over-long line: the rest is dropped, so that the next call starts on a new line.
    int c;
    bool cut = false;
    while ((c = fgetc(file)) != EOF && c != '\n') cut = true;
    // A UTF-8 character cut in two would make the text read as 8-bit: drop its head.
    if (cut && !TCString(line, len).isValidUtf8()) {
      size_t start = len - 1;
      while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
      // The head is dropped only if what precedes it is valid UTF-8, so a line with 8-bit text
      // further back keeps its bytes for addEntryByNid to convert. With O= and two-byte letters,
      // 179 bytes end in half a letter at index 178; len becomes 178, leaving 88 whole letters.
      if (TCString(line, start).isValidUtf8()) line[len = start] = '\0';
    }
  }
  // The line end is not part of the value.
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
  const char* eq = strchr(line, '=');
  if (eq == nullptr) return 1;
  const TCString sn(line, static_cast<size_t>(eq - line));
  const int n = OBJ_sn2nid(sn.c_str());
  if (n != NID_undef) addEntryByNid(n, TCString(eq + 1));
  return 1;
}

bool TZeX509Name::addEntryByNid(int nid, const TCString& given) {
  if (given.isEmpty() || nid == NID_undef || OBJ_nid2obj(nid) == nullptr) return false;
  // Text here is UTF-8; 8-bit text of the stored formats (Windows-1251) is
  // converted, so that no UTF8String ever carries bytes that are not UTF-8.
  TCString text(given);
  if (!text.isValidUtf8() && !text.fromCp1251()) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const int len = text.length();
  bool wide = false;
  for (int i = 0; i < len && !wide; ++i) wide = bytes[i] > 0x7F;
  int type;
  if (wide || ASN1_PRINTABLE_type(bytes, len) == V_ASN1_IA5STRING) {
    type = V_ASN1_UTF8STRING;  // the text is UTF-8 already
  } else if (nid == NID_description) {
    type = V_ASN1_UTF8STRING;
  } else if (nid == NID_pkcs9_emailAddress || nid == NID_pkcs9_unstructuredName) {
    type = V_ASN1_IA5STRING;
  } else {
    type = V_ASN1_PRINTABLESTRING;
  }
  // An exact tag, unlike the MBSTRING types, makes OpenSSL store the bytes as given. Position -1
  // with set 0 appends the entry as an RDN of its own.
  return X509_NAME_add_entry_by_NID(name_.get(), nid, type, bytes, len, -1, 0) == 1;
}

bool TZeX509Name::addEntryByName(const TCString& sn, const TCString& text) {
  const int n = OBJ_sn2nid(sn.c_str());
  return n != NID_undef && addEntryByNid(n, text);
}

TCString TZeX509Name::getEntry(int index) const {
  if (index < 0 || index >= entryCount()) return {};
  return entryText(X509_NAME_get_entry(name_.get(), index));
}

// The search starts at -1, so the first entry of this type wins. An empty result means either no
// such entry or one with an empty value.
TCString TZeX509Name::getEntryByNid(int nid) const {
  if (nid == NID_undef || OBJ_nid2obj(nid) == nullptr) return {};
  const int i = X509_NAME_get_index_by_NID(name_.get(), nid, -1);
  return i >= 0 ? getEntry(i) : TCString();
}

int TZeX509Name::getNidByName(const TCString& text) { return OBJ_txt2nid(text.c_str()); }

TCString TZeX509Name::entryBySn(const TCString& text) const {
  const int n = getNidByName(text);
  return n != NID_undef ? getEntryByNid(n) : TCString();
}

int TZeX509Name::nid(int index) const {
  if (index < 0 || index >= entryCount()) return NID_undef;
  return OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(name_.get(), index)));
}

bool TZeX509Name::entryList(int index, TCStringList& out) const {
  if (index < 0 || index >= entryCount()) return false;
  const int n = nid(index);
  const char* sn = OBJ_nid2sn(n);
  out.add(sn != nullptr ? sn : "");
  out.add(longName(n));
  out.add(getEntry(index));
  return true;
}

int TZeX509Name::delEntry(int index) {
  // Nobody else holds the removed entry.
  ze::X509NameEntryPtr e(X509_NAME_delete_entry(name_.get(), index));
  return e != nullptr ? 1 : 0;
}

// Gives 1 for a removed entry, 0 for an unknown type and OpenSSL's negative index when the name
// has no such entry.
int TZeX509Name::delEntryByNid(int nid) {
  if (nid == NID_undef || OBJ_nid2obj(nid) == nullptr) return 0;
  const int i = X509_NAME_get_index_by_NID(name_.get(), nid, -1);
  return i < 0 ? i : delEntry(i);
}

int TZeX509Name::delEntryBySN(const char* sn) {
  const int n = sn != nullptr ? OBJ_sn2nid(sn) : NID_undef;
  return n == NID_undef ? 0 : delEntryByNid(n);
}

int TZeX509Name::cleanupEmptyFields() {
  // Removing an entry moves later ones down, so i advances only past a kept entry; otherwise the
  // second of two adjacent empty entries would be skipped.
  for (int i = 0; i < entryCount();) {
    const ASN1_STRING* v = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name_.get(), i));
    if (v == nullptr || ASN1_STRING_length(v) == 0)
      delEntry(i);
    else
      ++i;
  }
  return 0;
}

TCString TZeX509Name::oneLine() const {
  ze::OsslMemPtr<char> text(X509_NAME_oneline(name_.get(), nullptr, 0));
  return TCString(text.get());
}

TCString TZeX509Name::asDn() const {
  TCString out;
  for (int i = 0; i < entryCount(); ++i) {
    if (i > 0) out += ",";
    out.cat_printf("%s=%s", OBJ_nid2sn(nid(i)), getEntry(i).c_str());
  }
  return out;
}

void TZeX509Name::fromOneLine(const TCString& text) {
  clean();
  TCStringList items;
  items.assignText(text.c_str(), "/");
  // Refused items, such as an unknown name or an empty value, are dropped without stopping the
  // rest.
  for (int i = 0; i < items.getCount(); ++i) addEntryByName(items.name(i), items.value(i));
}

TCString& TZeX509Name::getX509NameSubItems(TCString& out, const std::vector<int>& nids) const {
  for (int n : nids) {
    const TCString v = getEntryByNid(n);
    out.cat_printf("%s\n", v.isEmpty() ? "-" : v.c_str());
  }
  return out;
}

// The forms over an editable name list (TCX509NameList) are defined with that
// list, core/config/x509_entries.cpp.

bool TZeX509Name::isEquivalent(const TZeX509Name& other) const {
  const int count = entryCount();
  if (count != other.entryCount()) return false;
  for (int i = 0; i < count; ++i) {
    const TCString theirs = other.getEntryByNid(nid(i));
    if (theirs.isEmpty() || theirs.compareIC(getEntry(i).c_str()) != 0) return false;
  }
  // The first loop can't see types that only the other name has: {C=UA, C=UA} against {C=UA,
  // O=Org} passes it, and this one finds O missing here.
  for (int j = 0; j < count; ++j)
    if (getEntryByNid(other.nid(j)).isEmpty()) return false;
  return true;
}

// Compares OpenSSL's canonical forms, where order counts, so it isn't the negation of
// isEquivalent: two names can be equivalent and still differ here.
bool TZeX509Name::operator!=(const TZeX509Name& other) const {
  return X509_NAME_cmp(name_.get(), other.name_.get()) != 0;
}

TCString TZeX509Name::getCName() const {
  for (int n : {NID_commonName, NID_organizationName, NID_organizationalUnitName}) {
    TCString v = getEntryByNid(n);
    if (!v.isEmpty()) return v;
  }
  return {};
}

TCString& TZeX509Name::getHtml(TCString& html, const NidFilter* filter) const {
  html += htmlTableOpen();
  const int count = entryCount();
  // The layout depends on the number of entries before filtering. The single column skips a
  // rejected row whole, so addTableEntry gets no filter there; the two-column form passes the
  // filter on and keeps the row tags.
  if (count < 6) {
    for (int i = 0; i < count; ++i) {
      if (!passes(filter, nid(i))) continue;
      html += "<tr>";
      addTableEntry(html, i, count, nullptr, "");
      html += "</tr>";
    }
  } else {
    get2colsHtml(html, (count + 1) / 2, count, filter);
  }
  html += "</table>";
  return html;
}

TCString& TZeX509Name::get2colsHtml(TCString& html, int rows, int count,
                                    const NidFilter* filter) const {
  for (int i = 0; i < rows; ++i) {
    html += "<tr>";
    addTableEntry(html, i, count, filter, "");
    // Columns fill downwards: 7 entries make 4 rows, where row 0 pairs entries 0 and 4, and row 3
    // pairs entry 3 with index 7, which is past the end and becomes blank cells.
    addTableEntry(html, rows + i, count, filter, "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;");
    html += "</tr>";
  }
  return html;
}

// Returns 0 only past the end; a rejected entry returns 1 with nothing written. Caption and value
// are escaped, while the prefix goes in raw because it carries markup.
int TZeX509Name::addTableEntry(TCString& html, int index, int count, const NidFilter* filter,
                               const char* prefix) const {
  if (index >= count) {
    html += "<td></td><td></td>";
    return 0;
  }
  const int n = nid(index);
  if (!passes(filter, n)) return 1;
  html.cat_printf("<td>%s<b>%s :</b></td><td><font color=\"#083B7A\">%s</font></td>",
                  prefix != nullptr ? prefix : "", htmlEscaped(longName(n)).c_str(),
                  htmlEscaped(getEntry(index).c_str()).c_str());
  return 1;
}
