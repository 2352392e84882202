// The loopback HTTP peer of the service tests (see http_peer.h).
#include "http_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace httptest {

namespace {

// Binds a loopback socket without listening on it yet. Port 0 makes the kernel pick a free port,
// and getsockname reads the number back for the caller, who owns the returned descriptor.
int listenLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

TestPeer::TestPeer() {
  listener_ = listenLoopback(port_);
  // The one serving thread takes connections in turn; up to about 16 more wait in the backlog
  // meanwhile.
  if (listen(listener_, 16) != 0) throw std::runtime_error("listen");
  // Started last, because serve reads listener_ as soon as it runs.
  thread_ = std::thread([this] { serve(); });
}

TestPeer::~TestPeer() {
  stop_ = true;
  // The join comes before the close, so the thread never polls or accepts on a descriptor that is
  // already closed. An exchange in progress is finished first.
  if (thread_.joinable()) thread_.join();
  close(listener_);
}

void TestPeer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void TestPeer::answer(int status, std::string body) {
  setHandler([status, body](const PeerRequest&) {
    PeerReply r;
    r.status = status;
    r.body = body;
    return r;
  });
}

// Returns a copy made under the lock, so a test can walk it while the thread appends.
std::vector<PeerRequest> TestPeer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void TestPeer::clearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

std::string TestPeer::url(const std::string& prefix) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + prefix;
}

void TestPeer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms limit is what lets an idle loop look at stop_ again; a longer one would slow down
    // each peer's destruction.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    close(fd);
  }
}

void TestPeer::handle(int fd) {
  std::string data;
  char buf[8192];
  size_t headerEnd = std::string::npos;
  size_t contentLength = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A client that stays silent for five seconds, or closes early, gets no answer and its request
    // is not recorded.
    if (poll(&p, 1, 5000) <= 0) return;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<size_t>(n));
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      const std::string head = data.substr(0, headerEnd);
      size_t pos = 0;
      // Each step lands just after a line end, so the request line itself is skipped. Header names
      // are compared without regard to case.
      while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        if (strncasecmp(head.c_str() + pos, "Content-Length:", 15) == 0)
          contentLength = std::stoul(head.substr(pos + 15));
      }
    }
    // The 4 is the blank line's "\r\n\r\n": with headerEnd 100 and a Content-Length of 20, reading
    // ends at 124 bytes. Without that header the length stays 0 and the request ends with its
    // head.
    if (data.size() >= headerEnd + 4 + contentLength) break;
  }
  PeerRequest req;
  const std::string head = data.substr(0, headerEnd);
  // For "POST /ra/issue HTTP/1.1" the spaces are at 4 and 14, so the path is the 9 characters from
  // position 5.
  const size_t sp1 = head.find(' ');
  const size_t sp2 = head.find(' ', sp1 + 1);
  req.method = head.substr(0, sp1);
  req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    if (strncasecmp(head.c_str() + pos, "Content-Type:", 13) == 0) {
      const size_t end = head.find("\r\n", pos);
      std::string v = head.substr(pos + 13, end == std::string::npos ? std::string::npos : end - pos - 13);
      while (!v.empty() && v.front() == ' ') v.erase(v.begin());
      req.contentType = v;
    }
  }
  req.body = data.substr(headerEnd + 4, contentLength);
  req.head = data.substr(0, headerEnd + 4);
  Handler h;
  {
    // The handler is copied under the lock but called after it is released, so a handler may
    // itself call requests() or setHandler() without deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(req);
    h = handler_;
  }
  PeerReply reply = h ? h(req) : PeerReply{404, "", "text/plain", false, std::nullopt};
  // The request is already in requests_ here, so a dropped one can still be checked by the test.
  if (reply.drop) return;
  std::string out;
  if (reply.raw) {
    out = *reply.raw;
  } else {
    out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += reply.body;
  }
  size_t sent = 0;
  while (sent < out.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client
    // into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  // Drain until the client closes, so it reads the whole reply before the reset.
  pollfd q{fd, POLLIN, 0};
  while (poll(&q, 1, 200) > 0 && recv(fd, buf, sizeof buf, 0) > 0) {
  }
}

// Binds a port only to learn a free number and releases it at once, so a client test can try a
// connection that is refused.
int closedPort() {
  int port = 0;
  const int fd = listenLoopback(port);
  close(fd);
  return port;
}

}  // namespace httptest
