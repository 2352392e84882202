/* Opens a key container and lists what it holds: the owner's certificates and
 * requests with their subjects, serial numbers and identifiers, and the count
 * of keys in service and waiting for their certificates. Optionally writes
 * the current certificate as DER.
 *
 *   list_container CONTAINER PASSWORD [CERTIFICATE.der]
 *
 * A file name opens a file; "@:label" a container on a PKCS#11 token. */
#include <string.h>
#include <time.h>

#include "example_common.h"

static const char* const kSelectorNames[] = {
    "",
    "request (PKCS#10)",
    "request (signed form)",
    "certificate",
    "new certificate",
    "root certificate",
    "issuer certificate",
    "key-agreement request (PKCS#10)",
    "key-agreement request (signed form)",
    "key-agreement certificate",
    "new key-agreement certificate",
};

static void printDate(const char* what, uint32_t t) {
  char text[32];
  time_t when = (time_t)t;
  struct tm* tm = gmtime(&when);
  if (t == 0 || tm == NULL || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", tm) == 0) return;
  printf("    %s %s\n", what, text);
}

int main(int argc, char** argv) {
  HZeXCnt ctx = 0;
  int32_t selector, current = -1, waiting = -1;
  int done = 0, listed = 0;

  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: %s CONTAINER PASSWORD [CERTIFICATE.der]\n", argv[0]);
    return 2;
  }
  if (!ok("start", ZeX_Initalize())) return 1;
  if (!ok("context", ZeX_CreateCtx(&ctx))) goto end;
  /* A wrong password answers ZEX_E_WRONG_PASSWORD; loading never prompts. */
  if (!ok("open", ZeX_LoadCtx(ctx, argv[1], argv[2]))) goto end;

  for (selector = ZEX_SEL_REQUEST; selector <= ZEX_SEL_KA_NEW_CERTIFICATE; ++selector) {
    TZeXObjectRec rec;
    uint32_t length = 0;
    const ZEXAPISTATUS st = ZeX_GetX509Object(ctx, NULL, &length, selector);
    if (st == ZEX_E_NO_KEY) continue; /* the container holds no such object */
    if (!ok(kSelectorNames[selector], st)) goto end;
    ZeXRec_Clear(&rec);
    if (!ok("record", ZeX_GetX509ObjectDescriptor(ctx, &rec, selector))) goto end;
    printf("%s, %u bytes\n", kSelectorNames[selector], (unsigned)length);
    printf("    subject %s\n", rec.SubjectCommonName);
    if (rec.IssuerCommonName[0] != '\0') printf("    issuer %s\n", rec.IssuerCommonName);
    if (rec.SerialNumber[0] != '\0') printf("    serial %s\n", rec.SerialNumber);
    printf("    key identifier %s\n", rec.SubjectKeyID);
    printDate("valid from", rec.NotBeforeDate);
    printDate("valid to", rec.NotAfterDate);
    ++listed;
  }
  if (!ok("keys in service", ZeX_GetPrivateKeysCount(ctx, &current, false)) ||
      !ok("keys waiting", ZeX_GetPrivateKeysCount(ctx, &waiting, true)))
    goto end;
  printf("%d objects; private keys: %d in service, %d waiting for their certificates\n", listed, (int)current,
         (int)waiting);

  if (argc == 4) {
    static unsigned char der[65536];
    uint32_t length = sizeof der;
    if (!ok("certificate", ZeX_GetX509Object(ctx, der, &length, ZEX_SEL_CERTIFICATE)) ||
        !writeFile(argv[3], der, length))
      goto end;
    printf("certificate written to %s\n", argv[3]);
  }
  done = 1;

end:
  if (ctx != 0) ZeX_DestroyCtx(ctx);
  ZeX_Deinitalize();
  return done ? 0 : 1;
}
