#pragma once
// The holder's side of the whole road: the test registration centre's database (an SQLite file,
// or a fresh database on the private PostgreSQL server), a token container whose start
// certificates the centre issued, and the dialogs of the road answered as a holder would.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "centre_database.h"
#include "dialogs/MessageView.h"
#include "jcmp/ZeX509jCMP_CtxClient.h"
#include "prompt/LoadPrompt.h"
#include "result/LogGrabView.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeXKeysContext.h"
#include "zex/objects.h"

namespace roadkit {

// ---- the centre's database ----------------------------------------------------------------

using centredb::pgHost;

// Runs a shell command; its exit code, the merged output in out.
inline int shell(const QString& command, QString& out) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
  if (!p.waitForFinished(60000)) return -1;
  out = QString::fromUtf8(p.readAll());
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// One registration database in the folder or on the private PostgreSQL server, its rows
// counted by the database's stock client (sqlite3 or psql).
struct Database : centredb::Database {
  Database(bool postgres, const QString& folder) : centredb::Database(postgres, folder.toStdString(), "zroad_") {}
  std::map<int, int> rows(QString* failure = nullptr) const {
    QString out;
    if (shell(QString::fromStdString(rowsCommand()), out) != 0) {
      if (failure != nullptr) *failure = out;
      return {};
    }
    return rowsOf(out.toStdString());
  }
};

// ---- the holder's start container -----------------------------------------------------------

inline bool addExtension(STACK_OF(X509_EXTENSION) * *exts, int nid, const char* value) {
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value);
  if (e == nullptr) return false;
  X509v3_add_ext(exts, e, -1);
  X509_EXTENSION_free(e);
  return true;
}

// The PKCS#10 request of a start key: the owner's name (with the country the user profile
// presets), the key's identifier, the user profile 3 and the start purposes the centre's
// certificate then carries.
inline std::vector<unsigned char> startRequest(EVP_PKEY* key, const TCIdentifier& id, const char* cn, bool sign,
                                               bool withKa) {
  X509_REQ* req = X509_REQ_new();
  X509_REQ_set_pubkey(req, key);
  X509_NAME* name = X509_REQ_get_subject_name(req);
  X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_NAME_add_entry_by_NID(name, NID_organizationName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Тест"), -1, -1, 0);
  X509_NAME_add_entry_by_NID(name, NID_countryName, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("UA"), -1,
                             -1, 0);
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  TCASN1OctetString ski = id.get();
  X509V3_add1_i2d(&exts, NID_subject_key_identifier, ski.get(false), 0, 0);
  addExtension(&exts, NID_key_usage, sign ? "critical,digitalSignature,nonRepudiation" : "critical,keyAgreement");
  char eku[160] = {};
  char a[80] = {}, b[80] = {};
  OBJ_obj2txt(a, sizeof a, OBJ_nid2obj(zexNid(zexobj::tempStartCert)), 1);
  OBJ_obj2txt(b, sizeof b, OBJ_nid2obj(zexNid(zexobj::genKAKeys)), 1);
  std::snprintf(eku, sizeof eku, withKa ? "%s,%s" : "%s", a, b);
  addExtension(&exts, NID_ext_key_usage, eku);
  // The certificate-profile extension: a SEQUENCE holding the profile's OID.
  ASN1_OBJECT* profile = OBJ_txt2obj("1.3.6.1.4.1.99845.2.1.12.3", 1);
  std::vector<unsigned char> value{0x30, static_cast<unsigned char>(i2d_ASN1_OBJECT(profile, nullptr))};
  value.resize(2 + value[1]);
  unsigned char* p = value.data() + 2;
  i2d_ASN1_OBJECT(profile, &p);
  ASN1_OBJECT_free(profile);
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(os, value.data(), static_cast<int>(value.size()));
  X509_EXTENSION* pe = X509_EXTENSION_create_by_NID(nullptr, zexNid(zexobj::zelmarProfileID), 0, os);
  ASN1_OCTET_STRING_free(os);
  if (pe != nullptr) X509v3_add_ext(&exts, pe, -1);
  X509_EXTENSION_free(pe);
  X509_REQ_add_extensions(req, exts);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  X509_REQ_sign(req, key, EVP_sha256());
  unsigned char* der = nullptr;
  const int n = i2d_X509_REQ(req, &der);
  std::vector<unsigned char> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  X509_REQ_free(req);
  return out;
}

// A holder's container (EC keys: the test token has no national mechanisms) whose start
// certificates the centre at url issued: of both kinds, or withKa false of the signature key
// alone; the text of what failed.
inline QString makeStartContainer(const char* container, const char* pin, const char* cn, const std::string& url,
                                  bool withKa = true) {
  TZeX509Csp csp;
  TZeX509GenParams p256;
  p256.setECDSANamedCurve(NID_X9_62_prime256v1);
  TCIdentifier signId, kaId;
  if (csp.generateNewSignKeys(&signId, &p256) != ZEX_OK) return QStringLiteral("signature key not made");
  const auto s = startRequest(csp.ctx()->newSignKey()->get(false), signId, cn, true, withKa);
  if (!csp.addRequest(s.data(), static_cast<uint32_t>(s.size()), 3, false)) return QStringLiteral("start request not added");
  if (withKa) {
    if (csp.generateNewEncodeKeys(&kaId, &p256) != ZEX_OK) return QStringLiteral("key-agreement key not made");
    const auto k = startRequest(csp.ctx()->newAgreementKey()->get(false), kaId, cn, false, true);
    if (!csp.addRequest(k.data(), static_cast<uint32_t>(k.size()), 3, false)) return QStringLiteral("ka request not added");
  }
  TZeXCspJCMPClient client(&csp);
  client.setBaseURL(url.c_str());
  client.setRootConfirmation([](TZeX509&) { return true; });
  ZEXSTATUS st = client.sendGeneratedRequests(JCMP_SEL_ALLOW_ISSUE);
  if (st != ZEX_OK) return QStringLiteral("start requests not registered: ") + QString::fromUtf8(client.message().c_str());
  uint32_t counts[2] = {0, 0};
  st = client.loadIssuedCertificates(counts, JCMP_LOAD_ASK_STATUS);
  if (st != ZEX_OK || counts[1] != (withKa ? 2u : 1u)) return QStringLiteral("start certificates not loaded");
  if (zexFailed(csp.ZeX_ActivateDefaultNewKeys(true))) return QStringLiteral("start keys not activated");
  if (csp.getSelfCrt() == nullptr || !csp.getSelfCrt()->isStart()) return QStringLiteral("no start certificate");
  st = csp.saveAs(container, pin);
  if (st != ZEX_OK) return QStringLiteral("container not saved: %1").arg(st, 0, 16);
  csp.close();
  return {};
}

// ---- the dialogs of the road --------------------------------------------------------------

// Answers every modal window as it comes until it is destroyed, and records them: "prompt",
// "box:<text>", "result:<lines>|<note>" or "other:<class>". Password prompts take the next
// password of the queue (none left: cancelled); result windows with the key-change question
// answer changeNow (yes unless told); questions in message boxes answer yes, other boxes OK;
// any other window goes to other (rejected without it).
class Driver {
 public:
  QStringList seen;
  QStringList passwords;
  bool changeNow = true;
  std::function<void(QDialog*)> other;
  // Called with each window once recorded, before it is answered (the shots of the steps).
  std::function<void(QDialog*)> before;

  Driver() {
    timer_ = new QTimer();
    timer_->setInterval(15);
    QObject::connect(timer_, &QTimer::timeout, [this] { tick(); });
    timer_->start();
  }
  ~Driver() { delete timer_; }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // The boxes' and results' texts seen so far, one string.
  QString all() const { return seen.join(QLatin1Char('\n')); }

 private:
  void tick() {
    if (last_ && !last_->isVisible()) last_ = nullptr;
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (d == nullptr || !d->isVisible() || d == last_) return;
    last_ = d;
    const auto look = [this, d](const QString& what) {
      seen << what;
      if (before) before(d);
    };
    if (auto* p = qobject_cast<TNctxLoadPaswordPrompt*>(d)) {
      look(QStringLiteral("prompt"));
      if (passwords.isEmpty()) return d->reject();
      p->PasswordEdit->setText(passwords.takeFirst());
      p->okClick();
    } else if (auto* r = qobject_cast<TLogGrabViewForm*>(d)) {
      const QString note = r->noteLabel()->text();
      look(QStringLiteral("result:") + r->lines()->toPlainText() + QLatin1Char('|') + note);
      const bool question = note.contains(QStringLiteral("Выполнить смену ключей сейчас?"));
      r->done(question ? (changeNow ? mrYes : mrNo) : mrOk);
    } else if (auto* m = qobject_cast<TMessageViewForm*>(d)) {
      const QString text = m->messageText()->text();
      look(QStringLiteral("box:") + text);
      m->done(text.contains(QLatin1Char('?')) ? mrYes : mrOk);
    } else {
      look(QStringLiteral("other:") + QString::fromLatin1(d->metaObject()->className()));
      if (other) other(d);
      else d->reject();
    }
  }
  QTimer* timer_ = nullptr;
  QPointer<QDialog> last_;
};

}  // namespace roadkit
