// The test registration centre: an HTTP server on 127.0.0.1 that answers the
// registration-service requests of the key holders' programs (the five JSON
// requests and the byte-level records) and keeps everything it receives and
// issues in a registration database through the API library's exported calls.
// It is a program of the test tree, never installed.
//
// Starting the program (from the build folder):
//   tests/reg_centre --url-file /tmp/centre.url --db /tmp/centre.db
//   tests/reg_centre --url-file F --db NAME --db-host /pg/socket/dir [--db-login L --db-password P]
// It listens on a port of 127.0.0.1 the system picks, writes its base URL
// ("http://127.0.0.1:PORT/", the viewer's registration-service address) into
// the URL file once it answers, and ends cleanly on SIGTERM or SIGINT. Without
// --db-host the database is an SQLite file; with it, a PostgreSQL database on
// that server (the database named by --db must exist).
//
// Other switches (the per-run policy):
//   --work DIR        where the centre keeps its CA container, "ca.cer" (the
//                     CA certificate, PEM) and "crl.crl" (the last CRL, DER);
//                     by default a new folder under $TMPDIR, removed at the end
//   --no-direct-issue "issue" requests are refused and the restrictions say
//                     issuing is off, so holders register instead
//   --accept LIST     which requests may be issued directly, reported through
//                     "issuingRestrictions": any of start,self,preterm joined by
//                     commas, or none (default: start,self,preterm)
//   --pending         registered signed requests wait: their status says so,
//                     no certificate is issued for them and direct issue is off
//                     (a PKCS#10 start request is still issued at once)
//   --refuse-register every registration is refused (HTTP 403)
//   --life-days N     validity of issued certificates (default 365)
//
// Requests answered (paths below the base URL, and the same below "<base URL>JCMP/", where the
// viewer sends them with the service path of its shipped system descriptor):
//   GET  issuingRestrictions       the policy's restrictions
//   POST register                  a PKCS#10 (3), signed (8) or revocation (9) request
//   POST issue                     a signed request (8), answered with the chain (20)
//   GET  status/8/ID               status of the request with that key identifier
//   GET  load/20/ID, load/2/ID     the issued certificate's chain, or the certificate
//   POST (the base URL itself)     byte-level records, "application/cmp-request"
//   GET  crl                       the last CRL (DER), 404 while none is issued
//   GET  ca                        the CA certificate (DER)
//
// Every request is checked before anything is issued: a PKCS#10 request by its
// own signature, a signed request by its signer's certificate in the database,
// a revocation request by its signer, who must own the certificate revoked.
// After each revocation, hold or release a new CRL is issued with the CA's key.
//
// The database holds the CA's certificate and its current CRL (from the
// start: the library checks signers against them), every certificate issued,
// every signed request stored and every revocation or hold request; nothing
// else. A key that has its certificate already gets that certificate again,
// never a second one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zecentre {

// The service path of the viewer's shipped system descriptor ("\core\jcmpURL.val").
inline constexpr const char* kServicePath = "JCMP";

struct Policy {
  bool directIssue = true;
  bool acceptStart = true;    // requests confirmed by a start certificate
  bool acceptSelf = true;     // requests confirmed by their owner's current key
  bool acceptPreterm = true;  // requests that change a certificate before its term
  bool pending = false;
  bool refuseRegister = false;
  int lifeDays = 365;
};

struct Options {
  std::string db;  // SQLite file, or the PostgreSQL database name with dbHost
  std::string dbHost;
  std::string dbLogin;
  std::string dbPassword;
  std::string workDir;  // empty: a temporary folder of the centre's own
  Policy policy;
};

// One HTTP answer.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=utf-8";
};

// Parses the program's command line into options; the text of what is wrong,
// empty when all is well. urlFile receives the --url-file argument.
std::string parseArguments(int argc, char** argv, Options& options, std::string& urlFile);

class Centre {
 public:
  explicit Centre(Options options);
  ~Centre();
  Centre(const Centre&) = delete;
  Centre& operator=(const Centre&) = delete;

  // Makes the CA container, opens the database and starts listening; the text
  // of what failed, empty on success.
  std::string start();
  // Stops listening and closes the database (also done by the destructor).
  void stop();
  // "http://127.0.0.1:PORT/" once started.
  std::string url() const;
  const std::string& workDir() const { return workDir_; }
  std::string caCertificatePath() const { return workDir_ + "/ca.cer"; }
  std::string crlPath() const { return workDir_ + "/crl.crl"; }

  // One request as the server hands it over (path without the leading "/").
  Reply handle(const std::string& method, const std::string& path, const std::string& contentType,
               const std::string& body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Options options_;
  std::string workDir_;
  bool ownWorkDir_ = false;
};

}  // namespace zecentre
