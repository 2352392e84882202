/* The database section of the public header as a C program sees it. */
#include <stddef.h>

#include "zex/ZeX509API.h"

ZEXAPISTATUS _ZeXDB_Close(HZeXDB hDB);

/* Both export names of a function answer a dead handle the same. */
int zexDbCloseFromC(HZeXDB hDB, ZEXAPISTATUS* plain, ZEXAPISTATUS* underscored) {
  TZeXDBDateBounds bounds = {0};
  *plain = ZeXDB_Close(hDB);
  *underscored = _ZeXDB_Close(hDB);
  return (int)sizeof(bounds);
}
