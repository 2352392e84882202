#pragma once
// Shared by the workspace tests: a temporary folder with the per-test environment, the core
// started, the test PKI's files, and stock openssl run with our engine.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace apptest {

// A folder of the test; the registry file and the profile folders point into it.
struct TestEnv {
  QTemporaryDir dir;
  TestEnv() {
    qputenv("ZEX_REGISTRY_FILE", dir.filePath(QStringLiteral("registry")).toUtf8());
    qputenv("PUBLIC", dir.path().toUtf8());
    qputenv("ALLUSERSPROFILE", dir.path().toUtf8());
  }
  QString path(const QString& name) const { return dir.filePath(name); }
  // Stock openssl with our engine, run in the folder; the exit code, its output in out.
  int openssl(const QStringList& args, QString* out = nullptr) const;
};

inline void startCore() {
  static bool started = false;
  if (started) return;
  started = true;
  zexCreateSystemObjects();
  ZeX_OSSLInit();
}

inline QString samplePath(const char* name) {
  return QString::fromUtf8(ZE_SHARED_DIR) + QStringLiteral("/vectors/samples/") + QLatin1String(name);
}

inline QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs stock openssl with our engine as its default; the exit code, and its output in out.
inline int runOpenSSL(const QString& dir, const QStringList& args, QString& out) {
  const QString cnf = QDir(dir).filePath(QStringLiteral("openssl.cnf"));
  QFile f(cnf);
  if (f.open(QIODevice::WriteOnly))
    f.write(QByteArray("openssl_conf = openssl_def\n\n[openssl_def]\nengines = engine_section\n\n"
                       "[engine_section]\nzelmar_engine = zelmar_engine_section\n\n"
                       "[zelmar_engine_section]\nengine_id = ZeEngine\ndynamic_path = ") + ZE_BIN_DIR +
          "/ZeEngine.so\ndefault_algorithms = ALL\n");
  f.close();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("OPENSSL_CONF"), cnf);
  if (QByteArray(ZE_ASAN_RUNTIME).size() > 0) {
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ZE_ASAN_RUNTIME));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:verify_asan_link_order=0"));
  }
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("openssl"), args);
  if (!p.waitForFinished(30000)) return -1;
  out = QString::fromUtf8(p.readAll());
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

inline int TestEnv::openssl(const QStringList& args, QString* out) const {
  QString text;
  const int rc = runOpenSSL(dir.path(), args, text);
  if (out != nullptr) *out = text;
  return rc;
}

}  // namespace apptest
