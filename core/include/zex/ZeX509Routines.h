// Texts of an object's status word and of its flag bits.
#pragma once

#include "zelrtl2/tcstring.h"

// Status words of a request on its way through the registration centre
// (certificate statuses are beside the certificate class).
inline constexpr int ZEX_REQ_GENERATED = 0x1001;
inline constexpr int ZEX_REQ_SENT = 0x1002;
inline constexpr int ZEX_REQ_ACCEPTED_BY_CA = 0x1003;
inline constexpr int ZEX_REQ_CERTIFIED = 0x1004;
inline constexpr int ZEX_REQ_ACCEPTED_FOR_REGISTRATION = 0x1005;
inline constexpr int ZEX_REQ_GRANTED = 0x1006;
inline constexpr int ZEX_REQ_REJECTED = 0x1007;
inline constexpr int ZEX_REQ_PUBLISHED = 0x1008;

// Translated text of one flag bit of an object, null for a bit without one.
const char* getFlagText(int flag);
// Texts of the set flag bits, from 0x1 up, joined by ",".
TCString getFlagsDescriprion(int flags);
// Translated text of a request or certificate status (bit 0x100 ignored); an
// error status gives the runtime library's message text of that status.
TCString getXStatusText(int code);
TCString getXStatusText_lwr(int code);

#include <cstdint>

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "zelrtl2/lists.h"
#include "zex/Asn1OctetString.h"
#include "zex/digest.h"

class TZeX509;
class TZeX509Base;
class TX509v3ExtList;

// Text of a revocation reason code (0..10, -1 not revoked, -2 unreadable serial).
const char* getRevokedReason(int code);
// Text of a registration-protocol error code (both numberings).
const char* getXErrorText(int code);
// ",в архиве", "Базовый", "Дельта" and the empty text (index 0..3).
const char* getTranslatedConstStr(int index);
int certStateByDate(TZeX509* certificate);

extern "C" {
// Switches the library's texts to a language (loads the translation file once per language).
void ZeX_IntTranslations(int language, int flag);
// Replaces the texts of the tables by their translations.
void ZeX_PretranslateStrings();
int ZeX_CurrentLanguage();
}

// Dates (seconds since 1970).
long roundDate(long t);
long cmpDate(long a, long b);
bool isNowDate(long t, bool local);

// Numbers and digests.
TCString BN2TCString(const BIGNUM* n, bool html, int perLine);
char* i2str_ASN1_OCTET_STRING(char* buffer, int size, const ASN1_OCTET_STRING* s);
char* i2str_ASN1_INTEGER(char* buffer, int size, const ASN1_INTEGER* n);
extern "C" char* ASN1_OCTET_STRING_2str(const ASN1_OCTET_STRING* s);
TCString str2_sha1(const char* text);
uint64_t ASN1_UINT64_get(const ASN1_INTEGER* n);
bool ASN1_UINT64_set(ASN1_INTEGER* n, uint64_t value);

// User identifiers.
// The profile's part (its uidMask and caption) comes from the profile services.
uint64_t makeUserID(TZeX509Base* object);
TCASN1OctetString makeUserSerial(TZeX509Base* object);
uint32_t idFromText(const char* text);

// Extensions and attributes.
// The value an editable extension entry reads from an object's extension;
// the entries register it when they load.
using ZeXExtTextReader = TCString (*)(TZeX509Base* object, const char* description);
ZeXExtTextReader setExtTextReader(ZeXExtTextReader reader);
TCString getExtText(TZeX509Base* object, const char* description);
TCString getSubjectDirAttributeStrBySN(TZeX509Base* object, const char* shortName);
TCString getSubjectDirAttributeStr(TZeX509Base* object, const char* longName);
bool getPolicyShortNames(TX509v3ExtList* extensions, TCStringList& names);
TCString getAlgDBName(TZeX509Base* object);
void getProfileIDStr(TX509v3ExtList* extensions, TCString& out);
int getProfileID(TX509v3ExtList* extensions);
int scanProfileID(const TCString& text);
bool delV3ExtByNid(int nid, STACK_OF(X509_EXTENSION)* extensions);
STACK_OF(X509_ATTRIBUTE)* dupX509Attrs(const STACK_OF(X509_ATTRIBUTE)* attributes);
// Aligns the registration codes of a certificate's subject and its subject
// directory attributes; other kinds of object: false.
bool checkSubjCDAFields(TZeX509Base* object);
// The same over an extension stack of the object (a request's before it is
// stored); true when nothing had to be added or the addition succeeded.
bool checkSubjCDAFieldsExt(TZeX509Base* object, STACK_OF(X509_EXTENSION)* extensions);

// OpenSSL errors and logs.
void clearSSLErrors();
void logLastSSLErrors();
// logSignDigest stands with the digests (zex/digest.h, included above).

// Encryption of a short text (at most 32 bytes) under a pass phrase; an empty
// text when the input is longer or does not decode.
TCString enlp(const TCString& passPhrase, const TCString& data, bool encrypt);
