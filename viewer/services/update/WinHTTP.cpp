/*
 * Downloads one file over HTTP or HTTPS with libcurl and reports failures as WinHTTP-style error
 * numbers through the log. A fetch derives the file name from the URL, prepares a curl handle,
 * sends the request until the reply is final, and then writes the buffered body to disk. The
 * reply's headers and body collect in a Transfer that the callbacks fill; the authentication code
 * reads challenges from those headers, and the saving code reads the body. Connecting must come
 * before sending, because it creates that Transfer. Failures leave their code in status_, which
 * the fetch returns, while the inner download functions return 0 for failure and 1 for success.
 */
#include "update/WinHTTP.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "update/Updation.h"
#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zelrtl2/messages.h"
#include "zex/cfg_macro.h"

namespace {

// Put into requestFlags_ by connect() for an https URL; a plain http request leaves the flags at
// 0.
constexpr uint32_t kSecureFlag = 0x800000;
constexpr const char* kAgent = "WinHTTP Client/1.0";

// The global set-up of libcurl must run before handles are made and is not thread-safe in every
// build, so call_once lets concurrent first downloads wait for a single initialisation.
void curlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Pairs a positive error number with its text. logError() looks the name up before negating the
// number, so the entries stay positive.
struct ErrorName {
  uint32_t number;
  const char* name;
};
constexpr ErrorName kErrorNames[] = {
    {12001, "ERROR_WINHTTP_OUT_OF_HANDLES"},
    {12002, "ERROR_WINHTTP_TIMEOUT"},
    {12004, "ERROR_WINHTTP_INTERNAL_ERROR"},
    {12005, "ERROR_WINHTTP_INVALID_URL"},
    {12006, "ERROR_WINHTTP_UNRECOGNIZED_SCHEME"},
    {12007, "ERROR_WINHTTP_NAME_NOT_RESOLVED"},
    {12009, "ERROR_WINHTTP_INVALID_OPTION"},
    {12011, "ERROR_WINHTTP_OPTION_NOT_SETTABLE"},
    {12012, "ERROR_WINHTTP_SHUTDOWN"},
    {12015, "ERROR_WINHTTP_LOGIN_FAILURE"},
    {12017, "ERROR_WINHTTP_OPERATION_CANCELLED"},
    {12018, "ERROR_WINHTTP_INCORRECT_HANDLE_TYPE"},
    {12019, "ERROR_WINHTTP_INCORRECT_HANDLE_STATE"},
    {12029, "ERROR_WINHTTP_CANNOT_CONNECT"},
    {12030, "ERROR_WINHTTP_CONNECTION_ERROR"},
    {12032, "ERROR_WINHTTP_RESEND_REQUEST"},
    {12037, "ERROR_WINHTTP_SECURE_CERT_DATE_INVALID"},
    {12038, "ERROR_WINHTTP_SECURE_CERT_CN_INVALID"},
    {12044, "ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED"},
    {12045, "ERROR_WINHTTP_SECURE_INVALID_CA"},
    {12057, "ERROR_WINHTTP_SECURE_CERT_REV_FAILED"},
    {12100, "ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN"},
    {12101, "ERROR_WINHTTP_CANNOT_CALL_BEFORE_SEND"},
    {12102, "ERROR_WINHTTP_CANNOT_CALL_AFTER_SEND"},
    {12103, "ERROR_WINHTTP_CANNOT_CALL_AFTER_OPEN"},
    {12150, "ERROR_WINHTTP_HEADER_NOT_FOUND"},
    {12152, "ERROR_WINHTTP_INVALID_SERVER_RESPONSE"},
    {12154, "ERROR_WINHTTP_INVALID_QUERY_REQUEST"},
    {12155, "ERROR_WINHTTP_HEADER_ALREADY_EXISTS"},
    {12156, "ERROR_WINHTTP_REDIRECT_FAILED"},
    {12157, "ERROR_WINHTTP_SECURE_CHANNEL_ERROR"},
    {12166, "ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT"},
    {12167, "ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT"},
    {12169, "ERROR_WINHTTP_SECURE_INVALID_CERT"},
    {12170, "ERROR_WINHTTP_SECURE_CERT_REVOKED"},
    {12172, "ERROR_WINHTTP_NOT_INITIALIZED"},
    {12175, "ERROR_WINHTTP_SECURE_FAILURE"},
    {12178, "ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR"},
    {12179, "ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE"},
    {12180, "ERROR_WINHTTP_AUTODETECTION_FAILED"},
    {12181, "ERROR_WINHTTP_HEADER_COUNT_EXCEEDED"},
    {12182, "ERROR_WINHTTP_HEADER_SIZE_OVERFLOW"},
    {12183, "ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW"},
    {12184, "ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW"},
    {12185, "ERROR_WINHTTP_CLIENT_CERT_NO_PRIVATE_KEY"},
    {12186, "ERROR_WINHTTP_CLIENT_CERT_NO_ACCESS_RIGHTS"},
};

// Text for the log message about an HTTP reply that is not a success; the list starts at 400, so
// redirects and other 3xx replies have no entry.
struct Reason {
  int status;
  const char* text;
};
constexpr Reason kReasons[] = {
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// The downloader's error number of a transfer failure.
uint32_t transferErrorNumber(CURLcode code) {
  // Several curl codes share one number, so the log also carries curl's own text to tell them
  // apart. The result must not be 0: logError() takes 0 as success, and perform() would then
  // report a failed transfer as done.
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return ZWH_ERROR_INVALID_URL;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ZWH_ERROR_UNRECOGNIZED_SCHEME;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ZWH_ERROR_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ZWH_ERROR_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ZWH_ERROR_TIMEOUT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return ZWH_ERROR_CONNECTION_ERROR;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return ZWH_ERROR_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS:
      return ZWH_ERROR_REDIRECT_FAILED;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return ZWH_ERROR_SECURE_FAILURE;
    default:
      return ZWH_ERROR_INTERNAL;
  }
}

// Translates one scheme bit into curl's mask. A result of 0 makes setCredentials() refuse the
// record, which ends the authentication loop.
long curlAuthOf(uint32_t scheme) {
  switch (scheme) {
    case ZWH_AUTH_NEGOTIATE:
      return static_cast<long>(CURLAUTH_NEGOTIATE);
    case ZWH_AUTH_NTLM:
      return static_cast<long>(CURLAUTH_NTLM);
    case ZWH_AUTH_DIGEST:
      return static_cast<long>(CURLAUTH_DIGEST);
    case ZWH_AUTH_BASIC:
      return static_cast<long>(CURLAUTH_BASIC);
    default:
      return 0;  // no client here speaks the others
  }
}

// The bytes are overwritten before clear(), since clearing a string need not erase its old
// contents. OPENSSL_cleanse is used because a plain memset on memory about to be dropped may be
// optimised away.
void wipe(TCString& s) {
  if (!s.isEmpty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

bool startsWithIC(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// Scans raw header text line by line and returns the offered schemes as an OR of ZWH_AUTH_ bits,
// or 0 for null text or no matching field. Repeated fields add to the same mask, so one challenge
// per line and several on one line give the same result.
uint32_t winHttpOfferedSchemes(const char* headers, bool proxy) {
  if (headers == nullptr) return 0;
  const char* field = proxy ? "Proxy-Authenticate:" : "WWW-Authenticate:";
  uint32_t offered = 0;
  for (const char* line = headers; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
    // The strict comparison skips a field with nothing after its colon, and keeps the value's
    // length from wrapping below zero.
    if (length > std::strlen(field) && startsWithIC(line, field)) {
      // A field may list several challenges: "Basic realm=x, Digest ..."; a scheme name is a
      // token at the start or after a comma, followed by a blank, a comma or the end.
      std::string value(line + std::strlen(field), length - std::strlen(field));
      // For 'Basic realm="a,b", Digest nonce=x' the first pass takes Basic and skips to the comma
      // after the closing quote, and the second takes Digest. The comma inside the quotes starts
      // no new token.
      size_t at = 0;
      while (at < value.size()) {
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t' || value[at] == ',')) ++at;
        // Stopping at '\r' matters because the lines are split at '\n': without it a bare "NTLM"
        // at the end of a line would be read as "NTLM\r" and not match.
        size_t stop = at;
        while (stop < value.size() && value[stop] != ' ' && value[stop] != '\t' && value[stop] != ',' &&
               value[stop] != '\r' && value[stop] != '=')
          ++stop;
        const std::string token = value.substr(at, stop - at);
        // A challenge's own parameters are separated by commas too. In 'Digest realm="x",
        // nonce="y"' the second pass reads nonce, and the '=' after it shows that it is no scheme
        // name.
        const bool isParameter = stop < value.size() && value[stop] == '=';
        if (!isParameter) {
          if (strcasecmp(token.c_str(), "Negotiate") == 0) offered |= ZWH_AUTH_NEGOTIATE;
          else if (strcasecmp(token.c_str(), "NTLM") == 0) offered |= ZWH_AUTH_NTLM;
          else if (strcasecmp(token.c_str(), "Passport1.4") == 0) offered |= ZWH_AUTH_PASSPORT;
          else if (strcasecmp(token.c_str(), "Digest") == 0) offered |= ZWH_AUTH_DIGEST;
          else if (strcasecmp(token.c_str(), "Basic") == 0) offered |= ZWH_AUTH_BASIC;
        }
        // Skip to the next comma outside a quoted parameter value.
        bool quoted = false;
        // This loop also guarantees progress: when the token is empty, as at a lone '\r', it still
        // moves to the next comma or the end. A backslash inside quotes skips the character after
        // it, so an escaped quote does not end the value; at may then pass the end by one, which
        // the outer condition handles.
        for (at = stop; at < value.size(); ++at) {
          if (value[at] == '"') quoted = !quoted;
          else if (value[at] == '\\' && quoted) ++at;
          else if (value[at] == ',' && !quoted) break;
        }
      }
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  return offered;
}

// The list order is the preference, first match wins: an offer of Digest and Basic yields Digest.
// An empty offer yields 0, which chooseScheme() treats as no scheme.
uint32_t winHttpPreferredScheme(uint32_t offered) {
  for (uint32_t s : {ZWH_AUTH_NEGOTIATE, ZWH_AUTH_NTLM, ZWH_AUTH_PASSPORT, ZWH_AUTH_DIGEST, ZWH_AUTH_BASIC})
    if ((offered & s) != 0) return s;
  return 0;
}

// Falls back to a fixed text instead of null, so the result can go straight into a %s format.
const char* winHttpErrorName(uint32_t number) {
  for (const auto& e : kErrorNames)
    if (e.number == number) return e.name;
  return "Unkn";
}

// Returns null for a status that is not listed, such as 301; the caller must substitute its own
// text before formatting.
const char* httpReasonPhrase(int status) {
  for (const auto& r : kReasons)
    if (r.status == status) return r.text;
  return nullptr;
}

// ---- the transfer

struct TCWinHTTP::Transfer {
  // Owned by this object and released in the destructor. onBody() also queries it during the
  // transfer.
  CURL* curl = nullptr;
  std::string headers;         // header lines of the last response
  std::vector<uint8_t> body;   // body of the last response
  // Kept after perform() returns, because a partial transfer counts there as a reply and
  // winHttpDownload() must still detect it.
  CURLcode result = CURLE_OK;
  // curl keeps a pointer to this buffer rather than a copy, so the Transfer must stay at one
  // address for as long as the handle lives.
  char errorText[CURL_ERROR_SIZE] = {};

  // The handle is cleaned up in the destructor body, while the buffers and strings it points to
  // still exist.
  ~Transfer() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  // curl calls this once per header line, with data that is not null-terminated, hence the length
  // check before memcmp. After a 407 followed by a 200 in one transfer, what remains belongs to
  // the 200.
  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // A status line starts a new response (a redirect, a challenge, a proxy's CONNECT reply).
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
      t->headers.clear();
      t->body.clear();
    }
    t->headers.append(data, n);
    // Returning any other count would make curl abort the transfer with a write error.
    return n;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // A reply without a length is taken as an empty file: nothing of it is kept.
    curl_off_t length = -1;
    // The length is asked for on each chunk, since it belongs to the response now arriving.
    // Dropped data is still reported as consumed, so the transfer runs to its normal end.
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      t->body.insert(t->body.end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + n);
    return n;
  }
};

// Resetting scheme as well as the secrets matters: a nonzero scheme would make chooseScheme()
// reuse the old choice without reading the new challenge.
void TCWinHTTP::Credentials::clear() {
  scheme = 0;
  wipe(user);
  wipe(password);
  proxyName.clear();
}

TCWinHTTP::TCWinHTTP() = default;

TCWinHTTP::~TCWinHTTP() { winHttpClose(true); }

// Replaces the whole record, so nothing of an earlier proxy user survives. A password without a
// user name is ignored. The scheme starts at 0, so the first request goes out without proxy
// credentials and they follow once a 407 names a scheme.
void TCWinHTTP::setProxy(const char* name, const char* user, const char* password) {
  proxy_.clear();
  proxy_.proxyName = name != nullptr ? name : "";
  if (user != nullptr && *user != '\0') {
    proxy_.user = user;
    proxy_.password = password != nullptr ? password : "";
  }
}

// Resets the request's state, and with withSession also frees the curl handle and its buffers. The
// proxy record is left alone, so a later download still uses it.
void TCWinHTTP::winHttpClose(bool withSession) {
  if (withSession) {
    delete t_;
    t_ = nullptr;
  }
  requestFlags_ = 0;
  status_ = 0;
  httpStatus_ = 0;
  host_.clear();
}

// Failures are stored as negative values seen as unsigned: -404 becomes 4294966892. The value is
// returned so that it can serve directly as the log call's status argument.
uint32_t TCWinHTTP::record(int32_t status) {
  status_ = static_cast<uint32_t>(status);
  return status_;
}

// Takes a positive number and records its negative, so 12002 ends in status_ as 4294955294. It
// returns false for an error so that callers can log and fail in one return statement.
bool TCWinHTTP::logError(const char* function, uint32_t number, const char* systemText) {
  if (number == 0) return true;
  const uint32_t status = record(-static_cast<int32_t>(number));
  if (systemText != nullptr && *systemText != '\0')
    QV_HLogFmtText(status, "Ошибка %d при выполнении функции '%s':'%s'(%s)!", static_cast<int>(number), function,
                   systemText, winHttpErrorName(number));
  else
    QV_HLogFmtText(status, "Ошибка %d (%s) выполнения функции '%s'!", static_cast<int>(number),
                   winHttpErrorName(number), function);
  return false;
}

// Returns 0 on success and the recorded status on failure, the reverse of the functions it calls,
// where 0 means failure.
uint32_t TCWinHTTP::winHttpFetch(const char* url, const char* folder, const TCUpdationConfig* settings) {
  timeout_ = getGlobalIntValue("HTTP_TIMEOUT");
  // Without a proxy in the settings, the one set earlier on this object stays in force.
  if (settings != nullptr && !settings->proxy.isEmpty()) {
    const bool withUser = !settings->proxyUser.isEmpty();
    setProxy(settings->proxy.c_str(), withUser ? settings->proxyUser.c_str() : nullptr,
             withUser ? settings->proxyPassword.c_str() : nullptr);
  }
  if (winHttpDownloadToFolder(url, folder) != 0) return 0;
  QV_HLogFmtText(status_, "Ошибка загрузки файла обновления по сcылке: '%s'", url != nullptr ? url : "");
  return status_;
}

// The name is what follows the last slash: ".../files/upd.zip" gives upd.zip, while ".../files/"
// gives an empty name and fails before any network access.
int TCWinHTTP::winHttpDownloadToFolder(const char* url, const char* folder) {
  const TCString u(url);
  const int slash = u.lastCharPos('/');
  const TCString name = slash >= 0 ? u.subString(slash + 1) : TCString();
  // "." and ".." name folders, not files: joined with the folder they would leave it.
  if (name.isEmpty() || name == "." || name == "..") {
    QV_HLogFmtText(record(ZWH_E_NO_FILE_NAME), "Ошибка определения имени файла из URL '%s'!", u.c_str());
    return 0;
  }
  return winHttpDownload(url, makePathName(folder, name.c_str()).c_str());
}

// Checks the URL, then builds a fresh handle with all options that do not depend on a challenge.
// Credentials come later, from setCredentials(), on the same handle.
bool TCWinHTTP::connect(const char* url) {
  curlGlobalInit();
  url_ = url != nullptr ? url : "";
  CURLU* parts = curl_url();
  if (parts == nullptr) return logError("curl_url", ZWH_ERROR_INTERNAL);
  char* host = nullptr;
  char* scheme = nullptr;
  // The chain stops at the first failure, so host or scheme may still be null afterwards; the
  // lines below allow for that.
  const bool cracked = curl_url_set(parts, CURLUPART_URL, url_.c_str(), 0) == CURLUE_OK &&
                       curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                       curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && host != nullptr &&
                       *host != '\0';
  const TCString schemeText(scheme != nullptr ? scheme : "");
  host_ = host != nullptr ? host : "";
  // Both strings were allocated by libcurl and must go back through curl_free, which accepts null.
  // This happens before the result is checked, so the failure paths leak nothing.
  curl_free(host);
  curl_free(scheme);
  curl_url_cleanup(parts);
  if (!cracked) return logError("curl_url_set", ZWH_ERROR_INVALID_URL);
  const bool secure = schemeText.equalsIC("https");
  if (!secure && !schemeText.equalsIC("http")) return logError("curl_url_set", ZWH_ERROR_UNRECOGNIZED_SCHEME);

  // Each download starts with a new Transfer, so no credentials, headers or body carry over from
  // the previous handle.
  delete t_;
  t_ = new Transfer;
  t_->curl = curl_easy_init();
  if (t_->curl == nullptr) return logError("curl_easy_init", ZWH_ERROR_INTERNAL);
  CURL* c = t_->curl;
  curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kAgent);
  // Keeps curl from using signals for its time-outs, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t_->errorText);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, t_);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, t_);
  // Only HTTP: a redirect never leads to a local file or another protocol, nor from a
  // secure address to a plain one.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // The signed comparison treats 0 and values that are negative as int32_t as no limit set here,
  // leaving curl's defaults. The unit is seconds: with 30, connecting may take 30 seconds, and a
  // transfer slower than 1 byte per second for 30 seconds is aborted. A large file that keeps
  // moving is not cut off.
  if (static_cast<int32_t>(timeout_) > 0) {
    // Each phase bounded like the platform's resolve, connect, send and receive time-outs: the
    // connection, and a transfer that stalls for as long.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout_));
  }
  // A named proxy when one is set (or credentials are); else the default proxy of the
  // environment.
  if (!proxy_.proxyName.isEmpty() || (!proxy_.user.isEmpty() && !proxy_.password.isEmpty()))
    curl_easy_setopt(c, CURLOPT_PROXY, proxy_.proxyName.c_str());
  requestFlags_ = secure ? kSecureFlag : 0;
  return true;
}

// Runs one request on the prepared handle. True means that a reply with a status arrived, even a
// 404 or 407; false means that no usable reply came and the error is already logged.
bool TCWinHTTP::perform() {
  t_->headers.clear();
  t_->body.clear();
  // Emptied so that the message below cannot show text from an earlier attempt; when curl leaves
  // it empty, its general text for the code is used.
  t_->errorText[0] = '\0';
  t_->result = curl_easy_perform(t_->curl);
  long code = 0;
  curl_easy_getinfo(t_->curl, CURLINFO_RESPONSE_CODE, &code);
  // A body cut short after a status line still passes, so that winHttpDownload() can report it as
  // a size mismatch instead of a connection error.
  if (t_->result == CURLE_OK || (t_->result == CURLE_PARTIAL_FILE && code != 0)) {
    httpStatus_ = static_cast<int>(code);
    return true;
  }
  // A proxy that refuses a tunnel answers the CONNECT; its status is the reply.
  long connectCode = 0;
  curl_easy_getinfo(t_->curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  // A tunnel that was granted answers 200, so a later failure, for example in the TLS handshake,
  // does not stop here and is logged as a transfer error.
  if (connectCode >= 300) {
    httpStatus_ = static_cast<int>(connectCode);
    return true;
  }
  return logError("curl_easy_perform", transferErrorNumber(t_->result),
                  t_->errorText[0] != '\0' ? t_->errorText : curl_easy_strerror(t_->result));
}

// Decides the scheme once per record: a scheme already chosen is kept for later attempts.
// Otherwise it comes from the headers that the last perform() left in the Transfer.
bool TCWinHTTP::chooseScheme(Credentials& rec, bool proxyChallenge) {
  if (rec.scheme != 0) return true;
  // A record with a proxy name answers only proxy challenges, one without only the server's.
  if (rec.proxyName.isEmpty() == proxyChallenge) return false;
  rec.scheme = winHttpPreferredScheme(winHttpOfferedSchemes(t_->headers.c_str(), proxyChallenge));
  return rec.scheme != 0;
}

// Puts the record's login on the handle, as a proxy login if it has a proxy name and as a server
// login if not. It returns false, changing nothing, when the scheme has no curl counterpart or the
// user or password is empty.
bool TCWinHTTP::setCredentials(Credentials& rec) {
  const long mask = curlAuthOf(rec.scheme);
  if (mask == 0 || rec.user.isEmpty() || rec.password.isEmpty()) return false;
  CURL* c = t_->curl;
  if (!rec.proxyName.isEmpty()) {
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, mask);
    curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, rec.user.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, rec.password.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, mask);
    curl_easy_setopt(c, CURLOPT_USERNAME, rec.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, rec.password.c_str());
  }
  return true;
}

// Repeats the request until a 200, a failure or a reply that cannot be answered. Leaving the loop
// by break means a reply did arrive, and its status is logged and recorded below; the direct
// returns of false have logged their own error.
bool TCWinHTTP::sendWithAuth() {
  int previous = 0;
  int serverAttempts = 0;
  int proxyAttempts = 0;
  for (;;) {
    // Proxy credentials chosen after a 407 are applied here, at the start of the next pass. A
    // scheme remembered from an earlier download is applied before the first request.
    if (proxy_.scheme != 0 && !setCredentials(proxy_)) break;
    if (!perform()) return false;
    const int status = httpStatus_;
    if (status == 200) return true;
    if (status == 401) {
      if (previous == 401 && serverAttempts >= 2) return logError("curl_easy_perform", ZWH_ERROR_LOGIN_FAILURE);
      // Nothing fills the server's credentials: a server's challenge ends the fetch here.
      if (!chooseScheme(server_, false) || !setCredentials(server_)) break;
      ++serverAttempts;
    } else if (status == 407) {
      // The counter allows two answers to the proxy: the first and second 407 each lead to another
      // request, and a third in a row is reported as a login failure.
      if (previous == 407 && proxyAttempts >= 2) return logError("curl_easy_perform", ZWH_ERROR_LOGIN_FAILURE);
      if (!chooseScheme(proxy_, true)) break;
      ++proxyAttempts;
    } else {
      break;
    }
    previous = status;
  }
  // A reply other than 200, or a challenge with no usable credentials: the reply's status.
  const char* reason = httpReasonPhrase(httpStatus_);
  QV_HLogFmtText(record(-httpStatus_), "HTTP-запрос обработан с ошибкой %d: '%s'!", httpStatus_,
                 reason != nullptr ? reason : "Unknown Status");
  return false;
}

// Opens the target after the reply is complete and is a 200, so a refused or failed request leaves
// an existing file at path untouched. From the fopen on, the old contents are gone.
int TCWinHTTP::winHttpDownload(const char* url, const char* path) {
  if (!connect(url) || !sendWithAuth()) return 0;
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    // Saved at once, because the calls that build the message may change errno.
    const int err = errno;
    QV_HLogFmtText(record(-err), "Открытие файла '%s' при скачивании. %s!", path,
                   ZRTL_GetTextMessage(zOsStatus(err)).c_str());
    return 0;
  }
  curl_off_t expected = -1;
  curl_easy_getinfo(t_->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  // No announced length: onBody() kept nothing, so the file just created stays empty and the
  // download counts as successful.
  if (expected < 0) {
    std::fclose(f);
    return 1;
  }
  const size_t received = t_->body.size();
  // The body must match the announced length exactly: 600 bytes received of 1000 announced removes
  // the file and fails. It is closed before it is deleted.
  if (t_->result == CURLE_PARTIAL_FILE || received != static_cast<size_t>(expected)) {
    std::fclose(f);
    deleteFile(path);
    QV_HLogFmtText(record(ZWH_E_SIZE_MISMATCH), "Размер полученных данных (%d) отличается от исходного размера файла (%d)!",
                   static_cast<int>(received), static_cast<int>(expected));
    return 0;
  }
  // A length of 0 passes too, since writing 0 bytes returns 0 and equals received.
  const bool written = std::fwrite(t_->body.data(), 1, received, f) == received;
  // fclose flushes the buffered data, so a full disk may show up only here. Both results are taken
  // before the test, so the file is closed even after a short write.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    deleteFile(path);
    QV_HLogFmtText(record(ZWH_E_SHORT_WRITE), "Сохранение файла '%s' при скачивании. %s!", path,
                   ZRTL_GetTextMessage(static_cast<uint32_t>(ZWH_E_SHORT_WRITE)).c_str());
    return 0;
  }
  return 1;
}
