/*
 * Turns a JSON profile description into a list of named parameters and checks "NAME=value" request
 * strings against it. initFromDescription fills the list, with the built-in text standing in for
 * an empty description; while the list is empty the check and the getters answer
 * ZEX_E_NOT_INITIALIZED. A check makes two passes, first over the items the caller supplied, then
 * over the described parameters to find mandatory ones left out. Text goes out through
 * zexCopyBounded or copyString, which differ in how they treat a buffer that is too small.
 */
#include "zex/ZeXParsChecker.h"

#include <cstring>
#include <memory>

#include "zex/dn_utils.h"
#include "zex/json_parser.h"
#include "zex/zlog.h"

namespace {

// Used when a profile brings no description. COUNTRY_NAME is the only mandatory field here and has
// the default "ua". The "id" member is not read by setupParameterList; the profile number comes
// from the caller of initFromDescription.
const char kDefaultDescription[] =
    "{\"pf_Default\": {\"caption\": \"По-умолчанию\", \"id\": 0, \"startKeysLifeDays\": 14, \"fields\": ["
    "{\"name\": \"COMMON_NAME\", \"caption\": \"Полное имя\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"COUNTRY_NAME\", \"caption\": \"Страна\", \"default\": \"ua\", \"optional\": false},"
    "{\"name\": \"GIVEN_NAME\", \"caption\": \"Имя, отчество\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"LOCALITY_NAME\", \"caption\": \"Город\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"STATE_OR_PROVINCE_NAME\", \"caption\": \"Область\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"STREET_ADDRESS\", \"caption\": \"Адрес\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"POSTAL_ADDRESS\", \"caption\": \"Почтовый адрес\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"SURNAME\", \"caption\": \"Фамилия\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"TITLE\", \"caption\": \"Должность\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"ORGANIZATION_NAME\", \"caption\": \"Организация\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"ORGANIZATIONAL_UNIT_NAME\", \"caption\": \"Подразделение\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"POSTAL_CODE\", \"caption\": \"Почтовый индекс\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"DRFOU\", \"caption\": \"ИНН\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"EDRPOU\", \"caption\": \"ЕДРПОУ\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"PASSPORT\", \"caption\": \"Паспортные данные\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"MAIL\", \"caption\": \"Эл. адрес\", \"default\": \"\", \"optional\": true},"
    "{\"name\": \"CARD_ID\", \"caption\": \"Номер удостоверения\", \"default\": \"\", \"optional\": true}"
    "]}}";

const char kRegion[] = "STATE_OR_PROVINCE_NAME";

// Items of a parameter string: split at ';' and line feed.
void splitItems(const char* params, TCStringList& items) { items.assignText(params ? params : "", ";\n"); }

// True when the LOCALITY_NAME item names a city whose subject needs no region.
bool regionNotNeeded(const TCStringList& items) {
  // The first LOCALITY_NAME item decides, even if a later one names another city.
  for (int i = 0; i < items.count(); ++i)
    if (items.name(i).equalsIC("LOCALITY_NAME")) return strIsKiev(items.value(i).c_str());
  return false;
}

}  // namespace

// Copies at most size - 1 bytes and a zero, and returns true only if nothing was cut. With
// "Фамилия" and size 6, n starts at 5, which is the second byte of the third letter, so it steps
// back to 4 and "Фа" is copied. With no room at all nothing is written, and the answer is true
// only for an empty text with a null buffer.
bool zexCopyBounded(const TCString& text, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return text.isEmpty() && buf == nullptr;
  size_t n = text.size();
  const bool fits = n < size;
  if (!fits) {
    n = size - 1;
    // Back to the start of a character so the copy stays valid UTF-8.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  if (n > 0) std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return fits;
}

const char* zexDefaultParamsDescription() { return kDefaultDescription; }

// The parameter is itself a string holding its name, so the base class call clears the name and
// the rest clears what was described for it.
void TCJSParameter::clear() {
  TCString::clear();
  defValue_.clear();
  caption_.clear();
  optional_ = 0;
}

TCJSAPIParsChecker::TCJSAPIParsChecker() : TCStringList(32, 16) {}

TCJSAPIParsChecker::~TCJSAPIParsChecker() = default;

// Returns the checker to the unselected state: no parameters, profile -1 and the 14-day default.
// Call it before loading another description, because setupParameterList only adds to the list.
// Pointers obtained from byName must not be used afterwards.
void TCJSAPIParsChecker::clear() {
  profileId_ = -1;
  name_.clear();
  caption_.clear();
  skLifeDays_ = 14;
  freeAll();
}

// Letter case is ignored, so "locality_name" finds LOCALITY_NAME. The result still belongs to the
// list.
TCJSParameter* TCJSAPIParsChecker::byName(const TCString& name) const {
  const int i = find(name.c_str(), true);
  return i < 0 ? nullptr : at(i);
}

// The first member of the root object is the profile: its key becomes name_, and its caption and
// key lifetime are read from inside it. Both failures are logged and answered with ZEX_E_PARSE.
// The node pointers belong to the parser, so everything kept is stored as a string or number
// before it goes out of scope.
ZEXSTATUS TCJSAPIParsChecker::setupParameterList(const TCString& json) {
  auto parser = std::make_unique<TCJSParser>(128);
  if (parser->parse(json.c_str(), static_cast<unsigned>(json.size())) != 0 || parser->root().childCount() == 0)
    return zexLog(ZEX_E_PARSE, "Ошибка разбора описателя параметров профиля!");
  const TCJSNode* top = parser->root().at(0);
  name_ = top->name();
  caption_ = top->getStringValue("caption", "");
  skLifeDays_ = top->getIntValue("startKeysLifeDays", 14);
  const TCJSNode* fields = parser->root().firstThat("fields", false);
  if (fields == nullptr)
    return zexLog(ZEX_E_PARSE, "В описателе параметров профиля отсутствует список полей \"fields\"!");
  for (int i = 0; i < fields->childCount(); ++i) {
    const TCJSNode* f = fields->at(i);
    const TCString name = f->getStringValue("name", "");
    if (name.isEmpty()) return zexLog(ZEX_E_PARSE, "Ошибка разбора элемента массива параметров описателя профиля!");
    auto* p = new TCJSParameter(name.c_str());
    p->defValue() = f->getStringValue("default", "");
    p->caption() = f->getStringValue("caption", "");
    // A field that doesn't say whether it is optional is mandatory.
    p->setOptional(f->getBoolValue("optional", false));
    insert(p);
  }
  return ZEX_OK;
}

// Returns ZEX_W_BUILTIN_PARAM_DESCR, a warning, when the built-in text was used, so callers must
// not treat every status other than ZEX_OK as a failure.
ZEXSTATUS TCJSAPIParsChecker::initFromDescription(const TCString& description, int profileId) {
  const bool builtIn = description.isEmpty();
  const ZEXSTATUS s = setupParameterList(builtIn ? TCString(kDefaultDescription) : description);
  // Only a status with both top bits set is an error. Leaving here keeps profileId_ as it was,
  // which is -1 on a new or cleared checker.
  if ((s & 0xC0000000u) == 0xC0000000u) return s;
  profileId_ = profileId;
  return builtIn ? ZEX_W_BUILTIN_PARAM_DESCR : ZEX_OK;
}

// A name that isn't described counts as optional, so an unknown item such as "FOO=" passes the
// check.
bool TCJSAPIParsChecker::isParamOptional(const TCString& name) const {
  const TCJSParameter* p = byName(name);
  return p == nullptr || p->optional();
}

bool TCJSAPIParsChecker::haseParam(const TCStringList& names, const char* name) {
  return names.find(name ? name : "", true) >= 0;
}

// On failure errBuf receives the offending item or parameter name, cut to errSize; on success it
// is left alone.
ZEXSTATUS TCJSAPIParsChecker::checkParamString(const char* params, char* errBuf, unsigned errSize) {
  if (count() == 0) return ZEX_E_NOT_INITIALIZED;
  TCStringList items;
  splitItems(params, items);
  // Worked out before the first pass because the city may stand after the region in the string.
  const bool noRegion = regionNotNeeded(items);
  TCStringList names;
  for (int i = 0; i < items.count(); ++i) {
    const TCString& item = *items.at(i);
    // Doubled or trailing separators, as in "A=1;;", leave empty items that are not errors.
    if (item.isEmpty()) continue;
    const TCString name = items.name(i);
    const TCString value = items.value(i);
    if (name.isEmpty()) {
      zexCopyBounded(item, errBuf, errSize);
      return ZEX_E_BAD_STRUCTURE;
    }
    // An empty value counts as missing for a mandatory parameter, except for the region when the
    // city makes it unnecessary.
    if (value.isEmpty() && !isParamOptional(name) && !(noRegion && name == kRegion)) {
      zexCopyBounded(name, errBuf, errSize);
      return ZEX_E_MISSING_PARAM;
    }
    names.add(name);
  }
  // Second pass: a mandatory parameter whose name never appeared is reported, and the first one in
  // description order wins.
  for (int i = 0; i < count(); ++i) {
    const TCJSParameter* p = at(i);
    if (p->optional() || (noRegion && p->equalsIC(kRegion))) continue;
    if (haseParam(names, p->c_str())) continue;
    if (errBuf != nullptr)
      zexCopyBounded(*p, errBuf, errSize);
    else
      zexLog(ZEX_E_MISSING_PARAM, "В строке параметров запроса не задан обязательный параметр \"%s\"!", p->c_str());
    return ZEX_E_MISSING_PARAM;
  }
  return ZEX_OK;
}

// A null buf asks for the size, terminating zero included. After a full copy *size is the length
// without that zero: "COUNTRY_NAME" needs 13 and then reports 12. If the text doesn't fit, a cut
// copy is written and *size keeps the caller's value. Without size the caller must guarantee
// enough room.
ZEXSTATUS TCJSAPIParsChecker::copyString(const TCString& text, char* buf, unsigned* size) {
  const unsigned need = static_cast<unsigned>(text.size()) + 1;
  if (buf == nullptr) {
    if (size == nullptr) return ZEX_E_MISSING_PARAM;
    *size = need;
    return ZEX_OK;
  }
  if (size == nullptr || need <= *size) {
    std::memcpy(buf, text.c_str(), need);
    if (size != nullptr) *size = need - 1;
    return ZEX_OK;
  }
  zexCopyBounded(text, buf, *size);
  return ZEX_E_BUFFER_TOO_SMALL;
}

ZEXSTATUS TCJSAPIParsChecker::getParameterList(char* buf, unsigned* size, unsigned mask, char separator) {
  if (buf != nullptr && (size == nullptr || *size > 0)) buf[0] = '\0';
  if (count() == 0) return ZEX_E_NOT_INITIALIZED;
  TCString text;
  for (int i = 0; i < count(); ++i) {
    const TCJSParameter* p = at(i);
    if ((mask & (p->optional() ? ZEX_PLIST_OPTIONAL : ZEX_PLIST_MANDATORY)) == 0) continue;
    text += *p;
    text += separator;
  }
  // Drops the last separator. An empty text, from a mask that selects nothing, has none to drop,
  // and its size minus one would wrap around.
  if (!text.isEmpty()) text.resize(text.size() - 1);
  return copyString(text, buf, size);
}

ZEXSTATUS TCJSAPIParsChecker::getParameterCaption(char* buf, unsigned size, const char* name) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  if (count() == 0) return ZEX_E_NOT_INITIALIZED;
  const TCJSParameter* p = byName(TCString(name));
  if (p == nullptr) return ZEX_E_BAD_OBJECT_TYPE;
  zexCopyBounded(p->caption(), buf, size);
  return ZEX_OK;
}

ZEXSTATUS TCJSAPIParsChecker::getParameterDefValue(char* buf, unsigned size, const char* name) {
  if (buf != nullptr && size > 0) buf[0] = '\0';
  if (count() == 0) return ZEX_E_NOT_INITIALIZED;
  const TCJSParameter* p = byName(TCString(name));
  if (p == nullptr) return ZEX_E_BAD_OBJECT_TYPE;
  // A known parameter without a default is told apart from an unknown name by its status.
  if (p->defValue().isEmpty()) return ZEX_E_MISSING_PARAM;
  zexCopyBounded(p->defValue(), buf, size);
  return ZEX_OK;
}

ZEXSTATUS TCJSAPIParsChecker::getParameterInfo(TZeXParameterInfo* info, const char* name) {
  if (count() == 0) return ZEX_E_NOT_INITIALIZED;
  const TCJSParameter* p = byName(TCString(name));
  if (p == nullptr) return ZEX_E_BAD_OBJECT_TYPE;
  if (info == nullptr) return ZEX_E_MISSING_PARAM;
  info->flags = p->optional() ? ZEX_PARAM_OPTIONAL : 0;
  // zexCopyBounded writes nothing past its terminating zero, so the arrays are cleared first to
  // keep the caller's old bytes out of the tail.
  std::memset(info->caption, 0, sizeof(info->caption));
  std::memset(info->defValue, 0, sizeof(info->defValue));
  zexCopyBounded(p->caption(), info->caption, sizeof(info->caption));
  zexCopyBounded(p->defValue(), info->defValue, sizeof(info->defValue));
  info->zero = 0;
  return ZEX_OK;
}
