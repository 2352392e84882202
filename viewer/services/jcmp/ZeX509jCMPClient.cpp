// The JSON client of the registration service (see ZeX509jCMPClient.h).
#include "jcmp/ZeX509jCMPClient.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include "jcmp/jcmp_status.h"
#include "status/OwnerName.h"
#include "zelrtl2/datetime.h"
#include "zelrtl2/log.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXPkcs7.h"
#include "zex/cfg_macro.h"

namespace {

// A reply larger than this is refused: the objects exchanged are a few
// kilobytes, and the whole reply is held in memory.
constexpr size_t kMaxReplyBytes = 16u << 20;

// Room of the buffer an object is loaded into.
constexpr uint32_t kLoadObjectRoom = 16384;

// A row of the tables that jcmpStatusText searches from top to bottom. In kClientTexts the code is
// the whole status word, in kSocketTexts only the bare socket error number.
struct CodeText {
  ZEXSTATUS code;
  const char* text;
};

// For the HTTP failures the low digits of the code are the HTTP status itself: 0x194 is 404 and
// 0x1F4 is 500. Codes from 0x320 (800) on lie above that range and stand for failures found by the
// client.
const CodeText kClientTexts[] = {
    {0xC0C00190, "Неверный запрос"},
    {0xC0C00191, "Клиент не авторизован"},
    {0xC0C00193, "Доступ запрещен"},
    {0xC0C00194, "Ресурс не найден"},
    {0xC0C00195, "Метод не поддерживается"},
    {0xC0C00196, "Не приемлемо"},
    {0xC0C00197, "Необходима прокси авторизация"},
    {0xC0C00198, "Таймаут обработки запроса"},
    {0xC0C00199, "Конфликт использования  ресурса"},
    {0xC0C0019A, "Ресурс удалён"},
    {0xC0C0019B, "Необходим размер контента"},
    {0xC0C0019C, "Ложное условие в заголовке"},
    {0xC0C0019D, "Запрошены слишком большие данные"},
    {0xC0C0019E, "Запрашиваемый URI слишком длинный"},
    {0xC0C0019F, "Неподдерживаемый тип данных"},
    {0xC0C001A0, "Запрашиваемый диапазон не достижим"},
    {0xC0C001A1, "Ожидаемое не приемлемо"},
    {0xC0C001F4, "Внутренняя ошибка сервера"},
    {0xC0C001F5, "Не реализовано"},
    {0xC0C001F6, "Плохой шлюз"},
    {0xC0C001F7, "Сервис недоступен"},
    {0xC0C001F8, "Таймаут ожидания ответа шлюза"},
    {0xC0C001F9, "Версия HTTP протокола не поддерживается"},
    {0xC0C001FB, "Переполнение хранилища"},
    {0xC0C00320, "Сессия не инциализирована"},
    {0xC0C00321, "Ошибка разбора данных"},
    {0xC0C00322, "Отсутсвуют необходимые значения в отклике службы"},
    {0xC0C00324, "Размер буфера меньше требуемого"},
    {0xC0C00325, "Ошибка создания файла журнала"},
    {0xC0C00326, "Параметр задан неверно"},
    {0xC0C00327, "ZeX_jCMP_INDY_EXCEPTION"},
    {0xC0C00328, "ZeX_jCMP_COMMON_EXCEPTION"},
    {0xC0C00329, "Неверный дескриптор объекта"},
    {0xC0C0032A, "Отсутствует контейнер личных ключей"},
    {0xC0C0032B, "Ошибка загрузки файла"},
    {0xC0C0032C, "Ошибка сохранения файла"},
    {0xC0C0032D, "Операция отменена"},
    {0xC0C0032E, "Операция не поддерживается"},
    {0xC0C0032F, "Сертфикат не найден"},
    {0xC0C00330, "Ошибка разбора отклика"},
};
constexpr const char* kClientDefault = "Неопределенный код ошибки";

// These rows are keyed by number alone, as jcmpStatusText cuts the upper bits off before it
// searches here. Numbers that mean the same to the user have rows of their own with the same text.
const CodeText kSocketTexts[] = {
    {10013, "WSAEACCES:Доступ запрещен"},
    {10014, "WSAEFAULT:Неверно заданы параметры"},
    {10022, "WSAEFAULT:Неверно заданы параметры"},
    {10035, "WSAEWOULDBLOCK:Нет возможности в данное время осуществить требуемую операцию"},
    {10037, "WSAEALREADY:Требуемая процедура уже выполняется"},
    {10038, "WSAEOPNOTSUPP:Требуемые функции не поддерживаются"},
    {10045, "WSAEOPNOTSUPP:Требуемые функции не поддерживаются"},
    {10039, "WSAEDESTADDRREQ:Неверно указан адрес получателя"},
    {10040, "WSAEMSGSIZE:Слишком большой размер передаваемых данных"},
    {10042, "WSAESOCKTNOSUPPORT:Неверно заданы опции или тип соединения"},
    {10044, "WSAESOCKTNOSUPPORT:Неверно заданы опции или тип соединения"},
    {10043, "WSAEPROTONOSUPPORT:Для данного соединения выбранный протокол не поддерживается"},
    {10046, "WSAEPROTONOSUPPORT:Для данного соединения выбранный протокол не поддерживается"},
    {10047, "WSAEAFNOSUPPORT:Неверно указан протокол соединения"},
    {10048, "WSAEADDRINUSE:Соединение с указанными параметрами уже существует"},
    {10056, "WSAEADDRINUSE:Соединение с указанными параметрами уже существует"},
    {10049, "WSAEADDRNOTAVAIL:Невозможно создать соединение с указанными параметрами"},
    {10050, "WSAENETDOWN:Погибла сетка"},
    {10051, "WSAENETUNREACH:Попытка доступа к несуществующей сети"},
    {10052, "WSAENETRESET:Соединение оборвано сетью"},
    {10053, "WSAECONNABORTED:Обрыв соединения"},
    {10054, "WSAECONNRESET:Cоединение закрыто сервером"},
    {10055, "WSAENOBUFS:Ошибка создания сетевой очереди сообщений (Возможно, необходимо перегрузить операционную "
            "систему)"},
    {10057, "WSAENOTCONN:Соединение не установлено"},
    {10058, "WSAESHUTDOWN:Соединение уже закрыто"},
    {10060, "WSAETIMEDOUT:Превышено время ожидания соединения"},
    {10061, "WSAECONNREFUSED:В соединении отказано (возможно, не загружен сервер)"},
    {10064, "WSAEHOSTDOWN:Сервер прекратил свою работу"},
    {10065, "WSAEHOSTUNREACH:Попытка открыть несуществующее соединение"},
    {10091, "WSASYSNOTREADY:Ошибка инициализации сетевой поддержки"},
    {10092, "WSAVERNOTSUPPORTED:Неверная версия WS2_32.DLL"},
    {10093, "WSANOTINITIALISED:Не инициализирована поддержка соединений"},
    {11001, "WSAHOST_NOT_FOUND:Хост соединения не найден"},
    {11002, "WSATRY_AGAIN:Попытайтесь установить соединение позже"},
    {11004, "WSANO_DATA:Отсутсвуют данные для запроса данного типа"},
};
constexpr const char* kSocketDefault = "Внутренняя ошибка системы";

// Captions of the requests by the start of their path.
const std::pair<const char*, const char*> kRequestCaptions[] = {
    {"register", "Зарегистрировать запрос"},
    {"issue", "Издать сертификат"},
    {"status", "Получить статус"},
    {"load", "Получить объект"},
};

constexpr const char* kEmptyReply = "Cервер вернул пустую строку";
constexpr const char* kBadJson = "Ошибка разбора JSON-объекта в отклике сервера";
constexpr const char* kIssuePrefix = "Обработка отклика издания сертификатата, id запроса:";

const char* tr(const char* text) { return zmrTranslateString(text); }

// The system's error numbers of the sockets of this platform, in the
// numbering the status texts use.
int socketErrorNumber(long osErrno, CURLcode code) {
  switch (osErrno) {
    case ECONNREFUSED: return 10061;
    case ETIMEDOUT: return 10060;
    case EHOSTUNREACH: return 10065;
    case ENETUNREACH: return 10051;
    case ENETDOWN: return 10050;
    case ECONNRESET: return 10054;
    case ECONNABORTED: return 10053;
    case EADDRNOTAVAIL: return 10049;
    case EADDRINUSE: return 10048;
    case EACCES: return 10013;
    case ENOBUFS: return 10055;
    case EPIPE: return 10058;
    default: break;
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return 11001;
    case CURLE_OPERATION_TIMEDOUT: return 10060;
    case CURLE_COULDNT_CONNECT: return 10061;
    default: return 0;
  }
}

// An exception text cut at its last carriage return: the CR becomes "." and
// the character after it a blank.
std::string cutExceptionText(std::string text) {
  // httpSend builds "Socket Error # 10061\r\n" followed by curl's reason, which becomes "Socket
  // Error # 10061. " and the reason, on one line. A text without a carriage return comes back
  // unchanged.
  const size_t cr = text.rfind('\r');
  if (cr == std::string::npos) return text;
  text[cr] = '.';
  if (cr + 1 < text.size()) text[cr + 1] = ' ';
  return text;
}

// A text from the peer as it may go into a log line: no control characters.
TCString oneLine(const TCString& text) {
  TCString out = text;
  // The comparison is made on unsigned bytes because the bytes of Cyrillic letters in UTF-8 are
  // above 0x7F; as signed characters they would be negative and all be blanked.
  for (char& c : const_cast<std::string&>(out.str()))
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return out;
}

// curl calls this for each piece of the body, so the limit is checked against the sum so far and
// before the piece is added. Returning less than n makes curl stop with CURLE_WRITE_ERROR, which
// httpSend turns into "Reply too large".
size_t collectReply(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (out->size() + n > kMaxReplyBytes) return 0;  // ends the transfer
  out->append(data, n);
  return n;
}

void curlStart() {
  // curl's global set-up must be finished before the first handle is made. call_once also makes a
  // second thread wait until the first has completed it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The text of a JSON value as the service's fields are read: strings as they
// are, numbers in their shortest exact form, literals as written.
TCString valueText(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::String:
      return TCString(v.toString().toStdString());
    case QJsonValue::Bool:
      return v.toBool() ? "true" : "false";
    case QJsonValue::Null:
      return "null";
    case QJsonValue::Double: {
      const double d = v.toDouble();
      // Below 2^53 every whole number is exact in a double, so a code sent as 3233808785 is
      // written with all its digits and no exponent, the form codeFromText can read. Fractions and
      // larger values take the general form below.
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.007199254740992e15)
        return TCString::format("%lld", static_cast<long long>(d));
      // With 17 significant digits a double can be read back to the same value.
      return TCString(QByteArray::number(d, 'g', 17).toStdString());
    }
    case QJsonValue::Object:
      return TCString(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).toStdString());
    case QJsonValue::Array:
      return TCString(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString());
    // An undefined value gives an empty text, unlike a JSON null, which gives "null".
    default:
      return TCString();
  }
}

// A 32-bit code in the forms a service writes one: decimal (signed, or
// unsigned as the status words are), or hexadecimal after "0x" or "$".
bool codeFromText(const TCString& text, uint32_t& out) {
  TCString t = text;
  t.trim();
  if (t.isEmpty()) return false;
  if (t[0] == '$') t = "0x" + t.subString(1);
  if (t.startsWith("0x") || t.startsWith("0X")) {
    uint32_t v = 0;
    // A bare "0x" has length 2 and is refused here, before the conversion is given an empty text.
    if (t.length() < 3 || !t.subString(2).asUInt(v, 0, 16)) return false;
    out = v;
    return true;
  }
  int64_t v = 0;
  // The decimal value is read in 64 bits so that signed and unsigned 32-bit forms both fit; what
  // lies outside the two ranges is refused and not cut down.
  if (!t.asInt64(v, 0, 10) || v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

TCjCMPClient::TCjCMPClient(const char* baseURL) : baseURL_(baseURL != nullptr ? baseURL : "") {}

TCjCMPClient::~TCjCMPClient() = default;

void TCjCMPClient::setBaseURL(const char* url) {
  baseURL_ = url != nullptr ? url : "";
  // exchange joins baseURL_ and the request path with nothing between them, so the closing slash
  // has to be there. A null address becomes "/".
  if (!baseURL_.endsWith("/")) baseURL_ += "/";
}

TCString TCjCMPClient::loggableURL(const char* url) {
  TCString u = url != nullptr ? url : "";
  const int scheme = u.pos("://");
  const int from = scheme >= 0 ? scheme + 3 : 0;
  int end = u.length();
  // The host part ends at the first of these characters, so an "@" later on, in a path or a query,
  // is not taken for the end of a password.
  for (const char c : {'/', '?', '#'}) {
    const int p = u.charPos(c, from);
    if (p >= 0 && p < end) end = p;
  }
  int at = -1;
  // The last "@" before that end counts, because a password may hold one itself; stopping at the
  // first would leave the rest of the password in the text.
  for (int p = u.charPos('@', from); p >= 0 && p < end; p = u.charPos('@', p + 1)) at = p;
  if (at < 0) return u;
  return u.subString(0, from) + "***" + u.subString(at);
}

// The requests report their results through here, so that status, message and log line belong
// together. A non-empty message replaces the old one. An empty one keeps what is there, which
// applyHttpRule relies on, and an error that still has no message gets the standard text of its
// code.
ZEXSTATUS TCjCMPClient::jcmpSetStatus(ZEXSTATUS code, const char* message) {
  status_ = code;
  if (message != nullptr && *message != '\0')
    message_ = message;
  else if (zexIsError(code) && message_.isEmpty())
    message_ = ZRTL_GetTextMessage(code);
  // This comes last because the log line is built from status_ and message_. Only errors are
  // logged here; jcmpVReport logs the other codes itself.
  if (zexIsError(code)) jcmpLogResult();
  return status_;
}

void TCjCMPClient::jcmpLogResult() {
  QV_HLogFmtText(status_, tr("Ошибка выполнения запроса '%s': %s"), jcmpRequestCaption().c_str(),
                 oneLine(message_).c_str());
}

TCString TCjCMPClient::jcmpRequestCaption() const {
  // The start of the path is compared, since identifiers follow it: "status/5/abc" finds the
  // caption of "status". "issuingRestrictions" does not begin with "issue" and so is shown as the
  // plain path.
  for (const auto& [key, caption] : kRequestCaptions)
    if (path_.startsWith(key)) return tr(caption);
  return path_;
}

TCString TCjCMPClient::jcmpStatusText(ZEXSTATUS code) {
  // Dropping the top three hex digits leaves the number that tells the two tables apart:
  // 0xC0C0274D gives 0x274D, which is 10061 and a socket error, while 0xC0C00194 gives 404 and is
  // looked up among the client's texts.
  const uint32_t number = code & 0xFFFFF;
  if (number > 10000) {
    for (const CodeText& row : kSocketTexts)
      if (row.code == number) return tr(row.text);
    return tr(kSocketDefault);
  }
  // Here the whole code must match, so a status from another family that happens to end in the
  // same digits gets the default text.
  for (const CodeText& row : kClientTexts)
    if (row.code == code) return tr(row.text);
  return tr(kClientDefault);
}

ZEXSTATUS TCjCMPClient::jcmpVReport(ZEXSTATUS code, const char* format, va_list args) {
  TCString text;
  // The format is translated before it is filled in, so the table needs one entry per format and a
  // translation must keep the same placeholders in the same order.
  text.vprintf(tr(format), args);
  // Errors are left out because jcmpSetStatus writes them to the log; without this test each would
  // appear twice.
  if (!zexIsError(code)) QV_HLogFmtText(code, "%s", oneLine(text).c_str());
  return jcmpSetStatus(code, text.c_str());
}

ZEXSTATUS TCjCMPClient::jcmpReport(ZEXSTATUS code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const ZEXSTATUS st = jcmpVReport(code, format, args);
  va_end(args);
  return st;
}

// ---- transport -------------------------------------------------------------------------

TCjCMPExchange TCjCMPClient::httpSend(bool post, const TCString& url, const std::string& body, const char* mediaType,
                                      std::string& response) {
  // Makes one complete exchange with a handle of its own, so no option or connection carries over
  // to the next. Failures come back in the result and not through status_, which leaves it to
  // exchange and jcmpPostRaw to turn them into a status. A reply of 404 or 500 is no failure here:
  // it is returned with its body and code.
  TCjCMPExchange x;
  curlStart();
  CURL* c = curl_easy_init();
  if (c == nullptr) {
    x.outcome = TCjCMPExchange::OtherError;
    x.errorText = "HTTP client not available";
    return x;
  }
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, (std::string("Content-Type: ") + mediaType).c_str());
  // A header name with nothing after the colon tells curl to leave that header out. Otherwise curl
  // may announce a larger POST with "Expect: 100-continue" and wait for an answer before it sends
  // the body.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  // Only HTTP(S): a base URL from the settings must not reach files or other schemes.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed; its 3xx code and body go back to the caller like those of any
  // other reply.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The service is reached directly, as configured; no proxy from the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  // Without this, curl may use signals for time-outs, which does not go well with a program that
  // has several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The settings' time-out bounds connecting and an exchange that stalls for as long, so a
  // hung service never freezes the program; 0 or less keeps the library's defaults.
  const auto timeout = static_cast<int32_t>(getGlobalIntValue("HTTP_TIMEOUT"));
  if (timeout > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout));
    // Less than 1 byte per second for the whole period counts as stalled. With a setting of 30, a
    // large reply may take longer than 30 seconds in all as long as bytes keep coming.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectReply);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response);
  if (post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl keeps only the pointer and does not copy the body, so body must stay alive and
    // unchanged until curl_easy_perform returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    // The size is given explicitly, so curl does not look for a closing zero byte and a body may
    // contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &x.httpCode);
  } else {
    long osErrno = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osErrno);
    // The buffer holds curl's detailed reason for this transfer; when curl wrote nothing there,
    // the general text of the code is used.
    const std::string why = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc);
    const bool socketLevel = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                             rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_OPERATION_TIMEDOUT ||
                             rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR;
    // Other failures, such as a refused certificate, skip the mapping, so that a leftover system
    // error number cannot pass them off as socket errors.
    const int number = socketLevel ? socketErrorNumber(osErrno, rc) : 0;
    if (number != 0) {
      x.outcome = TCjCMPExchange::SocketError;
      x.socketError = number;
      x.errorText = "Socket Error # " + std::to_string(number) + "\r\n" + why;
    } else {
      x.outcome = TCjCMPExchange::OtherError;
      // collectReply is what refuses data here, and it does so for size, so curl's own wording
      // about a failed write would mislead.
      x.errorText = rc == CURLE_WRITE_ERROR ? "Reply too large" : why;
    }
  }
  // curl uses the header list without copying it, so it may be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return x;
}

// Clears what the last request left behind, and must run before any field of the new request is
// filled. message_ matters most: jcmpSetStatus keeps an existing text when it is given an empty
// one, so an old message would otherwise be shown with a new error. status_ is not reset here.
void TCjCMPClient::prepare(const char* path) {
  request_.clear();
  response_.clear();
  reply_.reset();
  mediaType_ = JCMP_MEDIA_JSON;
  message_.clear();
  path_ = path;
  httpCode_ = 0;
}

ZEXSTATUS TCjCMPClient::transportFailure(const TCjCMPExchange& x) {
  // The text still has the line break that httpSend put between the error number and the reason;
  // it is made one line before it becomes the message.
  const std::string text = cutExceptionText(x.errorText);
  if (x.outcome == TCjCMPExchange::SocketError)
    return jcmpSetStatus(jcmpTransportStatus(static_cast<uint32_t>(x.socketError)), text.c_str());
  return jcmpSetStatus(ZEX_E_JCMP_HTTP_EXCEPTION, text.c_str());
}

// Sends request_ to the base address plus path_ and collects the body in response_, so prepare
// must have run and, for a POST, request_ must be filled.
ZEXSTATUS TCjCMPClient::exchange(bool post) {
  url_ = baseURL_ + path_;
  const TCjCMPExchange x = httpSend(post, url_, request_, mediaType_, response_);
  httpCode_ = x.httpCode;
  if (x.outcome != TCjCMPExchange::Done) return transportFailure(x);
  // status_ is not touched on success and may still hold the result of an earlier request. Callers
  // must test this return value and let the reading of the reply set status_.
  return ZEX_OK;
}

// Takes the outcome from the "code" and "message" of the reply's "result" object and sets it as
// the status. reply_ stays filled even when that code is an error, so that callers can read
// further fields of the answer.
ZEXSTATUS TCjCMPClient::jcmpParseResult() {
  reply_.reset();
  // Computed before the body is looked at, since it is the best answer when the body says nothing
  // usable.
  const ZEXSTATUS httpStatus = jcmpTransportStatus(static_cast<uint32_t>(httpCode_));
  if (response_.empty()) return jcmpSetStatus(httpStatus, tr(kEmptyReply));
  QJsonParseError error{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(response_.data(), static_cast<qsizetype>(response_.size())), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject() || doc.object().isEmpty()) {
    // With HTTP 200 a body that is not a filled JSON object is a parse error. With another code,
    // for example a gateway's HTML page sent with 502, the HTTP status explains more and is
    // reported instead.
    if (httpCode_ == 200) return jcmpSetStatus(ZEX_E_JCMP_PARSE, tr(kBadJson));
    return jcmpSetStatus(httpStatus, jcmpStatusText(httpStatus).c_str());
  }
  reply_ = std::make_unique<QJsonObject>(doc.object());
  const QJsonValue result = reply_->value("result");
  if (!result.isObject()) return jcmpSetStatus(ZEX_E_JCMP_PARSE, tr("В отклике отсутсвует результат операции"));
  const QJsonObject r = result.toObject();
  if (!r.contains("code")) return jcmpSetStatus(ZEX_E_JCMP_PARSE, tr("В отклике отсутсвует код операции"));
  uint32_t code = 0;
  if (!codeFromText(valueText(r.value("code")), code))
    return jcmpSetStatus(ZEX_E_JCMP_PARSE, tr("Ошибка преобразования кода операции в отклике сервера"));
  // A missing message is not a failure of its own: the code counts as it came, and only the text
  // is replaced by a remark.
  if (!r.contains("message")) return jcmpSetStatus(code, tr("В отклике отсутствует текст сообщения"));
  return jcmpSetStatus(code, valueText(r.value("message")).c_str());
}

ZEXSTATUS TCjCMPClient::applyHttpRule() {
  // An error code in the body is more exact than the HTTP code and is kept. Only a reply whose
  // body reports success although HTTP says 400 or more is turned into an error; the empty text
  // keeps the message the service sent.
  if (!zexIsError(status_) && httpCode_ > 399)
    return jcmpSetStatus(jcmpTransportStatus(static_cast<uint32_t>(httpCode_)), "");
  return status_;
}

// ---- fields of the reply ---------------------------------------------------------------

bool TCjCMPClient::jsonFindValue(const char* path, TCString& text, TCString& error) const {
  // Follows a dotted path from the top of the reply, so "x509object.type" takes the object
  // "x509object" and in it the field "type". A field that is present but null counts as found and
  // gives the text "null". error is written only when a part is missing, which lets callers tell
  // this case from an unusable value.
  text.clear();
  bool found = reply_ != nullptr;
  QJsonValue v = found ? QJsonValue(*reply_) : QJsonValue();
  const QByteArray full(path);
  for (const QByteArray& part : full.split('.')) {
    if (!found) break;
    // Only objects are descended into, so a path that leads through a text, a number or an array
    // ends as not found.
    if (!v.isObject() || !v.toObject().contains(QString::fromUtf8(part))) {
      found = false;
      break;
    }
    v = v.toObject().value(QString::fromUtf8(part));
  }
  if (!found) {
    error.printf(tr("Ошибка получения значения поля '%s'!"), path);
    return false;
  }
  text = valueText(v);
  return true;
}

TCString TCjCMPClient::jsonStringValue(const char* path, TCString& error) const {
  TCString text;
  if (!jsonFindValue(path, text, error)) return TCString();
  // A JSON null and the text "null" in any case both become empty, so a caller that must know
  // whether the field exists calls jsonFindValue first.
  return text.equalsIC("null") ? TCString() : text;
}

bool TCjCMPClient::jsonBoolValue(const char* path, TCString& error) const {
  TCString text;
  if (!jsonFindValue(path, text, error)) return false;
  // The literal true and the text "true" in any case are both accepted; a missing field or any
  // other value, such as 1, is false.
  return text.lower() == "true";
}

int TCjCMPClient::jsonIntValue(const char* path, int def, TCString& error) const {
  TCString text;
  if (!jsonFindValue(path, text, error) || text.equalsIC("null")) return def;
  uint32_t v = 0;
  // Text that is no 32-bit number gives def but leaves error empty, unlike a missing field. Values
  // above INT32_MAX wrap to negative ones, so a status word sent as unsigned keeps its bits.
  return codeFromText(text, v) ? static_cast<int>(v) : def;
}

// ---- requests --------------------------------------------------------------------------

ZEXSTATUS TCjCMPClient::jcmpIssuingRestrictions(uint32_t& flags) {
  // This answer carries its fields at the top level and has no "result" object, so it is parsed
  // here and not by jcmpParseResult. flags is changed only once the reply has been read as a JSON
  // object; on an earlier return the caller's value stands.
  prepare("issuingRestrictions");
  if (zexIsError(exchange(false))) return status_;
  const ZEXSTATUS httpStatus = jcmpTransportStatus(static_cast<uint32_t>(httpCode_));
  if (httpCode_ != 200) return jcmpSetStatus(httpStatus, tr("Ошибка выполнения запроса на сервере"));
  if (response_.empty()) return jcmpSetStatus(httpStatus, tr(kEmptyReply));
  QJsonParseError error{};
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(response_.data(), static_cast<qsizetype>(response_.size())), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject() || doc.object().isEmpty())
    return jcmpSetStatus(ZEX_E_JCMP_PARSE, tr(kBadJson));
  reply_ = std::make_unique<QJsonObject>(doc.object());
  const std::pair<const char*, uint32_t> bits[] = {{"enabled", JCMP_IR_ISSUING_ENABLED},
                                                   {"acceptStartConfirmed", JCMP_IR_START_CONFIRMED},
                                                   {"acceptSelfConfirmed", JCMP_IR_SELF_CONFIRMED},
                                                   {"acceptPretermChanged", JCMP_IR_PRETERM_CHANGED}};
  for (const auto& [name, bit] : bits) {
    TCString ignored;
    // Each listed bit is set or cleared, so a field missing from the reply switches its bit off,
    // while bits not in the list keep the caller's value.
    flags = jsonBoolValue(name, ignored) ? (flags | bit) : (flags & ~bit);
  }
  reply_.reset();
  // A successful answer is a success even after a failed exchange before it.
  status_ = ZEX_OK;
  return status_;
}

ZEXSTATUS TCjCMPClient::jcmpRegister(const void* data, uint32_t size, int type, uint32_t& options) {
  prepare("register");
  TCString base64;
  base64.assignBase64(data, size);
  TCString extra;
  if (options != 0) {
    extra = ",\"options\":{";
    if (options & JCMP_REG_IGNORE_SIMILAR) extra += "\"ignoreSimilar\":\"true\"";
    // The comma is needed only between the two entries. With both bits set, extra becomes
    // ,"options":{"ignoreSimilar":"true","sendImmediately":"true"}, and with one bit set there is
    // no comma inside the braces.
    if ((options & JCMP_REG_IGNORE_SIMILAR) && (options & JCMP_REG_SEND_IMMEDIATELY)) extra += ",";
    if (options & JCMP_REG_SEND_IMMEDIATELY) extra += "\"sendImmediately\":\"true\"";
    extra += "}";
  }
  request_ = TCString::format("{\"x509object\":{\"type\":\"%d\", \"base64object\" :\"%s\" }%s}", type,
                              base64.c_str(), extra.c_str())
                 .str();
  if (zexIsError(exchange(true))) return status_;
  // The return value is not needed, as applyHttpRule works on the status_ that was set here.
  jcmpParseResult();
  return applyHttpRule();
}

ZEXSTATUS TCjCMPClient::jcmpRegisterObject(TZeX509Base* object, uint32_t& options) {
  int length = 0;
  unsigned char* der = object != nullptr ? object->i2d(&length) : nullptr;
  if (der == nullptr || length <= 0) {
    // The encoding is a buffer owned by this method, and OPENSSL_free accepts null, so one call
    // serves a missing object, a failed encoding and an empty one.
    OPENSSL_free(der);
    return jcmpReport(ZEX_E_ASN1_ENCODE, "Ошибка DER-кодирования %s",
                      object != nullptr ? object->getCaption().c_str() : "");
  }
  const ZEXSTATUS st = jcmpRegister(der, static_cast<uint32_t>(length), object->getClass(), options);
  // Freed only now because jcmpRegister reads the bytes to build the request; by its return they
  // have been copied into the base64 text.
  OPENSSL_free(der);
  return st;
}

// Shared end of jcmpIssue and jcmpLoad. size is the room of the buffer on entry and the number of
// bytes on return, both when they were copied and when they did not fit. It is unchanged if the
// text cannot be decoded.
ZEXSTATUS TCjCMPClient::copyDecoded(const TCString& base64, void* buffer, uint32_t& size, const TCString& prefix,
                                    const char* sizeFormat) {
  TCString bytes;
  if (!bytes.fromBase64(base64.view()) || bytes.isEmpty())
    return jcmpReport(ZEX_E_JCMP_PARSE, "%s. %s", prefix.c_str(), tr("Ошибка декодирования принятых данных!"));
  // 20000 bytes for a buffer of 16384 set size to 20000 and copy nothing, so a caller can repeat
  // the request with enough room. A null buffer takes the same way and so serves to ask for the
  // size.
  if (bytes.size() > size || buffer == nullptr) {
    size = static_cast<uint32_t>(bytes.size());
    TCString text;
    text.printf(tr(sizeFormat), static_cast<int>(bytes.size()));
    return jcmpReport(ZEX_E_JCMP_BUFFER_TOO_SMALL, "%s. %s", prefix.c_str(), text.c_str());
  }
  std::memcpy(buffer, bytes.data(), bytes.size());
  size = static_cast<uint32_t>(bytes.size());
  return applyHttpRule();
}

ZEXSTATUS TCjCMPClient::jcmpIssue(int type, const void* data, uint32_t size, int& outType, void* out,
                                  uint32_t& outSize, const TZeXMKCertPars* parameters) {
  prepare("issue");
  TCString base64;
  base64.assignBase64(data, size);
  TCString extra;
  if (parameters != nullptr) {
    const uint32_t f = parameters->options();
    TCString list;
    if (f & JCMP_ISSUE_FULL_CHAIN) list += "\"fullChain\":\"true\",";
    if (f & JCMP_ISSUE_SERVICE_CERTS) list += "\"includeServiceCerts\":\"true\",";
    if (f & JCMP_ISSUE_IGNORE_SIMILAR) list += "\"ignoreSimilar\":\"true\",";
    if (parameters->notBefore != 0)
      list.cat_printf("\"notBefore\":\"%s\",", time_t2Str(parameters->notBefore, TS_DATE | TS_TIME | TS_ZONE).c_str());
    if (parameters->notAfter != 0) {
      // With the life-days bit, notAfter is a count of days and not a point in time: 365 is sent
      // as "lifeDays":"365". Without the bit it is written as a date. A value of 0 sends neither.
      if (f & JCMP_ISSUE_LIFE_DAYS)
        list.cat_printf("\"lifeDays\":\"%d\",", static_cast<int>(parameters->notAfter));
      else
        list.cat_printf("\"notAfter\":\"%s\",",
                        time_t2Str(parameters->notAfter, TS_DATE | TS_TIME | TS_ZONE | TS_LOCAL).c_str());
    }
    // Each entry above ends with a comma, so the last one has to go or the request would not be
    // valid JSON. With no entry the list is empty and the options become {}.
    if (list.endsWith(",")) list.resize(list.size() - 1);
    extra.printf(",\"options\":{%s}", list.c_str());
  }
  request_ = TCString::format("{\"x509object\":{\"type\":\"%d\", \"base64object\" :\"%s\" }%s}", type,
                              base64.c_str(), extra.c_str())
                 .str();
  if (zexIsError(exchange(true))) return status_;
  // An error reported by the service ends the call here, before outType, out and outSize are
  // touched.
  if (zexIsError(jcmpParseResult())) return status_;
  const TCString prefix = tr(kIssuePrefix);
  TCString fieldError;
  outType = jsonIntValue("x509object.type", 0, fieldError);
  if (outType == 0) {
    // jsonIntValue gives 0 without an error text when the field is there but is null, unreadable
    // or 0, so the text is supplied here and the message is not left without a reason.
    if (fieldError.isEmpty()) fieldError.printf(tr("Ошибка получения значения поля '%s'!"), "x509object.type");
    return jcmpReport(ZEX_E_JCMP_MISSING_VALUE, "%s. %s!", prefix.c_str(), fieldError.c_str());
  }
  TCString base64Out;
  // Only tests that the field exists. Its value is read again below through jsonStringValue, which
  // makes a null empty, so copyDecoded reports it as undecodable and does not try the word "null"
  // as base64.
  if (!jsonFindValue("x509object.base64object", base64Out, fieldError))
    return jcmpReport(ZEX_E_JCMP_MISSING_VALUE, "%s. %s!", prefix.c_str(), fieldError.c_str());
  return copyDecoded(jsonStringValue("x509object.base64object", fieldError), out, outSize, prefix,
                     "Размер буфера данных ментше требуемого (%d)!");
}

ZEXSTATUS TCjCMPClient::jcmpStatus(int type, const char* id, int& value, TCString* description) {
  // Type and identifier form the path, as in "status/5/abc"; a null identifier leaves the last
  // part empty.
  prepare(TCString::format("status/%d/%s", type, id != nullptr ? id : "").c_str());
  if (zexIsError(exchange(false))) return status_;
  if (zexIsError(jcmpParseResult())) return status_;
  TCString fieldError;
  value = jsonIntValue("objInfo.status.value", 0, fieldError);
  // The value 0 doubles as the mark for "no value", so a reply that really holds 0 is treated like
  // one without the field.
  if (value == 0) {
    if (fieldError.isEmpty()) fieldError.printf(tr("Ошибка получения значения поля '%s'!"), "objInfo.status.value");
    return jcmpSetStatus(ZEX_E_JCMP_MISSING_VALUE, fieldError.c_str());
  }
  // The description is demanded only when the caller asks for it, so with a null pointer a reply
  // without one still succeeds.
  if (description != nullptr) {
    TCString text;
    if (!jsonFindValue("objInfo.status.description", text, fieldError))
      return jcmpSetStatus(ZEX_E_JCMP_MISSING_VALUE, fieldError.c_str());
    *description = jsonStringValue("objInfo.status.description", fieldError);
  }
  return applyHttpRule();
}

ZEXSTATUS TCjCMPClient::jcmpLoad(int type, const char* id, void* buffer, uint32_t& size) {
  const char* ident = id != nullptr ? id : "";
  prepare(TCString::format("load/%d/%s", type, ident).c_str());
  if (zexIsError(exchange(false))) return status_;
  // The order matters: jcmpParseResult fills reply_, from which the object's field is read below.
  if (zexIsError(jcmpParseResult())) return status_;
  const TCString prefix = TCString::format(tr("Загрузка %s,id:%s"), getZeXCaption(type).c_str(), ident);
  TCString fieldError, base64;
  if (!jsonFindValue("x509object.base64object", base64, fieldError))
    return jcmpReport(ZEX_E_JCMP_MISSING_VALUE, "%s. %s!", prefix.c_str(), fieldError.c_str());
  return copyDecoded(jsonStringValue("x509object.base64object", fieldError), buffer, size, prefix,
                     "Размер буфера данных меньше требуемого (%d)!");
}

ZEXSTATUS TCjCMPClient::jcmpLoadObject(TZeX509Base* object, const char* id) {
  if (object == nullptr) return jcmpSetStatus(ZEX_E_JCMP_BAD_PARAMETER, "");
  // The room is fixed, so an object of more than 16384 bytes ends with ZEX_E_JCMP_BUFFER_TOO_SMALL
  // from jcmpLoad, and that status is returned.
  std::vector<uint8_t> buffer(kLoadObjectRoom);
  uint32_t size = kLoadObjectRoom;
  const ZEXSTATUS st = jcmpLoad(object->getClass(), id, buffer.data(), size);
  if (zexIsError(st)) return st;
  // size now holds the length really received, not the room of the buffer. An object that decodes
  // but is empty is refused as well.
  if (object->d2i(buffer.data(), static_cast<long>(size)) == nullptr || object->empty())
    return jcmpReport(ZEX_E_ASN1_DECODE, "Загрузка %s, id:%s. Ошибка DER-кодирования принятого объекта!",
                      object->caption().c_str(), id != nullptr ? id : "");
  TCString ignored;
  // jcmpLoad leaves its answer in reply_, so the status sent along with the object can still be
  // read without a second request. A missing or zero code leaves the object's own status alone.
  const int code = jsonIntValue("status.code", 0, ignored);
  if (code != 0) object->setStatus(code);
  return status_;
}

ZEXSTATUS TCjCMPClient::jcmpLoadChain(TCXCertsChain& chain, const char* id) {
  const char* ident = id != nullptr ? id : "";
  TZeXPkcs7 p7;
  // Must be set before the load, because jcmpLoadObject asks the object for its class and puts it
  // into the request path as the type.
  p7.setClass(ZEX_KIND_P7_CHAIN);
  const ZEXSTATUS st = jcmpLoadObject(&p7, ident);
  if (zexIsError(st)) return st;
  chain.fromPKCS7(p7);
  int index = 1;
  // Completeness is checked before verification, so a missing link is reported as such and not as
  // a failed certificate.
  if (chain.isBroken(&index))
    return jcmpReport(ZEX_E_CHAIN_BROKEN, "Проверка загруженной цепочки сертификата, id:%s. %s!", ident,
                      ZRTL_GetTextMessage(ZEX_E_CHAIN_BROKEN).c_str());
  index = 0;
  const ZEXSTATUS verified = chain.verify(&index);
  if (zexIsError(verified)) {
    // The index comes from the verification and may not name a certificate of the chain, so it is
    // checked before use. Without a valid one the message speaks of the chain as a whole,
    // otherwise of the owner and key of the certificate that failed.
    TZeX509* failed = index >= 0 && index < chain.count() ? chain.at(index) : nullptr;
    if (failed == nullptr)
      return jcmpReport(verified, "Проверка загруженной цепочки сертификата, id:%s. %s!", ident,
                        ZRTL_GetTextMessage(verified).c_str());
    return jcmpReport(verified, "Проверка сертификата ключей владельца \"%s\", id:%s. %s!", ownerName(failed).c_str(),
                      failed->getKeyIDStr().c_str(), ZRTL_GetTextMessage(verified).c_str());
  }
  return verified;
}

// Sends a ready body to a complete URL, without baseURL_ and the JSON handling of the other
// requests. The reply goes to the caller unparsed, also when the HTTP code is 400 or more. In that
// case the status is set directly, without a message or a log line.
ZEXSTATUS TCjCMPClient::jcmpPostRaw(const char* url, const std::string& request, std::string& response,
                                    const char* mediaType) {
  status_ = ZEX_OK;
  url_ = url != nullptr ? url : "";
  response.clear();
  const TCjCMPExchange x = httpSend(true, url_, request, mediaType, response);
  httpCode_ = x.httpCode;
  if (x.outcome != TCjCMPExchange::Done) return transportFailure(x);
  if (httpCode_ > 399) status_ = jcmpTransportStatus(static_cast<uint32_t>(httpCode_));
  return status_;
}
