// ASN.1 structures of DSTU 4145 domain parameters and of GOST 28147 storage
// keys: the templates the core library shares with the engine.
#pragma once

#include "zecommon/dstu_asn1.h"
