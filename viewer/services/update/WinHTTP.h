#pragma once
// TCWinHTTP: fetches one file by HTTP GET into a local folder, through a named proxy with
// credentials when one is set, answering the proxy's authentication challenges. libcurl does
// the transfer; statuses, messages and the challenge rules are the downloader's own.
//
// Failure statuses are negated numbers: the transfer error (as the equivalent error number of
// the downloader's error-name table), the HTTP status of a reply other than 200, -250 for a URL
// without a file name, -239 for a size mismatch, -238 for a short write, and the negated
// system error of the file open.
#include <cstdint>

#include "zelrtl2/tcstring.h"

struct TCUpdationConfig;

// Error numbers of the downloader's table.
constexpr uint32_t ZWH_ERROR_TIMEOUT = 12002;
constexpr uint32_t ZWH_ERROR_INTERNAL = 12004;
constexpr uint32_t ZWH_ERROR_INVALID_URL = 12005;
constexpr uint32_t ZWH_ERROR_UNRECOGNIZED_SCHEME = 12006;
constexpr uint32_t ZWH_ERROR_NAME_NOT_RESOLVED = 12007;
constexpr uint32_t ZWH_ERROR_LOGIN_FAILURE = 12015;
constexpr uint32_t ZWH_ERROR_CANNOT_CONNECT = 12029;
constexpr uint32_t ZWH_ERROR_CONNECTION_ERROR = 12030;
constexpr uint32_t ZWH_ERROR_RESEND_REQUEST = 12032;
constexpr uint32_t ZWH_ERROR_INVALID_SERVER_RESPONSE = 12152;
constexpr uint32_t ZWH_ERROR_REDIRECT_FAILED = 12156;
constexpr uint32_t ZWH_ERROR_SECURE_FAILURE = 12175;
constexpr uint32_t ZWH_ERROR_RESPONSE_DRAIN_OVERFLOW = 12184;

constexpr int32_t ZWH_E_NO_FILE_NAME = -250;
constexpr int32_t ZWH_E_SIZE_MISMATCH = -239;
constexpr int32_t ZWH_E_SHORT_WRITE = -238;

// Authentication schemes, in the order of preference when a challenge offers several.
enum : uint32_t {
  ZWH_AUTH_BASIC = 0x1,
  ZWH_AUTH_NTLM = 0x2,
  ZWH_AUTH_PASSPORT = 0x4,
  ZWH_AUTH_DIGEST = 0x8,
  ZWH_AUTH_NEGOTIATE = 0x10,
};

// The schemes a challenge's header lines offer ("Proxy-Authenticate: ..." or
// "WWW-Authenticate: ..."; proxy selects which), as a mask of the bits above.
uint32_t winHttpOfferedSchemes(const char* headers, bool proxy);
// The first offered of Negotiate, NTLM, Passport, Digest, Basic; 0 when none.
uint32_t winHttpPreferredScheme(uint32_t offered);
// The constant name of an error number of the table, "Unkn" for any other.
const char* winHttpErrorName(uint32_t number);
// The standard reason phrase of an HTTP error status, null when the table has none.
const char* httpReasonPhrase(int status);

class TCWinHTTP {
 public:
  // Credentials of one target. Secrets are wiped when the record is cleared or destroyed.
  struct Credentials {
    uint32_t scheme = 0;  // 0 until a challenge picks one
    TCString user;
    TCString password;
    TCString proxyName;   // empty in the server record
    void clear();
    ~Credentials() { clear(); }
  };

  TCWinHTTP();
  ~TCWinHTTP();
  TCWinHTTP(const TCWinHTTP&) = delete;
  TCWinHTTP& operator=(const TCWinHTTP&) = delete;

  // The update's entry: time-out from the global integer "HTTP_TIMEOUT", the proxy of the
  // settings, then the file after the URL's last '/' into the folder. 0 or the failure status.
  uint32_t winHttpFetch(const char* url, const char* folder, const TCUpdationConfig* settings);
  // 1 on success, 0 on failure (status in winHttpStatus).
  int winHttpDownloadToFolder(const char* url, const char* folder);
  int winHttpDownload(const char* url, const char* path);
  void winHttpClose(bool withSession);
  uint32_t winHttpStatus() const { return status_; }
  int httpStatus() const { return httpStatus_; }

  // What winHttpFetch takes from the settings; the password only with a user name.
  void setProxy(const char* name, const char* user, const char* password);
  void setTimeout(uint32_t seconds) { timeout_ = seconds; }
  // The largest reply taken, for documents the caller reads whole into memory; 0: no limit
  // (a file is written to disk as it arrives).
  void setReplyLimit(uint64_t bytes) { replyLimit_ = bytes; }
  const Credentials& proxyCredentials() const { return proxy_; }

 private:
  struct Transfer;
  bool connect(const char* url);
  bool sendWithAuth();
  bool perform();
  // Reports why the body could not be taken (too large, no file, a failed write); false.
  bool bodyFailure();
  bool chooseScheme(Credentials& record, bool proxyChallenge);
  bool setCredentials(Credentials& record);
  bool logError(const char* function, uint32_t number, const char* systemText = nullptr);
  uint32_t record(int32_t status);

  Transfer* t_ = nullptr;
  TCString url_;
  TCString host_;
  uint32_t requestFlags_ = 0;
  uint32_t status_ = 0;
  Credentials proxy_;
  Credentials server_;
  int httpStatus_ = 0;
  uint32_t timeout_ = 0;
  uint64_t replyLimit_ = 0;
};
