/* What every example shares: a status check that prints the library's own
 * text for a failure, and small file helpers. Plain C99. */
#ifndef ZEX_EXAMPLE_COMMON_H
#define ZEX_EXAMPLE_COMMON_H

#include <stdio.h>
#include <stdlib.h>

#include "zex/ZeX509API.h"

/* Prints what failed with the status and its text; true when st succeeded
 * (warnings and information count as success). */
static int ok(const char* what, ZEXAPISTATUS st) {
  if (ZEX_SUCCEEDED(st)) {
    if (st != ZEX_OK) printf("%s: 0x%08X %s\n", what, (unsigned)st, ZeX_GetTextByCode(st));
    return 1;
  }
  fprintf(stderr, "%s failed: 0x%08X %s\n", what, (unsigned)st, ZeX_GetTextByCode(st));
  return 0;
}

static int writeFile(const char* path, const void* data, uint32_t length) {
  FILE* f = fopen(path, "wb");
  int written;
  if (f == NULL) {
    perror(path);
    return 0;
  }
  written = fwrite(data, 1, length, f) == length;
  if (fclose(f) != 0) written = 0;
  if (!written) perror(path);
  return written;
}

#endif
