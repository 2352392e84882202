/* The registration flow through the exported C interface alone:
 *   issue DIR DB    confirms two users' requests into certificates, asks to
 *                   revoke the first and to hold the second
 *   release DIR DB  the second, now held, is released
 *   check DIR DB    prints the rows of both certificates
 * Containers come from DIR (rc.p12, u1.p12, u2.p12). Exit code 0 when every
 * call answered as expected. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zex/ZeX509API.h"

static int failures = 0;

static void expect(const char* what, ZEXAPISTATUS got, ZEXAPISTATUS want) {
  if (got != want) {
    fprintf(stderr, "%s: 0x%08X, expected 0x%08X\n", what, (unsigned)got, (unsigned)want);
    ++failures;
  }
}

static char path[4096];

static const char* in(const char* dir, const char* name) {
  snprintf(path, sizeof path, "%s/%s", dir, name);
  return path;
}

static HZeXCnt context(const char* dir, const char* name, const char* password) {
  HZeXCnt h = 0;
  expect("create context", ZeX_CreateCtx(&h), 0);
  expect(name, ZeX_LoadCtx(h, in(dir, name), password), 0);
  return h;
}

/* The user's current certificate, kept as a file for the later steps. */
static uint32_t userCertificate(HZeXCnt user, const char* dir, const char* file, unsigned char* der) {
  uint32_t length = 65536;
  expect("user certificate", ZeX_GetX509Object(user, der, &length, 3), 0);
  FILE* f = fopen(in(dir, file), "wb");
  if (f == NULL || fwrite(der, 1, length, f) != length) ++failures;
  if (f != NULL) fclose(f);
  return length;
}

static uint32_t readFile(const char* dir, const char* file, unsigned char* der) {
  FILE* f = fopen(in(dir, file), "rb");
  uint32_t n = 0;
  if (f != NULL) {
    n = (uint32_t)fread(der, 1, 65536, f);
    fclose(f);
  }
  if (n == 0) ++failures;
  return n;
}

/* The database row of a DER certificate. */
static void row(HZeXCnt admin, const unsigned char* der, uint32_t length, TZeXObjectRec* rec) {
  TZeXObjectRec mine;
  ZeXRec_Clear(&mine);
  expect("descriptor", ZeX_GetX509ObjectBufDescriptor(der, length, &mine, 2), 0);
  ZeXRec_Clear(rec);
  expect("row", ZeX_GetDBX509Record(admin, 2, mine.SubjectKeyID, rec), 0);
}

int main(int argc, char** argv) {
  static unsigned char der1[65536], der2[65536];
  if (argc < 4) {
    fprintf(stderr, "usage: issue|release|check DIR DB\n");
    return 2;
  }
  const char* step = argv[1];
  const char* dir = argv[2];
  const char* db = argv[3];
  expect("initialise", ZeX_Initalize(), 0);
  HZeXCnt admin = context(dir, "rc.p12", "rc-pass");
  expect("open database", ZeX_OpenDataBase(admin, db, "", "", ""), 0);
  TZeXObjectRec rec;

  if (strcmp(step, "issue") == 0) {
    HZeXCnt u1 = context(dir, "u1.p12", "user-pass");
    HZeXCnt u2 = context(dir, "u2.p12", "user-pass");
    /* Not a registration centre: the user's context has no such rights. */
    expect("user as administrator", ZeX_ConfirmUserRequest(u1, u2, ZEX_CONFIRM_ISSUE, 365, NULL), 0xC0800025);
    expect("confirm first", ZeX_ConfirmUserRequest(admin, u1, ZEX_CONFIRM_ISSUE, 365, "lock-1"), 0);
    expect("confirm second", ZeX_ConfirmUserRequest(admin, u2, ZEX_CONFIRM_ISSUE, 30, NULL), 0);
    /* Confirmed once: the user's certificate exists and no request waits. */
    expect("confirm again", ZeX_ConfirmUserRequest(admin, u1, ZEX_CONFIRM_ISSUE, 365, NULL), 0xC0800016);
    const uint32_t n1 = userCertificate(u1, dir, "u1.cer", der1);
    const uint32_t n2 = userCertificate(u2, dir, "u2.cer", der2);

    row(admin, der1, n1, &rec);
    expect("first stored valid", (ZEXAPISTATUS)rec.Status, 0x2002);
    /* The same request twice (its identity includes the date). */
    const int64_t when = (int64_t)time(NULL) - 60;
    expect("revoke first", ZeX_ProduseRevokeRequestCert(admin, 1, when, when, der1, n1), 0);
    expect("revoke first again", ZeX_ProduseRevokeRequestCert(admin, 1, when, when, der1, n1), 0xC080004C);
    expect("release what is not held", ZeX_ProduseLockRequestCert(admin, ZEX_LOCK_RELEASE, der2, n2), 0xC080004B);
    expect("hold second", ZeX_ProduseLockRequestCert(admin, ZEX_LOCK_HOLD, der2, n2), 0);
    expect("bad lock mode", ZeX_ProduseLockRequestCert(admin, 3, der2, n2), 0xC080004B);

    /* The revocation request without the database. */
    uint32_t size = 0;
    expect("request size", ZeX_ProduseRevokeRequestCertNoDB(admin, 4, 0, 0, der1, n1, NULL, &size), 0);
    unsigned char* out = (unsigned char*)malloc(size);
    uint32_t small = size - 1;
    expect("too small", ZeX_ProduseRevokeRequestCertNoDB(admin, 4, 0, 0, der1, n1, out, &small), 0xC0800006);
    if (small != size) ++failures;
    expect("request", ZeX_ProduseRevokeRequestCertNoDB(admin, 4, 0, 0, der1, n1, out, &size), 0);
    free(out);
    ZeX_DestroyCtx(u1);
    ZeX_DestroyCtx(u2);
  } else if (strcmp(step, "release") == 0) {
    const uint32_t n2 = readFile(dir, "u2.cer", der2);
    row(admin, der2, n2, &rec);
    expect("second held", (ZEXAPISTATUS)rec.Status, 0x2102);
    expect("hold what is held", ZeX_ProduseLockRequestCert(admin, ZEX_LOCK_HOLD, der2, n2), 0xC080004B);
    expect("release second", ZeX_ProduseLockRequestCert(admin, ZEX_LOCK_RELEASE, der2, n2), 0);
  } else if (strcmp(step, "check") == 0) {
    const uint32_t n1 = readFile(dir, "u1.cer", der1);
    const uint32_t n2 = readFile(dir, "u2.cer", der2);
    row(admin, der1, n1, &rec);
    expect("first revoked", (ZEXAPISTATUS)rec.Status, 0x2005);
    expect("first reason", (ZEXAPISTATUS)rec.RevokeReason, 1);
    printf("revoked %s\n", rec.SerialNumber);
    row(admin, der2, n2, &rec);
    expect("second valid again", (ZEXAPISTATUS)rec.Status, 0x2002);
    printf("valid %s\n", rec.SerialNumber);
    /* A revoked certificate is not revoked twice. */
    expect("revoke revoked", ZeX_ProduseRevokeRequestCert(admin, 1, 0, 0, der1, n1), 0xC080004B);
  } else {
    ++failures;
  }
  expect("close database", ZeX_CloseDataBase(admin), 0);
  ZeX_DestroyCtx(admin);
  ZeX_Deinitalize();
  return failures == 0 ? 0 : 1;
}
