/* A C program that starts the library, uses the token layer and ends, in one
 * of two ways: by the book (ZeX_Initalize ... ZeX_Deinitalize), or by simply
 * returning from main after ZeX_Initalize. Either way it must exit with status
 * 0 and its buffered output must reach the file it is written to; by the book,
 * the token library is closed by ZeX_Deinitalize, before static destruction.
 *
 * Usage: zex_exit_c_test deinit|return <PKCS#11 module> */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "zex/ZeX509API.h"

static int moduleLoaded(const char* module) {
  void* h = dlopen(module, RTLD_NOW | RTLD_NOLOAD);
  if (h == NULL) return 0;
  dlclose(h);
  return 1;
}

int main(int argc, char** argv) {
  int byTheBook;
  if (argc != 3 || (strcmp(argv[1], "deinit") != 0 && strcmp(argv[1], "return") != 0)) {
    fprintf(stderr, "usage: %s deinit|return <PKCS#11 module>\n", argv[0]);
    return 2;
  }
  byTheBook = strcmp(argv[1], "deinit") == 0;
  /* Left in the stdio buffer on purpose: a crash at exit loses it. */
  printf("start: 0x%08X\n", (unsigned)ZeX_Initalize());
  if (!moduleLoaded(argv[2])) {
    fprintf(stderr, "the token library did not load %s\n", argv[2]);
    return 1;
  }
  printf("work done\n");
  if (byTheBook) {
    printf("end: 0x%08X\n", (unsigned)ZeX_Deinitalize());
    if (moduleLoaded(argv[2])) {
      fprintf(stderr, "ZeX_Deinitalize left %s loaded\n", argv[2]);
      return 1;
    }
    /* The library stays usable: a second start opens the token library again. */
    printf("start again: 0x%08X\n", (unsigned)ZeX_Initalize());
    if (!moduleLoaded(argv[2])) {
      fprintf(stderr, "the second start did not load %s\n", argv[2]);
      return 1;
    }
    printf("end again: 0x%08X\n", (unsigned)ZeX_Deinitalize());
    if (moduleLoaded(argv[2])) {
      fprintf(stderr, "the second ZeX_Deinitalize left %s loaded\n", argv[2]);
      return 1;
    }
  }
  printf("leaving main\n");
  return 0;
}
