// The client of the registration service: one synchronous HTTP exchange per
// request with a JSON reply (objects travel as Base64 of their DER), plus the
// byte-level records posted to the base URL itself. The client keeps the
// status, the message and the parsed reply of the last exchange; transport
// failures become status codes of facility 0x0C.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include <openssl/asn1.h>

#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/status.h"

class QJsonObject;
class TCXCertsChain;
class TZeX509Base;
class TZeX509List;
class TZeXMKCertPars;

// Media types of the requests.
inline constexpr const char* JCMP_MEDIA_JSON = "application/json; charset=utf-8";
inline constexpr const char* JCMP_MEDIA_RECORD = "application/cmp-request";

// Bits of the register options word.
inline constexpr uint32_t JCMP_REG_IGNORE_SIMILAR = 4;
inline constexpr uint32_t JCMP_REG_SEND_IMMEDIATELY = 8;

// Bits of the issuing-restrictions word.
inline constexpr uint32_t JCMP_IR_ISSUING_ENABLED = 1024;
inline constexpr uint32_t JCMP_IR_START_CONFIRMED = 16;
inline constexpr uint32_t JCMP_IR_SELF_CONFIRMED = 32;
inline constexpr uint32_t JCMP_IR_PRETERM_CHANGED = 64;

// Bits of the issuing parameters' flags word.
inline constexpr uint32_t JCMP_ISSUE_FULL_CHAIN = 1;
inline constexpr uint32_t JCMP_ISSUE_SERVICE_CERTS = 2;
inline constexpr uint32_t JCMP_ISSUE_IGNORE_SIMILAR = 4;
inline constexpr uint32_t JCMP_ISSUE_LIFE_DAYS = 0x100;

// The status value of a request whose certificate is issued.
inline constexpr int JCMP_STATUS_ISSUED = 4104;

// What one HTTP exchange gave: a transport failure is a socket error number
// (Windows numbering, as the status texts have them) or another failure with
// its text; else the reply's HTTP status and body.
struct TCjCMPExchange {
  enum Outcome { Done, SocketError, OtherError } outcome = Done;
  int socketError = 0;
  std::string errorText;
  long httpCode = 0;
};

class TCjCMPClient {
 public:
  explicit TCjCMPClient(const char* baseURL = "");
  // Sets the status and logs an error (see the .cpp); returns the status.
  virtual ZEXSTATUS jcmpSetStatus(ZEXSTATUS code, const char* message);
  virtual ~TCjCMPClient();
  // Sets or clears bits 1024, 16, 32 and 64 of flags from the service's answer.
  virtual ZEXSTATUS jcmpIssuingRestrictions(uint32_t& flags);

  TCjCMPClient(const TCjCMPClient&) = delete;
  TCjCMPClient& operator=(const TCjCMPClient&) = delete;

  // Stores the URL, ending with "/".
  void setBaseURL(const char* url);
  const TCString& baseURL() const { return baseURL_; }
  // URL and path of the last request.
  const TCString& url() const { return url_; }
  const TCString& path() const { return path_; }
  ZEXSTATUS status() const { return status_; }
  const TCString& message() const { return message_; }
  // HTTP status of the last exchange (0 when none came).
  long httpCode() const { return httpCode_; }

  ZEXSTATUS jcmpRegister(const void* data, uint32_t size, int type, uint32_t& options);
  ZEXSTATUS jcmpRegisterObject(TZeX509Base* object, uint32_t& options);
  // outSize: the room of out in, the object's size out.
  ZEXSTATUS jcmpIssue(int type, const void* data, uint32_t size, int& outType, void* out, uint32_t& outSize,
                      const TZeXMKCertPars* parameters);
  ZEXSTATUS jcmpStatus(int type, const char* id, int& value, TCString* description);
  ZEXSTATUS jcmpLoad(int type, const char* id, void* buffer, uint32_t& size);
  ZEXSTATUS jcmpLoadObject(TZeX509Base* object, const char* id);
  ZEXSTATUS jcmpLoadChain(TCXCertsChain& chain, const char* id);
  // Posts the bytes with the media type; the reply's bytes go to response.
  ZEXSTATUS jcmpPostRaw(const char* url, const std::string& request, std::string& response, const char* mediaType);
  ZEXSTATUS jcmpReport(ZEXSTATUS code, const char* format, ...) ZRTL_PRINTF(3, 4);
  // Translated text of a status of this client (socket errors included).
  static TCString jcmpStatusText(ZEXSTATUS code);

  // ---- byte-level records ----
  // Searches the certificates of up to three key identifiers (hex texts) and adds them to chain.
  ZEXSTATUS cmpSearchCertificates(const TCStringList& ids, TZeX509List& chain);
  // Sends an object of the type; without keyId the object's own key identifier is used.
  ZEXSTATUS cmpSendObject(const void* data, uint32_t size, int type, const ASN1_STRING* keyId);

  // The URL as it may be logged: credentials in it are masked.
  static TCString loggableURL(const char* url);

 protected:
  // Sends one request (body only for POST); the transport layer, kept
  // virtual so that a derived client can be driven without a network.
  virtual TCjCMPExchange httpSend(bool post, const TCString& url, const std::string& body, const char* mediaType,
                                  std::string& response);

  // ---- steps shared by the requests ----
  void prepare(const char* path);
  ZEXSTATUS exchange(bool post);
  ZEXSTATUS transportFailure(const TCjCMPExchange& x);
  ZEXSTATUS jcmpParseResult();
  ZEXSTATUS applyHttpRule();
  void jcmpLogResult();
  TCString jcmpRequestCaption() const;
  ZEXSTATUS jcmpVReport(ZEXSTATUS code, const char* format, va_list args);

  // ---- fields of the kept reply (error: the field error text on a miss) ----
  bool jsonFindValue(const char* path, TCString& text, TCString& error) const;
  TCString jsonStringValue(const char* path, TCString& error) const;
  bool jsonBoolValue(const char* path, TCString& error) const;
  int jsonIntValue(const char* path, int def, TCString& error) const;
  // Base64 of the reply's "x509object.base64object" into buffer (see jcmpLoad).
  ZEXSTATUS copyDecoded(const TCString& base64, void* buffer, uint32_t& size, const TCString& prefix,
                        const char* sizeFormat);

  TCString baseURL_;
  TCString url_;
  TCString path_;
  std::string request_;
  std::string response_;
  std::unique_ptr<QJsonObject> reply_;
  TCString message_;
  ZEXSTATUS status_ = ZEX_OK;
  long httpCode_ = 0;
  const char* mediaType_ = JCMP_MEDIA_JSON;
};
