#pragma once
// Shared by the workspace tests and the start under a virtual display: certificates made on
// the spot (a CA and its users, on EC keys), containers holding them, and the system files
// the program ships set up where the program looks for them.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <ctime>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string>
#include <memory>
#include <vector>
#include <functional>
#include <QDialog>
#include <QLabel>

#include "DialogDriver.h"
#include "dialogs/MessageView.h"
#include "prompt/LoadPrompt.h"

#include "sysdesc/SystemDescriptor.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeXKeysContext.h"
#include "zex/ossl_ptr.h"

namespace wstest {

// Records the modal windows as they come: message texts and prompts, answering each in turn
// (with no answers the first window is cancelled). Its pollers never outlive it.
struct Modal {
  struct State {
    QStringList seen;  // "box:<text>", "prompt" or "other:<class>"
    std::vector<std::function<void(QDialog*)>> answers;
    size_t next = 0;
    bool over = false;
  };
  std::shared_ptr<State> st = std::make_shared<State>();
  QStringList& seen = st->seen;
  std::vector<std::function<void(QDialog*)>>& answers = st->answers;
  ~Modal() { st->over = true; }
  void arm() { armState(st); }
  static void armState(std::shared_ptr<State> s) {
    whenModal([s](QDialog* d) {
      if (s->over) return;
      if (auto* m = qobject_cast<TMessageViewForm*>(d)) s->seen << QStringLiteral("box:") + m->messageText()->text();
      else if (qobject_cast<TNctxLoadPaswordPrompt*>(d)) s->seen << QStringLiteral("prompt");
      else s->seen << QStringLiteral("other:") + d->metaObject()->className();
      auto act = s->next < s->answers.size() ? s->answers[s->next] : std::function<void(QDialog*)>([](QDialog* x) { x->reject(); });
      ++s->next;
      if (s->next < s->answers.size()) armState(s);
      act(d);
    });
  }
};

// Closes a dialog past the questions its own cancel may ask (the owner dialog asks whether to
// give up the key generation), so a test whose OK was refused goes on to its checks.
inline void closeWithoutQuestions(QDialog* d) { d->QDialog::done(QDialog::Rejected); }

// A PNG file of the test's folder (made when missing).
inline QString pngPath(const QString& name) {
  QString dir = QString::fromUtf8(qgetenv("ZE_TEST_PNG_DIR"));
  if (dir.isEmpty()) dir = QDir::tempPath();
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

struct KeyCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  KeyCert() = default;
  KeyCert(const KeyCert&) = delete;
  ~KeyCert() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
  QByteArray der() const {
    unsigned char* p = nullptr;
    const int n = i2d_X509(cert, &p);
    QByteArray out(reinterpret_cast<const char*>(p), n);
    OPENSSL_free(p);
    return out;
  }
  bool writeDer(const QString& path) const {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(der()) > 0;
  }
  bool writePem(const QString& path) const {
    BIO* b = BIO_new_file(path.toUtf8().constData(), "w");
    const bool ok = b != nullptr && PEM_write_bio_X509(b, cert) == 1;
    BIO_free(b);
    return ok;
  }
};

inline void addExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext != nullptr) X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A new EC key and its certificate: self-signed CA without an issuer, else issued by it.
// days: validity from yesterday; negative days make a certificate that has ended.
inline void makeKeyCert(KeyCert& out, const char* cn, const KeyCert* issuer, long days = 365, bool ca = false) {
  out.key = EVP_EC_gen("prime256v1");
  out.cert = X509_new();
  X509_set_version(out.cert, 2);
  static long serial = 1000;
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), ++serial);
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_subject_name(out.cert, name);
  X509_set_issuer_name(out.cert, issuer ? X509_get_subject_name(issuer->cert) : name);
  X509_NAME_free(name);
  time_t now = time(nullptr);
  if (days >= 0) {
    X509_time_adj_ex(X509_getm_notBefore(out.cert), -1, 0, &now);
    X509_time_adj_ex(X509_getm_notAfter(out.cert), static_cast<int>(days), 0, &now);
  } else {
    X509_time_adj_ex(X509_getm_notBefore(out.cert), static_cast<int>(days) - 30, 0, &now);
    X509_time_adj_ex(X509_getm_notAfter(out.cert), static_cast<int>(days), 0, &now);
  }
  X509_set_pubkey(out.cert, out.key);
  X509* signerCert = issuer ? issuer->cert : out.cert;
  addExt(out.cert, signerCert, NID_subject_key_identifier, "hash");
  addExt(out.cert, signerCert, NID_authority_key_identifier, "keyid:always");
  addExt(out.cert, signerCert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  addExt(out.cert, signerCert, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256());
}

// A private key of the container for the key of kc, identified by its certificate's key.
inline TCPrivateEVPKey* containerKey(const KeyCert& kc, uint32_t flags) {
  auto* key = new TCPrivateEVPKey();
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(kc.key);
  key->fromPKCS8(p8);
  PKCS8_PRIV_KEY_INFO_free(p8);
  key->setFlags(flags);
  TZeX509 wrapped(X509_dup(kc.cert));
  key->setKeyID(TCIdentifier(wrapped.getKeyID().get(false)));
  return key;
}

// A file container with the user's key (signature) and the certificates given.
inline bool makeContainer(const QString& file, const char* password, const KeyCert* user,
                          std::initializer_list<const KeyCert*> certs, int storageKeys = 0) {
  TCBaseUserKeysContext ctx;
  if (user != nullptr) ctx.ctx_ActKeysList()->insert(containerKey(*user, ZEX_KF_SIGN));
  ctx.loaded();
  for (const KeyCert* c : certs) {
    const QByteArray der = c->der();
    if (ctx.addDERCertificate(der.constData(), static_cast<uint32_t>(der.size())) != ZEX_OK) return false;
  }
  for (int i = 0; i < storageKeys; ++i) {
    auto* sk = new TCPrivateKey();
    if (sk->gostGenerate() != ZEX_OK) return false;
    ctx.ctx_StorageKeysList()->insert(sk);
  }
  return ctx.save(file.toUtf8().constData(), password) == ZEX_OK;
}

// Where a program started with PUBLIC at dataRoot keeps its system files (descriptor, objects
// file and printed-request forms in xcfg/, the crypto-parameter template in nctx/).
inline QString programDataFolder(const QString& dataRoot, const QString& program) {
  return dataRoot + QStringLiteral("/zelmar/") + program;
}
inline QString descriptorPath(const QString& dataRoot, const QString& program) {
  return programDataFolder(dataRoot, program) + QStringLiteral("/xcfg/") + program + QStringLiteral(".xcfg");
}
// The name of this process's program, which names its folders and its descriptor.
inline QString thisProgram() {
  return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), -1);
}

// The system files the program ships, as the build put them beside it.
inline QString shippedFile(const QString& relative) {
  return QString::fromUtf8(ZE_BIN_DIR) + QLatin1Char('/') + relative;
}
constexpr const char* kShippedDescriptor = "ZeX509_ZIVIziziz.xcfg";

// The shipped system files set up in this process's program folders under PUBLIC, as a new
// user's are at the first start: the descriptor under the program's own name, the objects
// file, the printed-request forms and the template. What an earlier test left there (a broken
// descriptor) is replaced. The descriptor's path; empty when a file could not be copied.
inline QString installShippedFiles() {
  const QString program = thisProgram();
  const QString data = programDataFolder(QString::fromUtf8(qgetenv("PUBLIC")), program);
  bool ok = true;
  for (const char* sub : {"xcfg", "nctx"}) {
    const QDir from(shippedFile(QString::fromLatin1(sub)));
    const QString to = data + QLatin1Char('/') + QString::fromLatin1(sub);
    QDir().mkpath(to);
    for (const QString& name : from.entryList(QDir::Files)) {
      const QString target =
          to + QLatin1Char('/') + (name == QLatin1String(kShippedDescriptor) ? program + QStringLiteral(".xcfg") : name);
      QFile::remove(target);
      ok = QFile::copy(from.filePath(name), target) && ok;
    }
  }
  const QString descriptor = descriptorPath(QString::fromUtf8(qgetenv("PUBLIC")), program);
  return ok && QFileInfo::exists(descriptor) ? descriptor : QString();
}

// A descriptor the program cannot read (an element left open), where this process's program
// looks for its descriptor.
inline QString writeBrokenDescriptor() {
  const QString file = descriptorPath(QString::fromUtf8(qgetenv("PUBLIC")), thisProgram());
  QDir().mkpath(QFileInfo(file).path());
  QFile f(file);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write("<ZeX509><zpkix ver=\"3\"></core>");
  return file;
}

}  // namespace wstest
