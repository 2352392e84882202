/* The registration centre's side over an SQLite database: the operator's
 * container (the centre's key with a certificate that carries the centre's
 * rights) and a key holder's container with a request waiting.
 *
 *   centre_sqlite CENTRE PASSWORD HOLDER PASSWORD DATABASE CERTIFICATE.der
 *
 * It stores the holder's request, confirms it into a certificate (stored in
 * the database and put into the holder's container, written as DER), then
 * files a revocation of that certificate and shows the database row. The
 * database file is made on first use. */
#include <string.h>

#include "example_common.h"

static HZeXCnt openContainer(const char* what, const char* path, const char* password) {
  HZeXCnt ctx = 0;
  if (!ok(what, ZeX_CreateCtx(&ctx))) return 0;
  if (!ok(what, ZeX_LoadCtx(ctx, path, password))) {
    ZeX_DestroyCtx(ctx);
    return 0;
  }
  return ctx;
}

/* The database row of a certificate, found by its key identifier. */
static int showRow(HZeXCnt centre, const unsigned char* der, uint32_t length) {
  TZeXObjectRec mine, row;
  ZeXRec_Clear(&mine);
  ZeXRec_Clear(&row);
  if (!ok("certificate record", ZeX_GetX509ObjectBufDescriptor(der, length, &mine, 2)) ||
      !ok("database row", ZeX_GetDBX509Record(centre, 2, mine.SubjectKeyID, &row)))
    return 0;
  printf("row: serial %s, subject %s, status 0x%X\n", row.SerialNumber, row.SubjectCommonName, (unsigned)row.Status);
  return 1;
}

int main(int argc, char** argv) {
  static unsigned char der[65536];
  uint32_t length = sizeof der;
  HZeXCnt centre = 0, holder = 0;
  int done = 0, connected = 0;

  if (argc != 7) {
    fprintf(stderr, "usage: %s CENTRE PASSWORD HOLDER PASSWORD DATABASE CERTIFICATE.der\n", argv[0]);
    return 2;
  }
  if (!ok("start", ZeX_Initalize())) return 1;
  if ((centre = openContainer("centre's container", argv[1], argv[2])) == 0) goto end;
  if ((holder = openContainer("holder's container", argv[3], argv[4])) == 0) goto end;

  /* The rights a confirmation needs are extended key usages of the centre's
   * own certificate: ZeX_CheckAdminCtx names the one missing. */
  if (!ok("centre's rights", ZeX_CheckAdminCtx(centre, ZEX_ADMIN_CERTIFIES_REQUESTS))) goto end;

  /* An empty host: the database is an SQLite file; login and password unused. */
  if (!ok("database", ZeX_OpenDataBase(centre, argv[5], "", "", ""))) goto end;
  connected = 1;

  /* The holder's request becomes a certificate valid for a year. */
  if (!ok("confirm", ZeX_ConfirmUserRequest(centre, holder, ZEX_CONFIRM_ISSUE, 365, NULL))) goto end;
  if (!ok("issued certificate", ZeX_GetX509Object(holder, der, &length, ZEX_SEL_CERTIFICATE)) ||
      !writeFile(argv[6], der, length))
    goto end;
  printf("certificate issued, written to %s\n", argv[6]);
  if (!showRow(centre, der, length)) goto end;

  /* Revocation for key compromise (reason 1), now: stored as a request the
   * centre applies when it issues its next CRL. A second one is refused. */
  if (!ok("revoke", ZeX_ProduseRevokeRequestCert(centre, 1, 0, 0, der, length))) goto end;
  printf("revocation filed\n");
  done = 1;

end:
  if (connected) ok("close database", ZeX_CloseDataBase(centre));
  if (holder != 0) ZeX_DestroyCtx(holder);
  if (centre != 0) ZeX_DestroyCtx(centre);
  ZeX_Deinitalize();
  return done ? 0 : 1;
}
