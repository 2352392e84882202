// Class-library functions of the registration calls (C++ callers): chains of
// certificates through a context and its database, the CA chain of the CRL
// cache, and the debug dump of flat records.
#pragma once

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

// "Label: value" for each field of the record's used-fields mask (narrowed to
// maskLow/maskHigh when either is non-zero), separated by commas.
void dbgFieldsInfo(TZeXObjectRec* rec, unsigned maskLow, unsigned maskHigh, const char* title, TCString& out);
// The same to the debug output (mask 0x200) as "title: dump".
void dbgLogFieldsInfo(TZeXObjectRec* rec, unsigned maskLow, unsigned maskHigh, const char* title);
