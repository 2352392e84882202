// The downloader against loopback peers: replies and their statuses, size checks, the file it
// leaves, a proxy that asks for credentials, a server's challenge, redirects and time-outs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "loggrab/LogGrabber.h"
#include "update/Updation.h"
#include "update/WinHTTP.h"
#include "update/test_http_peer.h"
#include "zelrtl2/tcstring.h"
#include "zex/cfg_macro.h"

namespace {

namespace fs = std::filesystem;

// A missing file yields an empty string, the same as an empty file, so tests that must tell the
// two apart also call fs::exists.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Status and text must match on the same log line. The tag is cast to unsigned because the
// statuses compared here are negative numbers held in a uint32_t.
bool logged(const TCLogGrabber& g, uint32_t status, const std::string& part) {
  for (int i = 0; i < g.lines().count(); ++i)
    if (static_cast<uint32_t>(g.lines().at(i)->tag()) == status && g.lines().at(i)->str().find(part) != std::string::npos)
      return true;
  return false;
}

// Converts without negating: the caller passes a number that is already negative, and -404 becomes
// 4294966892, the form in which winHttpStatus returns it.
uint32_t neg(int32_t v) { return static_cast<uint32_t>(v); }

// Gives each test an empty folder of its own and a known environment, so neither proxy variables
// nor an earlier test's time-out affects the fetch.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // libcurl reads these variables by itself, and a proxy set there could take requests meant for
    // the loopback peer.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(v);
    dir_ = fs::temp_directory_path() / ("zewinhttp-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a folder left by an aborted run may carry the same
    // name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The value is global to the process and StalledReplyEndsAtTheTimeOut leaves it at 1, so it is
    // reset before each test.
    registerGlobalIntValue("HTTP_TIMEOUT", 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(Download, RepliesGiveFilesOrStatuses) {
  // The two control bytes at the end show that the body reaches the file as binary data.
  const std::string body = "update bytes\x01\x02";
  // The content is compared only where fileLeft is true, and an empty logPart skips the log check.
  // In the short reply 5 of 100 announced bytes arrive, which gives -239 and no file. The reply
  // without a length still succeeds, but its 14 body bytes are not kept and the file is empty.
  struct Case {
    const char* what;
    std::string reply;
    uint32_t status;
    bool fileLeft;
    std::string content;
    std::string logPart;
  } const cases[] = {
      {"200 with length", TestHttpPeer::reply(200, "OK", body), 0, true, body, ""},
      {"404", TestHttpPeer::reply(404, "Not Found", "missing"), neg(-404), false, "",
       "HTTP-запрос обработан с ошибкой 404: 'Not Found'!"},
      {"no length: an empty file", TestHttpPeer::reply(200, "OK", body, "", false), 0, true, "", ""},
      {"shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort", neg(-239),
       false, "", "Размер полученных данных (5) отличается от исходного размера файла (100)!"},
      {"a server's challenge ends the fetch", TestHttpPeer::reply(401, "Unauthorized", "", "WWW-Authenticate: Basic realm=\"u\"\r\n"),
       neg(-401), false, "", "ошибкой 401: 'Unauthorized'"},
      {"redirect to a local file is refused", TestHttpPeer::reply(302, "Found", "", "Location: file:///etc/passwd\r\n"),
       neg(-static_cast<int32_t>(ZWH_ERROR_UNRECOGNIZED_SCHEME)), false, "", "ERROR_WINHTTP_UNRECOGNIZED_SCHEME"},
      {"a reason phrase the table lacks", TestHttpPeer::reply(499, "Whatever", ""), neg(-499), false, "", "499"},
  };
  for (const auto& c : cases) {
    // A new peer for each case keeps the request count below to that case alone.
    TestHttpPeer peer([&](const std::string&) { return c.reply; });
    TCLogGrabber log;
    TCWinHTTP http;
    const int ok = http.winHttpDownloadToFolder((peer.base() + "/dir/file.bin").c_str(), dir_.c_str());
    EXPECT_EQ(ok, c.status == 0 ? 1 : 0) << c.what;
    EXPECT_EQ(http.winHttpStatus(), c.status) << c.what;
    EXPECT_EQ(fs::exists(dir_ / "file.bin"), c.fileLeft) << c.what;
    if (c.fileLeft) {
      EXPECT_EQ(readAll(dir_ / "file.bin"), c.content) << c.what;
    }
    if (!c.logPart.empty()) {
      EXPECT_TRUE(logged(log, c.status, c.logPart)) << c.what;
    }
    // One request only: nothing fills server credentials, so no second try.
    EXPECT_EQ(peer.heads().size(), 1u) << c.what;
    // All cases download to the same name, so a file left here would spoil the next case's check
    // that none exists.
    fs::remove(dir_ / "file.bin");
  }
}

TEST_F(Download, UrlWithoutFileNameFailsBeforeConnecting) {
  TestHttpPeer peer([](const std::string&) { return TestHttpPeer::reply(200, "OK", "x"); });
  // After the last '/' these leave an empty name, ".." and ".", none of which can name a file in
  // the folder.
  for (const std::string tail : {"/dir/", "/dir/..", "/."}) {
    TCLogGrabber log;
    TCWinHTTP http;
    EXPECT_EQ(http.winHttpDownloadToFolder((peer.base() + tail).c_str(), dir_.c_str()), 0) << tail;
    EXPECT_EQ(http.winHttpStatus(), neg(ZWH_E_NO_FILE_NAME)) << tail;
    EXPECT_TRUE(logged(log, neg(ZWH_E_NO_FILE_NAME), "Ошибка определения имени файла из URL")) << tail;
  }
  // The peer served all three addresses and saw no request, so the name is checked before anything
  // is sent.
  EXPECT_TRUE(peer.heads().empty());
}

TEST_F(Download, TransportFailuresAndUnwritableTarget) {
  // A port nobody listens on: take a free one from a peer and close it again.
  int closedPort;
  {
    // The handler is never called. The peer exists only to obtain a port number, and the end of
    // this block closes the port before the fetch below uses it.
    TestHttpPeer gone([](const std::string&) { return std::string(); });
    closedPort = gone.port();
  }
  TCLogGrabber log;
  {
    TCWinHTTP http;
    const std::string url = "http://127.0.0.1:" + std::to_string(closedPort) + "/a.bin";
    EXPECT_EQ(http.winHttpDownloadToFolder(url.c_str(), dir_.c_str()), 0);
    // The table's constants are positive while statuses are negated, hence the minus sign: 12029
    // becomes -12029, compared as 4294955267.
    EXPECT_EQ(http.winHttpStatus(), neg(-static_cast<int32_t>(ZWH_ERROR_CANNOT_CONNECT)));
    EXPECT_TRUE(logged(log, http.winHttpStatus(), "ERROR_WINHTTP_CANNOT_CONNECT"));
  }
  {
    TCWinHTTP http;
    // The scheme alone decides the result, so no peer is needed.
    EXPECT_EQ(http.winHttpDownloadToFolder("ftp://127.0.0.1/a.bin", dir_.c_str()), 0);
    EXPECT_EQ(http.winHttpStatus(), neg(-static_cast<int32_t>(ZWH_ERROR_UNRECOGNIZED_SCHEME)));
  }
  {
    TestHttpPeer peer([](const std::string&) { return TestHttpPeer::reply(200, "OK", "x"); });
    TCWinHTTP http;
    // winHttpDownload takes the full path of the target. The folders in it are not created, so
    // opening the file fails and the status is the negated system error, although the peer would
    // answer 200.
    EXPECT_EQ(http.winHttpDownload((peer.base() + "/a.bin").c_str(), (dir_ / "no/such/folder/a.bin").c_str()), 0);
    EXPECT_EQ(http.winHttpStatus(), neg(-ENOENT));
    EXPECT_TRUE(logged(log, neg(-ENOENT), "при скачивании"));
  }
}

TEST_F(Download, StalledReplyEndsAtTheTimeOut) {
  TestHttpPeer peer([](const std::string&) {
    // The reply waits 2.5 seconds against a time-out of 1 second. The limit of 2.4 seconds checked
    // below lies between the two, so passing it means that the client gave up and did not just
    // receive the late reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return TestHttpPeer::reply(200, "OK", "late");
  });
  // winHttpFetch takes its time-out from this global, so it must be set before the call.
  registerGlobalIntValue("HTTP_TIMEOUT", 1);
  TCLogGrabber log;
  TCWinHTTP http;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(http.winHttpFetch((peer.base() + "/late.bin").c_str(), dir_.c_str(), nullptr),
            neg(-static_cast<int32_t>(ZWH_ERROR_TIMEOUT)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
  EXPECT_TRUE(logged(log, http.winHttpStatus(), "Ошибка загрузки файла обновления по сcылке"));
  EXPECT_FALSE(fs::exists(dir_ / "late.bin"));
}

// A proxy that wants Basic credentials "upd:секрет" and then serves the file itself, so that
// the target host needs no name service: it is only reachable through the proxy.
struct AuthProxy {
  int challenges = 0;
  // Makes the proxy answer 407 even to the right credentials.
  bool alwaysRefuse = false;
  // Runs once for each request and keeps no login between them: every request must carry the
  // header itself. A missing header reads as an empty string, which differs from the wanted value
  // and so brings the challenge.
  std::string operator()(const std::string& head) {
    const std::string want = "Basic " + TCString("upd:секрет").toBase64().str();
    if (alwaysRefuse || TestHttpPeer::header(head, "Proxy-Authorization") != want) {
      ++challenges;
      return TestHttpPeer::reply(407, "Proxy Authentication Required", "no",
                                 "Proxy-Authenticate: Basic realm=\"proxy\"\r\n");
    }
    return TestHttpPeer::reply(200, "OK", "via proxy");
  }
};

TEST_F(Download, NamedProxyAnswersChallengesWithTheSettingsCredentials) {
  AuthProxy proxy;
  // The lambda refers to the local proxy object because std::function stores a copy of what it is
  // given. The proxy is declared first so that it outlives the peer that calls it.
  TestHttpPeer peer([&](const std::string& h) { return proxy(h); });
  TCUpdationConfig settings;
  settings.proxy = ("127.0.0.1:" + std::to_string(peer.port())).c_str();
  settings.proxyUser = "upd";
  settings.proxyPassword = "секрет";
  TCWinHTTP http;
  EXPECT_EQ(http.winHttpFetch("http://update.test/files/reg.sxml", dir_.c_str(), &settings), 0u);
  EXPECT_EQ(readAll(dir_ / "reg.sxml"), "via proxy");
  const auto heads = peer.heads();
  // An assertion that stops the test, since the lines below index into the list.
  ASSERT_EQ(heads.size(), 2u);
  // rfind with position 0 tests for a prefix. The full URL in the request line is the form sent to
  // a proxy; a server contacted directly would get only the path.
  EXPECT_EQ(heads[0].rfind("GET http://update.test/files/reg.sxml HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_TRUE(TestHttpPeer::header(heads[0], "Proxy-Authorization").empty());
  // The scheme is 0 until a challenge picks one, so this value shows that the 407 reply was read.
  EXPECT_EQ(http.proxyCredentials().scheme, ZWH_AUTH_BASIC);
}

TEST_F(Download, ProxyRefusalsEndTheFetch) {
  // With a user name, three refusals end as a login failure, -12015, instead of -407. Without one
  // the password is not used either, so there is nothing to retry with and the first 407 becomes
  // the status.
  struct Case {
    const char* what;
    const char* user;
    size_t requests;
    uint32_t status;
  } const cases[] = {
      // First try without credentials, then two tries with them.
      {"refused three times", "upd", 3, neg(-static_cast<int32_t>(ZWH_ERROR_LOGIN_FAILURE))},
      {"no credentials to give", "", 1, neg(-407)},
  };
  for (const auto& c : cases) {
    AuthProxy proxy;
    proxy.alwaysRefuse = true;
    TestHttpPeer peer([&](const std::string& h) { return proxy(h); });
    TCLogGrabber log;
    TCWinHTTP http;
    http.setProxy(("127.0.0.1:" + std::to_string(peer.port())).c_str(), c.user, "секрет");
    EXPECT_EQ(http.winHttpDownloadToFolder("http://update.test/a.bin", dir_.c_str()), 0) << c.what;
    EXPECT_EQ(http.winHttpStatus(), c.status) << c.what;
    EXPECT_EQ(peer.heads().size(), c.requests) << c.what;
    EXPECT_FALSE(fs::exists(dir_ / "a.bin")) << c.what;
    // The password never reaches the log.
    for (int i = 0; i < log.lines().count(); ++i)
      EXPECT_EQ(log.lines().at(i)->str().find("секрет"), std::string::npos) << log.lines().at(i)->str();
  }
}

// python3's standard-library file server, started on a free port and stopped by the test.
class PythonFileServer {
 public:
  // Waits for the server's first output line, which names the port it chose. If the pipe, the fork
  // or the start of python3 fails, port_ stays 0 and the tests skip.
  explicit PythonFileServer(const std::string& folder) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      // Port 0 lets the system choose a free one. The -u switch turns off output buffering;
      // otherwise the line with the port could stay in the child's buffer while the parent waits
      // for it.
      execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
             folder.c_str(), static_cast<char*>(nullptr));
      // Reached only if execlp fails. _exit leaves without running the exit handlers or flushing
      // the stream buffers copied from the test process.
      _exit(127);
    }
    // The parent must give up its own write end, or the read below would never see end of file
    // when the child dies without printing a line.
    close(out[1]);
    // "Serving HTTP on 127.0.0.1 port N (...) ..."
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    const size_t at = line.find(" port ");
    // Six is the length of " port ". atoi stops at the first character that is not a digit, so "
    // port 8000 (" gives 8000.
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 6);
  }
  ~PythonFileServer() {
    // The check matters because kill with -1, the value before a successful fork, would signal
    // every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Collects the ended child so that no zombie remains.
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST_F(Download, FetchesFromAStockHttpServer) {
  const fs::path served = dir_ / "served";
  fs::create_directories(served);
  std::string big(300000, '\0');
  // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern. Byte 0 is 0 and byte 256 is
  // 1793 mod 256 = 1, so a block that is repeated or misplaced shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // server starts.
  std::ofstream(served / "big.bin", std::ios::binary) << big;
  PythonFileServer server(served.string());
  if (server.port() == 0) GTEST_SKIP() << "python3 is not available";
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // Kept apart from the served folder, because a download there would overwrite the file being
  // served.
  const fs::path target = dir_ / "target";
  fs::create_directories(target);
  TCWinHTTP http;
  EXPECT_EQ(http.winHttpFetch((base + "/big.bin").c_str(), target.c_str(), nullptr), 0u);
  EXPECT_EQ(readAll(target / "big.bin"), big);
  TCLogGrabber log;
  TCWinHTTP missing;
  EXPECT_EQ(missing.winHttpFetch((base + "/absent.bin").c_str(), target.c_str(), nullptr), neg(-404));
  EXPECT_TRUE(logged(log, neg(-404), "Not Found"));
  EXPECT_FALSE(fs::exists(target / "absent.bin"));
}

// A reply that its reader keeps whole in memory is bounded: above the limit it is refused as
// it arrives, and nothing of it stays in the folder.
TEST_F(Download, ReplyAboveTheLimitIsRefused) {
  const std::string body(100, 'x');
  // The body has 100 bytes, so limits of 100 and 99 test both sides of the boundary: a reply
  // exactly as long as the limit is still taken.
  struct Case {
    const char* what;
    uint64_t limit;
    bool ok;
  } const cases[] = {{"at the limit", 100, true}, {"above the limit", 99, false}, {"no limit", 0, true}};
  for (const auto& c : cases) {
    TestHttpPeer peer([&](const std::string&) { return TestHttpPeer::reply(200, "OK", body); });
    TCLogGrabber log;
    TCWinHTTP http;
    http.setReplyLimit(c.limit);
    EXPECT_EQ(http.winHttpDownloadToFolder((peer.base() + "/reg.sxml").c_str(), dir_.c_str()), c.ok ? 1 : 0) << c.what;
    // Lists the whole folder instead of looking for one name, so a partial file under another name
    // would be noticed too.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, c.ok ? std::vector<std::string>{"reg.sxml"} : std::vector<std::string>{}) << c.what;
    if (!c.ok) {
      EXPECT_EQ(http.winHttpStatus(), neg(-static_cast<int32_t>(ZWH_ERROR_RESPONSE_DRAIN_OVERFLOW))) << c.what;
      EXPECT_TRUE(logged(log, http.winHttpStatus(), "ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW")) << c.what;
    }
    fs::remove(dir_ / "reg.sxml");
  }
}

// A file goes to disk as it arrives: a reply far larger than anything the process held before
// leaves its peak resident size where it was.
TEST_F(Download, LargeFileIsStreamedToItsFile) {
  const fs::path served = dir_ / "served";
  fs::create_directories(served);
  constexpr uintmax_t kSize = uintmax_t{192} << 20;
  // resize_file needs an existing file. It extends it to 192 MiB of zero bytes without this
  // process holding them in memory, which would raise the peak measured below.
  std::ofstream(served / "huge.bin", std::ios::binary).close();
  fs::resize_file(served / "huge.bin", kSize);
  PythonFileServer server(served.string());
  if (server.port() == 0) GTEST_SKIP() << "python3 is not available";
  const fs::path target = dir_ / "target";
  fs::create_directories(target);
  // The peak never falls, so the difference shows only growth beyond what earlier tests reached.
  // The bound is 64 MiB, a third of the file, and the server's memory does not count because it is
  // another process.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  TCWinHTTP http;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/huge.bin";
  EXPECT_EQ(http.winHttpFetch(url.c_str(), target.c_str(), nullptr), 0u);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(fs::file_size(target / "huge.bin"), kSize);
  // ru_maxrss counts KiB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64L << 10) << "peak grew by " << (after.ru_maxrss - before.ru_maxrss) << " KiB";
}

TEST(WinHttpTables, ChallengeSchemesAndNames) {
  // A scheme name inside a quoted realm does not count, header names match in any case, and a name
  // must match as a whole, so Basicx is not Basic, while Passport1.4 does count as Passport. The
  // first case offers 0x1 | 0x8 = 0x9, from which Digest, 0x8, is preferred.
  struct Case {
    const char* headers;
    bool proxy;
    uint32_t offered, preferred;
  } const cases[] = {
      {"HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"a, NTLM\"\r\nProxy-Authenticate: Digest realm=x, "
       "nonce=\"1\"\r\n\r\n",
       true, ZWH_AUTH_BASIC | ZWH_AUTH_DIGEST, ZWH_AUTH_DIGEST},
      {"proxy-authenticate: NTLM\r\nProxy-Authenticate: Negotiate\r\n", true, ZWH_AUTH_NTLM | ZWH_AUTH_NEGOTIATE,
       ZWH_AUTH_NEGOTIATE},
      {"WWW-Authenticate: Basic realm=x\r\n", true, 0, 0},
      {"WWW-Authenticate: Basic realm=x, Passport1.4\r\n", false, ZWH_AUTH_BASIC | ZWH_AUTH_PASSPORT,
       ZWH_AUTH_PASSPORT},
      {"Proxy-Authenticate: Bearer, Basicx\r\n", true, 0, 0},
      {"", true, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(winHttpOfferedSchemes(c.headers, c.proxy), c.offered) << c.headers;
    EXPECT_EQ(winHttpPreferredScheme(c.offered), c.preferred) << c.headers;
  }
  EXPECT_STREQ(winHttpErrorName(12015), "ERROR_WINHTTP_LOGIN_FAILURE");
  EXPECT_STREQ(winHttpErrorName(12186), "ERROR_WINHTTP_CLIENT_CERT_NO_ACCESS_RIGHTS");
  // A number missing from the table gives the fallback text, not null.
  EXPECT_STREQ(winHttpErrorName(12003), "Unkn");
  EXPECT_STREQ(httpReasonPhrase(413), "Payload Too Large");
  EXPECT_STREQ(httpReasonPhrase(511), "Network Authentication Required");
  // Only error statuses have a phrase here, so a successful one gives null and callers must check
  // before using the result.
  EXPECT_EQ(httpReasonPhrase(200), nullptr);
}

}  // namespace
