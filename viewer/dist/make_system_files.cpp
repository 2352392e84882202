// Build-time maker of the system files the program ships, run by the build over the readable
// sources in this folder:
//   make_system_files seal <descriptor> <out>    the descriptor with the integrity value of its
//                                                "zpkix" node filled into its xcfgFileInfo line
//   make_system_files template <descriptor> <out.pft>
//                                                the crypto-parameter template of the system: a
//                                                DSTU 4145 set on the 257-bit curve (GOST 34.311
//                                                hash) for every profile the descriptor names
// The integrity value is worked out by the same code that checks it at start, so a hand edit
// of the source cannot ship with a stale value. Exit code 0 on success.
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

#include "zelrtl2/files.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"
#include "zex/p12Template.h"
#include "zex/xml_parser.h"
#include "zex/zelmar_engine.h"

namespace {

int fail(const char* what, const char* file) {
  std::fprintf(stderr, "make_system_files: %s: %s\n", what, file);
  return 1;
}

int seal(const char* in, const char* out) {
  TCString raw;
  if (readFileBuff(in, raw) != 0) return fail("cannot read", in);
  TCXMLNodeParser parser(false);
  if (parser.load(in) != 0 || parser.nodes() == nullptr) return fail("not a well-formed descriptor", in);
  TCXMLNode* zpkix = parser.nodes()->findNode("zpkix");
  if (zpkix == nullptr) return fail("no node \"zpkix\" in", in);
  const TCString hash = calcXMLNodeHeshStr(zpkix);
  if (hash.isEmpty()) return fail("no integrity value worked out for", in);

  // The value goes into the hash attribute of the file-information line; nothing else changes.
  std::string text = raw.str();
  const size_t info = text.find("<?xcfgFileInfo");
  const size_t end = info == std::string::npos ? std::string::npos : text.find("?>", info);
  if (end == std::string::npos) return fail("no xcfgFileInfo line in", in);
  const std::string attr = "hash=\"";
  const size_t at = text.find(attr, info);
  if (at == std::string::npos || at > end) return fail("no hash attribute in the xcfgFileInfo line of", in);
  const size_t valueEnd = text.find('"', at + attr.size());
  text.replace(at + attr.size(), valueEnd - at - attr.size(), hash.c_str());
  if (writeBuff(out, text.data(), static_cast<int>(text.size())) < 0) return fail("cannot write", out);

  TCXMLNodeParser check(false);
  if (check.load(out) != 0 || !check.verifyHesh("zpkix")) return fail("the written descriptor does not verify", out);
  return 0;
}

// The algorithm identifier, with its domain parameters, of a key made with the parameters.
X509_ALGOR* keyAlgorithm(const TZeX509GenParams& params) {
  TCPrivateEVPKey key;
  if (!key.generate(params)) return nullptr;
  X509_PUBKEY* pub = nullptr;
  if (X509_PUBKEY_set(&pub, key.get(false)) != 1) return nullptr;
  ze::X509PubkeyPtr owned(pub);
  X509_ALGOR* alg = nullptr;
  X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &alg, pub);
  return alg != nullptr ? X509_ALGOR_dup(alg) : nullptr;
}

int makeTemplate(const char* descriptor, const char* out) {
  TCXMLNodeParser parser(false);
  if (parser.load(descriptor) != 0 || parser.nodes() == nullptr) return fail("not a well-formed descriptor", descriptor);
  TCXMLNode* profiles = parser.nodes()->findNode("core\\profiles");
  if (profiles == nullptr) return fail("no \"core\\profiles\" in", descriptor);

  TZeX509GenParams params;
  params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
  ze::X509AlgorPtr alg(keyAlgorithm(params));
  TZeXP12Template t;
  if (!alg || t.addParameters(alg.get(), 0, "ДСТУ 4145, М257, ГОСТ 34.311") != ZEX_OK)
    return fail("no parameter set made for", out);
  // Signature and key-agreement keys of every profile from the one set; the default profile too.
  if (t.addProfile(0, "По-умолчанию", "0", "0") == nullptr) return fail("default profile not added to", out);
  for (int i = 0; i < profiles->nodesCount(); ++i) {
    TCXMLNode* p = profiles->at(i);
    const int id = p->getIntAttr("id", 10, -1);
    TCString caption;
    p->getPlainStringAttr(caption, "capt", "");
    if (id <= 0 || caption.isEmpty()) return fail("a profile without id or caption in", descriptor);
    if (t.addProfile(id, caption.c_str(), "0", "0") == nullptr) return fail("profile not added to", out);
  }
  return saveP12Template(out, t) == ZEX_OK ? 0 : fail("cannot write", out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s seal|template <descriptor> <output>\n", argv[0]);
    return 2;
  }
  zexCreateSystemObjects();
  ZeX_OSSLInit();
  const std::string mode = argv[1];
  if (mode == "seal") return seal(argv[2], argv[3]);
  if (mode == "template") return makeTemplate(argv[2], argv[3]);
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
