/* An outside program written in C99 against the public header alone, going
 * through the exported interface in its calling order: start, a new container
 * with DSTU 4145 keys from a profile, its request, saving, reopening with its
 * password, every object as DER, text and flat record, verification of the
 * test PKI, rights, the log through the hook, bad handles, and the end.
 *
 * Usage: zex_capi_c_test <work folder> <samples folder>
 * The work folder holds "keys.tpl" (the key template); the program leaves the
 * DER of each object there as obj-<selector>.der and the request as
 * request.der, for stock OpenSSL to read afterwards. */
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zex/ZeX509API.h"

static int failures = 0;

#define CHECK(cond, what)                                                   \
  do {                                                                      \
    if (!(cond)) {                                                          \
      fprintf(stderr, "%s:%d: FAILED %s (%s)\n", __FILE__, __LINE__, what, #cond); \
      ++failures;                                                           \
    }                                                                       \
  } while (0)

#define CHECK_STATUS(want, expr)                                                               \
  do {                                                                                         \
    const uint32_t got_ = (uint32_t)(expr);                                                    \
    if (got_ != (uint32_t)(want)) {                                                            \
      fprintf(stderr, "%s:%d: FAILED %s: 0x%08X, want 0x%08X\n", __FILE__, __LINE__, #expr, \
              (unsigned)got_, (unsigned)(want));                                              \
      ++failures;                                                                              \
    }                                                                                          \
  } while (0)

#define BAD_HANDLE 0xC080001Du
#define MISSING_PARAM 0xC0800005u
#define NO_OBJECT 0xC0800019u
#define TOO_SMALL 0xC0800006u
#define RECORD_TOO_SMALL 0xC080004Bu
#define CRL_RIGHTS 0xC0800023u

static const char kPassword[] = "c-program-1st";
static const char kNewPassword[] = "c-program-2nd";

/* ---- the log through the hook ---- */
typedef struct {
  int lines;
  int withPassword;
} LogState;

static void onLog(void* user, uint32_t code, const char* text) {
  LogState* s = (LogState*)user;
  ++s->lines;
  fprintf(stderr, "log %08X %s\n", (unsigned)code, text != NULL ? text : "");
  if (text != NULL && (strstr(text, kPassword) != NULL || strstr(text, kNewPassword) != NULL)) ++s->withPassword;
}

/* ---- files ---- */
static unsigned char* readFile(const char* path, uint32_t* length) {
  FILE* f = fopen(path, "rb");
  unsigned char* data = NULL;
  long n;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
    data = (unsigned char*)malloc((size_t)n);
    if (data != NULL && fread(data, 1, (size_t)n, f) != (size_t)n) {
      free(data);
      data = NULL;
    }
    *length = (uint32_t)n;
  }
  fclose(f);
  return data;
}

static int fileExists(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return 0;
  fclose(f);
  return 1;
}

static int writeFile(const char* path, const void* data, uint32_t length) {
  FILE* f = fopen(path, "wb");
  int ok;
  if (f == NULL) return 0;
  ok = fwrite(data, 1, length, f) == length;
  return fclose(f) == 0 && ok;
}

static X509* readCertificate(const char* path) {
  uint32_t length = 0;
  unsigned char* der = readFile(path, &length);
  const unsigned char* p = der;
  X509* x = der != NULL ? d2i_X509(NULL, &p, (long)length) : NULL;
  free(der);
  return x;
}

static void pathIn(char* out, size_t size, const char* dir, const char* name) {
  snprintf(out, size, "%s/%s", dir, name);
}

/* ---- rights ---- */
static int32_t countRight(const char* oid, const char* shortName, const char* longName, void* user) {
  (void)shortName;
  (void)longName;
  if (oid != NULL && oid[0] != '\0') ++*(int*)user;
  return 0;
}

/* ---- steps ---- */

/* A new container with keys from profile 5, its request, saved with a new
 * password, released. */
static void makeContainer(const char* dir, const char* container) {
  char path[1024];
  HZeXCnt h = 0;
  HZeXPCHK pchk = 0;
  uint32_t length = 0;
  unsigned char* request;
  int32_t count = -1;

  CHECK_STATUS(0, ZeX_CreateCtx(&h));
  pathIn(path, sizeof path, dir, "keys.tpl");
  CHECK_STATUS(0, ZeX_PCHK_CreateFromFile(&pchk, path));

  /* Without a password the keys would be written in the clear, without a name
   * nowhere: both are refused before any key is made. */
  pathIn(path, sizeof path, dir, "unprotected.p12");
  CHECK_STATUS(MISSING_PARAM, ZeX_GenerateKeysEx(h, pchk, 5, "COMMON_NAME=x", path, NULL, 0));
  CHECK_STATUS(MISSING_PARAM, ZeX_GenerateKeysEx(h, pchk, 5, "COMMON_NAME=x", path, "", 0));
  CHECK_STATUS(MISSING_PARAM, ZeX_GenerateKeysEx(h, pchk, 5, "COMMON_NAME=x", NULL, kPassword, 0));
  CHECK_STATUS(MISSING_PARAM, ZeX_GenerateKeysEx(h, pchk, 5, "COMMON_NAME=x", "", kPassword, 0));
  CHECK(!fileExists(path), "nothing written without a password");
  CHECK_STATUS(0, ZeX_GetPrivateKeysCount(h, &count, true));
  CHECK(count == 0, "no key made without a name or a password");

  CHECK_STATUS(0, ZeX_GenerateKeysEx(h, pchk, 5, "COMMON_NAME=Програма на C;EDRPOU=12345678", container, kPassword, 0));
  CHECK_STATUS(0, ZeX_PCHK_Destroy(pchk));
  CHECK_STATUS(BAD_HANDLE, ZeX_PCHK_Destroy(pchk));

  CHECK_STATUS(0, ZeX_GetPrivateKeysCount(h, &count, true));
  CHECK(count >= 1, "a new key waits for its certificate");

  /* The plain PKCS#10 request (selector 1): a size query, then the bytes. */
  CHECK_STATUS(0, ZeX_GetX509Object(h, NULL, &length, 1));
  CHECK(length > 0, "request size");
  request = (unsigned char*)malloc(length + 1);
  if (request != NULL) {
    uint32_t small = length - 1;
    CHECK_STATUS(TOO_SMALL, ZeX_GetX509Object(h, request, &small, 1));
    CHECK(small == length, "the size needed comes back");
    CHECK_STATUS(0, ZeX_GetX509Object(h, request, &length, 1));
    pathIn(path, sizeof path, dir, "request.der");
    CHECK(writeFile(path, request, length), "request written");
    free(request);
  }
  /* The request as the container keeps it (a request context) is larger than
   * the plain request it carries. */
  {
    uint32_t kept = 0;
    CHECK_STATUS(0, ZeX_GetDefKeysRequest(h, NULL, &kept));
    CHECK(kept > length, "the kept request carries more than the plain one");
  }

  /* Saved whole under the new password, then released. */
  CHECK_STATUS(0, ZeX_SetNewPassword(h, kNewPassword));
  CHECK_STATUS(0, ZeX_DestroyCtx(h));
  CHECK_STATUS(BAD_HANDLE, ZeX_DestroyCtx(h));
}

/* Each object of the context: DER into the work folder, text view, flat record. */
static int exportObjects(HZeXCnt h, const char* dir) {
  int32_t selector;
  int found = 0;
  for (selector = 1; selector <= 10; ++selector) {
    char path[1024], name[32];
    uint32_t length = 0, size = 0;
    unsigned char* der;
    char* text;
    TZeXObjectRec rec;
    const uint32_t st = ZeX_GetX509Object(h, NULL, &length, selector);
    if (st == NO_OBJECT) continue;
    CHECK_STATUS(0, st);
    if (st != 0 || length == 0) continue;
    ++found;
    der = (unsigned char*)malloc(length);
    if (der == NULL) continue;
    CHECK_STATUS(0, ZeX_GetX509Object(h, der, &length, selector));
    snprintf(name, sizeof name, "obj-%d.der", (int)selector);
    pathIn(path, sizeof path, dir, name);
    CHECK(writeFile(path, der, length), "object written");
    free(der);

    /* Text: a size query, a room one short, the exact room. */
    CHECK_STATUS(0, ZeX_GetX509ObjectView(h, NULL, &size, selector, false));
    CHECK(size > 1, "text size");
    text = (char*)malloc(size);
    if (text != NULL) {
      uint32_t small = size - 1;
      CHECK_STATUS(TOO_SMALL, ZeX_GetX509ObjectView(h, text, &small, selector, false));
      CHECK(small == size, "the size needed comes back");
      CHECK_STATUS(0, ZeX_GetX509ObjectView(h, text, &size, selector, false));
      CHECK(strlen(text) + 1 == size, "the whole text");
      free(text);
    }

    /* Flat record: its size field is checked before anything is written. */
    memset(&rec, 0, sizeof rec);
    rec.size = 100;
    CHECK_STATUS(RECORD_TOO_SMALL, ZeX_GetX509ObjectDescriptor(h, &rec, selector));
    CHECK(rec.SubjectCommonName[0] == '\0', "nothing written into a small record");
    rec.size = ZEX_OBJECT_REC_SIZE;
    CHECK_STATUS(0, ZeX_GetX509ObjectDescriptor(h, &rec, selector));
    CHECK(rec.SubjectCommonName[0] != '\0', "the record names its subject");
  }
  CHECK_STATUS(0xC080000Fu, ZeX_GetX509Object(h, NULL, &(uint32_t){0}, 11));
  CHECK_STATUS(NO_OBJECT, ZeX_GetX509ObjectView(h, NULL, &(uint32_t){0}, 11, false));
  return found;
}

int main(int argc, char** argv) {
  char container[1024], path[1024];
  LogState log = {0, 0};
  HZeXCnt h = 0;
  int32_t count = -1;
  int objects;
  int rights = 0;
  X509* root;
  X509* user;
  uint32_t length = 0;
  unsigned char* rootDer;

  if (argc != 3) {
    fprintf(stderr, "usage: %s <work folder> <samples folder>\n", argv[0]);
    return 2;
  }
  pathIn(container, sizeof container, argv[1], "owner.p12");

  CHECK_STATUS(0, ZeX_SetOnLog(onLog, &log));
  CHECK_STATUS(0, ZeX_Initalize());

  makeContainer(argv[1], container);

  /* Reopened by path with its password. */
  CHECK_STATUS(0, ZeX_CreateCtx(&h));
  CHECK(ZeX_LoadCtx(h, container, kPassword) != 0, "the old password no longer opens it");
  CHECK_STATUS(0, ZeX_LoadCtx(h, container, kNewPassword));
  CHECK_STATUS(17, ZeX_GetCntType(h));

  /* The test PKI's root goes into the container, so it is one of its objects. */
  pathIn(path, sizeof path, argv[2], "testpki-root.cer");
  rootDer = readFile(path, &length);
  CHECK(rootDer != NULL, "root certificate read");
  if (rootDer != NULL) {
    CHECK_STATUS(0, ZeX_PutStorageCertificate(h, rootDer, length));
    CHECK_STATUS(0xC0800005u, ZeX_CheckCertRight(rootDer, length, "clientAuth"));
    free(rootDer);
  }
  CHECK_STATUS(0, ZeX_GetStorageCertsCount(h, &count));
  CHECK(count == 1, "one certificate stored");
  CHECK_STATUS(0, ZeX_GetStorageRequestsCount(h, &count));
  CHECK(count >= 1, "the own request is stored");

  objects = exportObjects(h, argv[1]);
  CHECK(objects >= 1, "the own request");

  /* Verification of the test PKI: the user's certificate against the root,
   * and both CRLs against it. The root's key usage keeps its bits where
   * OpenSSL does not read them, and the CRL check takes the key usage as
   * OpenSSL reports it: the check refuses the root as a CRL signer. */
  pathIn(path, sizeof path, argv[2], "testpki-root.cer");
  root = readCertificate(path);
  pathIn(path, sizeof path, argv[2], "testpki-userfiz.cer");
  user = readCertificate(path);
  CHECK(root != NULL && user != NULL, "test PKI certificates read");
  if (root != NULL && user != NULL) {
    CHECK_STATUS(0, ZeX_VerifyOSSL_X509(h, user, root));
    CHECK(ZeX_VerifyOSSL_X509(h, root, user) != 0, "the root is not signed by the user");
    pathIn(path, sizeof path, argv[2], "testpki-full.crl");
    CHECK_STATUS(CRL_RIGHTS, ZeX_VerifyFileCRL(h, path, root));
    CHECK_STATUS(CRL_RIGHTS, ZeX_VerifyFileCRL(h, path, user));
    pathIn(path, sizeof path, argv[2], "testpki-delta.crl");
    CHECK_STATUS(CRL_RIGHTS, ZeX_VerifyFileCRL(h, path, root));
    pathIn(path, sizeof path, argv[1], "no-such.crl");
    CHECK_STATUS(0xC0800002u, ZeX_VerifyFileCRL(h, path, root));
    CHECK_STATUS(BAD_HANDLE, ZeX_VerifyFileCRL(0, path, root));
  }
  /* The stored root, found by its key identifier in hexadecimal. */
  if (root != NULL) {
    ASN1_OCTET_STRING* ski = (ASN1_OCTET_STRING*)X509_get_ext_d2i(root, NID_subject_key_identifier, NULL, NULL);
    char hex[2 * 64 + 1];
    int i, n = ski != NULL ? ASN1_STRING_length(ski) : 0;
    unsigned char out[4096];
    uint32_t size = sizeof out;
    CHECK(n >= 8 && n <= 64, "the root has a key identifier");
    for (i = 0; i < n && i < 64; ++i) sprintf(hex + 2 * i, "%02X", ASN1_STRING_get0_data(ski)[i]);
    hex[2 * (n < 64 ? n : 64)] = '\0';
    CHECK_STATUS(0, ZeX_GetCtxCertificate(h, out, &size, hex));
    pathIn(path, sizeof path, argv[1], "cert-root.der");
    CHECK(writeFile(path, out, size), "root written");
    CHECK_STATUS(0xC0800049u, ZeX_GetCtxCertificate(h, out, &size, "0102030405"));
    ASN1_OCTET_STRING_free(ski);
  }
  X509_free(root);
  X509_free(user);

  /* Rights of the own request, of the user's certificate, and of an object
   * the container lacks (no current certificate yet). */
  CHECK_STATUS(0, ZeX_EnumObjectRights(h, countRight, &rights, 1));
  CHECK_STATUS(NO_OBJECT, ZeX_EnumObjectRights(h, countRight, &rights, 3));
  CHECK_STATUS(NO_OBJECT, ZeX_CheckObjectRight(h, "clientAuth", 3));
  pathIn(path, sizeof path, argv[2], "testpki-userfiz.cer");
  {
    uint32_t n = 0;
    unsigned char* der = readFile(path, &n);
    if (der != NULL) {
      CHECK_STATUS(0, ZeX_EnumCertRights(der, n, countRight, &rights));
      free(der);
    }
  }

  CHECK_STATUS(0, ZeX_DestroyCtx(h));

  /* A released handle, a forged one and 0 are refused everywhere. */
  {
    const HZeXCnt bad[3] = {h, h ^ 0x00100000u, 0};
    int i;
    for (i = 0; i < 3; ++i) {
      uint32_t n = 0;
      CHECK_STATUS(BAD_HANDLE, ZeX_GetCntType(bad[i]));
      CHECK_STATUS(BAD_HANDLE, ZeX_LoadCtx(bad[i], container, kNewPassword));
      CHECK_STATUS(BAD_HANDLE, ZeX_GetX509Object(bad[i], NULL, &n, 1));
      CHECK_STATUS(BAD_HANDLE, ZeX_GetStorageCertsCount(bad[i], &count));
      CHECK_STATUS(BAD_HANDLE, ZeX_SetNewPassword(bad[i], kNewPassword));
      CHECK_STATUS(BAD_HANDLE, ZeX_DestroyCtx(bad[i]));
    }
  }

  /* The log came through the hook, and never with a password in it. */
  CHECK(log.lines > 0, "log lines through the hook");
  CHECK(log.withPassword == 0, "no password in the log");
  CHECK_STATUS(0, ZeX_SetOnLog(NULL, NULL));
  CHECK_STATUS(0, ZeX_Deinitalize());

  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("all checks passed: %d objects exported, %d log lines\n", objects, log.lines);
  return 0;
}
