// A loopback HTTP/1.1 peer for the service tests: it listens on a free port of
// 127.0.0.1, records every request (method, path, media type, body, whole head)
// and answers each with what the test's handler gives, one connection at a time,
// closing each connection after the answer.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httptest {

struct PeerRequest {
  std::string method;
  std::string path;
  std::string contentType;
  std::string body;
  std::string head;  // request line and header lines with the blank line after them
};

struct PeerReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  bool drop = false;  // close the connection without an answer
  // When set, these bytes go out as they are (status line, headers and body) in place of
  // the reply made from the fields above.
  std::optional<std::string> raw;
};

class TestPeer {
 public:
  using Handler = std::function<PeerReply(const PeerRequest&)>;
  TestPeer();
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  void setHandler(Handler handler);
  // Every request answered with the same reply.
  void answer(int status, std::string body);
  std::vector<PeerRequest> requests() const;
  void clearRequests();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/" followed by the prefix.
  std::string url(const std::string& prefix = "") const;

 private:
  void serve();
  void handle(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<PeerRequest> requests_;
};

// A port of 127.0.0.1 on which nothing listens.
int closedPort();

}  // namespace httptest
