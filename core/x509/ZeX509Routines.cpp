// Texts of flags, statuses, reasons and errors, the language switch, and small
// utilities over numbers, identifiers, extensions and OpenSSL errors.
#include "zex/ZeX509Routines.h"
#include "zex/ZeXProfileServices.h"

#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

#include "zelrtl2/datetime.h"
#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Ext.h"
#include "zex/ZeX509Name.h"
#include "zex/ZeXOwnExt.h"
#include "zex/default_keys.h"
#include "zex/gost28147.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"
#include "zex/zlog.h"

namespace {

// A row pairs a numeric code with its source text. Lookups walk a table to find the row, then take
// the translation cached at the same index in a parallel pointer array, so the order of rows
// matters only in step with that array.
struct CodeText {
  int code;
  const char* text;
};

// One row per flag bit; 0x800 has an empty text of its own.
constexpr CodeText kFlagTexts[] = {
    {0x1, "Издание сертификатов"},
    {0x2, "Удостоверение заявок"},
    {0x4, "Генерация ключей"},
    {0x8, "Стартовый"},
    {0x10, "Локальный администратор"},
    {0x20, "Выдача меток времени"},
    {0x40, "Квалифицированный"},
    {0x80, "Удостоверение заявок на отмену"},
    {0x100, "Опубликован в LDAP"},
    {0x200, "Печать"},
    {0x400, "Корневой"},
    {0x800, ""},
    {0x1000, "Простой сертификат"},
    {0x2000, "Издание стартовых сертификатов"},
    {0x4000, "Издание СОС"},
    {0x8000, "Сохранен на ЗН"},
    {0x10000, "Согласование ключей"},
    {0x20000, "ЭП"},
    {0x40000, "Сгенерировать ключи связи"},
    {0x80000, "Просрочен ключ удостоверителя"},
    {0x100000, "Сгенерирован досрочно"},
    {0x200000, "Служба OCSP"},
    {0x400000, "Служба CMP"},
    {0x800000, "Клиент VPN"},
    {0x4000000, "Сгенерирован на ЗН"},
    {0x8000000, "Сервер VPN"},
    {0x20000000, "Непубличный"},
};

// Codes are listed without bit 0x100, because getXStatusText clears that bit before it searches. A
// row whose code had the bit set could not be found.
constexpr CodeText kStatusTexts[] = {
    {0x1001, "Сгенерирован"},
    {0x1002, "Отправлен на сертификацию"},
    {0x1003, "Принят ЦСК"},
    {0x1004, "Удостоверен"},
    {0x1005, "Принят на регистрацию"},
    {0x1006, "Удовлетворен"},
    {0x1007, "Отклонён"},
    {0x1008, "Опубликован"},
    {0x1009, "Принят к обработке"},
    {0x100A, "Требуется вмешательство администртора"},
    {0x2001, "Сертифицирован"},
    {0x2002, "Действует"},
    {0x2004, "Блокирован"},
    {0x2005, "Отозван"},
    {0x2006, "Окончил действие"},
    {0x2007, "Заменен"},
    {0x2008, "Стартовый"},
};

// Translations by row index, null until ZeX_PretranslateStrings fills them. The arrays keep bare
// pointers, so they must be refilled after the translation table changes; a lookup does not notice
// the change by itself.
const char* gFlagTr[std::size(kFlagTexts)] = {};
const char* gStatusTr[std::size(kStatusTexts)] = {};

// Prefers the cached translation and otherwise translates on the spot, without storing the result.
// An empty source is returned as it is and does not go to the translator.
const char* tr(const char* const* slot, const char* source) {
  const char* t = *slot;
  return t != nullptr ? t : (source[0] ? zmrTranslateString(source) : source);
}

}  // namespace

// Matches the whole value, not single bits, so a combination such as 0x3 gives nullptr. An empty
// but non-null result, as for 0x800, means the bit has a row with no text.
const char* getFlagText(int flag) {
  for (size_t i = 0; i < std::size(kFlagTexts); ++i)
    if (kFlagTexts[i].code == flag) return tr(&gFlagTr[i], kFlagTexts[i].text);
  return nullptr;
}

// Joins the texts in rising bit order. For 0x4001 the loop meets 0x1 and 0x4000, builds two texts
// each followed by a comma, and then drops the last comma.
TCString getFlagsDescriprion(int flags) {
  TCString out;
  // An unsigned bit keeps the shift well defined, and the bound is the highest code in kFlagTexts.
  // A flag added above 0x20000000 needs this bound raised too.
  for (uint32_t bit = 1; bit != 0 && bit <= 0x20000000u; bit <<= 1) {
    if ((static_cast<uint32_t>(flags) & bit) == 0) continue;
    const char* text = getFlagText(static_cast<int>(bit));
    // Bits without a row, such as 0x2000000, are passed over and leave no comma behind.
    if (text == nullptr) continue;
    out += text;
    out += ",";
  }
  if (!out.isEmpty()) out.resize(out.size() - 1);
  return out;
}

// Codes with both top bits set are looked up as system messages. Others lose bit 0x100 first, so
// 0x2106 is searched as 0x2006 and both give the same text.
TCString getXStatusText(int code) {
  if ((static_cast<uint32_t>(code) & 0xC0000000u) == 0xC0000000u)
    return ZRTL_GetTextMessage(static_cast<uint32_t>(code));
  int plain = code & ~0x100;
  for (size_t i = 0; i < std::size(kStatusTexts); ++i)
    if (kStatusTexts[i].code == plain) return tr(&gStatusTr[i], kStatusTexts[i].text);
  return zmrTranslateString("Неизвестный статус");
}

TCString getXStatusText_lwr(int code) { return getXStatusText(code).lower(); }

// ---------------------------------------------------------------------------
// Reasons, errors and constant texts

namespace {

// The last row is the fallback for codes with no row of their own, such as 7. getRevokedReason
// finds it by position, so new reasons must go in before it.
constexpr CodeText kReasonTexts[] = {
    {-2, "не опеределен"},
    {-1, "не был отозван"},
    {0, "не установлена"},
    {1, "скомпрометирован личный ключ"},
    {2, "скомпрометирован личный ключ ЦСК"},
    {3, "смена реквизитов владельца"},
    {4, "смена ключа"},
    {5, "прекращение деятельности"},
    {6, "заблокирован"},
    {8, "возобновлен"},
    {9, "отмена полномочий сертификата"},
    {0x7FFFFFFF, "нестандартный код причины"},
};
const char* gReasonTr[std::size(kReasonTexts)] = {};

// Either of the two codes selects the row. Where an error has just one code, the row repeats it in
// both fields.
struct ErrorText {
  int code1, code2;
  const char* text;
};
constexpr ErrorText kErrorTexts[] = {
    {-401, 12689, "Повторная регистрация данных"},
    {-402, 12690, "Отсутствует сертификат удостоверителя"},
    {-403, 12691, "Неверный сертификат удостоверителя"},
    {-404, 12692, "Неверная ЦП данных"},
    {-405, 12693, "Нарушение полномочий удостоверителя"},
    {-406, 12694, "Общая ошибка приложения"},
    {-381, -381, "Неверная ЦП квитанции"},
    {-382, -382, "Квитируемые данные не найдены"},
};

// The position is the index that getTranslatedConstStr takes, so rows may be appended but not
// reordered.
constexpr const char* kConstTexts[] = {",в архиве", "Базовый", "Дельта", ""};
const char* gConstTr[std::size(kConstTexts)] = {};

// The language last passed to ZeX_IntTranslations, or -1 before the first such call.
int gLanguage = -1;

}  // namespace

const char* getRevokedReason(int code) {
  // The search stops before the fallback row, whose index is also the cache slot used when nothing
  // matches.
  const size_t other = std::size(kReasonTexts) - 1;
  for (size_t i = 0; i < other; ++i)
    if (kReasonTexts[i].code == code) return tr(&gReasonTr[i], kReasonTexts[i].text);
  return tr(&gReasonTr[other], kReasonTexts[other].text);
}

// There is no cache here: each call asks the translator, so these texts follow a new translation
// table without ZeX_PretranslateStrings.
const char* getXErrorText(int code) {
  for (const auto& row : kErrorTexts)
    if (row.code1 == code || row.code2 == code) return zmrTranslateString(row.text);
  return zmrTranslateString("Неизвестный код ошибки");
}

const char* getTranslatedConstStr(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kConstTexts))) return "";
  return tr(&gConstTr[index], kConstTexts[index]);
}

// Turns the sign of checkDate into a status code that getXStatusText can name: positive gives
// 0x2001, negative 0x2006 and zero 0x2002. A null certificate gives 0, which has no row in
// kStatusTexts.
int certStateByDate(TZeX509* certificate) {
  if (certificate == nullptr) return 0;
  int c = certificate->checkDate();
  return c > 0 ? 0x2001 : (c < 0 ? 0x2006 : 0x2002);
}

// Overwrites every cache slot, including those filled for an earlier language. Call it after each
// change of the translation table, since tr trusts any non-null slot.
extern "C" void ZeX_PretranslateStrings() {
  for (size_t i = 0; i < std::size(kReasonTexts); ++i) gReasonTr[i] = zmrTranslateString(kReasonTexts[i].text);
  for (size_t i = 0; i < std::size(kStatusTexts); ++i) gStatusTr[i] = zmrTranslateString(kStatusTexts[i].text);
  for (size_t i = 0; i < std::size(kFlagTexts); ++i)
    gFlagTr[i] = kFlagTexts[i].text[0] ? zmrTranslateString(kFlagTexts[i].text) : kFlagTexts[i].text;
  for (size_t i = 0; i < std::size(kConstTexts); ++i)
    gConstTr[i] = kConstTexts[i][0] ? zmrTranslateString(kConstTexts[i]) : kConstTexts[i];
  const ZDbgMaskDescriptor* masks = nullptr;
  int n = getDbgMaskDesctiptors(&masks);
  for (int i = 0; masks && i < n; ++i) {
    if (masks[i].text == nullptr) continue;
    const char* t = zmrTranslateString(masks[i].text);
    // A description is replaced only when the translation really differs, by pointer and then by
    // content. Masks without a translation keep the text they have.
    if (t != masks[i].text && std::strcmp(t, masks[i].text) != 0) setDbgMaskDescription(masks[i].mask, t);
  }
}

namespace {
constexpr const char* kTranslationFile = "ZeX509Translations.transl";
}  // namespace

// Loads the table for a language and then renews everything derived from it. A repeated call with
// the current language returns at once and reloads nothing.
extern "C" void ZeX_IntTranslations(int language, int flag) {
  if (language == gLanguage) return;
  gLanguage = language;
  csOutDbgText(0x2000, "In ZeX_IntTranslations, lang = %d ", language);
  // Built, the file sits beside the libraries and the program; installed, in the prefix's data
  // folder beside the program's folder.
  if (initTranslationSystemDefPath(kTranslationFile, language, flag) != 0)
    initTranslationSystem(getMainPathName((TCString("../share/zex509/") + kTranslationFile).c_str()).c_str(), language);
  // These three steps must follow the loading, because they store texts taken from the table that
  // is active when they run.
  setTranslatedBitNames();
  translateSSLLongNames();
  ZeX_PretranslateStrings();
}

extern "C" int ZeX_CurrentLanguage() { return gLanguage; }

// ---------------------------------------------------------------------------
// Dates

long roundDate(long t) { return t - t % 86400; }
// Compares calendar days and ignores the time of day. The result is a whole multiple of 86400
// seconds: day 3 against day 1 gives 172800.
long cmpDate(long a, long b) { return roundDate(a) - roundDate(b); }

// Tests that t is not earlier than the start of the current day. There is no upper limit, so a
// later day passes as well; local shifts the current time before it is rounded, but leaves t
// alone.
bool isNowDate(long t, bool local) {
  long now = static_cast<long>(std::time(nullptr));
  if (local) now += getTimeZone();
  return roundDate(now) <= t;
}

// ---------------------------------------------------------------------------
// Numbers and digests

TCString BN2TCString(const BIGNUM* n, bool html, int perLine) {
  if (n == nullptr) return "--";
  std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, bytes.data());
  // A non-positive width would break the remainder below, so it falls back to 16 bytes per line.
  if (perLine <= 0) perLine = 16;
  TCString out;
  if (!html) {
    // Each byte is followed by a separator, the last one included: 0x0102 at 16 per line gives
    // "01:02:", and at 1 per line each byte ends in a line break.
    for (size_t i = 0; i < bytes.size(); ++i)
      out.cat_printf("%02X%c", bytes[i], (i + 1) % static_cast<size_t>(perLine) == 0 ? '\n' : ':');
    return out;
  }
  out = "<table>";
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A row opens at every multiple of perLine; for all but the first, the previous row is closed
    // in the same step. The final row is closed after the loop.
    if (i % static_cast<size_t>(perLine) == 0) out += i == 0 ? "<tr>" : "</tr><tr>";
    out.cat_printf("<td>%02X</td>", bytes[i]);
  }
  out += "</tr></table>";
  return out;
}

namespace {
// Writes from position at and stops before a byte whose digits would not fit, so output is cut at
// whole bytes. The caller must pass at below size, as the terminator is written even when no byte
// fits.
char* hexInto(char* buffer, int size, const unsigned char* d, int n, int at) {
  static const char kHex[] = "0123456789ABCDEF";
  // Each byte needs room for two digits and the terminator. With size 5 two bytes fit, as 2 + 3 is
  // 5; with size 4 just the first does.
  for (int i = 0; i < n && at + 3 <= size; ++i) {
    buffer[at++] = kHex[d[i] >> 4];
    buffer[at++] = kHex[d[i] & 15];
  }
  buffer[at] = '\0';
  return buffer;
}
}  // namespace

char* i2str_ASN1_OCTET_STRING(char* buffer, int size, const ASN1_OCTET_STRING* s) {
  if (buffer == nullptr || size <= 0) return buffer;
  buffer[0] = '\0';
  if (s == nullptr) return buffer;
  return hexInto(buffer, size, ASN1_STRING_get0_data(s), ASN1_STRING_length(s), 0);
}

// ASN1_INTEGER holds the magnitude and keeps the sign in its type, so the minus is written first
// and the digits follow: -5 becomes "-05".
char* i2str_ASN1_INTEGER(char* buffer, int size, const ASN1_INTEGER* n) {
  if (buffer == nullptr || size <= 0) return buffer;
  buffer[0] = '\0';
  if (n == nullptr) return buffer;
  int at = 0;
  if (ASN1_STRING_type(n) == V_ASN1_NEG_INTEGER && size > 1) buffer[at++] = '-';
  // Zero may be stored with no content bytes, as ASN1_UINT64_set does, and would otherwise print
  // as an empty string.
  if (ASN1_STRING_length(n) == 0) {
    if (at + 2 <= size) buffer[at++] = '0';
    buffer[at] = '\0';
    return buffer;
  }
  return hexInto(buffer, size, ASN1_STRING_get0_data(n), ASN1_STRING_length(n), at);
}

// The caller owns the result and frees it with OPENSSL_free. A null input gives an allocated empty
// string, so nullptr means that the allocation failed.
extern "C" char* ASN1_OCTET_STRING_2str(const ASN1_OCTET_STRING* s) {
  const int n = s ? ASN1_STRING_length(s) : 0;
  char* out = static_cast<char*>(OPENSSL_malloc(static_cast<size_t>(n) * 2 + 1));
  if (out == nullptr) return nullptr;
  out[0] = '\0';
  if (s != nullptr) hexInto(out, n * 2 + 1, ASN1_STRING_get0_data(s), n, 0);
  return out;
}

// The result is the Base64 form of the 20 digest bytes, not hex. A null text is hashed as an empty
// one.
TCString str2_sha1(const char* text) {
  unsigned char md[SHA_DIGEST_LENGTH];
  const char* t = text ? text : "";
  SHA1(reinterpret_cast<const unsigned char*>(t), std::strlen(t), md);
  TCString out;
  out.assignBase64(md, sizeof md);
  return out;
}

// Returns 0 for null, for a non-integer type and for more than 8 content bytes, so a caller cannot
// tell these from a stored zero.
uint64_t ASN1_UINT64_get(const ASN1_INTEGER* n) {
  if (n == nullptr) return 0;
  const int type = ASN1_STRING_type(n);
  const int len = ASN1_STRING_length(n);
  const unsigned char* d = ASN1_STRING_get0_data(n);
  if ((type != V_ASN1_INTEGER && type != V_ASN1_NEG_INTEGER) || len >= 9 || d == nullptr) return 0;
  uint64_t v = 0;
  for (int i = 0; i < len; ++i) v = (v << 8) | d[i];
  // A negative value comes back as its 64-bit two's complement: magnitude 5 gives 2^64 - 5, which
  // a cast to int64_t turns into -5 again.
  return type == V_ASN1_NEG_INTEGER ? ~v + 1 : v;
}

bool ASN1_UINT64_set(ASN1_INTEGER* n, uint64_t value) {
  if (n == nullptr) return false;
  unsigned char bytes[9] = {};
  int len = 0;
  for (int shift = 56; shift >= 0; shift -= 8) {
    unsigned char b = static_cast<unsigned char>(value >> shift);
    // Leading zero bytes are skipped to give the shortest form: 0x0102 is stored as two bytes, and
    // 0 as none.
    if (len == 0 && b == 0) continue;
    bytes[len++] = b;
  }
  // The type carries the sign, so it is reset in case n held a negative number before.
  n->type = V_ASN1_INTEGER;
  // ASN1_STRING_set of no bytes leaves an allocated, empty content buffer.
  return ASN1_STRING_set(n, bytes, len) == 1;
}

// ---------------------------------------------------------------------------
// User identifiers

namespace {

// A GOST 28147 MAC of the texts under the identifier key; false when it fails.
bool macOf(const std::vector<TCString>& texts, uint8_t out[8]) {
  TZeXImitMaker mac;
  if (mac.initCtx(zexIdentifierKey(), nullptr) != ZEX_OK || mac.begin() != ZEX_OK) return false;
  // The texts run into one MAC in the given order with nothing between them, so the caller must
  // fix the order first. Empty texts are left out.
  for (const TCString& t : texts)
    if (!t.isEmpty() && mac.update(t.data(), t.size()) != ZEX_OK) return false;
  return mac.get(out) == ZEX_OK;
}

// The bytes a text is hashed over: its Windows-1251 form (a text that has
// none keeps its own bytes).
TCString cp1251(const TCString& text) {
  TCString t = text;
  t.toCp1251();
  return t;
}
}  // namespace

// Collects texts that describe the owner, normalises them and takes a MAC of them as a 64-bit
// number. The number depends on upper-casing, trimming, Windows-1251 conversion, sorting and
// removal of repeats; changing any of these changes identifiers already issued. It is 0 when there
// is nothing to hash or the MAC fails.
uint64_t makeUserID(TZeX509Base* object) {
  if (object == nullptr) return 0;
  std::vector<TCString> list;
  TCString mask;
  bool withOrgId = false;
  if (TCXProfileDescriptor* p = object->profile()) {
    const ZeXProfileServices& profiles = zexProfileServices();
    const unsigned flags = profiles.flags(p);
    withOrgId = (flags & 0x10000) != 0;
    TCString caption;
    profiles.uidInfo(p, mask, caption);
    // The profile itself contributes one text: its caption when flag 0x4000 is set and the caption
    // is not empty, else its number in decimal.
    if ((flags & 0x4000) && !caption.isEmpty())
      list.push_back(cp1251(caption.upper()));
    else
      list.push_back(TCString::format("%d", profiles.id(p)));
  }
  mask.trim();
  // A non-empty mask names the attributes to use, separated by commas, and the subject is then not
  // read. Without a mask every non-empty subject entry counts.
  if (!mask.isEmpty()) {
    TCStringList names;
    names.assignText(mask.c_str(), ",");
    for (int i = 0; i < names.count(); ++i) {
      TCString name = *names.at(i);
      name.trim();
      TCString v = zexAttrServices().attribute(object, name.c_str());
      v = v.upper();
      if (!v.trim().isEmpty()) list.push_back(cp1251(v));
    }
  } else if (TZeX509Name* subject = object->getSubject()) {
    for (int i = 0; i < subject->entryCount(); ++i) {
      // The organisation identifier takes part only when the profile has flag 0x10000. This filter
      // does not apply to names listed in a mask.
      if (subject->nid(i) == NID_organizationIdentifier && !withOrgId) continue;
      TCString v = subject->getEntry(i).upper();
      if (!v.trim().isEmpty()) list.push_back(cp1251(v));
    }
  }
  if (list.empty()) return 0;
  // Sorted byte-wise over the Windows-1251 bytes, each text once.
  std::sort(list.begin(), list.end(), [](const TCString& a, const TCString& b) { return a.str() < b.str(); });
  // unique removes only neighbouring repeats, so it relies on the sort just before it.
  list.erase(std::unique(list.begin(), list.end()), list.end());
  uint8_t mac[8];
  if (!macOf(list, mac)) return 0;
  uint64_t id = 0;
  // The MAC is read as little-endian: mac[0] ends up in the lowest byte and mac[7] in the highest.
  for (int i = 7; i >= 0; --i) id = (id << 8) | mac[i];
  return id;
}

// An identifier of 0 means failure in makeUserID, so it yields an empty string rather than a
// serial made from zero.
TCASN1OctetString makeUserSerial(TZeX509Base* object) {
  const uint64_t id = makeUserID(object);
  if (id == 0) return TCASN1OctetString();
  return TCASN1OctetString(TCASN1Integer(id));
}

// Takes the first four MAC bytes, lowest first. The text is hashed as given, without the
// upper-casing, trimming or conversion that makeUserID applies. A failed MAC gives 0.
uint32_t idFromText(const char* text) {
  uint8_t mac[8];
  if (!macOf({TCString(text ? text : "")}, mac)) return 0;
  return static_cast<uint32_t>(mac[0]) | static_cast<uint32_t>(mac[1]) << 8 |
         static_cast<uint32_t>(mac[2]) << 16 | static_cast<uint32_t>(mac[3]) << 24;
}

// ---------------------------------------------------------------------------
// Extensions and attributes

namespace {
ZeXExtTextReader gExtTextReader = nullptr;
}

// Installs the reader that getExtText calls and returns the previous one, so a caller can put it
// back later.
ZeXExtTextReader setExtTextReader(ZeXExtTextReader reader) {
  ZeXExtTextReader old = gExtTextReader;
  gExtTextReader = reader;
  return old;
}

// Gives an empty text while no reader is installed, as it does for null arguments. The attribute
// helpers below depend on this too.
TCString getExtText(TZeX509Base* object, const char* description) {
  if (object == nullptr || description == nullptr || gExtTextReader == nullptr) return TCString();
  TCString v = gExtTextReader(object, description);
  return v.trim();
}

// Builds a description holding both the short and the long name. An unknown short name is still
// passed on, with the long name left empty.
TCString getSubjectDirAttributeStrBySN(TZeX509Base* object, const char* shortName) {
  const int nid = shortName ? OBJ_sn2nid(shortName) : NID_undef;
  const char* ln = nid != NID_undef ? OBJ_nid2ln(nid) : "";
  return getExtText(object, TCString::format("subjectDirectoryAttributes:%s?&str|%s", shortName ? shortName : "",
                                             ln ? ln : "").c_str());
}

TCString getSubjectDirAttributeStr(TZeX509Base* object, const char* longName) {
  const char* translated = zmrTranslateString(longName ? longName : "");
  int nid = OBJ_ln2nid(translated);
  // OBJ_ln2nid relies on tables ordered by name and may miss a long name that has been replaced by
  // a translation. The scan compares the current long names one by one instead.
  for (int n = 1; nid == NID_undef && n <= 1015; ++n) {
    const char* ln = OBJ_nid2ln(n);
    if (ln && std::strcmp(ln, translated) == 0) nid = n;
  }
  // Asking OBJ_nid2ln for an unassigned number queues an OpenSSL error, so the scan's leftovers
  // are cleared. Errors queued before the call are lost as well.
  ERR_clear_error();
  const char* sn = nid != NID_undef ? OBJ_nid2sn(nid) : "";
  return getExtText(object, TCString::format("subjectDirectoryAttributes:%s?&str|%s", sn ? sn : "",
                                             translated).c_str());
}

// Adds to names without clearing it, and the result reflects the total count, so pass an empty
// list to learn whether this certificate has policies.
bool getPolicyShortNames(TX509v3ExtList* extensions, TCStringList& names) {
  if (extensions == nullptr) return false;
  ze::CertPoliciesPtr held(static_cast<CERTIFICATEPOLICIES*>(extensions->d2iExt(NID_certificate_policies)));
  CERTIFICATEPOLICIES* policies = held.get();
  if (policies == nullptr) return false;
  for (int i = 0; i < sk_POLICYINFO_num(policies); ++i) {
    const ASN1_OBJECT* obj = sk_POLICYINFO_value(policies, i)->policyid;
    const int nid = OBJ_obj2nid(obj);
    if (nid != NID_undef) {
      names.add(OBJ_nid2sn(nid));
    } else {
      // A policy unknown to OpenSSL is listed by its dotted number; one longer than 128 characters
      // is cut to fit.
      char buf[129] = "";
      OBJ_obj2txt(buf, sizeof buf, obj, 1);
      names.add(buf);
    }
  }
  return names.count() > 0;
}

// For DSTU 4145 keys the name depends on the signature algorithm, as the key algorithm alone does
// not tell the hash. Other keys give their short name, or an empty text if there is none.
TCString getAlgDBName(TZeX509Base* object) {
  if (object == nullptr) return TCString();
  const int alg = object->algID_nid();
  if (alg == NID_dstu4145le || alg == NID_dstu4145be)
    return object->signID_nid() == NID_dstu4145le ? "Dstu4145WithGost34311" : "dstu4145WithDstu7564";
  const char* sn = object->algID_sn();
  return sn ? sn : "";
}

namespace {
using ProfilePtr = ze::OsslPtr<ZPKIX_PROFILE, ZPKIX_PROFILE_free>;
}  // namespace

// Leaves out unchanged when the extension is absent or cannot be read, so set it beforehand. A
// longer text is cut to 256.
void getProfileIDStr(TX509v3ExtList* extensions, TCString& out) {
  const int nid = zexNid(zexobj::zelmarProfileID);
  ProfilePtr p(extensions && nid ? static_cast<ZPKIX_PROFILE*>(extensions->d2iExt(nid)) : nullptr);
  if (p == nullptr) return;
  out = zpkixProfileOidText(p.get());
  if (out.length() > 256) out.resize(256);
}

int getProfileID(TX509v3ExtList* extensions) {
  const int nid = zexNid(zexobj::zelmarProfileID);
  ProfilePtr p(extensions && nid ? static_cast<ZPKIX_PROFILE*>(extensions->d2iExt(nid)) : nullptr);
  if (p == nullptr) return 0;
  return zpkixProfileId(p.get());
}

int scanProfileID(const TCString& text) {
  int dot = text.lastCharPos('.');
  if (text.isEmpty() || dot < 0) return -1;
  int32_t v;
  TCString tail = text.subString(dot + 1);
  if (tail.isEmpty() || !tail.asInt(v, -1, 10)) return -1;
  return v;
}

bool delV3ExtByNid(int nid, STACK_OF(X509_EXTENSION)* extensions) {
  int at = X509v3_get_ext_by_NID(extensions, nid, -1);
  if (at < 0) return false;
  // X509v3_delete_ext only unlinks the extension and hands it back, so the holder frees it. One
  // call removes the first match and leaves any further ones.
  ze::X509ExtPtr dropped(X509v3_delete_ext(extensions, at));
  return true;
}

// Makes a deep copy that the caller frees. nullptr stands both for a null input and for a failed
// copy, so check the input to tell them apart.
STACK_OF(X509_ATTRIBUTE)* dupX509Attrs(const STACK_OF(X509_ATTRIBUTE)* attributes) {
  if (attributes == nullptr) return nullptr;
  ze::X509AttrStackPtr out(sk_X509_ATTRIBUTE_new_null());
  for (int i = 0; out && i < sk_X509_ATTRIBUTE_num(attributes); ++i) {
    ze::X509AttrPtr a(X509_ATTRIBUTE_dup(sk_X509_ATTRIBUTE_value(attributes, i)));
    // No partial copies: a copy either holds every attribute or none.
    if (a == nullptr || !sk_X509_ATTRIBUTE_push(out.get(), a.get())) return nullptr;
    a.release();  // the copy holds it now
  }
  return out.release();
}

// ---------------------------------------------------------------------------
// OpenSSL errors and logs

void clearSSLErrors() { ERR_clear_error(); }

void logLastSSLErrors() {
  unsigned long e;
  // ERR_get_error removes the oldest entry each time, so errors are logged in the order they arose
  // and the queue ends up empty.
  while ((e = ERR_get_error()) != 0) {
    char text[257];
    ERR_error_string_n(e, text, sizeof text);
    // The low 20 bits of the OpenSSL code are kept and joined to a fixed prefix to form the log
    // code.
    QV_HLogFmtText(0xC0400000u | static_cast<uint32_t>(e & 0xFFFFF), zmrTranslateString("Внутренняя ошибка: %s!"),
                   text);
  }
}

// ---------------------------------------------------------------------------
// Encryption of a short text

TCString enlp(const TCString& passPhrase, const TCString& data, bool encrypt) {
  constexpr size_t kBlock = 32;
  unsigned char key[32];
  unsigned int keyLen = 0;
  const EVP_MD* md = dstu34311_md();
  if (md == nullptr || EVP_MD_get_size(md) != 32 ||
      EVP_Digest(passPhrase.data(), passPhrase.size(), key, &keyLen, md, nullptr) != 1) {
    ERR_clear_error();
    return TCString();
  }
  // Zero filling pads a short text to the full block, and decryption uses the first zero to find
  // the end. A text with a zero byte inside therefore comes back cut there.
  unsigned char buf[kBlock] = {};
  if (encrypt) {
    if (data.size() > kBlock) {
      zexLog(ZEX_E_BUFFER_TOO_SMALL, "Текст длиннее %d байт не может быть зашифрован", static_cast<int>(kBlock));
      OPENSSL_cleanse(key, sizeof key);
      return TCString();
    }
    std::memcpy(buf, data.data(), data.size());
  } else {
    TCString bytes;
    // The stored form is the Base64 of exactly one 32-byte block.
    if (data.size() > 64 || !bytes.fromBase64(data.view()) || bytes.size() != kBlock) {
      zexLog(ZEX_E_BUFFER_TOO_SMALL, "Зашифрованный текст повреждён или длиннее %d байт", static_cast<int>(kBlock));
      OPENSSL_cleanse(key, sizeof key);
      return TCString();
    }
    std::memcpy(buf, bytes.data(), kBlock);
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  TCGost28147ECBCipher cipher;
  bool ok = cipher.initialize(key, nullptr) == ZEX_OK &&
            (encrypt ? cipher.encode(buf, kBlock) : cipher.decode(buf, kBlock)) == ZEX_OK;
  OPENSSL_cleanse(key, sizeof key);
  TCString out;
  if (ok) {
    if (encrypt)
      out.assignBase64(buf, kBlock);
    else
      out.assign(reinterpret_cast<const char*>(buf), strnlen(reinterpret_cast<const char*>(buf), kBlock));
  }
  OPENSSL_cleanse(buf, sizeof buf);
  return out;
}
