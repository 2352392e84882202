/*
 * Verifies posted certificate requests and issues certificates for them from a test centre's
 * container. The HTTP thread enters at answer, which routes by path: JSON bodies go through
 * postedObject, records through answerRecord, and both hand the object to take, which verifies,
 * logs and issues. Status, load and search replies then read the map of issued certificates. That
 * map, the known signers, the log and the settings are shared with the test's thread under mutex_,
 * which is not recursive, so code holding it must not call issued(). A signer must be known or
 * issued before its request arrives.
 */
#include "reg_peer.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <memory>

#include "jcmp/dav_cmp_lib.h"
#include "zex/Asn1OctetString.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509List.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeXRevReq.h"
#include "zex/ZeXSignedReq.h"

namespace regpeer {

namespace {

// Built from single bytes, so neither host byte order nor alignment matters. The caller must make
// sure that four bytes are there.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// answerRecord compares this text with the stored key identifiers character by character, so both
// must use the same letter case.
std::string hexOf(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) out += digits[p[i] >> 4], out += digits[p[i] & 15];
  return out;
}

// A record carries at most 32 bytes of a key identifier, padded with zeros.
std::string recordKey(const std::string& hex) {
  // Two digits make a byte, so 32 bytes are 64 characters: a 20-byte identifier has 40 digits and
  // gains 24 zeros.
  std::string k = hex.substr(0, 64);
  k.resize(64, '0');
  return k;
}

// Starts with a comma because okReply puts the text straight after its "result" member.
std::string jsonObject(const char* type, const Bytes& der) {
  return ",\"x509object\":{\"type\":\"" + std::string(type) + "\",\"base64object\":\"" + base64Of(der) + "\"}";
}

}  // namespace

Bytes containerObject(TZeX509Csp& csp, int selector) {
  // Goes in as the room available in out and comes back as the length of the object, to which out
  // is then cut.
  uint32_t n = 65536;
  Bytes out(n);
  if (csp.ZeX_GetX509Object(out.data(), &n, selector) != ZEX_OK) return {};
  out.resize(n);
  return out;
}

Bytes chainP7(const std::vector<Bytes>& certs) {
  TZeX509List list;
  for (const auto& der : certs) list.addCertBuff(der.data(), static_cast<int>(der.size()));
  unsigned size = 0;
  unsigned char* bin = list.toBin(size);
  Bytes out(bin, bin + size);
  // The buffer from toBin is released here, after its bytes have been copied into out.
  OPENSSL_free(bin);
  return out;
}

// Searches for exact text instead of parsing JSON, so spacing counts: "base64object" must have a
// space before its colon and "type" must not. The offsets 8 and 17 are the lengths of the two
// search strings, up to the opening quote of the value. If either is absent, both results are
// empty.
std::pair<std::string, Bytes> postedObject(const std::string& body) {
  const size_t t = body.find("\"type\":\"");
  const size_t b = body.find("\"base64object\" :\"");
  if (t == std::string::npos || b == std::string::npos) return {};
  return {body.substr(t + 8, body.find('"', t + 8) - t - 8), fromBase64(body.substr(b + 17, body.find('"', b + 17) - b - 17))};
}

std::vector<uint8_t> postedRecord(const std::string& body) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(body.data());
  // d2i_PKCS7 advances p, not the body. Anything that is not PKCS#7 leaves p7 null, which
  // PKCS7_free accepts, and the result stays empty.
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(body.size()));
  std::vector<uint8_t> out;
  if (p7 != nullptr && PKCS7_type_is_data(p7)) out.assign(p7->d.data->data, p7->d.data->data + p7->d.data->length);
  PKCS7_free(p7);
  return out;
}

std::string okReply(const std::string& more) { return "{\"result\":{\"code\":\"0\",\"message\":\"\"}" + more + "}"; }

std::string recordReply(uint32_t command, uint32_t result, const Bytes& more) {
  std::vector<uint8_t> content(8);
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first: result 1 becomes 01 00 00 00 at offsets 4 to 7.
    content[i] = static_cast<uint8_t>(command >> (8 * i));
    content[4 + i] = static_cast<uint8_t>(result >> (8 * i));
  }
  content.insert(content.end(), more.begin(), more.end());
  ngx_pkcs7_t p7;
  p7.setContent(content.data(), content.size());
  uint8_t* der = nullptr;
  const int n = p7.writeDER(&der);
  // A failed encoding gives an empty body instead of a negative length turned into a huge size.
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

// Tries the bytes as a plain PKCS#10 request first and as a signed request second. It checks no
// signature itself, unlike take.
Bytes issue(TZeX509Csp& centre, const Bytes& request, time_t notBefore, time_t notAfter) {
  auto req = std::make_unique<TZeX509Req>(request.data(), static_cast<unsigned>(request.size()));
  TZeXSignedReq signedReq;
  // Points into req or signedReq, so both must live until the certificate has been produced.
  TZeX509Req* p10 = req.get();
  if (req->get(false) == nullptr) {
    ERR_clear_error();
    if (signedReq.d2i(request.data(), static_cast<long>(request.size())) == nullptr) return {};
    p10 = &signedReq.getReq();
  }
  TZeX509 cert;
  TZeXMKCertPars pars(notBefore, notAfter);
  if (centre.produceCertificate(p10, &cert, &pars) != ZEX_OK) return {};
  return derOf(cert);
}

// ---- the service

IssuingPeer::IssuingPeer(TZeX509Csp& centre, std::string prefix)
    : centre_(centre),
      prefix_(std::move(prefix)),
      restrictions_("{\"enabled\":\"true\",\"acceptSelfConfirmed\":\"true\",\"acceptStartConfirmed\":\"true\","
                    "\"acceptPretermChanged\":\"true\"}") {
  // rootDer_ stays empty when the container has no certificate of its own.
  if (TZeX509* own = centre_.getSelfCrt()) rootDer_ = derOf(*own);
  // The HTTP thread is already running, so the handler goes in last, when everything that answer
  // reads is ready.
  http_.setHandler([this](const httptest::PeerRequest& r) { return answer(r); });
}

// New requests now get the peer's 404. A call already under way may still use this object, which
// holds because http_ is destroyed first and joins its thread.
IssuingPeer::~IssuingPeer() { http_.setHandler({}); }

std::string IssuingPeer::url() const { return http_.url(prefix_); }

void IssuingPeer::setRestrictions(std::string json) {
  std::lock_guard<std::mutex> lock(mutex_);
  restrictions_ = std::move(json);
}

void IssuingPeer::setLifeDays(int days) {
  std::lock_guard<std::mutex> lock(mutex_);
  lifeDays_ = days;
}

void IssuingPeer::know(const Bytes& certificateDer) {
  std::lock_guard<std::mutex> lock(mutex_);
  known_.push_back(certificateDer);
}

std::vector<Received> IssuingPeer::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Covers each request the HTTP peer recorded, including those answered with 404, whereas
// received() holds only those that reached take.
std::vector<std::string> IssuingPeer::paths() const {
  std::vector<std::string> out;
  for (const auto& r : http_.requests()) out.push_back(r.path);
  return out;
}

// Empties the two logs only; known and issued certificates stay, so later searches and signatures
// still find them.
void IssuingPeer::clear() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
  }
  http_.clearRequests();
}

std::map<std::string, Bytes> IssuingPeer::issued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return issued_;
}

// True means verified, not issued: a revocation request (type 9) returns true and leaves keyId and
// cert untouched.
bool IssuingPeer::take(const std::string& type, const Bytes& object, bool record, std::string* keyId, Bytes* cert) {
  std::lock_guard<std::mutex> lock(mutex_);
  Received got{type, object, false, record};
  std::vector<std::unique_ptr<TZeX509>> signers;
  for (const Bytes& der : known_) signers.push_back(std::make_unique<TZeX509>(der.data(), static_cast<int>(der.size())));
  // Certificates issued earlier count as signers too, so a client can sign its next request with
  // the one it has just received.
  for (const auto& [id, der] : issued_) signers.push_back(std::make_unique<TZeX509>(der.data(), static_cast<int>(der.size())));
  TZeX509Req p10;
  TZeXSignedReq signedReq;
  TZeX509Req* request = nullptr;
  if (type == "3") {
    if (p10.d2i(object.data(), static_cast<long>(object.size())) != nullptr && p10.verify(nullptr) == ZEX_OK) {
      request = &p10;
      got.verified = true;
    }
  } else if (type == "8") {
    // Two signatures must hold: the inner request's with its own key, and the outer one's with
    // some candidate certificate.
    if (signedReq.d2i(object.data(), static_cast<long>(object.size())) != nullptr &&
        signedReq.getReq().verify(nullptr) == ZEX_OK) {
      for (auto& s : signers)
        if (signedReq.x509verify(s.get()) == ZEX_OK) {
          got.verified = true;
          break;
        }
      if (got.verified) request = &signedReq.getReq();
    }
  } else if (type == "9") {
    for (auto& s : signers) {
      // A fresh object for each candidate, because the revoked certificate is filled in before the
      // check. Bytes that do not decode would fail for each signer alike, so the loop ends at
      // once.
      TZeXRevReq rev;
      if (rev.d2i(object.data(), static_cast<long>(object.size())) == nullptr) break;
      *rev.revokedCert(true) = *s;  // the service knows the certificate it is asked to revoke
      if (rev.x509verify(s.get()) == ZEX_OK) {
        got.verified = true;
        break;
      }
    }
  }
  // Failed attempts can leave entries in OpenSSL's error queue, where later calls on this thread
  // could mistake them for their own.
  ERR_clear_error();
  // Logged before the outcome is returned, so refused requests and unknown types appear as well,
  // with verified false.
  received_.push_back(got);
  if (!got.verified || request == nullptr) return got.verified;
  const time_t now = std::time(nullptr);
  TZeX509 issuedCert;
  // 86400 seconds make a day, so the default 365 days give 31536000 seconds. The cast widens the
  // number before it is multiplied.
  TZeXMKCertPars pars(now, now + static_cast<time_t>(lifeDays_) * 86400);
  if (centre_.produceCertificate(request, &issuedCert, &pars) != ZEX_OK) return false;
  const std::string id = request->getKeyID().toHex(false).c_str();
  // A further request with the same key replaces the earlier certificate.
  issued_[id] = derOf(issuedCert);
  if (keyId != nullptr) *keyId = id;
  if (cert != nullptr) *cert = issued_[id];
  return true;
}

httptest::PeerReply IssuingPeer::answer(const httptest::PeerRequest& r) {
  httptest::PeerReply reply;
  const std::string base = "/" + prefix_ + "/";
  if (r.path.rfind(base, 0) != 0) {
    reply.status = 404;
    return reply;
  }
  // With prefix "ra", "/ra/register" leaves "register" and "/ra/" leaves nothing, which marks a
  // byte-level record.
  const std::string what = r.path.substr(base.size());
  const std::string refused = "{\"result\":{\"code\":\"3229614122\",\"message\":\"Запрос не прошел проверку\"}}";
  if (what.empty()) return answerRecord(r);
  if (what == "issuingRestrictions") {
    std::lock_guard<std::mutex> lock(mutex_);
    reply.body = restrictions_;
  } else if (what == "register") {
    const auto [type, object] = postedObject(r.body);
    reply.body = take(type, object, false, nullptr, nullptr) ? okReply() : refused;
  } else if (what == "issue") {
    const auto [type, object] = postedObject(r.body);
    Bytes cert;
    // The check for an empty cert refuses a verified revocation request posted here, since it
    // yields no certificate to return.
    reply.body = take(type, object, false, nullptr, &cert) && !cert.empty()
                     ? okReply(jsonObject("20", chainP7({cert, rootDer_})))
                     : refused;
  } else if (what.rfind("status/", 0) == 0) {
    // Takes what follows the last slash, so "status/20/AB" asks about AB. An identifier with no
    // issued certificate, even one never posted, is reported as under consideration.
    const std::string id = what.substr(what.rfind('/') + 1);
    const auto all = issued();
    const bool done = all.count(id) != 0;
    reply.body = okReply(",\"objInfo\":{\"status\":{\"value\":\"" + std::string(done ? "4104" : "4100") +
                         "\",\"description\":\"" + (done ? "Издан" : "На рассмотрении") + "\"}}");
  } else if (what.rfind("load/20/", 0) == 0) {
    const auto all = issued();
    // 8 is the length of "load/20/"; the rest must equal a stored identifier exactly.
    const auto it = all.find(what.substr(8));
    if (it == all.end()) {
      reply.status = 404;
      reply.body = "{\"result\":{\"code\":\"0\",\"message\":\"не найден\"}}";
    } else {
      reply.body = okReply(jsonObject("20", chainP7({it->second, rootDer_})));
    }
  } else {
    reply.status = 404;
  }
  return reply;
}

httptest::PeerReply IssuingPeer::answerRecord(const httptest::PeerRequest& r) {
  httptest::PeerReply reply;
  reply.contentType = "application/pkcs7-mime";
  const std::vector<uint8_t> rec = postedRecord(r.body);
  // The size is tested before le32 reads the command. A body that is not PKCS#7 data gives an
  // empty record, fails both tests and ends in status 400.
  if (rec.size() >= CMP_SEND_HEADER_SIZE && le32(rec.data()) == CMP_CMD_SEND) {
    const uint32_t type = le32(&rec[8]);
    const Bytes object(rec.begin() + CMP_SEND_HEADER_SIZE, rec.end());
    // The numeric type becomes decimal text, so 8 matches the "8" of the JSON form. Result 0 means
    // accepted and 1 refused.
    reply.body = recordReply(CMP_CMD_SEND, take(std::to_string(type), object, true, nullptr, nullptr) ? 0 : 1);
  } else if (rec.size() >= CMP_SEARCH_RECORD_SIZE && le32(rec.data()) == CMP_CMD_SEARCH) {
    // The count comes from the client, so it is capped before it steers the reads below;
    // identifier i starts at 12 + i * CMP_KEY_ID_ROOM.
    const uint32_t count = std::min<uint32_t>(le32(&rec[8]), CMP_SEARCH_MAX_IDS);
    std::vector<Bytes> found;
    for (const auto& [id, der] : issued())
      for (uint32_t i = 0; i < count; ++i)
        if (recordKey(id) == hexOf(&rec[12 + i * CMP_KEY_ID_ROOM], CMP_KEY_ID_ROOM)) found.push_back(der);
    // The root is added only to a match. A search that finds nothing still answers result 0, with
    // no bytes after the head.
    if (!found.empty()) found.push_back(rootDer_);
    reply.body = recordReply(CMP_CMD_SEARCH, 0, found.empty() ? Bytes() : chainP7(found));
  } else {
    reply.status = 400;
  }
  return reply;
}

}  // namespace regpeer
