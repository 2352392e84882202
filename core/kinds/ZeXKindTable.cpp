// The table of object kinds: names, captions and extensions of each kind.
#include "zex/ZeXKindTable.h"

#include "zelrtl2/translate.h"

namespace {

// Rows 0..24; the caption of kind 2 starts with a Latin C, as stored by the
// system since its first releases.
const TZeXClassDescrpitor kKinds[ZEX_KIND_COUNT] = {
    {"TCASN1Base", "", "", "", ""},
    {"TZeXBase", "", "", "", ""},
    {"TZeX509", "Cертификат", "сертификата", "crt", "сертификатов"},
    {"TZeX509Req", "Запрос на сертификат", "запроса на сертификат", "p10", "запросов на сертификат"},
    {"TZeXPkcs12", "Контекст секретных ключей (PKCS#12)", "контекста секретных ключей", "p12",
     "контекстов"},
    {"TZeXPkcs7", "Конверт PKCS#7", "конверта PKCS#7", "p7s", "цепочек"},
    {"TZeXCrl", "Список отозванных сертификатов", "списка отозванных сертификатов", "crl", nullptr},
    {"TZeXNSPkcsS7", "НСКЗ PKCS7", "НСКЗ PKCS7", "p7n", "НСКЗ PKCS7"},
    {"TZeXSignReq", "Запрос на сертификат", "запроса на сертификат", "rq7", "запросов на сертификат"},
    {"TZeXRevReq", "Запрос на отзыв сертификата", "запроса на отзыв сертификата", "rv7",
     "запросов на отзыв сертификата"},
    {"TZeX509Rev", "элемент СОС", "элемента СОС", "", ""},
    {"TZeX509ReqCtx", "конверт запроса на сертификат", "конверта запроса на сертификат", "",
     "конвертов запроса на сертификат"},
    {"TZeXPKCS12SafeBag", "контейнер PKCS#12", "контейнера PKCS#12", "", "контейнеров PKCS#12"},
    {"", "", "", "", ""},
    {"TZeX509Message", "сообщение Zelmar-Х.509", "сообщения Zelmar-Х.509", "p7m",
     "сообщений Zelmar-Х.509"},
    {"", "", "", "", ""},
    {"TZeXACrl", "Архивный СОС", "архивного СОС", "crl", "СОС"},
    {"", "", "", "", ""},
    {"TZeXP7Req", "P7-запрос на сертификат", "P7-запроса на сертификат", "p7r",
     "P7-запросов на сертификат"},
    {"TZeXP7Rev", "P7-запрос на отзыв сертификата", "P7-запроса на отзыв сертификата", "p7v",
     "P7-запросов на отзыв сертификата"},
    {"TZeXP7Chain", "Цепочка сертификатов", "цепочки сертификатов", "p7b", "цепочек"},
    {"TZeXOCSPRequest", "OCSP-запрос", "OCSP-запроса", "", "OCSP-запросов"},
    {"TZeXOCSPResponce", "OCSP-отклик", "OCSP-отклика", "", "OCSP-откликов"},
    {"TZeXTSPRequest", "TSP-запрос", "TSP-запроса", "", "TSP-запросов"},
    {"TZeXTSPResponce", "TSP-отклик", "TSP-отклика", "", "TSP-откликов"},
};

constexpr const char* kUnknown = "unknown";

// A null or empty text gives an empty string and never reaches zmrTranslateString. Rows rely on
// this: kind 6 has a null plural caption and many rows hold "".
TCString translated(const char* text) { return TCString(text && *text ? zmrTranslateString(text) : ""); }

}  // namespace

TCString TZeXClassDescrpitor::caption() const { return translated(caption_); }
TCString TZeXClassDescrpitor::gi_caption() const { return translated(giCaption_); }
TCString TZeXClassDescrpitor::m_caption() const { return translated(mCaption_); }

// Gives a pointer into the constant table, so callers must not free it. The range test keeps a
// negative or too large kind from indexing past the rows; the lookups by kind below go through
// here and test for null.
const TZeXClassDescrpitor* getZeXDescriptor(int kind) {
  return kind >= 0 && kind < ZEX_KIND_COUNT ? &kKinds[kind] : nullptr;
}

// Compares without regard to case, row by row, and returns the row index, which is the kind
// itself. Reordering the rows would therefore renumber the kinds. A null or unmatched name gives
// -1, which getZeXDescriptor turns into null.
int getZeXClassType(const char* className) {
  if (className == nullptr) return -1;
  TCString name(className);
  for (int k = 0; k < ZEX_KIND_COUNT; ++k)
    if (name.compareIC(kKinds[k].className_) == 0) return k;
  return -1;
}

// Takes the extension with or without its dot: ".CRT" loses the dot, matches "crt" and gives 2.
// The first match wins, so "crl" gives 6 although row 16 has it too.
int getZeXClassTypeByExt(const char* extension) {
  if (extension == nullptr) return -1;
  if (*extension == '.') ++extension;
  TCString ext(extension);
  for (int k = 0; k < ZEX_KIND_COUNT; ++k)
    if (ext.compareIC(kKinds[k].ext_) == 0) return k;
  // "cer" is a second extension for certificates. It stands in no row, so it is tested after the
  // loop has found nothing.
  return ext.compareIC("cer") == 0 ? ZEX_KIND_X509 : -1;
}

// Kind 25 or -1 gives "unknown", while a blank row such as 13 gives an empty name.
const char* getZeXClassName(int kind) {
  const TZeXClassDescrpitor* d = getZeXDescriptor(kind);
  return d ? d->className_ : kUnknown;
}

// Null means that the kind is out of range; an empty string means that the kind exists but has no
// extension, as with kind 10. Callers need to tell the two apart.
const char* getZeXDef_ext(int kind) {
  const TZeXClassDescrpitor* d = getZeXDescriptor(kind);
  return d ? d->ext_ : nullptr;
}

TCString getZeXCaption(int kind, bool plural) {
  const TZeXClassDescrpitor* d = getZeXDescriptor(kind);
  if (d == nullptr) return kUnknown;
  return plural ? d->m_caption() : d->caption();
}

TCString getZeXGI_caption(int kind) {
  const TZeXClassDescrpitor* d = getZeXDescriptor(kind);
  return d ? d->gi_caption() : TCString(kUnknown);
}
