// Replies of the registration service through the container-level client's
// checking path, on real key containers (DSTU 4145 keys and requests made at
// start, a centre holding the test PKI root's key issuing their
// certificates). The first byte picks the road; the rest holds the replies in
// the order the client asks, separated by "\n@@\n" (the last one answers every
// later request, a reply starting with '!' comes with HTTP status 404).
// Placeholders in a reply stand for objects made at start, so that issued
// certificates (and forged ones) reach the checks:
//   @SIGN@ @KA@        Base64 certificates issued for the container's requests
//   @FORGED@           a certificate with the sign request's key identifier over another key
//   @ROOT@ @STRANGER@  the centre's root, a certificate of someone else
//   @CHAIN@ @KACHAIN@ @FORGEDCHAIN@  Base64 PKCS#7 bundles of the certificate and the root
//   @SIGNID@ @KAID@    the key identifiers as hexadecimal text
//   @RECORD@ @FORGEDRECORD@  a whole record-search reply (DER) finding the chain
// Roads: 0 send the generated requests (issued at once where allowed, signed
// requests), 1 load issued certificates asking their status first, 2 load
// without asking, 3 load by a record search. Whatever a road stores, every key
// of the container is bound only to a certificate of that very key.
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_scratch.h"
#include "jcmp/ZeX509jCMP_CtxClient.h"
#include "reg_peer.h"
#include "reg_testkit.h"
#include "zelrtl2/log.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ZeXKeysList.h"
#include "zex/objects.h"

namespace {

using regpeer::Bytes;
constexpr const char* kPassword = "user-pass";
constexpr time_t kDay = 86400;

void quiet(ZLogLevel, uint32_t, const char*) {}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_jcmp_container: %s\n", what);
  std::abort();
}

using regpeer::base64Of;
using regpeer::chainP7;
using regpeer::containerObject;
using regpeer::derOf;

// The certificate the centre issues for a PKCS#10 or a signed request.
Bytes issue(TZeX509Csp& centre, const Bytes& request) {
  const time_t now = std::time(nullptr);
  return regpeer::issue(centre, request, now - kDay, now + 200 * kDay);
}

// A record-search reply (command 13, result 0) carrying the bundle.
std::string searchReply(const Bytes& certs) { return regpeer::recordReply(13, 0, certs); }

// What a forger gets issued: the victim's key identifier over a key of its own.
Bytes forgedFor(TZeX509Csp& centre, const TCIdentifier& victim) {
  TZeX509GenParams params;
  params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
  TCPrivateEVPKey other;
  if (!other.generate(params)) return {};
  EVP_PKEY* key = other.get(false);
  X509_REQ* req = X509_REQ_new();
  X509_REQ_set_pubkey(req, key);
  X509_NAME_add_entry_by_NID(X509_REQ_get_subject_name(req), NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Іван Петренко"), -1, -1, 0);
  TCASN1OctetString ski = victim.get();
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  sk_X509_EXTENSION_push(exts, X509V3_EXT_i2d(NID_subject_key_identifier, 0, ski.get(false)));
  X509_REQ_add_extensions(req, exts);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  X509_REQ_sign(req, key, nullptr);
  unsigned char* der = nullptr;
  const int n = i2d_X509_REQ(req, &der);
  Bytes request(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_REQ_free(req);
  return issue(centre, request);
}

// One container kind: its image and the objects its placeholders stand for.
struct Kind {
  Bytes image;
  std::map<std::string, std::string> subst;
};

struct World {
  std::string folder, work;
  Kind p10, signedReqs;
};
World* gWorld = nullptr;

std::string idText(const TCIdentifier& id) { return id.get().toHex(false).c_str(); }

// The objects of a container whose requests the centre answers.
bool prepareKind(Kind& kind, const std::string& path, TZeX509Csp& centre, const Bytes& root, bool signedRequests) {
  TZeX509Csp csp;
  if (csp.load(path.c_str(), kPassword) != ZEX_OK) return false;
  TCBaseUserKeysContext* ctx = csp.ctx();
  if (ctx->newSignKey() == nullptr || ctx->newAgreementKey() == nullptr) return false;
  const Bytes sign = issue(centre, containerObject(csp, signedRequests ? ZEX_OBJ_SIGNED_REQUEST : ZEX_OBJ_REQUEST));
  const Bytes ka =
      issue(centre, containerObject(csp, signedRequests ? ZEX_OBJ_KA_SIGNED_REQUEST : ZEX_OBJ_KA_REQUEST));
  const Bytes forged = forgedFor(centre, ctx->newSignKey()->keyID());
  if (sign.empty() || ka.empty() || forged.empty()) return false;
  const Bytes stranger = regtest::sample("testpki-userfiz.cer");
  kind.image = fuzzReadFile(path);
  kind.subst = {
      {"@SIGN@", base64Of(sign)},
      {"@KA@", base64Of(ka)},
      {"@FORGED@", base64Of(forged)},
      {"@ROOT@", base64Of(root)},
      {"@STRANGER@", base64Of(stranger)},
      {"@CHAIN@", base64Of(chainP7({sign, root}))},
      {"@KACHAIN@", base64Of(chainP7({ka, root}))},
      {"@FORGEDCHAIN@", base64Of(chainP7({forged, root}))},
      {"@SIGNID@", idText(ctx->newSignKey()->keyID())},
      {"@KAID@", idText(ctx->newAgreementKey()->keyID())},
      {"@RECORD@", searchReply(chainP7({sign, root}))},
      {"@FORGEDRECORD@", searchReply(chainP7({forged, root}))},
  };
  return true;
}

// The containers and the centre, made once in a folder of the process.
void makeWorld() {
  regtest::startCore();
  gWorld = new World;
  World& w = *gWorld;
  w.folder = fuzzScratchFolder();
  setenv("ZEX_REGISTRY_FILE", (w.folder + "/registry").c_str(), 1);
  setenv("PUBLIC", w.folder.c_str(), 1);
  setenv("ALLUSERSPROFILE", w.folder.c_str(), 1);
  const std::string rc = w.folder + "/rc.p12", p10 = w.folder + "/p10.p12", sgn = w.folder + "/signed.p12";
  w.work = w.folder + "/work.p12";
  if (!regtest::makeCentre(rc, "rc-pass", regtest::fullCentre()).empty()) fail("the centre is not made");
  if (!regtest::makeUser(p10, kPassword, "Іван Петренко", true).empty()) fail("the user is not made");
  TZeX509Csp centre;
  if (centre.load(rc.c_str(), "rc-pass") != ZEX_OK || centre.getSelfCrt() == nullptr) fail("the centre does not load");
  const Bytes root = derOf(*centre.getSelfCrt());
  // The same owner with certificates for both keys, who then changed both keys:
  // the container holds the signed requests of the new keys.
  {
    const Bytes image = fuzzReadFile(p10);
    fuzzWriteFile(sgn, image.data(), image.size());
    TZeX509Csp user;
    if (user.load(sgn.c_str(), kPassword) != ZEX_OK) fail("the user does not load");
    for (int selector : {ZEX_OBJ_REQUEST, ZEX_OBJ_KA_REQUEST}) {
      const Bytes der = issue(centre, containerObject(user, selector));
      if (der.empty() || !zexSucceeded(user.putStorageCertificate(der.data(), static_cast<uint32_t>(der.size()))))
        fail("the user's certificates are not stored");
    }
    if (!zexSucceeded(user.putStorageCertificate(root.data(), static_cast<uint32_t>(root.size()))) ||
        !zexSucceeded(user.ZeX_ActivateDefaultNewKeys(true)) ||
        user.ZeX_ChangeDefaultKeysEx(ZEX_KK_SIGN | ZEX_KK_KEY_AGREEMENT, nullptr, nullptr, nullptr, nullptr) !=
            ZEX_OK ||
        user.saveAs(sgn.c_str(), kPassword) != ZEX_OK)
      fail("the user's keys are not changed");
  }
  if (!prepareKind(w.p10, p10, centre, root, false) || !prepareKind(w.signedReqs, sgn, centre, root, true))
    fail("the requests are not answered");
}

// The client with the transport replaced by the input's replies.
class ReplayClient : public TZeXCspJCMPClient {
 public:
  ReplayClient(TZeX509Csp* csp, std::vector<std::string> replies)
      : TZeXCspJCMPClient(csp), replies_(std::move(replies)) {
    setBaseURL("http://ra.invalid/ra");
  }

 protected:
  TCjCMPExchange httpSend(bool, const TCString&, const std::string&, const char*, std::string& response) override {
    TCjCMPExchange x;
    const std::string& reply = replies_.empty() ? empty_ : replies_[std::min(next_++, replies_.size() - 1)];
    x.httpCode = !reply.empty() && reply[0] == '!' ? 404 : 200;
    response = x.httpCode == 404 ? reply.substr(1) : reply;
    return x;
  }

 private:
  std::vector<std::string> replies_;
  std::string empty_;
  size_t next_ = 0;
};

std::vector<std::string> splitReplies(const std::string& text, const std::map<std::string, std::string>& subst) {
  static const std::string kSep = "\n@@\n";
  std::vector<std::string> out;
  for (size_t at = 0;;) {
    const size_t end = text.find(kSep, at);
    std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    for (const auto& [token, value] : subst)
      for (size_t p = part.find(token); p != std::string::npos; p = part.find(token, p + value.size()))
        part.replace(p, token.size(), value);
    out.push_back(std::move(part));
    if (end == std::string::npos || out.size() >= 16) break;
    at = end + kSep.size();
  }
  return out;
}

// Every key of the container that has a certificate bound is that certificate's key.
void checkBindings(TZeX509Csp& csp) {
  TCBaseUserKeysContext* ctx = csp.ctx();
  if (ctx == nullptr) return;
  TCSBaseKeysList* list = ctx->ctx_ActKeysList();
  for (int i = 0; list != nullptr && i < list->count(); ++i) {
    TCPrivateEVPKey* key = list->asPrivateKey(i);
    if (key == nullptr || key->get(false) == nullptr) continue;
    TCX509ObjBuffer* found = ctx->findCert(key);
    TZeX509* cert = found != nullptr ? found->asX509() : nullptr;
    if (cert == nullptr || cert->getPubKey() == nullptr) continue;
    if (EVP_PKEY_eq(key->get(false), cert->getPubKey()) != 1) fail("a key is bound to another key's certificate");
  }
}

// The container of a road, loaded once and again only when a run changed it:
// loading and saving derive keys from the password (the national count of
// iterations), which costs more than the rest of a run.
struct Loaded {
  std::unique_ptr<TZeX509Csp> csp;
  const Kind* kind = nullptr;
  int certs = 0, keys = 0;
  bool newSign = false, newAgreement = false;

  void take(const Kind& k) {
    fuzzWriteFile(gWorld->work, k.image.data(), k.image.size());
    csp = std::make_unique<TZeX509Csp>();
    if (csp->load(gWorld->work.c_str(), kPassword) != ZEX_OK) fail("the container does not load");
    kind = &k;
    note();
  }
  void note() {
    TCBaseUserKeysContext* ctx = csp->ctx();
    certs = ctx->ctx_CertificatesList()->count();
    keys = ctx->ctx_ActKeysList()->count();
    newSign = ctx->newSignKey() != nullptr;
    newAgreement = ctx->newAgreementKey() != nullptr;
  }
  bool unchanged() const {
    TCBaseUserKeysContext* ctx = csp->ctx();
    return ctx != nullptr && certs == ctx->ctx_CertificatesList()->count() &&
           keys == ctx->ctx_ActKeysList()->count() && newSign == (ctx->newSignKey() != nullptr) &&
           newAgreement == (ctx->newAgreementKey() != nullptr) && fuzzReadFile(gWorld->work) == kind->image;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  makeWorld();
  csSetQV_HLogOutFunc(quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Loaded* loaded = new Loaded;  // kept to the end: nothing of it runs at exit
  const int road = data[0] & 3;
  const Kind& kind = road == 0 ? gWorld->signedReqs : gWorld->p10;
  if (loaded->kind != &kind || !loaded->unchanged()) loaded->take(kind);
  TZeX509Csp& csp = *loaded->csp;
  {
    ReplayClient client(&csp, splitReplies(std::string(reinterpret_cast<const char*>(data + 1), size - 1), kind.subst));
    uint32_t counts[2] = {0, 0};
    switch (road) {
      case 0:
        client.sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE);
        break;
      case 1:
        client.loadIssuedCertificates(counts, JCMP_LOAD_ASK_STATUS);
        break;
      case 2:
        client.loadIssuedCertificates(counts, 0);
        break;
      default:
        client.setRecordMode(1);
        client.loadIssuedCertificates(counts, JCMP_LOAD_ASK_STATUS);
        break;
    }
  }
  checkBindings(csp);
  return 0;
}
