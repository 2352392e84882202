#pragma once
// A loopback HTTP peer for the downloader's and the update's tests: it listens on a free
// port of 127.0.0.1, reads each request's head and answers with what the handler returns,
// one connection at a time, closing each connection after the answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestHttpPeer {
 public:
  // Gets the request head (request line and header lines) and answers the raw reply bytes.
  using Handler = std::function<std::string(const std::string& head)>;

  explicit TestHttpPeer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof(a);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TestHttpPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  TestHttpPeer(const TestHttpPeer&) = delete;
  TestHttpPeer& operator=(const TestHttpPeer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> g(m_);
    return heads_;
  }

  // A whole reply with a body; extra header lines end with "\r\n".
  static std::string reply(int status, const std::string& reason, const std::string& body,
                           const std::string& extra = "", bool withLength = true) {
    std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra;
    if (withLength) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "Connection: close\r\n\r\n" + body;
  }
  // The value of a header of the request head, empty when absent.
  static std::string header(const std::string& head, const std::string& name) {
    const std::string key = "\r\n" + name + ":";
    size_t at = head.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    while (at < head.size() && head[at] == ' ') ++at;
    return head.substr(at, head.find("\r\n", at) - at);
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(c, buf, sizeof(buf), 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> g(m_);
        heads_.push_back(head);
      }
      const std::string answer = handler_(head);
      for (size_t sent = 0; sent < answer.size();) {
        const ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      // Drain until the client closes, so it reads the whole reply before the reset.
      pollfd q{c, POLLIN, 0};
      while (::poll(&q, 1, 200) > 0 && ::recv(c, buf, sizeof(buf), 0) > 0) {
      }
      ::close(c);
    }
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> heads_;
};
