#pragma once
// Shared by the key-generation tests: key profiles, the system's crypto-parameter template
// written where the maker looks for it, and containers (files with DSTU 4145 keys, tokens
// with EC keys) holding a signature key and its self-issued certificate.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <ctime>
#include <tuple>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "reg_testkit.h"
#include "zex/TCCtxBaseKeys.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXKeysContext.h"
#include "zex/capi/ZeXApiPchk.h"
#include "zex/cfg_macro.h"
#include "zex/p12Template.h"
#include "zex/profiles.h"
#include "zex/xml_parser.h"

namespace kgtest {

// Profile 21 edits a subject of every entry the owner dialog reacts to and the extensions
// the mandatory-value rule looks through; profiles 20 and 22 put the common name first;
// profile 1 is the root profile; profile 30 has no editable extensions.
inline const char* kProfilesXml =
    "<profiles>"
    "<pf_user capt=\"Користувач\" id=\"21\" "
    "subj=\"SN,GN,CN,O?~,OU?~,title?~,L?~,ST?~,serialNumber?~,C=UA\" lifeDays=\"365\">"
    "<presetExts><keyUsage type=\"set\" crit=\"yes\" val=\"digitalSignature,nonRepudiation\"/>"
    "<extendedKeyUsage type=\"set\" val=\"\"/></presetExts>"
    "<editedExts><subjectAltName><email type=\"str\" optional=\"yes\"/><DNS type=\"str\" optional=\"yes\"/>"
    "</subjectAltName>"
    "<subjectDirectoryAttributes><zelmarExtUserID type=\"str\" optional=\"yes\"/>"
    "<DRFOU_Code type=\"str\" optional=\"yes\"/><zelmarPSPNumber type=\"str\" optional=\"yes\"/>"
    "<unzr type=\"str\" optional=\"yes\"/></subjectDirectoryAttributes>"
    "</editedExts></pf_user>"
    "<pf_user20 capt=\"Користувач 20\" id=\"20\" "
    "subj=\"CN,SN,GN,serialNumber?~,C=UA\"><presetExts/><editedExts/></pf_user20>"
    "<pf_user22 capt=\"Користувач 22\" id=\"22\" "
    "subj=\"CN,SN,GN,serialNumber?~,C=UA\"><presetExts/><editedExts/></pf_user22>"
    "<pf_root capt=\"Кореневий\" id=\"1\" subj=\"CN,O?~,C=UA\"><presetExts/><editedExts/></pf_root>"
    "<pf_plain capt=\"Простий\" id=\"30\" subj=\"CN,O?~,serialNumber?~\"><presetExts/><editedExts/></pf_plain>"
    "</profiles>";

inline bool registerProfiles() {
  static int done = -1;
  if (done < 0) {
    TCXMLNodeParser parser(false);
    done = parser.doParse(kProfilesXml) == ZEX_OK ? registerXProfiles(parser.rootPtr()) : 0;
  }
  return done == 5;
}

// The crypto-parameter template the program ships (DSTU 4145 on the 257-bit curve for every
// profile of the system, as the build made it) in folder, the APPLDATA macro pointing there.
inline bool installShippedTemplate(const QString& folder) {
  registerCFGMacro("APPLDATA", folder.toUtf8().constData());
  const QString file = QString::fromUtf8(getDefTemplateFileName(folder.toUtf8().constData()).c_str());
  QDir().mkpath(QFileInfo(file).path());
  QFile::remove(file);
  return QFile::copy(QString::fromUtf8(ZE_BIN_DIR) + QStringLiteral("/nctx/zex509Template2.pft"), file);
}

// A template of EC sets in folder (the APPLDATA macro points there), one for signature and
// one for key agreement for each of the profiles above and the system's user profile (3): the
// test token has no national mechanisms, so keys on it come from sets the shipped template
// does not hold.
inline bool writeECTemplate(const QString& folder) {
  TZeXP12Template t;
  TZeX509GenParams sign, agree;
  sign.setECDSANamedCurve(NID_X9_62_prime256v1);
  agree.setECDSANamedCurve(NID_X9_62_prime256v1);
  for (auto [params, n, caption] : {std::tuple{&sign, 0, "Підпис"}, std::tuple{&agree, 1, "Зв'язок"}}) {
    const ze::X509AlgorPtr alg = regtest::keyAlgorithm(*params);
    if (alg == nullptr || t.addParameters(alg.get(), n, caption) != ZEX_OK) return false;
  }
  for (int id : {1, 3, 20, 21, 22, 30})
    if (t.addProfile(id, "Профіль", "0", "1") == nullptr) return false;
  registerCFGMacro("APPLDATA", folder.toUtf8().constData());
  const TCString file = getDefTemplateFileName(folder.toUtf8().constData());
  QDir().mkpath(QFileInfo(QString::fromUtf8(file.c_str())).path());
  return saveP12Template(file.c_str(), t) == ZEX_OK;
}

// A container with a fresh signature key and its self-issued certificate saved under the
// name and password: DSTU 4145 in files; EC on a token (the test token has no national
// mechanisms).
inline bool makeContainer(const char* name, const char* password) {
  TZeX509Csp csp;
  TZeX509GenParams params;
  if (ZeX_IsFileContainer(name))
    params.setDSTUNamedCurve(NID_uacurve6, NID_dstu4145le);
  else
    params.setECDSANamedCurve(NID_X9_62_prime256v1);
  TCIdentifier id;
  if (csp.generateNewSignKeys(&id, &params) != ZEX_OK) return false;
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 5);
  X509_NAME_add_entry_by_NID(X509_get_subject_name(x), NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Власник"), -1, -1, 0);
  X509_set_pubkey(x, csp.ctx()->newSignKey()->get(false));
  TCASN1OctetString ski = id.get();
  X509_add1_ext_i2d(x, NID_subject_key_identifier, ski.get(false), 0, X509V3_ADD_DEFAULT);
  if (X509_EXTENSION* ku = X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "critical,digitalSignature")) {
    X509_add_ext(x, ku, -1);
    X509_EXTENSION_free(ku);
  }
  TZeX509 cert;
  cert.setCert(x);
  const time_t now = std::time(nullptr);
  if (!zexSucceeded(cert.mkSelfIssued(&csp, static_cast<long>(now - 86400), static_cast<long>(now + 300 * 86400))))
    return false;
  return csp.saveAs(name, password) == ZEX_OK;
}

// The DER of an object of the container (TZeXContainerObject kinds); empty when missing.
inline QByteArray objectOf(TZeX509Csp& csp, int kind) {
  QByteArray out(32768, '\0');
  uint32_t length = static_cast<uint32_t>(out.size());
  if (csp.ZeX_GetX509Object(out.data(), &length, kind) != ZEX_OK) return {};
  out.resize(static_cast<int>(length));
  return out;
}

}  // namespace kgtest
