#include "keygen/EditUserParams.h"

bool editUserParams(TCRequestParamMaker*, char*, const char*) { return false; }
