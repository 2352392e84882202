#pragma once
// The downloader's and the update's view of the loopback HTTP peer: the handler gets the request
// head (request line and header lines) and answers the raw reply bytes.
#include <functional>
#include <string>
#include <vector>

#include "http_peer.h"

class TestHttpPeer {
 public:
  using Handler = std::function<std::string(const std::string& head)>;

  explicit TestHttpPeer(Handler handler) {
    peer_.setHandler([h = std::move(handler)](const httptest::PeerRequest& request) {
      httptest::PeerReply reply;
      reply.raw = h(request.head);
      return reply;
    });
  }

  int port() const { return peer_.port(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(peer_.port()); }
  std::vector<std::string> heads() const {
    std::vector<std::string> out;
    for (const auto& r : peer_.requests()) out.push_back(r.head);
    return out;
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
  httptest::TestPeer peer_;
};
