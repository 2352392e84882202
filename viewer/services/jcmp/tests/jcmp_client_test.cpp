// The JSON client against a loopback peer: request lines, media types and
// bodies as the service reads them, the reading of replies (errors, malformed
// JSON, server failures), transport failures, status texts, and the
// byte-level records posted to the base URL.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "jcmp/ZeX509jCMPClient.h"
#include "jcmp/dav_cmp_lib.h"
#include "jcmp/jcmp_status.h"
#include "jcmp_testkit.h"
#include "reg_testkit.h"
#include "http_peer.h"
#include "zelrtl2/log.h"
#include "zex/ZeX509.h"
#include "zex/cfg_macro.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXObjectKinds.h"

namespace {

using jcmptest::chainP7;
using httptest::PeerReply;
using jcmptest::replyHead;
using httptest::PeerRequest;
using httptest::TestPeer;

// Every log line of the process while it lives.
class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    previous_ = csSetQV_HLogOutFunc(&LogCapture::out);
  }
  ~LogCapture() { csSetQV_HLogOutFunc(previous_); }
  static std::vector<std::pair<uint32_t, std::string>>& lines() {
    static std::vector<std::pair<uint32_t, std::string>> l;
    return l;
  }
  static std::string all() {
    std::string s;
    for (const auto& l : lines()) s += l.second + "\n";
    return s;
  }

 private:
  static void out(ZLogLevel, uint32_t status, const char* text) { lines().emplace_back(status, text); }
  QV_HLogOutFunc previous_;
};

std::string base64Of(const std::vector<unsigned char>& der) {
  TCString t;
  t.assignBase64(der.data(), der.size());
  return t.str();
}

std::string resultJson(const std::string& code, const std::string& message, const std::string& more = "") {
  return "{\"result\":{\"code\":\"" + code + "\",\"message\":\"" + message + "\"}" + more + "}";
}

std::string objectJson(int type, const std::string& base64) {
  return resultJson("0", "") .substr(0, resultJson("0", "").size() - 1) + ",\"x509object\":{\"type\":\"" +
         std::to_string(type) + "\",\"base64object\":\"" + base64 + "\"}}";
}

class JcmpClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { regtest::startCore(); }
  jcmptest::TempDir dir;
  TestPeer peer;
  LogCapture log;
};

}  // namespace

TEST_F(JcmpClient, BaseUrlGetsOneTrailingSlash) {
  const std::pair<const char*, const char*> rows[] = {
      {"http://h/svc", "http://h/svc/"}, {"http://h/svc/", "http://h/svc/"}, {"", "/"}};
  for (const auto& [in, out] : rows) {
    TCjCMPClient c;
    c.setBaseURL(in);
    EXPECT_STREQ(out, c.baseURL().c_str()) << in;
  }
  TCjCMPClient kept("http://h/x");
  EXPECT_STREQ("http://h/x", kept.baseURL().c_str());
}

// Register posts the exact body text to base URL + "register" as JSON; the
// options object carries the bits set, with a comma only between two members.
TEST_F(JcmpClient, RegisterPostsTheBodyTheServiceReads) {
  peer.answer(200, resultJson("0", "accepted"));
  const unsigned char der[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  const std::string b64 = "MAMCAQU=";
  const std::pair<uint32_t, std::string> rows[] = {
      {0, ""},
      {4, ",\"options\":{\"ignoreSimilar\":\"true\"}"},
      {8, ",\"options\":{\"sendImmediately\":\"true\"}"},
      {12, ",\"options\":{\"ignoreSimilar\":\"true\",\"sendImmediately\":\"true\"}"},
      {1, ",\"options\":{}"},
  };
  for (const auto& [options, extra] : rows) {
    SCOPED_TRACE(options);
    peer.clearRequests();
    TCjCMPClient c;
    c.setBaseURL(peer.url("svc").c_str());
    uint32_t o = options;
    EXPECT_EQ(ZEX_OK, c.jcmpRegister(der, sizeof der, 8, o));
    EXPECT_STREQ("accepted", c.message().c_str());
    const auto reqs = peer.requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("POST", reqs[0].method);
    EXPECT_EQ("/svc/register", reqs[0].path);
    EXPECT_EQ("application/json; charset=utf-8", reqs[0].contentType);
    EXPECT_EQ("{\"x509object\":{\"type\":\"8\", \"base64object\" :\"" + b64 + "\" }" + extra + "}", reqs[0].body);
  }
}

// The reading of a reply, for every kind of answer a service or a failing
// server gives.
TEST_F(JcmpClient, RepliesBecomeStatusAndMessage) {
  struct Case {
    const char* name;
    int http;
    std::string body;
    ZEXSTATUS status;
    const char* message;  // null: not checked
  };
  const Case cases[] = {
      {"success", 200, resultJson("0", "Готово"), 0, "Готово"},
      {"success code with HTTP 404", 404, resultJson("0", "Готово"), 0xC0C00194, "Готово"},
      {"server's own error", 200, resultJson("3233809186", "нет"), 0xC0C00322, "нет"},
      {"negative code", 200, resultJson("-1061158111", "x"), 0xC0C00321, "x"},
      {"hexadecimal code", 200, resultJson("0xC0C0032F", "x"), 0xC0C0032F, "x"},
      {"numeric code", 200, "{\"result\":{\"code\":0,\"message\":\"n\"}}", 0, "n"},
      {"empty object, HTTP 500", 500, "{}", 0xC0C001F4, "Внутренняя ошибка сервера"},
      {"empty object, HTTP 200", 200, "{}", 0xC0C00321, "Ошибка разбора JSON-объекта в отклике сервера"},
      {"empty body", 200, "", 0xC0C000C8, "Cервер вернул пустую строку"},
      {"empty body, HTTP 503", 503, "", 0xC0C001F7, "Cервер вернул пустую строку"},
      {"malformed JSON", 200, "{\"result\":{\"code\":", 0xC0C00321, "Ошибка разбора JSON-объекта в отклике сервера"},
      {"HTML error page", 502, "<html>bad gateway</html>", 0xC0C001F6, "Плохой шлюз"},
      {"array", 200, "[1,2]", 0xC0C00321, nullptr},
      {"no result", 200, "{\"x\":1}", 0xC0C00321, "В отклике отсутсвует результат операции"},
      {"result not an object", 200, "{\"result\":\"0\"}", 0xC0C00321, "В отклике отсутсвует результат операции"},
      {"no code", 200, "{\"result\":{\"message\":\"m\"}}", 0xC0C00321, "В отклике отсутсвует код операции"},
      {"code no integer", 200, resultJson("abc", "m"), 0xC0C00321,
       "Ошибка преобразования кода операции в отклике сервера"},
      {"no message", 200, "{\"result\":{\"code\":\"0\"}}", 0, "В отклике отсутствует текст сообщения"},
  };
  const unsigned char der[] = {0x30, 0x00};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.answer(c.http, c.body);
    TCjCMPClient client;
    client.setBaseURL(peer.url().c_str());
    uint32_t o = 0;
    EXPECT_EQ(c.status, client.jcmpRegister(der, sizeof der, 3, o));
    EXPECT_EQ(c.status, client.status());
    if (c.message != nullptr) {
      EXPECT_STREQ(c.message, client.message().c_str());
    }
  }
}

// Errors are logged once with the request's caption; the server's text
// cannot start a line of its own in the log.
TEST_F(JcmpClient, ErrorsAreLoggedWithTheRequestCaption) {
  peer.answer(200, resultJson("3233809199", "line one\\r\\nforged line"));
  TCjCMPClient c;
  c.setBaseURL(peer.url().c_str());
  uint32_t o = 0;
  const unsigned char der[] = {0x30, 0x00};
  EXPECT_EQ(0xC0C0032Fu, c.jcmpRegister(der, sizeof der, 8, o));
  ASSERT_EQ(1u, LogCapture::lines().size()) << LogCapture::all();
  EXPECT_EQ(0xC0C0032Fu, LogCapture::lines()[0].first);
  EXPECT_EQ("Ошибка выполнения запроса 'Зарегистрировать запрос': line one  forged line", LogCapture::lines()[0].second);
}

// Transport failures: a refused connection is the socket error under the
// client's facility; a peer that hangs up without answering is a failure of
// the HTTP client; neither is a success.
TEST_F(JcmpClient, TransportFailuresBecomeStatuses) {
  TCjCMPClient c;
  c.setBaseURL(("http://127.0.0.1:" + std::to_string(httptest::closedPort()) + "/").c_str());
  uint32_t o = 0;
  const unsigned char der[] = {0x30, 0x00};
  EXPECT_EQ(0xC0C0274Du, c.jcmpRegister(der, sizeof der, 8, o));
  EXPECT_STREQ("WSAECONNREFUSED:В соединении отказано (возможно, не загружен сервер)",
               TCjCMPClient::jcmpStatusText(c.status()).c_str());
  EXPECT_NE(std::string::npos, std::string(c.message().c_str()).find("10061. ")) << c.message().c_str();

  peer.setHandler([](const PeerRequest&) {
    PeerReply r;
    r.drop = true;
    return r;
  });
  c.setBaseURL(peer.url().c_str());
  EXPECT_EQ(ZEX_E_JCMP_HTTP_EXCEPTION, c.jcmpRegister(der, sizeof der, 8, o));

  // Only HTTP and HTTPS are spoken.
  c.setBaseURL(("file://" + dir / "x").c_str());
  EXPECT_EQ(ZEX_E_JCMP_HTTP_EXCEPTION, c.jcmpRegister(der, sizeof der, 8, o));
}

// A service that accepts the request and never answers: the settings' time-out ends the
// exchange as a socket time-out instead of freezing the caller.
TEST_F(JcmpClient, StalledServiceEndsAtTheTimeOut) {
  std::atomic<bool> release{false};
  peer.setHandler([&release](const PeerRequest&) {
    for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return PeerReply{};
  });
  registerGlobalIntValue("HTTP_TIMEOUT", 1);
  TCjCMPClient c;
  c.setBaseURL(peer.url().c_str());
  uint32_t o = 0;
  const unsigned char der[] = {0x30, 0x00};
  const auto start = std::chrono::steady_clock::now();
  const ZEXSTATUS st = c.jcmpRegister(der, sizeof der, 8, o);
  const auto took = std::chrono::steady_clock::now() - start;
  release = true;
  registerGlobalIntValue("HTTP_TIMEOUT", 0);
  EXPECT_TRUE(zexIsError(st));
  EXPECT_NE(std::string::npos, std::string(c.message().c_str()).find("10060")) << c.message().c_str();
  EXPECT_LT(took, std::chrono::seconds(15));
}

TEST_F(JcmpClient, StatusTexts) {
  const std::pair<ZEXSTATUS, const char*> rows[] = {
      {0xC0C00194, "Ресурс не найден"},
      {0xC0C00321, "Ошибка разбора данных"},
      {0xC0C00327, "ZeX_jCMP_INDY_EXCEPTION"},
      {0xC0C001F5, "Не реализовано"},
      {0xC0C00200, "Неопределенный код ошибки"},
      {0xC0C0271E, "WSAEFAULT:Неверно заданы параметры"},
      {0xC0C02746, "WSAECONNRESET:Cоединение закрыто сервером"},
      {0xC0C02AF9, "WSAHOST_NOT_FOUND:Хост соединения не найден"},
      {0xC0C0274C, "WSAETIMEDOUT:Превышено время ожидания соединения"},
      {0xC0C02711, "Внутренняя ошибка системы"},
  };
  for (const auto& [code, text] : rows) EXPECT_STREQ(text, TCjCMPClient::jcmpStatusText(code).c_str()) << std::hex << code;
}

// Issue: the options in their order with the trailing comma removed, and the
// issued object copied out, or each failure of the reply reported.
TEST_F(JcmpClient, IssueOptionsAndReplies) {
  const unsigned char der[] = {0x30, 0x00};
  struct OptionCase {
    const char* name;
    bool given;
    TZeXMKCertPars pars;
    std::string extra;
  };
  const OptionCase options[] = {
      {"none", false, {}, ""},
      {"empty", true, TZeXMKCertPars(0, 0, 0), ",\"options\":{}"},
      {"full chain", true, TZeXMKCertPars(0, 0, 1), ",\"options\":{\"fullChain\":\"true\"}"},
      {"all flags and days", true, TZeXMKCertPars(0, 365, 0x107),
       ",\"options\":{\"fullChain\":\"true\",\"includeServiceCerts\":\"true\",\"ignoreSimilar\":\"true\","
       "\"lifeDays\":\"365\"}"},
  };
  peer.answer(200, objectJson(2, "MAMCAQU="));
  for (const OptionCase& c : options) {
    SCOPED_TRACE(c.name);
    peer.clearRequests();
    TCjCMPClient client;
    client.setBaseURL(peer.url().c_str());
    int outType = 0;
    unsigned char out[16];
    uint32_t outSize = sizeof out;
    EXPECT_EQ(ZEX_OK, client.jcmpIssue(8, der, sizeof der, outType, out, outSize, c.given ? &c.pars : nullptr));
    EXPECT_EQ(2, outType);
    ASSERT_EQ(5u, outSize);
    EXPECT_EQ(0, std::memcmp(out, "\x30\x03\x02\x01\x05", 5));
    const auto reqs = peer.requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("/issue", reqs[0].path);
    EXPECT_EQ("{\"x509object\":{\"type\":\"8\", \"base64object\" :\"MAA=\" }" + c.extra + "}", reqs[0].body);
  }

  // Times: both bounds go as date-and-time texts with their zone.
  {
    TCjCMPClient client;
    client.setBaseURL(peer.url().c_str());
    peer.clearRequests();
    const TZeXMKCertPars times(1700000000, 1800000000, 0);
    int outType = 0;
    unsigned char out[16];
    uint32_t outSize = sizeof out;
    EXPECT_EQ(ZEX_OK, client.jcmpIssue(8, der, sizeof der, outType, out, outSize, &times));
    const std::string body = peer.requests().at(0).body;
    EXPECT_NE(std::string::npos, body.find("\"notBefore\":\"14.11.2023 22:13:20 GMT\",\"notAfter\":\"")) << body;
    EXPECT_EQ(std::string::npos, body.find(",}")) << body;
  }

  struct ReplyCase {
    const char* name;
    std::string body;
    ZEXSTATUS status;
    uint32_t size;  // out size afterwards
  };
  const std::string big(40, 'A');  // 30 bytes
  const ReplyCase replies[] = {
      {"no type", resultJson("0", "", ",\"x509object\":{\"base64object\":\"MAA=\"}"), 0xC0C00322, 16},
      {"type 0", objectJson(0, "MAA="), 0xC0C00322, 16},
      {"no object", resultJson("0", "", ",\"x509object\":{\"type\":\"2\"}"), 0xC0C00322, 16},
      {"not Base64", objectJson(2, "@@@@"), 0xC0C00321, 16},
      {"null object", objectJson(2, "null"), 0xC0C00321, 16},
      {"too big", objectJson(2, big), 0xC0C00324, 30},
      {"server refuses", resultJson("3229614122", "запрет"), 0xC080002A, 16},
  };
  for (const ReplyCase& c : replies) {
    SCOPED_TRACE(c.name);
    peer.answer(200, c.body);
    TCjCMPClient client;
    client.setBaseURL(peer.url().c_str());
    int outType = 0;
    unsigned char out[16];
    uint32_t outSize = sizeof out;
    EXPECT_EQ(c.status, client.jcmpIssue(8, der, sizeof der, outType, out, outSize, nullptr));
    EXPECT_EQ(c.size, outSize);
  }
  peer.answer(200, objectJson(2, big));
  TCjCMPClient client;
  client.setBaseURL(peer.url().c_str());
  int outType = 0;
  unsigned char out[16];
  uint32_t outSize = sizeof out;
  client.jcmpIssue(8, der, sizeof der, outType, out, outSize, nullptr);
  EXPECT_STREQ("Обработка отклика издания сертификатата, id запроса:. Размер буфера данных ментше требуемого (30)!",
               client.message().c_str());
}

TEST_F(JcmpClient, StatusOfARequest) {
  struct Case {
    const char* name;
    int http;
    std::string body;
    bool askDescription;
    ZEXSTATUS status;
    int value;
    const char* description;
  };
  const std::string both = ",\"objInfo\":{\"status\":{\"value\":\"4104\",\"description\":\"Издан\"}}";
  const Case cases[] = {
      {"issued", 200, resultJson("0", "", both), true, 0, 4104, "Издан"},
      {"without description asked", 200, resultJson("0", "", both), false, 0, 4104, ""},
      {"description null", 200,
       resultJson("0", "", ",\"objInfo\":{\"status\":{\"value\":4100,\"description\":null}}"), true, 0, 4100, ""},
      {"value null", 200, resultJson("0", "", ",\"objInfo\":{\"status\":{\"value\":null}}"), false, 0xC0C00322, 0, ""},
      {"value missing", 200, resultJson("0", ""), false, 0xC0C00322, 0, ""},
      {"description missing", 200, resultJson("0", "", ",\"objInfo\":{\"status\":{\"value\":\"4104\"}}"), true,
       0xC0C00322, 4104, ""},
      {"HTTP 404", 404, resultJson("0", "", both), true, 0xC0C00194, 4104, "Издан"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.clearRequests();
    peer.answer(c.http, c.body);
    TCjCMPClient client;
    client.setBaseURL(peer.url("ra").c_str());
    int value = 0;
    TCString description;
    EXPECT_EQ(c.status, client.jcmpStatus(8, "0A1B", value, c.askDescription ? &description : nullptr));
    EXPECT_EQ(c.value, value);
    EXPECT_STREQ(c.description, description.c_str());
    const auto reqs = peer.requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("GET", reqs[0].method);
    EXPECT_EQ("/ra/status/8/0A1B", reqs[0].path);
    EXPECT_EQ("application/json; charset=utf-8", reqs[0].contentType);
  }
  // The message of a missing field names it.
  peer.answer(200, resultJson("0", ""));
  TCjCMPClient client;
  client.setBaseURL(peer.url().c_str());
  int value = 0;
  client.jcmpStatus(8, "01", value, nullptr);
  EXPECT_STREQ("Ошибка получения значения поля 'objInfo.status.value'!", client.message().c_str());
}

// Loading objects: the buffer limit, the object decoded, the status word
// copied, and a chain checked before it is handed out.
TEST_F(JcmpClient, LoadsObjectsAndChains) {
  const auto root = jcmptest::sample("testpki-root.cer");
  const auto user = jcmptest::sample("testpki-userfiz.cer");
  ASSERT_FALSE(root.empty());
  ASSERT_FALSE(user.empty());

  peer.answer(200, resultJson("0", "", ",\"status\":{\"code\":\"8198\"},\"x509object\":{\"type\":\"2\",\"base64object\":\"" +
                                            base64Of(user) + "\"}"));
  TCjCMPClient client;
  client.setBaseURL(peer.url().c_str());
  TZeX509 cert;
  EXPECT_EQ(ZEX_OK, client.jcmpLoadObject(&cert, "ABCD"));
  EXPECT_EQ(8198, cert.status());
  EXPECT_EQ(0, std::strcmp(TZeX509(user.data(), static_cast<int>(user.size())).getKeyIDStr().c_str(),
                           cert.getKeyIDStr().c_str()));
  EXPECT_EQ("/load/2/ABCD", peer.requests().back().path);

  // Not a certificate.
  peer.answer(200, objectJson(2, "MAMCAQU="));
  TZeX509 bad;
  EXPECT_EQ(ZEX_E_ASN1_DECODE, client.jcmpLoadObject(&bad, "ABCD"));

  // Larger than the 16384 bytes an object may have.
  peer.answer(200, objectJson(2, base64Of(std::vector<unsigned char>(16385, 0x30))));
  TZeX509 huge;
  EXPECT_EQ(ZEX_E_JCMP_BUFFER_TOO_SMALL, client.jcmpLoadObject(&huge, "ABCD"));
  std::vector<unsigned char> room(100);
  uint32_t size = 100;
  EXPECT_EQ(ZEX_E_JCMP_BUFFER_TOO_SMALL, client.jcmpLoad(2, "ABCD", room.data(), size));
  EXPECT_EQ(16385u, size);

  // The user's certificate with a spoiled signature: the chain holds together, its check fails.
  std::vector<unsigned char> spoiled = user;
  spoiled.back() ^= 0x5A;
  struct ChainCase {
    const char* name;
    std::vector<std::vector<unsigned char>> certs;
    ZEXSTATUS status;
    int count;
    const char* message;  // a part of the client's message, for the failures
  };
  const ChainCase chains[] = {
      {"user and root", {user, root}, ZEX_OK, 2, nullptr},
      {"user without its root", {user}, ZEX_E_CHAIN_BROKEN, 1, "Проверка сертификата ключей владельца \""},
      {"spoiled signature", {spoiled, root}, 0, 2, "Проверка сертификата ключей владельца \""},
  };
  for (const ChainCase& c : chains) {
    SCOPED_TRACE(c.name);
    peer.answer(200, objectJson(20, base64Of(chainP7(c.certs))));
    TCXCertsChain chain;
    const ZEXSTATUS st = client.jcmpLoadChain(chain, "ABCD");
    if (c.message == nullptr || c.status != 0) {
      EXPECT_EQ(c.status, st);
    } else {
      EXPECT_TRUE(zexFailed(st));
    }
    EXPECT_EQ(c.count, chain.count());
    EXPECT_EQ("/load/20/ABCD", peer.requests().back().path);
    if (c.message == nullptr) continue;
    // The owner is named: never an empty name before the comma.
    const std::string message = client.message().c_str();
    EXPECT_NE(std::string::npos, message.find(c.message)) << message;
    EXPECT_EQ(std::string::npos, message.find("владельца ,")) << message;
    EXPECT_EQ(std::string::npos, message.find("владельца \"\"")) << message;
  }
}

// Issuing restrictions set and clear their own four bits only.
TEST_F(JcmpClient, IssuingRestrictions) {
  struct Case {
    const char* name;
    int http;
    std::string body;
    ZEXSTATUS status;
    uint32_t flags;
  };
  const uint32_t start = 0x1 | 0x40 | 0x10000;
  const Case cases[] = {
      {"all on", 200,
       "{\"enabled\":\"true\",\"acceptStartConfirmed\":true,\"acceptSelfConfirmed\":\"TRUE\",\"acceptPretermChanged\":"
       "\"true\"}",
       0, 0x1 | 0x10000 | 1024 | 16 | 32 | 64},
      {"mixed", 200, "{\"enabled\":\"true\",\"acceptSelfConfirmed\":\"yes\"}", 0, 0x1 | 0x10000 | 1024},
      {"HTTP 500", 500, "{\"enabled\":\"true\"}", 0xC0C001F4, start},
      {"empty", 200, "", 0xC0C000C8, start},
      {"not JSON", 200, "enabled", 0xC0C00321, start},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.clearRequests();
    peer.answer(c.http, c.body);
    TCjCMPClient client;
    client.setBaseURL(peer.url().c_str());
    uint32_t flags = start;
    EXPECT_EQ(c.status, client.jcmpIssuingRestrictions(flags));
    EXPECT_EQ(c.flags, flags);
    ASSERT_EQ(1u, peer.requests().size());
    EXPECT_EQ("GET", peer.requests()[0].method);
    EXPECT_EQ("/issuingRestrictions", peer.requests()[0].path);
  }
}

// A raw post leaves the reply's bytes to the caller and marks HTTP errors
// without a message or a log line.
TEST_F(JcmpClient, RawPost) {
  peer.setHandler([](const PeerRequest& r) {
    PeerReply reply;
    reply.status = r.body == "fail" ? 404 : 200;
    reply.body = std::string("\x00\x01\x02", 3);
    reply.contentType = "application/octet-stream";
    return reply;
  });
  TCjCMPClient client;
  std::string response;
  EXPECT_EQ(ZEX_OK, client.jcmpPostRaw(peer.url().c_str(), "data", response, JCMP_MEDIA_RECORD));
  EXPECT_EQ(std::string("\x00\x01\x02", 3), response);
  EXPECT_EQ("application/cmp-request", peer.requests().back().contentType);
  EXPECT_EQ(0xC0C00194u, client.jcmpPostRaw(peer.url().c_str(), "fail", response, JCMP_MEDIA_RECORD));
  EXPECT_TRUE(client.message().isEmpty());
  EXPECT_TRUE(LogCapture::lines().empty()) << LogCapture::all();
}

// Credentials in a URL never reach a log line.
TEST_F(JcmpClient, LoggedUrlsHideCredentials) {
  const std::pair<const char*, const char*> rows[] = {
      {"http://user:secret@host:8080/ra/", "http://***@host:8080/ra/"},
      {"https://host/ra/", "https://host/ra/"},
      {"http://host/a@b/", "http://host/a@b/"},
  };
  for (const auto& [in, out] : rows) EXPECT_STREQ(out, TCjCMPClient::loggableURL(in).c_str()) << in;
}

// ---- byte-level records ---------------------------------------------------------------

namespace {

// The record carried by a posted PKCS#7 data object.
std::vector<uint8_t> postedRecord(const std::string& body) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(body.data());
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(body.size()));
  std::vector<uint8_t> out;
  if (p7 != nullptr && PKCS7_type_is_data(p7))
    out.assign(p7->d.data->data, p7->d.data->data + p7->d.data->length);
  PKCS7_free(p7);
  return out;
}

std::string dataReply(const std::vector<uint8_t>& content) {
  ngx_pkcs7_t p7;
  p7.setContent(content.data(), content.size());
  uint8_t* der = nullptr;
  const int n = p7.writeDER(&der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

}  // namespace

// A search posts the record of the first three identifiers to the base URL
// itself and takes the certificates of the reply; the echo decides whether
// the server's result or the HTTP status stands.
TEST_F(JcmpClient, RecordSearch) {
  const auto root = jcmptest::sample("testpki-root.cer");
  const auto user = jcmptest::sample("testpki-userfiz.cer");
  std::vector<uint8_t> found = replyHead(13, 0);
  const auto p7 = chainP7({user, root});
  found.insert(found.end(), p7.begin(), p7.end());

  struct Case {
    const char* name;
    int http;
    std::string reply;
    ZEXSTATUS status;
    int certs;
  };
  const Case cases[] = {
      {"found", 200, dataReply(found), 0, 2},
      {"not found", 200, dataReply(replyHead(13, 9)), 0xC0C0032F, 0},
      {"echo of another command", 200, dataReply(replyHead(201, 0)), 0, 0},
      {"echo of another command, HTTP 500", 500, dataReply(replyHead(201, 0)), 0xC0C001F4, 0},
      {"not DER", 200, "<html/>", 0, 0},
      {"empty", 200, "", 0, 0},
  };
  TCStringList ids;
  ids.add("0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20212223242526272829");  // 42 bytes
  ids.add("AB");
  ids.add("CD");
  ids.add("EF");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.clearRequests();
    peer.setHandler([&c](const PeerRequest&) {
      PeerReply r;
      r.status = c.http;
      r.body = c.reply;
      r.contentType = "application/pkcs7-mime";
      return r;
    });
    TCjCMPClient client;
    client.setBaseURL(peer.url("cmp").c_str());
    TCXCertsChain chain;
    EXPECT_EQ(c.status, client.cmpSearchCertificates(ids, chain));
    EXPECT_EQ(c.certs, chain.count());
    const auto reqs = peer.requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ("POST", reqs[0].method);
    EXPECT_EQ("/cmp/", reqs[0].path);
    EXPECT_EQ("application/cmp-request", reqs[0].contentType);
    const auto record = postedRecord(reqs[0].body);
    ASSERT_EQ(224u, record.size());
    EXPECT_EQ(3, record[8]);
    EXPECT_EQ(0x20, record[12 + 31]);  // the first identifier cut to 32 bytes
    EXPECT_EQ(0xAB, record[44]);
    EXPECT_EQ(0xCD, record[76]);  // the third; the fourth is not taken
    EXPECT_EQ(1, record[108]);
  }
  // No identifier: nothing is sent.
  peer.clearRequests();
  TCStringList none;
  none.add("not hex");
  TCjCMPClient client;
  client.setBaseURL(peer.url().c_str());
  TCXCertsChain chain;
  EXPECT_EQ(ZEX_OK, client.cmpSearchCertificates(none, chain));
  EXPECT_TRUE(peer.requests().empty());
  TCStringList empty;
  EXPECT_EQ(ZEX_E_JCMP_BAD_PARAMETER, client.cmpSearchCertificates(empty, chain));
}

// Sending an object: its own key identifier when none is given, and the
// server's result, or the HTTP status when the reply cannot be read.
TEST_F(JcmpClient, RecordSend) {
  const auto user = jcmptest::sample("testpki-userfiz.cer");
  const TZeX509 cert(user.data(), static_cast<int>(user.size()));
  struct Case {
    const char* name;
    int http;
    std::string reply;
    ZEXSTATUS status;
  };
  const Case cases[] = {
      {"accepted", 200, dataReply(replyHead(201, 0)), 0},
      {"not supported", 200, dataReply(replyHead(201, 8)), 0xC0C0032E},
      {"not DER, HTTP 200", 200, "garbage", 0},
      {"not DER, HTTP 404", 404, "garbage", 0xC0C00194},
      {"echo of a search", 200, dataReply(replyHead(13, 2)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.clearRequests();
    peer.setHandler([&c](const PeerRequest&) {
      PeerReply r;
      r.status = c.http;
      r.body = c.reply;
      return r;
    });
    TCjCMPClient client;
    client.setBaseURL(peer.url().c_str());
    EXPECT_EQ(c.status, client.cmpSendObject(user.data(), static_cast<uint32_t>(user.size()), 2, nullptr));
    const auto record = postedRecord(peer.requests().at(0).body);
    ASSERT_EQ(48 + user.size(), record.size());
    EXPECT_EQ(201, record[0]);
    EXPECT_EQ(2, record[8]);
    const ASN1_OCTET_STRING* ski = cert.getSubjectKeyIdRef();
    ASSERT_NE(nullptr, ski);
    EXPECT_EQ(0, std::memcmp(&record[12], ski->data, static_cast<size_t>(std::min(ski->length, 32))));
    EXPECT_EQ(user.size(), record[44] | record[45] << 8 | record[46] << 16);
    EXPECT_EQ(0, std::memcmp(&record[48], user.data(), user.size()));
  }
  // An object that is not of its type is not sent.
  peer.clearRequests();
  TCjCMPClient client;
  client.setBaseURL(peer.url().c_str());
  const unsigned char junk[] = {0x30, 0x00};
  EXPECT_EQ(ZEX_E_BAD_OBJECT_TYPE, client.cmpSendObject(junk, sizeof junk, 2, nullptr));
  EXPECT_TRUE(peer.requests().empty());
}
