// The test registration centre (see reg_centre.h). Every request runs under
// one lock: the administrator's context and its database connection are used
// by one caller at a time, so concurrent holders never see each other's
// half-written rows.
#include "reg_centre.h"

#include <httplib.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "jcmp/dav_cmp_lib.h"
#include "jcmp/jcmp_status.h"
#include "reg_testkit.h"
#include "zecommon/byteorder.h"
#include "zelrtl2/tcstring.h"
#include "zex/Asn1OctetString.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509API.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509List.h"
#include "zex/ZeX509Req.h"
#include "zex/ZeX509Rev.h"
#include "zex/ZeXCntHandles.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXDBCtx.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXRevReq.h"
#include "zex/ZeXSignedReq.h"
#include "zex/json_parser.h"
#include "zex/ossl_ptr.h"

namespace zecentre {

namespace {

using Bytes = std::vector<unsigned char>;

// Status words the centre answers with besides those of the library.
constexpr uint32_t kRefused = 0xC0C00193;   // forbidden by the policy
constexpr uint32_t kNotFound = 0xC0C00194;  // no such object
constexpr uint32_t kBadRequest = 0xC0C00190;
constexpr uint32_t kUnsupported = ZEX_E_JCMP_NOT_SUPPORTED;

constexpr int kIssued = 4104;
constexpr int kWaiting = 0x1003;
constexpr int64_t kDay = 86400;
// Record result numbers (the client maps them to its status words).
constexpr uint32_t kRecOk = 0, kRecParse = 2, kRecInternal = 7, kRecRefused = 8, kRecNotFound = 9;

// What handling one object gave: a status word and its text, with the HTTP
// status that goes with it.
struct Outcome {
  uint32_t code = 0;
  std::string message;
  int http = 200;
  bool ok() const { return code < 0xC0000000u; }
};

Outcome failure(uint32_t code, std::string message, int http = 400) { return {code, std::move(message), http}; }

std::string jsonEscape(const std::string& s) {
  std::string out;
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += c;
    }
  }
  return out;
}

Reply jsonReply(const Outcome& o, const std::string& more = "") {
  Reply r;
  r.status = o.http;
  r.body = "{\"result\":{\"code\":\"" + std::to_string(o.code) + "\",\"message\":\"" + jsonEscape(o.message) + "\"}" +
           more + "}";
  return r;
}

using regtest::base64Of;
using regtest::derOf;
using ze::loadLe32;
using ze::storeLe32;

Bytes readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void putLe32(Bytes& out, uint32_t v) {
  out.resize(out.size() + 4);
  storeLe32(out.data() + out.size() - 4, v);
}

std::string hexUpper(const uint8_t* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// A database id as the client writes it: hexadecimal digits only.
bool plainHex(const std::string& id) {
  return !id.empty() && id.size() <= 128 &&
         std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trimZeros(std::string s) {
  while (s.size() > 1 && s[0] == '0') s.erase(0, 1);
  return s;
}

// A serial number as upper-case hexadecimal without leading zeros.
std::string serialHex(const ASN1_INTEGER* serial) {
  if (serial == nullptr) return "";
  BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
  char* hex = bn != nullptr ? BN_bn2hex(bn) : nullptr;
  std::string out = hex != nullptr ? trimZeros(upper(hex)) : "";
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

// Whether `id` is an identifier of the request's own public key: the one the
// library's requests carry (the national digest of a DSTU 4145 key), or the
// SHA-1 of the key's bits that other tools write (RFC 5280, method 1).
bool namesOwnKey(TZeX509Req& req, const std::string& id) {
  if (id.empty()) return false;
  // The wrapper takes the computed identifier over.
  TCASN1OctetString own(req.computeKeyID(), false);
  if (!own.empty() && id == upper(own.toHex(false).str())) return true;
  X509_PUBKEY* pub = req.getX509_PUBKEY();
  const unsigned char* bits = nullptr;
  int len = 0;
  if (pub == nullptr || X509_PUBKEY_get0_param(nullptr, &bits, &len, nullptr, pub) != 1 || bits == nullptr)
    return false;
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(bits, static_cast<size_t>(len), md);
  return id == hexUpper(md, sizeof md);
}

}  // namespace

struct Centre::Impl {
  Options options;
  std::string workDir;
  HZeXCnt admin = 0;
  TZeX509Csp* adminCsp = nullptr;
  Bytes caDer;
  Bytes crlDer;
  std::mutex mutex;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  time_t lastNotBefore = 0;

  // ---- database reads ----
  bool dbObject(int objClass, const std::string& id, Bytes& out) {
    out.assign(65536, 0);
    uint32_t size = static_cast<uint32_t>(out.size());
    ZEXSTATUS st = ZeX_GetDBX509Object(admin, objClass, out.data(), &size, id.c_str());
    if (st == ZEX_E_BUFFER_TOO_SMALL && size > out.size()) {
      out.assign(size, 0);
      st = ZeX_GetDBX509Object(admin, objClass, out.data(), &size, id.c_str());
    }
    if (st != ZEX_OK) return false;
    out.resize(size);
    return true;
  }
  bool dbRecord(int objClass, const std::string& id, TZeXObjectRec& rec) {
    ZeXRec_Clear(&rec);
    return ZeX_GetDBX509Record(admin, objClass, id.c_str(), &rec) == ZEX_OK;
  }

  Bytes chainOf(const Bytes& cert) {
    TZeX509List list;
    list.addCertBuff(cert.data(), static_cast<int>(cert.size()));
    list.addCertBuff(caDer.data(), static_cast<int>(caDer.size()));
    unsigned size = 0;
    unsigned char* bin = list.toBin(size);
    Bytes out(bin, bin + size);
    OPENSSL_free(bin);
    return out;
  }

  // ---- issuing ----
  // The certificate for a PKCS#10 request checked before, made with the CA's
  // key and stored with the storing call the library's confirmation uses (the
  // confirmation itself wants the holder's container with its keys, which a
  // centre on the network never sees). A key that has its certificate already
  // gets that one back, never a second.
  Outcome issueFor(const Bytes& p10, Bytes& cert) {
    TZeX509Req req(p10.data(), static_cast<unsigned>(p10.size()));
    if (req.get(false) == nullptr) return failure(ZEX_E_ASN1_DECODE, "запрос PKCS#10 не декодирован");
    // Everything is filed under the key identifier, so it must be the one of
    // the request's own key: an identifier copied from another holder's
    // request would otherwise hand that holder's certificate out.
    const std::string id = upper(req.getKeyIDStr().str());
    if (!namesOwnKey(req, id))
      return failure(kRefused, "идентификатор ключа в запросе не соответствует его открытому ключу", 403);
    if (dbObject(ZEX_KIND_X509, id, cert)) {
      TZeX509 existing(cert.data(), static_cast<int>(cert.size()));
      ASN1_BIT_STRING theirs{}, mine{};
      if (existing.x509pubKeyRef(&theirs) == nullptr || req.x509pubKeyRef(&mine) == nullptr ||
          ASN1_STRING_cmp(&theirs, &mine) != 0)
        return failure(kRefused, "ключ запроса не совпадает с ключом сертификата с этим идентификатором", 403);
      return {};
    }
    TZeX509 certificate;
    if (!certificate.fromRequest(&req)) return failure(ZEX_E_ASN1_DECODE, "сертификат не составлен", 500);
    // Each certificate starts a second after the one issued before it, so a
    // holder's replaced and new certificates never tie on their start.
    const time_t now = std::time(nullptr);
    lastNotBefore = std::min<time_t>(now, std::max<time_t>(now - 3600, lastNotBefore + 1));
    // The library moves a start on the current day to the present moment; the
    // period runs from the start the certificate will carry, or it would end
    // as much earlier as the start was moved.
    const time_t notBefore = TZeX509Csp::ajustCertNBDate(lastNotBefore);
    TZeXMKCertPars parameters(notBefore, notBefore + (static_cast<int64_t>(options.policy.lifeDays) + 1) * kDay);
    ZEXSTATUS st = adminCsp->produceCertificate(&certificate, &parameters);
    if (zexFailed(st)) return failure(st, "сертификат не издан", 500);
    st = putObjectIntoBase(adminCsp->hDBCtx(), certificate, adminCsp->getSelfCrt(), 0, nullptr);
    if (zexFailed(st)) return failure(st, "сертификат не сохранён в базе", 500);
    if (!dbObject(ZEX_KIND_X509, id, cert)) return failure(kNotFound, "изданный сертификат не найден в базе", 500);
    return {};
  }

  // A PKCS#10 request: its own signature must hold.
  Outcome checkP10(const Bytes& der, Bytes& p10) {
    TZeX509Req req(der.data(), static_cast<unsigned>(der.size()));
    if (req.get(false) == nullptr) return failure(ZEX_E_ASN1_DECODE, "запрос PKCS#10 не декодирован");
    if (req.verify(nullptr) != ZEX_OK) return failure(ZEX_E_VERIFY, "подпись запроса PKCS#10 неверна", 403);
    p10 = der;
    return {};
  }

  // A signed request: its signer's certificate is looked up in the database
  // and checked by the storing call, which keeps the request.
  Outcome storeSigned(const Bytes& der, Bytes& p10) {
    TZeXSignedReq req;
    if (req.d2i(der.data(), static_cast<long>(der.size())) == nullptr || req.empty())
      return failure(ZEX_E_ASN1_DECODE, "подписанный запрос не декодирован");
    const ZEXSTATUS st = ZeX_SaveRequestInDB(admin, der.data(), static_cast<uint32_t>(der.size()));
    if (zexFailed(st)) return failure(st, "запрос не принят: подписант не подтверждён", 403);
    p10 = derOf(req.getReq());
    return {};
  }

  // The signer's certificate of a signed request from the database.
  static ZEXSTATUS dbCertFetch(TZeX509* cert, void* self, TCASN1OctetString* keyId) {
    if (cert == nullptr || keyId == nullptr) return ZEX_E_MISSING_PARAM;
    Bytes der;
    if (!static_cast<Impl*>(self)->dbObject(ZEX_KIND_X509, upper(keyId->toHex(false).str()), der))
      return ZEX_E_CERT_NOT_FOUND;
    *cert = TZeX509(der.data(), static_cast<int>(der.size()));
    return ZEX_OK;
  }

  // The confirmation modes the policy lets through for direct issue, read
  // from the request as the holder's program reads them.
  Outcome directIssueAllowed(TZeXSignedReq& req) {
    const Policy& p = options.policy;
    if (!p.directIssue || p.pending) return failure(kRefused, "непосредственное издание запрещено", 403);
    if (req.numCert() <= 0) req.initCertList(dbCertFetch, this);
    if (req.lastIssuer() == nullptr) return failure(ZEX_E_ISSUER_NOT_FOUND, "подписант запроса неизвестен", 403);
    const unsigned mode = req.getConfirmedMode();
    if ((mode & ZEX_CONFIRMED_START) && !p.acceptStart)
      return failure(kRefused, "запросы, подтверждённые стартовым сертификатом, не принимаются", 403);
    if ((mode & ZEX_CONFIRMED_SELF) && !p.acceptSelf)
      return failure(kRefused, "запросы, подтверждённые ключом владельца, не принимаются", 403);
    if (req.isPretermChanged() && !p.acceptPreterm)
      return failure(kRefused, "досрочная смена сертификата не принимается", 403);
    return {};
  }

  // ---- revocation ----
  Outcome revoke(const Bytes& der) {
    TZeXRevReq req;
    if (req.d2i(der.data(), static_cast<long>(der.size())) == nullptr || req.getRevoked().get(false) == nullptr)
      return failure(ZEX_E_ASN1_DECODE, "запрос на отмену не декодирован");
    Bytes signerDer, certDer;
    const std::string signerId = upper(req.getIssuerKeyIDStr().str());
    if (!plainHex(signerId) || !dbObject(ZEX_KIND_X509, signerId, signerDer))
      return failure(ZEX_E_ISSUER_NOT_FOUND, "подписант запроса на отмену неизвестен", 403);
    TZeX509 signer(signerDer.data(), static_cast<int>(signerDer.size()));
    ASN1_OCTET_STRING* skid = req.getRevoked().getSubjectKeyID();
    const std::string certId = skid != nullptr ? upper(TCASN1OctetString(skid).toHex(false).str()) : std::string();
    ASN1_OCTET_STRING_free(skid);
    if (!plainHex(certId) || !dbObject(ZEX_KIND_X509, certId, certDer)) {
      // An entry without the key identifier: the certificate by its serial.
      const std::string serial = serialHex(req.getRevoked().getSerialNum());
      TZeXObjectRec filter;
      ZeXRec_Clear(&filter);
      filter.objClass = ZEX_KIND_X509;
      std::vector<std::pair<std::string, std::string>> rows;
      if (zexFailed(ZeX_EnumDBX509Objects(admin, &filter, collectSerials, &rows)))
        return failure(kNotFound, "сертификаты не прочитаны", 500);
      std::string found;
      for (const auto& [id, rowSerial] : rows)
        if (!serial.empty() && trimZeros(upper(rowSerial)) == serial) found = id;
      if (found.empty() || !dbObject(ZEX_KIND_X509, found, certDer))
        return failure(kNotFound, "отменяемый сертификат не найден", 404);
    }
    TZeX509 cert(certDer.data(), static_cast<int>(certDer.size()));
    // The certificate revoked goes with the request: a certificate may sign
    // the request that revokes it.
    if (TZeX509* held = req.revokedCert(true)) *held = cert;
    if (req.x509verify(&signer) != ZEX_OK) return failure(ZEX_E_VERIFY, "подпись запроса на отмену неверна", 403);
    // Only the owner revokes his own certificate.
    if (X509_NAME_cmp(signer.getSubjectName(), cert.getSubjectName()) != 0)
      return failure(kRefused, "подписант не владелец отменяемого сертификата", 403);
    const int reason = req.getRevoked().getReason();
    ZEXSTATUS st;
    if (reason == 6)
      st = ZeX_ProduseLockRequestCert(admin, ZEX_LOCK_HOLD, certDer.data(), static_cast<uint32_t>(certDer.size()));
    else if (reason == 8)
      st = ZeX_ProduseLockRequestCert(admin, ZEX_LOCK_RELEASE, certDer.data(), static_cast<uint32_t>(certDer.size()));
    else
      st = ZeX_ProduseRevokeRequestCert(admin, reason, 0, 0, certDer.data(), static_cast<uint32_t>(certDer.size()));
    if (zexFailed(st)) return failure(st, "запрос на отмену не выполнен", 409);
    return issueCrl();
  }

  static int32_t collectSerials(void* user, const TZeXObjectRec* rec) {
    if (rec != nullptr)
      static_cast<std::vector<std::pair<std::string, std::string>>*>(user)->emplace_back(rec->SubjectKeyID,
                                                                                        rec->SerialNumber);
    return 0;
  }

  static int32_t collect(void* user, const TZeXObjectRec* rec) {
    if (rec != nullptr) static_cast<std::vector<std::string>*>(user)->push_back(rec->SubjectKeyID);
    return 0;
  }

  // The CRL of every stored revocation and hold (a release takes the serial
  // off again), signed with the CA's key and kept in the work folder.
  Outcome issueCrl() {
    TZeXObjectRec filter;
    ZeXRec_Clear(&filter);
    filter.objClass = ZEX_KIND_REV_REQ;
    std::vector<std::string> ids;
    ZEXSTATUS st = ZeX_EnumDBX509Objects(admin, &filter, collect, &ids);
    if (zexFailed(st)) return failure(st, "запросы на отмену не прочитаны", 500);
    std::vector<std::pair<time_t, TZeX509Rev>> entries;
    for (const std::string& id : ids) {
      Bytes der;
      if (!dbObject(ZEX_KIND_REV_REQ, id, der)) return failure(kNotFound, "запрос на отмену не прочитан", 500);
      TZeXRevReq req;
      if (req.d2i(der.data(), static_cast<long>(der.size())) == nullptr)
        return failure(ZEX_E_ASN1_DECODE, "запрос на отмену не декодирован", 500);
      entries.emplace_back(req.getRevoked().getDate().toTime_t(), req.getRevoked());
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::map<std::string, TZeX509Rev> bySerial;
    for (auto& [when, entry] : entries) {
      const std::string serial = entry.getSerialStr().str();
      if (entry.getReason() == 8)
        bySerial.erase(serial);
      else if (!bySerial.count(serial) || bySerial.at(serial).getReason() == 6)
        bySerial.insert_or_assign(serial, entry);
    }
    TZeXCrl crl;
    for (const auto& [serial, entry] : bySerial) crl.addRev(entry);
    const time_t now = std::time(nullptr);
    st = adminCsp->issueCrl(&crl, static_cast<long>(now), static_cast<long>(now + kDay));
    if (zexFailed(st)) return failure(st, "СОС не издан", 500);
    const std::string path = workDir + "/crl.crl";
    const std::string tmp = path + ".new";
    if (!crl.write(tmp.c_str(), false) || std::rename(tmp.c_str(), path.c_str()) != 0)
      return failure(ZEX_E_WRITE, "СОС не записан", 500);
    crlDer = readAll(path);
    // The database holds the CA's current CRL: the CRL cache reads it there
    // when the library checks a signer's certificate.
    st = putObjectIntoBase(adminCsp->hDBCtx(), crl, adminCsp->getSelfCrt(), 0, nullptr);
    if (zexFailed(st)) return failure(st, "СОС не сохранён в базе", 500);
    return {};
  }

  // ---- one object sent for registration ----
  Outcome registerObject(int type, const Bytes& der) {
    if (options.policy.refuseRegister) return failure(kRefused, "регистрация запрещена", 403);
    Bytes p10, cert;
    Outcome o;
    switch (type) {
      case ZEX_KIND_REQ:
        o = checkP10(der, p10);
        if (!o.ok()) return o;
        return issueFor(p10, cert);
      case ZEX_KIND_SIGN_REQ:
        o = storeSigned(der, p10);
        if (!o.ok() || options.policy.pending) return o;
        return issueFor(p10, cert);
      case ZEX_KIND_REV_REQ:
        return revoke(der);
      default:
        return failure(kUnsupported, "тип объекта не поддерживается");
    }
  }

  Outcome issueObject(int type, const Bytes& der, Bytes& cert) {
    if (type != ZEX_KIND_SIGN_REQ) return failure(kUnsupported, "издаётся только по подписанному запросу");
    TZeXSignedReq req;
    if (req.d2i(der.data(), static_cast<long>(der.size())) == nullptr || req.empty())
      return failure(ZEX_E_ASN1_DECODE, "подписанный запрос не декодирован");
    Outcome o = directIssueAllowed(req);
    if (!o.ok()) return o;
    Bytes p10;
    o = storeSigned(der, p10);
    if (!o.ok()) return o;
    return issueFor(p10, cert);
  }

  // ---- JSON requests ----
  static bool postedObject(const std::string& body, int& type, Bytes& der) {
    TCJSParser parser;
    if (parser.parse(body.c_str(), static_cast<unsigned>(body.size())) != 0) return false;
    const TCString t = parser.root().getStringValue("x509object\\type");
    std::string b64 = parser.root().getStringValue("x509object\\base64object").str();
    b64.erase(std::remove(b64.begin(), b64.end(), '\\'), b64.end());
    char* end = nullptr;
    const long n = std::strtol(t.c_str(), &end, 10);
    if (t.isEmpty() || end == nullptr || *end != 0) return false;
    TCString bytes;
    if (b64.empty() || !bytes.fromBase64(b64)) return false;
    type = static_cast<int>(n);
    der.assign(bytes.str().begin(), bytes.str().end());
    return true;
  }

  Reply restrictions() {
    const Policy& p = options.policy;
    auto b = [](bool v) { return v ? "\"true\"" : "\"false\""; };
    return jsonReply({}, std::string(",\"enabled\":") + b(p.directIssue && !p.pending) + ",\"acceptStartConfirmed\":" +
                             b(p.acceptStart) + ",\"acceptSelfConfirmed\":" + b(p.acceptSelf) +
                             ",\"acceptPretermChanged\":" + b(p.acceptPreterm));
  }

  // The state of an issued certificate as the centre publishes it. A lock or
  // revocation request leaves the certificate's row as it was (only a start
  // certificate is held in its row), so its serial is looked up in the CRL
  // the centre issued after that request.
  std::pair<int, const char*> certificateState(const std::string& id, const TZeXObjectRec& rec) {
    if (rec.Status & 0x100) return {ZEX_CERT_BLOCKED, "Сертификат блокирован"};
    Bytes der;
    if (crlDer.empty() || !dbObject(ZEX_KIND_X509, id, der)) return {kIssued, "Сертификат издан"};
    TZeX509 cert(der.data(), static_cast<int>(der.size()));
    TZeXCrl crl;
    if (crl.d2i(crlDer.data(), static_cast<long>(crlDer.size())) == nullptr) return {kIssued, "Сертификат издан"};
    const int reason = crl.getCurrentReason(cert.getSerial());
    if (reason == 6) return {ZEX_CERT_BLOCKED, "Сертификат блокирован"};
    if (reason >= 0 && reason != 8) return {ZEX_CERT_REVOKED, "Сертификат отозван"};
    return {kIssued, "Сертификат издан"};
  }

  Reply status(const std::string& id) {
    TZeXObjectRec rec;
    if (dbRecord(ZEX_KIND_X509, id, rec)) {
      const auto [value, description] = certificateState(id, rec);
      return jsonReply({}, ",\"objInfo\":{\"status\":{\"value\":\"" + std::to_string(value) +
                               "\",\"description\":\"" + description + "\"}}");
    }
    // A stored request without a status of its own waits as registered at the centre.
    if (dbRecord(ZEX_KIND_SIGN_REQ, id, rec))
      return jsonReply({}, ",\"objInfo\":{\"status\":{\"value\":\"" + std::to_string(rec.Status != 0 ? rec.Status : kWaiting) +
                               "\",\"description\":\"Запрос ожидает рассмотрения\"}}");
    return jsonReply(failure(kNotFound, "запрос не найден", 404));
  }

  Reply load(int type, const std::string& id) {
    Bytes cert;
    if (!dbObject(ZEX_KIND_X509, id, cert)) return jsonReply(failure(kNotFound, "сертификат не найден", 404));
    if (type == ZEX_KIND_P7_CHAIN) cert = chainOf(cert);
    else if (type != ZEX_KIND_X509) return jsonReply(failure(kUnsupported, "тип объекта не поддерживается"));
    return jsonReply({}, ",\"x509object\":{\"type\":\"" + std::to_string(type) + "\",\"base64object\":\"" +
                             base64Of(cert) + "\"}");
  }

  // ---- byte-level records ----
  static Reply recordReply(uint32_t command, uint32_t result, const Bytes& rest = {}) {
    Bytes content;
    putLe32(content, command);
    putLe32(content, result);
    content.insert(content.end(), rest.begin(), rest.end());
    ngx_pkcs7_t p7;
    Reply r;
    r.contentType = "application/pkcs7-mime";
    uint8_t* der = nullptr;
    const int n = p7.setContent(static_cast<const uint8_t*>(content.data()), content.size()) ? p7.writeDER(&der) : -1;
    if (n > 0) r.body.assign(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    if (n <= 0) r.status = 500;
    return r;
  }

  static uint32_t recordResult(const Outcome& o) {
    if (o.ok()) return kRecOk;
    if (o.code == ZEX_E_ASN1_DECODE) return kRecParse;
    if (o.http == 403) return kRecRefused;
    if (o.http == 404) return kRecNotFound;
    return kRecInternal;
  }

  Reply record(const std::string& body) {
    ngx_pkcs7_t p7;
    const ASN1_OCTET_STRING* c = nullptr;
    if (!p7.readDER(reinterpret_cast<const uint8_t*>(body.data()), body.size()) || (c = p7.content()) == nullptr ||
        c->length < 12) {
      Reply r = recordReply(0, kRecParse);
      r.status = 400;
      return r;
    }
    const uint8_t* p = c->data;
    const size_t n = static_cast<size_t>(c->length);
    const uint32_t command = loadLe32(p);
    if (command == CMP_CMD_SEARCH) {
      if (n < CMP_SEARCH_RECORD_SIZE) return recordReply(command, kRecParse);
      const uint32_t count = std::min<uint32_t>(loadLe32(p + 8), CMP_SEARCH_MAX_IDS);
      TZeX509List found;
      for (uint32_t i = 0; i < count; ++i) {
        // The identifier is zero-padded to 32 bytes: its own length is the
        // longest that names a stored certificate.
        const uint8_t* id = p + 12 + CMP_KEY_ID_ROOM * i;
        size_t len = CMP_KEY_ID_ROOM;
        Bytes cert;
        while (len > 0) {
          if (dbObject(ZEX_KIND_X509, hexUpper(id, len), cert)) break;
          if (id[len - 1] != 0) {
            len = 0;
            break;
          }
          --len;
        }
        if (len > 0) found.addCertBuff(cert.data(), static_cast<int>(cert.size()));
      }
      if (found.count() == 0) return recordReply(command, kRecNotFound);
      found.addCertBuff(caDer.data(), static_cast<int>(caDer.size()));
      unsigned size = 0;
      unsigned char* bin = found.toBin(size);
      Bytes rest(bin, bin + size);
      OPENSSL_free(bin);
      return recordReply(command, kRecOk, rest);
    }
    if (command == CMP_CMD_SEND) {
      if (n < CMP_SEND_HEADER_SIZE) return recordReply(command, kRecParse);
      const uint32_t type = loadLe32(p + 8);
      const uint32_t length = loadLe32(p + 44);
      if (length == 0 || length > n - CMP_SEND_HEADER_SIZE) return recordReply(command, kRecParse);
      const Bytes der(p + CMP_SEND_HEADER_SIZE, p + CMP_SEND_HEADER_SIZE + length);
      return recordReply(command, recordResult(registerObject(static_cast<int>(type), der)));
    }
    return recordReply(command, kRecRefused);
  }

  Reply dispatch(const std::string& method, const std::string& path, const std::string& contentType,
                 const std::string& body) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (method == "GET") {
      if (path == "issuingRestrictions") return restrictions();
      int type = 0;
      char id[129] = {0};
      char tail = 0;
      if (std::sscanf(path.c_str(), "status/%d/%128[0-9A-Fa-f]%c", &type, id, &tail) == 2) return status(upper(id));
      if (std::sscanf(path.c_str(), "load/%d/%128[0-9A-Fa-f]%c", &type, id, &tail) == 2) return load(type, upper(id));
      if (path == "crl" || path == "ca") {
        Reply r;
        r.contentType = path == "crl" ? "application/pkix-crl" : "application/pkix-cert";
        const Bytes& b = path == "crl" ? crlDer : caDer;
        if (b.empty()) r.status = 404;
        r.body.assign(b.begin(), b.end());
        return r;
      }
      return jsonReply(failure(kNotFound, "ресурс не найден", 404));
    }
    if (method != "POST") return jsonReply(failure(0xC0C00195, "метод не поддерживается", 405));
    if (path.empty() && contentType.rfind("application/cmp-request", 0) == 0) return record(body);
    int type = 0;
    Bytes der;
    if (path != "register" && path != "issue") return jsonReply(failure(kNotFound, "ресурс не найден", 404));
    if (!postedObject(body, type, der)) return jsonReply(failure(kBadRequest, "тело запроса не разобрано"));
    if (path == "register") return jsonReply(registerObject(type, der));
    Bytes cert;
    const Outcome o = issueObject(type, der, cert);
    if (!o.ok()) return jsonReply(o);
    return jsonReply(o, ",\"x509object\":{\"type\":\"20\",\"base64object\":\"" + base64Of(chainOf(cert)) + "\"}");
  }
};

Centre::Centre(Options options) : impl_(std::make_unique<Impl>()), options_(std::move(options)) {}

Centre::~Centre() { stop(); }

std::string Centre::start() {
  Impl& m = *impl_;
  m.options = options_;
  if (options_.db.empty()) return "no database named";
  if (options_.workDir.empty()) {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t != nullptr && *t ? t : "/tmp") + "/zecentre-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return "work folder not made";
    workDir_ = tmpl;
    ownWorkDir_ = true;
  } else {
    workDir_ = options_.workDir;
    std::error_code ec;
    std::filesystem::create_directories(workDir_, ec);
  }
  m.workDir = workDir_;
  if (ZeX_Initalize() != ZEX_OK) return "library not started";
  // The CA container's password lives only as long as this process.
  unsigned char rnd[16];
  if (RAND_bytes(rnd, sizeof rnd) != 1) return "no random password";
  std::string password = hexUpper(rnd, sizeof rnd);
  const std::string caPath = workDir_ + "/ca.p12";
  std::string e = regtest::makeCentre(caPath, password.c_str(), regtest::fullCentre());
  if (!e.empty()) return "CA container not made: " + e;
  ZEXSTATUS st = ZeX_CreateCtx(&m.admin);
  if (st == ZEX_OK) st = ZeX_LoadCtx(m.admin, caPath.c_str(), password.c_str());
  OPENSSL_cleanse(password.data(), password.size());
  if (st != ZEX_OK) return "CA container not loaded";
  m.adminCsp = zexCspFromHandle(m.admin).get();
  if (m.adminCsp == nullptr || m.adminCsp->getSelfCrt() == nullptr) return "CA certificate missing";
  m.caDer = derOf(*m.adminCsp->getSelfCrt());
  if (!m.adminCsp->getSelfCrt()->write(caCertificatePath().c_str(), true)) return "CA certificate not written";
  ZeX_SetCAMode(true);
  st = ZeX_OpenDataBase(m.admin, options_.db.c_str(), options_.dbHost.c_str(), options_.dbLogin.c_str(),
                        options_.dbPassword.c_str());
  if (st != ZEX_OK) {
    char b[64];
    std::snprintf(b, sizeof b, "database not opened (0x%08X)", static_cast<unsigned>(st));
    return b;
  }
  // The CA's own certificate is in the database, as the issuer of what it issues.
  {
    Bytes stored;
    const std::string caId = upper(m.adminCsp->getSelfCrt()->getKeyIDStr().str());
    if (!m.dbObject(ZEX_KIND_X509, caId, stored)) {
      st = putObjectIntoBase(m.adminCsp->hDBCtx(), *m.adminCsp->getSelfCrt(), m.adminCsp->getSelfCrt(), 0, nullptr);
      if (zexFailed(st)) return "CA certificate not stored";
    }
  }
  // An empty CRL first, so the CA's CRL is in the database from the start.
  const Outcome crl = m.issueCrl();
  if (!crl.ok()) return "first CRL not issued: " + crl.message;

  auto route = [this](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path;
    if (!path.empty() && path[0] == '/') path.erase(0, 1);
    // The program sends its requests below the service path of its system descriptor; the
    // centre answers there as at its base address.
    const std::string service = std::string(kServicePath) + "/";
    if (path.compare(0, service.size(), service) == 0) path.erase(0, service.size());
    else if (path == kServicePath) path.clear();
    const Reply r = impl_->dispatch(req.method, path, req.get_header_value("Content-Type"), req.body);
    res.status = r.status;
    res.set_content(r.body, r.contentType.c_str());
  };
  m.server.Get(R"(/.*)", route);
  m.server.Post(R"(/.*)", route);
  m.server.Put(R"(/.*)", route);
  m.server.Delete(R"(/.*)", route);
  m.server.set_payload_max_length(4 * 1024 * 1024);
  m.port = m.server.bind_to_any_port("127.0.0.1");
  if (m.port <= 0) return "no port to listen on";
  m.thread = std::thread([&m] { m.server.listen_after_bind(); });
  for (int i = 0; i < 1000 && !m.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!m.server.is_running()) return "the server did not start";
  return "";
}

void Centre::stop() {
  if (!impl_) return;
  Impl& m = *impl_;
  if (m.thread.joinable()) {
    m.server.stop();
    m.thread.join();
  }
  if (m.admin != 0) {
    const std::lock_guard<std::mutex> lock(m.mutex);
    ZeX_CloseDataBase(m.admin);
    ZeX_DestroyCtx(m.admin);
    m.admin = 0;
    m.adminCsp = nullptr;
  }
  if (ownWorkDir_) {
    std::error_code ec;
    std::filesystem::remove_all(workDir_, ec);
    ownWorkDir_ = false;
  }
}

std::string Centre::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/"; }

Reply Centre::handle(const std::string& method, const std::string& path, const std::string& contentType,
                     const std::string& body) {
  return impl_->dispatch(method, path, contentType, body);
}

std::string parseArguments(int argc, char** argv, Options& o, std::string& urlFile) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--url-file") {
      if (!value(urlFile)) return "--url-file needs a file";
    } else if (a == "--db") {
      if (!value(o.db)) return "--db needs a name";
    } else if (a == "--db-host") {
      if (!value(o.dbHost)) return "--db-host needs a host";
    } else if (a == "--db-login") {
      if (!value(o.dbLogin)) return "--db-login needs a login";
    } else if (a == "--db-password") {
      if (!value(o.dbPassword)) return "--db-password needs a password";
    } else if (a == "--work") {
      if (!value(o.workDir)) return "--work needs a folder";
    } else if (a == "--no-direct-issue") {
      o.policy.directIssue = false;
    } else if (a == "--pending") {
      o.policy.pending = true;
    } else if (a == "--refuse-register") {
      o.policy.refuseRegister = true;
    } else if (a == "--life-days") {
      if (!value(v)) return "--life-days needs a number";
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (*end != 0 || n < 1 || n > 36500) return "--life-days: 1 to 36500";
      o.policy.lifeDays = static_cast<int>(n);
    } else if (a == "--accept") {
      if (!value(v)) return "--accept needs a list";
      o.policy.acceptStart = o.policy.acceptSelf = o.policy.acceptPreterm = false;
      size_t at = 0;
      while (at <= v.size()) {
        const size_t comma = std::min(v.find(',', at), v.size());
        const std::string w = v.substr(at, comma - at);
        if (w == "start") o.policy.acceptStart = true;
        else if (w == "self") o.policy.acceptSelf = true;
        else if (w == "preterm") o.policy.acceptPreterm = true;
        else if (w != "none") return "--accept: unknown kind '" + w + "'";
        at = comma + 1;
      }
    } else {
      return "unknown argument '" + a + "'";
    }
  }
  if (o.db.empty()) return "--db is required";
  return "";
}

}  // namespace zecentre
