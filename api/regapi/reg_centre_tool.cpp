// The certification centre's side of the registration flow test, on the same
// database file as the registration calls:
//   make DIR               centre and user containers
//   apply DB               applies the stored revocation and hold requests to
//                          the certificates' rows and removes them
//   crl DIR DB             issues the CRL of the revoked and held rows with the
//                          centre's key (DIR/full.crl, DIR/root.pem)
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "reg_testkit.h"
#include "zelrtl2/datetime.h"
#include "zex/Asn1OctetString.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeX509Rev.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXDBCtx.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXObjectRec.h"
#include "zex/ZeXRevReq.h"

namespace {

// Returns 1 so that a caller can hand the result straight on as the exit code. Failures that have
// no status print 0x0.
int fail(const char* what, ZEXSTATUS st = 0) {
  std::fprintf(stderr, "reg_centre_tool: %s (0x%X)\n", what, st);
  return 1;
}

// Filled by the enumeration callback and emptied by each selectRows, so a result lasts only until
// the next selection.
std::vector<TZeXObjectRec> gRows;

int32_t collect(void*, const TZeXObjectRec* rec) {
  if (rec != nullptr) gRows.push_back(*rec);
  return 0;
}

// Apart from the class the pattern stays cleared, so nothing else in it narrows the selection. The
// rows found are left in gRows.
ZEXSTATUS selectRows(HZeXDB hDB, int objClass) {
  gRows.clear();
  TZeXObjectRec pattern;
  ZeXRec_Clear(&pattern);
  pattern.objClass = objClass;
  return doEnumDBX509Objects(hDB, &pattern, collect, nullptr, 3, 0, nullptr);
}

int apply(const char* db) {
  HZeXDB hDB = 0;
  ZEXSTATUS st = ZeXDB_OpenEx(&hDB, db, "", "", "");
  if (st != ZEX_OK) return fail("database not opened", st);
  st = selectRows(hDB, ZEX_KIND_REV_REQ);
  if (st != ZEX_OK) return fail("requests not selected", st);
  // A copy of its own, so the loop does not depend on the shared gRows while it deletes requests.
  const std::vector<TZeXObjectRec> requests = gRows;
  for (TZeXObjectRec req : requests) {
    TZeXRevReq request;
    st = loadObjectFromBase(hDB, request, req.SubjectKeyID);
    if (st != ZEX_OK) return fail("request not loaded", st);
    TZeX509Rev& entry = request.getRevoked();
    TZeXObjectRec row;
    ZeXRec_Clear(&row);
    // The string is the caller's to free, so its hex form is taken first. This id names the
    // certificate, while req.SubjectKeyID above names the request itself.
    ASN1_OCTET_STRING* skid = entry.getSubjectKeyID();
    const TCString certId = TCASN1OctetString(skid).toHex(false).upper();
    ASN1_OCTET_STRING_free(skid);
    st = ZeXDB_GetX509ObjDescriptor(hDB, 2, certId.c_str(), &row);
    if (st != ZEX_OK) return fail("certificate row not found", st);
    TZeXDBDescriptor info;
    objectRec2ObjectInfo(&info, &row);
    // The reason alone decides between revoking, holding and releasing. In the flow test reason 1
    // takes a row from 0x2002 to 0x2005, a hold gives 0x2102 and a release brings 0x2002 back.
    info.doRevoke(entry.getReason(), gmToLocal(entry.getDate().toTime_t()));
    objectInfo2ObjectRec(&row, &info);
    // The row is written before the request is removed: if writing fails, the request is still
    // stored and can be applied on another run.
    st = putRecordIntoBase(hDB, &row);
    if (st != ZEX_OK) return fail("certificate row not written", st);
    st = deleteObjectFromBase(hDB, &req);
    if (st != ZEX_OK) return fail("request not removed", st);
    std::printf("applied reason %d to %s\n", entry.getReason(), row.SubjectKeyID);
  }
  ZeXDB_Close(hDB);
  return 0;
}

int issueCrl(const std::string& dir, const char* db) {
  TZeX509Csp centre;
  ZEXSTATUS st = centre.load((dir + "/rc.p12").c_str(), "rc-pass");
  if (st != ZEX_OK) return fail("centre not loaded", st);
  HZeXDB hDB = 0;
  st = ZeXDB_OpenEx(&hDB, db, "", "", "");
  if (st != ZEX_OK) return fail("database not opened", st);
  st = selectRows(hDB, 2);
  if (st != ZEX_OK) return fail("certificates not selected", st);
  TZeXCrl crl;
  for (const TZeXObjectRec& row : gRows) {
    // A held row is recognised by a bit of its status, a revoked one by the whole value. A
    // released certificate matches neither and so drops out of the next CRL.
    const bool held = (row.Status & ZEXST_LOCK_BIT) != 0;
    if (!held && row.Status != ZEXST_REVOKED) continue;
    TZeX509 cert;
    st = loadObjectFromBase(hDB, cert, row.SubjectKeyID);
    if (st != ZEX_OK) return fail("certificate not loaded", st);
    // 6 is certificateHold among the X.509 CRL reasons. A row revoked with reason 1 is listed with
    // 1, a held one with 6 whatever its RevokeReason says.
    const int reason = row.Status == ZEXST_REVOKED ? row.RevokeReason : 6;
    crl.addRev(cert.makeRev(reason, static_cast<long>(row.RevokationDate), 0, false));
  }
  const time_t now = std::time(nullptr);
  // Signing comes after the last addRev, since the signature covers the list of entries. The CRL
  // is valid for 86400 seconds, one day.
  st = centre.issueCrl(&crl, static_cast<long>(now), static_cast<long>(now + 86400));
  if (st != ZEX_OK) return fail("CRL not issued", st);
  if (!crl.write((dir + "/full.crl").c_str(), false)) return fail("CRL not written");
  if (!centre.getSelfCrt()->write((dir + "/root.pem").c_str(), true)) return fail("root not written");
  ZeXDB_Close(hDB);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: make DIR | apply DB | crl DIR DB");
  regtest::startCore();
  const std::string cmd = argv[1];
  if (cmd == "make") {
    const std::string dir = argv[2];
    // The file names and the password must match those the flow test opens. makeUser and
    // makeCentre report success as an empty string.
    for (const auto& [file, cn] : {std::pair{"u1.p12", "Перший Користувач"}, std::pair{"u2.p12", "Другий Користувач"}}) {
      const std::string e = regtest::makeUser(dir + "/" + file, "user-pass", cn, false);
      if (!e.empty()) return fail(e.c_str());
    }
    const std::string e = regtest::makeCentre(dir + "/rc.p12", "rc-pass", regtest::fullCentre());
    return e.empty() ? 0 : fail(e.c_str());
  }
  if (cmd == "apply") return apply(argv[2]);
  // Without the DB argument crl ends as an unknown command, because the check at the top
  // guarantees only argv[2].
  if (cmd == "crl" && argc > 3) return issueCrl(argv[2], argv[3]);
  return fail("unknown command");
}
