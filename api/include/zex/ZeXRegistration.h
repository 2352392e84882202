// Class-library functions of the registration calls (C++ callers): chains of
// certificates through a context and its database and the CA chain of the CRL
// cache. The debug dump of flat records is the database record's (ZeX509ObjInfo.h).
#pragma once

#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeXObjectRec.h"
#include "zex/status.h"
#include "zex/xml_node.h"

class TCString;
class TCXCertsChain;
class TZeX509;
class TZeX509Csp;

// The certificate's chain: each issuer from the context's container by key
// identifier, else from the context's database when it has a connection.
ZEXSTATUS loadChain(TZeX509Csp* csp, TCXCertsChain* chain, TZeX509* certificate);
// The CA certificates of the CRL cache's issuers for the certificate (flags 2).
int initCAsChain(TCXCertsChain* chain, const TCFlags<unsigned int>& flags, TZeX509* certificate);
