#include "keygen/RequestParamMaker.h"

#include "keygen/EditUserParams.h"

TCRequestParamMaker::TCRequestParamMaker(TCXProfileDescriptor* profile, TZeX509Csp* csp)
    : TCBaseRequestParamMaker(profile, csp) {}

TCRequestParamMaker::~TCRequestParamMaker() = default;

ZEXSTATUS TCRequestParamMaker::loadTemplateFile(TZeXP12Template&) { return 0xC0800025; }

ZEXSTATUS TCRequestParamMaker::loadTemplate() { return loadTemplateFile(p12Template()); }

ZEXSTATUS TCRequestParamMaker::initCryptoPars() { return 0; }

ZEXSTATUS TCRequestParamMaker::prepare(TCFlags<unsigned long>&, char*, const char*) { return 0xC0800024; }
