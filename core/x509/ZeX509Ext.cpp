// Extension wrapper and the extension list of the system's objects.
#include "zex/ZeX509Ext.h"
#include "zex/ZeXMediaServices.h"

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "zelrtl2/log.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXHtml.h"
#include "zex/ZeXOwnExt.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

using EkuPtr = ze::ExtKeyUsagePtr;
using QcsPtr = ze::OsslPtr<QCStatements, QCStatements_free>;
using QcPtr = ze::OsslPtr<QCStatement, QCStatement_free>;
using TokenInfoPtr = ze::OsslPtr<TOKEN_INFO, TOKEN_INFO_free>;

// What addExtViewCbk stored for one NID. userData goes back to the callback as it was given and is
// not freed here.
struct ViewEntry {
  ZeXExtViewCallback callback;
  void* userData;
};
std::map<int, ViewEntry>& viewRegistry() {
  // A local static is built on first use, so views can be registered even while other static
  // objects are still being set up.
  static std::map<int, ViewEntry> registry;
  return registry;
}
// The size announced to view callbacks. allocPString can raise it but not lower it.
int gViewBufferSize = 16384;
// Asked after the registered view for extensions libcrypto has no method for; null turns it off.
ZeXEntriesTextView gEntriesView = nullptr;

bool isBadExt(int nid) {
  const int bad = zexPlyBadExtNid();
  // 0 means there is no such identifier. Without that test every extension of unknown type, whose
  // NID is also 0, would be dropped from stacks and HTML.
  return bad != 0 && nid == bad;
}

TCString readBio(BIO* bio) {
  TCString out;
  char buf[1024];
  int n;
  while ((n = BIO_read(bio, buf, sizeof(buf))) > 0) out += TCString(buf, static_cast<size_t>(n));
  return out;
}

// The value octets, or the contents of the OCTET STRING they hold.
std::vector<unsigned char> valueOctets(const X509_EXTENSION* ext) {
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(ext));
  const unsigned char* p = ASN1_STRING_get0_data(data);
  const int len = ASN1_STRING_length(data);
  const unsigned char* q = p;
  if (ze::Asn1OctetPtr inner{d2i_ASN1_OCTET_STRING(nullptr, &q, len)}) {
    // The inner string counts only if it fills the whole value. 04 02 AB CD gives AB CD, but with
    // one more byte behind it all five octets are returned as they stand.
    if (q == p + len)
      return std::vector<unsigned char>(ASN1_STRING_get0_data(inner.get()),
                                        ASN1_STRING_get0_data(inner.get()) + ASN1_STRING_length(inner.get()));
  }
  // A value that is no OCTET STRING is normal here, so the failed attempt must not leave errors in
  // the queue for later callers.
  ERR_clear_error();
  return std::vector<unsigned char>(p, p + len);
}

struct EkuFlag {
  // Goes through zexNid before comparing, in the rows with libcrypto NIDs as well as in those with
  // document numbers.
  int docNid;
  unsigned flag;
};
// The first matching row wins over the descriptor's flags. The first two values together make the
// 0x8800000 that isTLSCert looks for.
constexpr EkuFlag kEkuFlags[] = {
    {NID_server_auth, 0x8000000},
    {NID_client_auth, 0x800000},
    {zexobj::UAExtKeyUsage_Stamp, 0x200},
    {zexobj::regRequests, 0x2},
    {zexobj::certRevRequests, 0x80},
    {zexobj::genNewKeys, 0x4},
    {zexobj::tempStartCert, 0x8},
    {zexobj::issueStartCerts, 0x2000},
    {zexobj::nonPublic, 0x20000000},
    {zexobj::hiddenCert, 0x20000000},
    {zexobj::genKAKeys, 0x40000},
    {zexobj::certServiceDOV, 0x400000},
    {zexobj::issueOrdinaryCert, 0x1000},
};

unsigned ekuObjectFlags(int nid) {
  // zexNid can give 0 for an object that is not registered; without this return an unknown usage
  // would match such a row and pick up its flag.
  if (nid == NID_undef) return 0;
  for (const auto& row : kEkuFlags)
    if (zexNid(row.docNid) == nid) return row.flag;
  const OID_DESCRIPTOR_str* descr = OID_descrByNid(nid);
  return descr != nullptr ? descr->flags : 0;
}

// "a: b" items of a text, each with its end ("<br>" or ";").
TCString listItems(const TCString& text, const char* separator, const char* end) {
  // Builds mark-up, so the text must be escaped before it comes here. "DNS:a,email:b" with "," and
  // ";" becomes "<b>DNS:</b> a;<b>email:</b> b"; empty items are left out.
  TCString out;
  int from = 0;
  const int sepLen = static_cast<int>(std::strlen(separator));
  for (;;) {
    int at = text.pos(separator, from);
    TCString item = text.subString(from, at < 0 ? -1 : at - from);
    if (!item.isEmpty()) {
      item.replace("\t", "&nbsp;&nbsp;&nbsp;&nbsp;");
      // Only the first colon splits label and value, so later ones, as in a URL, stay in the
      // value.
      int colon = item.charPos(':');
      if (colon < 0)
        out.cat_printf("%s%s", item.c_str(), end);
      else
        out.cat_printf("<b>%s:</b> %s%s", item.subString(0, colon).c_str(), item.subString(colon + 1).c_str(), end);
    }
    if (at < 0) break;
    from = at + sepLen;
  }
  // With ";" the mark stands between items and the last is cut off; with "<br>" it stays after the
  // last item too.
  if (std::strcmp(end, ";") == 0 && !out.isEmpty()) out.resize(out.size() - 1);
  return out;
}

// "DirName:" followed by a one-line name becomes "long name: value; " pairs.
TCString expandDirName(const TCString& text) {
  int at = text.pos("DirName:");
  if (at < 0) return text;
  TZeX509Name name;
  // 8 is the length of "DirName:". Everything behind the marker is read as the name, and the text
  // in front of it is kept.
  name.fromOneLine(text.subString(at + 8));
  TCString out = text.subString(0, at);
  for (int i = 0; i < name.entryCount(); ++i) {
    const char* ln = zexObjectCaption(name.nid(i));
    out.cat_printf("%s: %s; ", ln ? ln : OBJ_nid2ln(name.nid(i)), name.getEntry(i).c_str());
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// x509v3ext

x509v3ext::x509v3ext() : ext_(X509_EXTENSION_new()) {}

// Encodes value without taking it over. A null value or failed encoding leaves a new, empty
// extension, so callers detect failure with isValid and not by a null pointer.
x509v3ext::x509v3ext(int nid, void* value, bool critical) {
  ext_.reset(value ? X509V3_EXT_i2d(nid, critical ? 1 : 0, value) : nullptr);
  ERR_clear_error();
  if (ext_ == nullptr) ext_.reset(X509_EXTENSION_new());
}

// Without copy the wrapper becomes the owner of ext; with copy the caller keeps its own. Null
// gives an empty extension in both cases.
x509v3ext::x509v3ext(X509_EXTENSION* ext, bool copy) {
  ext_.reset(copy && ext ? X509_EXTENSION_dup(ext) : ext);
  if (ext_ == nullptr) ext_.reset(X509_EXTENSION_new());
}

x509v3ext::x509v3ext(const x509v3ext& other) : x509v3ext(other.ext_.get(), true) {}

x509v3ext& x509v3ext::operator=(const x509v3ext& other) {
  // set ignores null, so assigning from a wrapper emptied by take leaves this one as it was,
  // whereas copy construction from it gives an empty extension.
  if (this != &other) set(other.ext_.get());
  return *this;
}

x509v3ext::x509v3ext(int nid, const TCString& value, v3_ext_ctx* ctx) { create(nid, value, ctx); }

x509v3ext::x509v3ext(int nid, const char* name, const char* section) { createConf(nid, name, section); }

x509v3ext::~x509v3ext() = default;

// obj_ points into the extension and sn_ was derived from it. Both must be dropped whenever ext_
// is replaced, or they would describe, or point into, the old one.
void x509v3ext::changed() {
  obj_ = nullptr;
  sn_ = nullptr;
}

void x509v3ext::create(int nid, const TCString& value, v3_ext_ctx* ctx) {
  ext_.reset();
  changed();
  if (!value.isEmpty()) {
    // Declared outside the inner block because ctx is made to point at blank, and blank at conf,
    // until the extension is built.
    X509V3_CTX blank;
    ze::ConfPtr conf;
    if (ctx == nullptr) {
      X509V3_set_ctx(&blank, nullptr, nullptr, nullptr, nullptr, 0);
      // Gives the context an empty configuration, so that methods which look up sections find a
      // database to ask.
      conf.reset(NCONF_new(nullptr));
      X509V3_set_nconf(&blank, conf.get());
      ctx = &blank;
    }
    X509_EXTENSION* own = nullptr;
    // True means the identifier has been dealt with, and own is taken even if it is null;
    // libcrypto's own text parser is asked only on false.
    if (zexExtCreate(nid, value.c_str(), ctx, &own))
      ext_.reset(own);
    else
      ext_.reset(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
    ERR_clear_error();
  }
  if (ext_ == nullptr) ext_.reset(X509_EXTENSION_new());
}

void x509v3ext::createConf(int nid, const char* name, const char* section) {
  ext_.reset();
  changed();
  if (name != nullptr && *name && section != nullptr) {
    // Builds a configuration of one section. The first character of name is skipped in the
    // heading: "@pol" with "a=b" gives "[pol]" and "a=b", and the value "@pol" then refers to that
    // section.
    TCString text = TCString::format("[%s]\n%s\n", name + 1, section);
    ze::ConfPtr conf(NCONF_new(nullptr));
    // The memory BIO reads straight from text without copying, so text has to outlive it.
    ze::BioPtr bio(BIO_new_mem_buf(text.c_str(), text.length()));
    long line = 0;
    if (conf && bio && NCONF_load_bio(conf.get(), bio.get(), &line) > 0) {
      X509V3_CTX ctx;
      X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
      X509V3_set_nconf(&ctx, conf.get());
      ext_.reset(X509V3_EXT_nconf_nid(conf.get(), &ctx, nid, name));
    }
    ERR_clear_error();
  }
  if (ext_ == nullptr) ext_.reset(X509_EXTENSION_new());
}

void x509v3ext::set(const X509_EXTENSION* ext) {
  if (ext == nullptr) return;
  // The copy is made before the old extension is given up, so a failed duplication leaves the
  // wrapper unchanged.
  ze::X509ExtPtr copy(X509_EXTENSION_dup(const_cast<X509_EXTENSION*>(ext)));
  if (copy == nullptr) return;
  ext_ = std::move(copy);
  changed();
}

// Takes over the caller's object, where set makes a copy. Null keeps the extension already held
// and creates an empty one only if there is none.
void x509v3ext::setX509_Ext(X509_EXTENSION* ext) {
  if (ext != nullptr)
    ext_.reset(ext);
  else if (ext_ == nullptr)
    ext_.reset(X509_EXTENSION_new());
  changed();
}

// Ownership passes to the caller and ext_ is null afterwards, which is why the readers of this
// class test for null before using it.
X509_EXTENSION* x509v3ext::take() {
  changed();
  return ext_.release();
}

// The plain pointer stays with the wrapper and is valid until ext_ changes; a copy must be freed
// by the caller.
X509_EXTENSION* x509v3ext::get(bool copy) const {
  if (ext_ == nullptr) return nullptr;
  return copy ? X509_EXTENSION_dup(ext_.get()) : ext_.get();
}

const ASN1_OBJECT* x509v3ext::obj() const {
  if (obj_ == nullptr && ext_ != nullptr) obj_ = X509_EXTENSION_get_object(ext_.get());
  return obj_;
}

int x509v3ext::nid() const { return obj() ? OBJ_obj2nid(obj()) : NID_undef; }

const char* x509v3ext::sn() const {
  // For an unknown type libcrypto returns the text "UNDEF" and not null, whereas ln() returns null
  // for it.
  if (sn_ == nullptr) sn_ = OBJ_nid2sn(nid());
  return sn_;
}

const char* x509v3ext::ln() const {
  const int n = nid();
  if (n == NID_undef) return nullptr;
  const char* c = zexObjectCaption(n);
  return c ? c : OBJ_nid2ln(n);
}

TCString x509v3ext::oid() const {
  char buf[257] = "";
  // The last argument 1 asks for dotted numbers even when a name is known. Text beyond 256
  // characters is cut, and without an object the result is empty.
  if (obj()) OBJ_obj2txt(buf, sizeof(buf), obj(), 1);
  return buf;
}

TCString x509v3ext::getObjectView() const { return nid() == NID_undef ? oid() : getObject(); }

bool x509v3ext::getCritical() const { return ext_ && X509_EXTENSION_get_critical(ext_.get()) > 0; }

// An extension left empty after a failed construction has a value of length 0, and this is how it
// is told from a real one.
bool x509v3ext::isValid() const {
  return ext_ && ASN1_STRING_length(X509_EXTENSION_get_data(ext_.get())) > 0;
}

bool x509v3ext::haseMethod() const { return nid() != NID_undef && X509V3_EXT_get_nid(nid()) != nullptr; }

// The caller owns the decoded structure and must free it by its type. Null stands alike for an
// empty value, a missing method and a value that does not decode.
void* x509v3ext::d2i() const {
  if (!isValid()) return nullptr;
  void* v = X509V3_EXT_d2i(ext_.get());
  ERR_clear_error();
  return v;
}

namespace {
// The text of a registered view; false when there is none or it fails. In
// mark-up the view's text is escaped before its line ends become "<br>".
bool registeredView(const x509v3ext& e, TCString& out, bool escape) {
  auto it = viewRegistry().find(e.nid());
  if (it == viewRegistry().end() || it->second.callback == nullptr) return false;
  std::vector<unsigned char> octets = valueOctets(e.get(false));
  std::vector<char> buf(static_cast<size_t>(gViewBufferSize) + 1, '\0');
  // The callback reports success with 0; any other result discards what it wrote and lets the next
  // way of printing try.
  int rc = it->second.callback(e.sn(), octets.data(), static_cast<unsigned>(octets.size()),
                               it->second.userData, buf.data(), static_cast<unsigned>(gViewBufferSize));
  if (rc != 0) return false;
  // The buffer has one byte more than the callback is told of. Setting it to zero again ends the
  // text even if the whole buffer was filled.
  buf.back() = '\0';
  TCString text(buf.data());
  if (escape) text = htmlEscaped(text.c_str());
  text.replace("\n", "<br>");
  out += text;
  return true;
}
}  // namespace

TCString& x509v3ext::getExtStrValue(TCString& out) const { return rawText(out, false); }

// Appends to out. Extensions without a libcrypto method first go to the registered view, then to
// the entries view; after that, and for all others, come zexExtPrint, libcrypto's printer and at
// last the bare string.
TCString& x509v3ext::rawText(TCString& out, bool escape) const {
  if (ext_ == nullptr) return out;
  if (!haseMethod()) {
    out.reserve(out.size() + static_cast<size_t>(gViewBufferSize));
    if (registeredView(*this, out, escape)) return out;
    TCString entries;
    if (gEntriesView != nullptr && gEntriesView(*this, entries)) {
      out += escape ? htmlEscaped(entries.c_str()) : entries;
      return out;
    }
  }
  TCString text;
  if (!zexExtPrint(ext_.get(), text)) {
    ze::BioPtr bio(BIO_new(BIO_s_mem()));
    if (bio == nullptr) return out;
    if (X509V3_EXT_print(bio.get(), ext_.get(), X509V3_EXT_PARSE_UNKNOWN, 0) <= 0)
      ASN1_STRING_print(bio.get(), X509_EXTENSION_get_data(ext_.get()));
    text = readBio(bio.get());
    ERR_clear_error();
  }
  out += escape ? htmlEscaped(text.c_str()) : text;
  return out;
}

TCString x509v3ext::getValue(bool postProcess) const {
  // Post-processed text is mark-up: values from outside are escaped before tags go in.
  TCString text;
  rawText(text, postProcess);
  // Pulls the first line up to its heading, so "Policy:\n  x" becomes "Policy:  x" and listItems
  // sees label and value as one item.
  text.replace(":\n", ":");
  return postProcess ? postProcessTextValue(text) : text;
}

TCString x509v3ext::postProcessTextValue(const TCString& input) const {
  if (input.isEmpty()) return input;
  TCString text = input;
  const int n = nid();
  const int ownerId = zexNid(zexobj::zelmarUID);
  switch (n) {
    case NID_subject_alt_name:
    case NID_issuer_alt_name:
      // The directory name is expanded before the text is split, since the name parser needs it in
      // one piece and commas may separate its parts.
      text = listItems(expandDirName(text), ",", ";");
      break;
    case NID_certificate_policies:
    case NID_info_access:
    case NID_qcStatements:
    case NID_sinfo_access:
      text = listItems(text, "\n", "<br>");
      break;
    case NID_subject_directory_attributes:
      text = listItems(text, "\n", ";");
      break;
    case NID_authority_key_identifier:
      // Must come before the colons are removed, or the pattern "keyid:" would no longer be found:
      // "keyid:AB:CD" becomes "ABCD".
      text.replace("keyid:", "");
      text.replace(":", "");
      break;
    case NID_subject_key_identifier:
      text.replace(":", "");
      break;
    case NID_crl_distribution_points:
    case NID_freshest_crl:
      text.replace("URI:", "");
      text.replace("Full Name:", "");
      text.replace("\r", "");
      text.replace("\n", "");
      break;
    default:
      // ownerId may be 0 when the object is not registered; the test of n keeps unknown extensions
      // from matching it.
      if (n != 0 && n == ownerId) text.replace(":", "");
      break;
  }
  text.replace("URI:", "");
  text.replace("\n", "<br>");
  return text;
}

TCString x509v3ext::getHtml(bool skipEmpty) const {
  TCString value = getValue(true);
  // trim changes the string it is called on, so emptiness is tested on a copy and the shown value
  // keeps its spaces.
  TCString check = value;
  if (check.trim().isEmpty() && skipEmpty) return TCString();
  TCString html;
  html.cat_printf("<table  cellspacing=0 cellpadding=%d width = 95%%><tr><td width = 5%%>",
                  getDefHTMLCellPadding() + 2);
  html += getCritical() ? "<font color=\"red\"><b>!</b></font>" : "<b>&nbsp;</b>";
  // Only the name is escaped here. The value already went through escaping in getValue(true), and
  // a second pass would show its tags as text.
  html.cat_printf("</td><td width = 25%%><b>%s:</b></td><td><font color=\"#083B7A\">%s</font></td></tr></table>",
                  htmlEscaped(getObjectView().c_str()).c_str(), value.c_str());
  return html;
}

// ---------------------------------------------------------------------------
// TX509v3ExtList

TX509v3ExtList::TX509v3ExtList() : TCNSCollection(8, 8) {}

TX509v3ExtList::TX509v3ExtList(const STACK_OF(X509_EXTENSION)* stack) : TCNSCollection(8, 8) {
  setStack(stack);
}

// Emptied here, while this class's freeItem can still be called; the items are stored as untyped
// pointers and need it to be deleted properly.
TX509v3ExtList::~TX509v3ExtList() { freeAll(); }

void TX509v3ExtList::freeItem(void* item) { delete static_cast<x509v3ext*>(item); }

// Copies the extensions, so the stack stays with the caller. A null stack has the count -1 and
// merely leaves the list empty.
void TX509v3ExtList::setStack(const STACK_OF(X509_EXTENSION)* stack) {
  freeAll();
  for (int i = 0; i < sk_X509_EXTENSION_num(stack); ++i)
    insert(new x509v3ext(sk_X509_EXTENSION_value(stack, i), true));
}

void TX509v3ExtList::setFrom(const TX509v3ExtList& other) {
  // Without this check freeAll would destroy the items before they could be copied.
  if (&other == this) return;
  freeAll();
  for (int i = 0; i < other.count(); ++i) insert(new x509v3ext(*other.at(i)));
}

// NID_undef is refused because all unknown types share it. The result still belongs to the list
// and is gone once an extension of the same NID is added or deleted.
x509v3ext* TX509v3ExtList::byNid(int nid) const {
  if (nid == NID_undef) return nullptr;
  for (int i = 0; i < count(); ++i)
    if (at(i)->nid() == nid) return at(i);
  return nullptr;
}

x509v3ext* TX509v3ExtList::by_sn(const char* shortName) const {
  if (shortName == nullptr) return nullptr;
  for (int i = 0; i < count(); ++i) {
    const char* sn = at(i)->sn();
    if (sn && TCString(sn).equalsIC(shortName)) return at(i);
  }
  return nullptr;
}

void* TX509v3ExtList::d2iExt(int nid) const {
  x509v3ext* e = byNid(nid);
  return e ? e->d2i() : nullptr;
}

ASN1_OCTET_STRING* TX509v3ExtList::get_id_os(int nid) const {
  x509v3ext* e = byNid(nid);
  if (e == nullptr || !e->isValid()) return nullptr;
  // Only a value that is an octet string: a method may decode to something else.
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(e->get(false));
  const unsigned char* p = ASN1_STRING_get0_data(data);
  ASN1_OCTET_STRING* os = d2i_ASN1_OCTET_STRING(nullptr, &p, ASN1_STRING_length(data));
  ERR_clear_error();
  return os;
}

TCASN1OctetString TX509v3ExtList::getID(int nid) const {
  TCASN1OctetString out;
  // get_id_os returns a fresh object, and false hands it over to out, so it is not freed here.
  if (ASN1_OCTET_STRING* os = get_id_os(nid)) out.set(os, false);
  return out;
}

// Replaces an extension of the same NID and leaves value with the caller. The old one is gone even
// if encoding fails; the new item is then empty, so check isValid.
x509v3ext* TX509v3ExtList::addExt(int nid, void* value, bool critical) {
  delByNid(nid);
  auto* e = new x509v3ext(nid, value, critical);
  insert(e);
  return e;
}

x509v3ext* TX509v3ExtList::addExt(int nid, const TCString& value, v3_ext_ctx* ctx) {
  delByNid(nid);
  auto* e = new x509v3ext(nid, value, ctx);
  insert(e);
  return e;
}

// Takes ownership of ext without copying. The wrapper is held by a unique_ptr until the list
// accepts it.
x509v3ext* TX509v3ExtList::addExt(X509_EXTENSION* ext) {
  if (ext == nullptr) return nullptr;
  auto owned = std::make_unique<x509v3ext>(ext, false);
  x509v3ext* e = owned.get();
  delByNid(e->nid());
  insert(owned.release());  // the list frees its items
  return e;
}

// Removes the first match. A list filled through addExt alone therefore has one item for a NID,
// while setStack may bring in repeats.
bool TX509v3ExtList::delByNid(int nid) {
  for (int i = 0; i < count(); ++i)
    if (at(i)->nid() == nid) return free(i);
  return false;
}

STACK_OF(X509_EXTENSION)* TX509v3ExtList::makeExtStack() const {
  // An empty list gives null, but a list whose items are all skipped gives an empty stack. The
  // caller owns the result.
  if (count() == 0) return nullptr;
  STACK_OF(X509_EXTENSION)* made = sk_X509_EXTENSION_new_null();
  if (made != nullptr && pushIntoStack(&made) < 0) {
    ze::X509ExtStackPtr dropped(made);
    return nullptr;
  }
  return made;
}

// Adds copies to the caller's stack, creating it if *stack is null. An item that cannot be copied
// or pushed is passed over, so the result may be smaller than count().
int TX509v3ExtList::pushIntoStack(STACK_OF(X509_EXTENSION)** stack) const {
  if (stack == nullptr) return 0;
  if (*stack == nullptr) *stack = sk_X509_EXTENSION_new_null();
  if (*stack == nullptr) return 0;
  int pushed = 0;
  for (int i = 0; i < count(); ++i) {
    if (isBadExt(at(i)->nid())) continue;
    ze::X509ExtPtr copy(at(i)->get(true));
    if (copy == nullptr || !sk_X509_EXTENSION_push(*stack, copy.get())) continue;
    copy.release();  // the stack holds it now
    ++pushed;
  }
  return pushed;
}

TCString& TX509v3ExtList::getHtml(TCString& html, bool skipEmpty) const {
  for (int i = 0; i < count(); ++i) {
    if (isBadExt(at(i)->nid())) continue;
    TCString one = at(i)->getHtml(skipEmpty);
    if (!one.isEmpty()) html += one;
  }
  return html;
}

// ---- extended key usage ----

unsigned TX509v3ExtList::getEKUFlags() const {
  EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(d2iExt(NID_ext_key_usage)));
  unsigned flags = 0;
  for (int i = 0; eku && i < sk_ASN1_OBJECT_num(eku.get()); ++i)
    flags |= ekuObjectFlags(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i)));
  return flags;
}

bool TX509v3ExtList::isTLSCert() const {
  // Needs server or client authentication, 0x8000000 or 0x800000, and then digital signature
  // (0x80) with key encipherment (0x20) or key agreement (0x08). A key usage of 0x88 passes; 0x80
  // alone does not.
  if ((getEKUFlags() & 0x8800000) == 0) return false;
  unsigned ku = getKU();
  return (ku & 0x28) != 0 && (ku & 0x80) != 0;
}

bool TX509v3ExtList::addEKUFlag(int nid) {
  if (nid == NID_undef) return false;
  EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(d2iExt(NID_ext_key_usage)));
  if (!eku) eku.reset(sk_ASN1_OBJECT_new_null());
  if (!eku || !addExtKUFlag(eku.get(), nid)) return false;
  // The whole list is encoded again and written as not critical, whatever the old extension said.
  // isValid tells whether the encoding worked.
  return addExt(NID_ext_key_usage, eku.get(), false)->isValid();
}

bool TX509v3ExtList::addEKUTempFlag() { return addEKUFlag(zexNid(zexobj::tempStartCert)); }

bool TX509v3ExtList::haseEKUTempFlag() const {
  // May be 0 when the object is not registered; the loop then does not run, since unknown usages
  // would otherwise compare equal to it.
  const int temp = zexNid(zexobj::tempStartCert);
  EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(d2iExt(NID_ext_key_usage)));
  for (int i = 0; temp && eku && i < sk_ASN1_OBJECT_num(eku.get()); ++i)
    if (OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i)) == temp) return true;
  return false;
}

// nids ends with 0. The result is the rewritten extension, or null if nothing matched, in which
// case the stored one is untouched.
x509v3ext* TX509v3ExtList::delEKUObjects(const int* nids) {
  if (nids == nullptr) return nullptr;
  EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(d2iExt(NID_ext_key_usage)));
  if (!eku) return nullptr;
  bool removed = false;
  // Runs from the end, so that deleting an entry does not shift those still to be looked at.
  for (int i = sk_ASN1_OBJECT_num(eku.get()) - 1; i >= 0; --i) {
    const int n = OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i));
    for (const int* p = nids; *p; ++p)
      if (n != NID_undef && *p == n) {
        ze::Asn1ObjectPtr dropped(sk_ASN1_OBJECT_delete(eku.get(), i));
        removed = true;
        break;
      }
  }
  return removed ? addExt(NID_ext_key_usage, eku.get(), false) : nullptr;
}

x509v3ext* TX509v3ExtList::delEKUObjectsBySns(const char* shortNames) {
  std::vector<int> nids;
  TCStringList names;
  names.assignText(shortNames ? shortNames : "", ",");
  for (int i = 0; i < names.count(); ++i) {
    TCString sn = *names.at(i);
    int n = OBJ_sn2nid(sn.trim().c_str());
    if (n != NID_undef) nids.push_back(n);
  }
  // The terminator delEKUObjects needs. It is counted too, hence a size above 1 means that at
  // least one name was recognised; unknown names are ignored.
  nids.push_back(0);
  return nids.size() > 1 ? delEKUObjects(nids.data()) : nullptr;
}

x509v3ext* TX509v3ExtList::delEKUTempFlag() {
  // Room for two identifiers and the closing 0. Unregistered ones are left out, as a 0 in front
  // would end the list early.
  int nids[3] = {0, 0, 0};
  int k = 0;
  for (int doc : {zexobj::tempStartCert, zexobj::genKAKeys})
    if (int n = zexNid(doc)) nids[k++] = n;
  return k ? delEKUObjects(nids) : nullptr;
}

x509v3ext* TX509v3ExtList::delEKUIsHiddenFlag() {
  const int nids[] = {zexNid(zexobj::hiddenCert), 0};
  return nids[0] ? delEKUObjects(nids) : nullptr;
}

x509v3ext* TX509v3ExtList::delEKUIssueOrdinaryCert() {
  const int nids[] = {OBJ_sn2nid("issueOrdinaryCert"), 0};
  return nids[0] ? delEKUObjects(nids) : nullptr;
}

// The token type stored in the certificate selects a usage by short name. False results if the
// token extension, the name or a NID for that name is lacking.
bool TX509v3ExtList::addEKUTokenObject() {
  const int tokenNid = zexNid(zexobj::tokenInfo);
  TokenInfoPtr info(static_cast<TOKEN_INFO*>(tokenNid ? d2iExt(tokenNid) : nullptr));
  if (info == nullptr) return false;
  const bool byOptions = info->generatedBy != nullptr;
  TCString name = zexMediaServices().tokenEKUName(info->tokenType, byOptions);
  info.reset();
  int n = name.isEmpty() ? NID_undef : OBJ_sn2nid(name.c_str());
  return n != NID_undef && addEKUFlag(n);
}

void TX509v3ExtList::debugEKUFlags(const char* prefix) const {
  EkuPtr eku(static_cast<EXTENDED_KEY_USAGE*>(d2iExt(NID_ext_key_usage)));
  if (!eku) return;
  TCString line = prefix ? prefix : "";
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
    const char* sn = OBJ_nid2sn(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku.get(), i)));
    line.cat_printf("%s, ", sn ? sn : "?");
  }
  QV_HLogFmtText(0x40000000u, "%s", line.c_str());
}

// ---- key usage ----

unsigned TX509v3ExtList::getKU() const {
  ze::Asn1BitStringPtr bits(static_cast<ASN1_BIT_STRING*>(d2iExt(NID_key_usage)));
  if (bits == nullptr) return 0;
  unsigned ku = 0;
  const unsigned char* d = ASN1_STRING_get0_data(bits.get());
  if (ASN1_STRING_length(bits.get()) > 0) ku = d[0];
  if (ASN1_STRING_length(bits.get()) > 1) ku |= static_cast<unsigned>(d[1]) << 8;
  return ku;
}

// Masks count bits as the BIT STRING does: 1 << 0 is its bit 0, which getKU reports as 0x80, so
// values from getKU do not fit here. A bit in both masks ends up set, and the extension is written
// as critical.
int TX509v3ExtList::chageKU(unsigned set, unsigned clear) {
  ze::Asn1BitStringPtr bits(static_cast<ASN1_BIT_STRING*>(d2iExt(NID_key_usage)));
  if (bits == nullptr) bits.reset(ASN1_BIT_STRING_new());
  if (bits == nullptr) return -1;
  for (int b = 0; b < 16; ++b) {
    const unsigned mask = 1u << b;
    const bool old = ASN1_BIT_STRING_get_bit(bits.get(), b) != 0;
    ASN1_BIT_STRING_set_bit(bits.get(), b, (set & mask) || (old && !(clear & mask)) ? 1 : 0);
  }
  addExt(NID_key_usage, bits.get(), true);
  return 0;
}

// ---- QC statements ----

unsigned TX509v3ExtList::getQCStatementFlags() const {
  QcsPtr list(static_cast<QCStatements*>(d2iExt(NID_qcStatements)));
  unsigned flags = 0;
  const int sscd = zexNid(zexobj::qcSSCD), qualified = zexNid(zexobj::uaQcs);
  for (int i = 0; i < sk_QCStatement_num(list.get()); ++i) {
    const int n = OBJ_obj2nid(sk_QCStatement_value(list.get(), i)->QCSObject);
    // Unregistered identifiers are 0 too, so an unknown statement must be skipped before the
    // comparisons below.
    if (n == NID_undef) continue;
    if (n == sscd) flags |= 0x4000000;
    if (n == qualified) flags |= 0x40;
  }
  return flags;
}

// Reads "name=value,name" and adds to the statements already present. Commas separate items, so a
// value cannot contain one, and only the first "=" splits.
x509v3ext* TX509v3ExtList::addQCStatements(const char* text) {
  QcsPtr held(static_cast<QCStatements*>(d2iExt(NID_qcStatements)));
  if (held == nullptr) held.reset(QCStatements_new());
  QCStatements* list = held.get();
  if (list == nullptr) return byNid(NID_qcStatements);
  TCStringList items;
  items.assignText(text ? text : "", ",");
  for (int i = 0; i < items.count(); ++i) {
    TCString item = *items.at(i);
    item.trim();
    if (item.isEmpty()) continue;
    int eq = item.charPos('=');
    TCString name = eq < 0 ? item : item.subString(0, eq);
    TCString value = eq < 0 ? TCString() : item.subString(eq + 1);
    QCStatement_add(list, name.trim().c_str(), value.c_str(), 0);
  }
  ERR_clear_error();
  x509v3ext* e = byNid(NID_qcStatements);
  // With no statement in the list nothing is written, and the result is whatever extension was
  // there before, possibly null.
  if (sk_QCStatement_num(list) > 0) e = addExt(NID_qcStatements, list, false);
  return e;
}

// An unknown name returns the extension unchanged. When the last statement goes, the whole
// extension is deleted and the result is null.
x509v3ext* TX509v3ExtList::delQCStatement(const char* shortName) {
  const int n = shortName ? OBJ_sn2nid(shortName) : NID_undef;
  QcsPtr held(static_cast<QCStatements*>(d2iExt(NID_qcStatements)));
  QCStatements* list = held.get();
  if (list == nullptr || n == NID_undef) return byNid(NID_qcStatements);
  for (int i = sk_QCStatement_num(list) - 1; i >= 0; --i)
    if (OBJ_obj2nid(sk_QCStatement_value(list, i)->QCSObject) == n) QcPtr dropped(sk_QCStatement_delete(list, i));
  x509v3ext* e = nullptr;
  if (sk_QCStatement_num(list) > 0)
    e = addExt(NID_qcStatements, list, false);
  else
    delByNid(NID_qcStatements);
  return e;
}

// ---- own marks ----

X509_ALGOR* TX509v3ExtList::getKAExtPars() const {
  const int n = zexNid(zexobj::kaParams);
  return n ? static_cast<X509_ALGOR*>(d2iExt(n)) : nullptr;
}

x509v3ext* TX509v3ExtList::setKAExtPars(X509_ALGOR* parameters) {
  const int n = zexNid(zexobj::kaParams);
  return n && parameters ? addExt(n, parameters, false) : nullptr;
}

bool TX509v3ExtList::set_private_certMarc(bool on) {
  const int n = zexNid(zexobj::hiddenCert);
  if (n == 0) return false;
  // Switching off reports whether there was a mark to delete; switching on stores the INTEGER 1,
  // which is_private_cert reads as set.
  if (!on) return delByNid(n);
  ze::Asn1IntegerPtr one(ASN1_INTEGER_new());
  if (one == nullptr || ASN1_INTEGER_set(one.get(), 1) != 1) return false;
  return addExt(n, one.get(), false)->isValid();
}

bool TX509v3ExtList::is_private_cert() const {
  const int n = zexNid(zexobj::hiddenCert);
  x509v3ext* e = n ? byNid(n) : nullptr;
  if (e == nullptr) return false;
  // Read as an INTEGER whatever method the libcrypto has for the NID.
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(e->get(false));
  const unsigned char* p = ASN1_STRING_get0_data(data);
  ze::Asn1IntegerPtr v(d2i_ASN1_INTEGER(nullptr, &p, ASN1_STRING_length(data)));
  ERR_clear_error();
  // A value that does not decode counts as no mark, and so does an INTEGER of 0.
  return v != nullptr && ASN1_INTEGER_get(v.get()) != 0;
}

// ---- enumeration ----

int TX509v3ExtList::enumExts(const char* oids, EnumCallback callback, void* userData) const {
  TCString text = oids ? oids : "";
  text.replace("\r", ";");
  text.replace("\n", ";");
  TCStringList items;
  items.assignText(text.c_str(), ";");
  int positive = 0;
  for (int i = 0; i < items.count(); ++i) {
    TCString oid = *items.at(i);
    if (oid.trim().isEmpty()) continue;
    int r = doEnumExts(oid, callback, userData);
    if (r < 0) return r;
    if (r > 0) ++positive;
  }
  return positive;
}

int TX509v3ExtList::doEnumExts(const TCString& oid, EnumCallback callback, void* userData) const {
  if (callback == nullptr) return 0;
  for (int i = 0; i < count(); ++i) {
    const x509v3ext* e = at(i);
    if (e->oid() != oid) continue;
    // A local copy: the callback must not keep the pointer after it returns. A result other than 0
    // ends the search for this OID.
    std::vector<unsigned char> octets = valueOctets(e->get(false));
    int r = callback(oid.c_str(), e->sn(), e->ln(), octets.data(), static_cast<unsigned>(octets.size()),
                     userData);
    if (r != 0) return r;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Free functions

bool addExtKUFlag(STACK_OF(ASN1_OBJECT)* stack, int nid) {
  // A usage already present counts as success, so repeating the call does not add it twice.
  if (stack == nullptr) return false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(stack); ++i)
    if (OBJ_obj2nid(sk_ASN1_OBJECT_value(stack, i)) == nid) return true;
  ze::Asn1ObjectPtr obj(OBJ_dup(OBJ_nid2obj(nid)));
  if (obj == nullptr || !sk_ASN1_OBJECT_push(stack, obj.get())) return false;
  obj.release();  // the stack holds it now
  return true;
}

bool delExtKUFlag(STACK_OF(ASN1_OBJECT)* stack, int nid) {
  for (int i = 0; i < sk_ASN1_OBJECT_num(stack); ++i)
    if (OBJ_obj2nid(sk_ASN1_OBJECT_value(stack, i)) == nid) {
      ze::Asn1ObjectPtr dropped(sk_ASN1_OBJECT_delete(stack, i));
      return true;
    }
  return false;
}

// Null removes the view, and a second registration for the same NID replaces the first. userData
// has to stay valid as long as the view is registered.
extern "C" bool addExtViewCbk(int nid, ZeXExtViewCallback callback, void* userData) {
  if (nid == NID_undef) return false;
  if (callback == nullptr)
    viewRegistry().erase(nid);
  else
    viewRegistry()[nid] = {callback, userData};
  return true;
}

// Returns the size before the call. A value not above the current one, such as 0, therefore just
// asks for it.
extern "C" int allocPString(int size) {
  const int previous = gViewBufferSize;
  if (size > gViewBufferSize) gViewBufferSize = size;
  return previous;
}

ZeXEntriesTextView setExtEntriesTextView(ZeXEntriesTextView view) {
  ZeXEntriesTextView old = gEntriesView;
  gEntriesView = view;
  return old;
}

int getCDPList(const STACK_OF(X509_EXTENSION)* extensions, TCStringList& list, unsigned flags, int nid) {
  if (nid == 0) nid = (flags & ZEX_CDP_FRESHEST) ? NID_freshest_crl : NID_crl_distribution_points;
  ze::CrlDistPointsPtr held(static_cast<CRL_DIST_POINTS*>(X509V3_get_d2i(extensions, nid, nullptr, nullptr)));
  CRL_DIST_POINTS* points = held.get();
  ERR_clear_error();
  if (points == nullptr) return 0;
  // Goes from the last point to the first, so the URLs are added in reverse of their order in the
  // extension.
  for (int i = sk_DIST_POINT_num(points) - 1; i >= 0; --i) {
    const DIST_POINT* dp = sk_DIST_POINT_value(points, i);
    if (dp->distpoint == nullptr || dp->distpoint->type != 0) continue;
    // Only the first name of a point is looked at, and the point is passed over unless that name
    // is a URI.
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(dp->distpoint->name.fullname, 0);
    if (gn == nullptr || gn->type != GEN_URI) continue;
    const ASN1_IA5STRING* uri = gn->d.uniformResourceIdentifier;
    TCString url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)), static_cast<size_t>(ASN1_STRING_length(uri)));
    // A kind not asked for by its own flag is still taken as "any other URL".
    const TCString lower = url.lower();
    if (lower.startsWith("ldap:") && (flags & ZEX_CDP_LDAP))
      list.add(flags & ZEX_CDP_LDAP_DN ? stripLDP_dn(url) : url);
    else if (lower.startsWith("http:") && (flags & ZEX_CDP_HTTP))
      list.add(url);
    else if (lower.startsWith("ftp:") && (flags & ZEX_CDP_FTP))
      list.add(url);
    else if (flags & ZEX_CDP_OTHER)
      list.add(url);
  }
  // The number includes entries the list held before the call; without distribution points the
  // result is 0 regardless.
  return list.count();
}

// fmt must take an int and then a string. With "%d=%s;", counter 1 and "a;b" the text gains
// "1=a;2=b;" and counter becomes 3, so numbering goes on over several calls.
void addExtensionsPoint(TCString& text, int& counter, const char* fmt, const char* urls) {
  if (fmt == nullptr || urls == nullptr) return;
  TCStringList items;
  items.assignText(urls, ";");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  for (int i = 0; i < items.count(); ++i) text.cat_printf(fmt, counter++, items.at(i)->c_str());
#pragma GCC diagnostic pop
}

// ---------------------------------------------------------------------------
// Services of the object base

namespace {

// Lets the object base query an extension list through an interface. It has no state of its own,
// so one constant object serves all callers.
class ListServices final : public ZeXExtListServices {
 public:
  bool extPresent(TX509v3ExtList* list, int nid) const override { return list->byNid(nid) != nullptr; }
  ASN1_OCTET_STRING* extOctetString(TX509v3ExtList* list, int nid) const override { return list->get_id_os(nid); }
  unsigned ekuFlags(TX509v3ExtList* list) const override { return list->getEKUFlags(); }
  unsigned qcStatementFlags(TX509v3ExtList* list) const override { return list->getQCStatementFlags(); }
  bool isPrivateCert(TX509v3ExtList* list) const override { return list->is_private_cert(); }
  int keyUsage(TX509v3ExtList* list) const override {
    // -1 tells a missing key usage from one without bits. Only the first byte is passed on, so a
    // bit from the second, such as 0x8000, is lost.
    return list->byNid(NID_key_usage) ? static_cast<int>(list->getKU() & 0xFF) : -1;
  }
  bool hasPolicySN(TX509v3ExtList* list, const char* shortName) const override {
    TCStringList names;
    if (shortName == nullptr || !getPolicyShortNames(list, names)) return false;
    return names.find(shortName) >= 0;
  }
  bool profileIDStr(TX509v3ExtList* list, TCString& out) const override {
    if (list->byNid(zexNid(zexobj::zelmarProfileID)) == nullptr) return false;
    getProfileIDStr(list, out);
    return true;
  }
  TCString mediaInfoStr(TX509v3ExtList* list) const override {
    const int n = zexNid(zexobj::tokenInfo);
    TokenInfoPtr info(static_cast<TOKEN_INFO*>(n ? list->d2iExt(n) : nullptr));
    TCString out;
    if (info != nullptr) {
      ze::OsslMemPtr<char> text(i2s_TOKEN_INFO(nullptr, info.get()));
      if (text != nullptr) out = text.get();
    }
    return out;
  }
  bool makeUserSerial(TZeX509Base* object, TCASN1OctetString& out) const override {
    // The leading :: is needed, as the plain name would find this member function instead of the
    // free one.
    out = ::makeUserSerial(object);
    return !out.empty();
  }
};

// constinit fixes the object at compile time, so its address can be installed while other static
// objects are still being constructed.
constinit const ListServices kListServices;

}  // namespace

void zexInstallExtListLinks() { zexSetExtListServices(&kListServices); }
