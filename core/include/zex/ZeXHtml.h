// Pieces of mark-up that every object view is assembled from: page header,
// section headers, two-column tables, tables of hexadecimal bytes, the
// signature, public-key and algorithm-parameter views, the status row and the
// flags section. The views of all objects use these so that their pages look
// alike; a view made elsewhere must produce the same mark-up.
#pragma once

#include <openssl/bn.h>
#include <openssl/x509.h>

#include "zelrtl2/tcstring.h"
#include "zex/html_text.h"

class TZeX509Base;

// Cell padding of the tables (process-wide, 0 at start): 2 on screen, 0 when
// printing. Gives the previous value.
int setDefHTMLCellPadding(int padding);
int getDefHTMLCellPadding();

// Page and sections.
void init_std_html_header(TCString& out, const char* title);
void htmlAddSectionHeader(TCString& out, const char* title);
TCString htmlTableOpen();
void htmlAddTwoColumnTable(TCString& out, const char* left, const char* right);
void htmlAddTwoColumnRow(TCString& out, const char* left, const char* right);
void htmlAddNumberRow(TCString& out, const char* label, int value);

// Tables of bytes in hexadecimal: one cell per group of groupBytes bytes.
void htmlHexCells(TCString& out, const void* data, int length, int groupBytes);
void htmlHexRows(TCString& out, const void* data, unsigned length, unsigned cellsPerRow,
                 unsigned groupBytes);
void htmlHexTable(TCString& out, const void* data, int length, int cellsPerRow, int groupBytes);
void htmlAddHexRow(TCString& out, const char* label, const void* data, int length, int cellsPerRow,
                   int groupBytes);
void htmlAddLabeledHexTable(TCString& out, const char* label, const void* data, int length,
                            int cellsPerRow, int groupBytes);
void htmlAddBigNumber(TCString& out, const char* label, const BIGNUM* n, int cellsPerRow,
                      int groupBytes);

// Signature value (34 bytes a row) and its algorithm's long name.
void htmlAddSignatureView(TCString& out, const ASN1_BIT_STRING* signature,
                          const X509_ALGOR* algorithm);
// Public key: RSA exponent and modulus, OpenSSL's EC print, DSTU 4145 key bytes
// followed by the curve parameters unless withoutParameters.
void getX509PubKeyView(TCString& out, X509_PUBKEY* key, bool withoutParameters);
// Plain text (with line ends) of a DSTU 4145 public key and its parameters.
struct DSTU_KEYS;
void getX509PubPlainView(TCString& out, const DSTU_KEYS* key);
// Algorithm identifier: its name and, for RSA and DSTU 4145, its parameters.
void getX509AlgParsView(TCString& out, const X509_ALGOR* algorithm, bool withoutDKE);

// Rows and sections of an object of the class tree.
void htmlAddStatusRow(TCString& out, TZeX509Base* object, bool skip, long date);
void htmlAddFlagsSection(TCString& out, TZeX509Base* object);
void htmlAddProfileHeader(TCString& out, TZeX509Base* object);
void htmlAddProfileFooter(TCString& out, TZeX509Base* object);
// Caption of a page that announces blocking (6), renewal (8) or revocation.
void getRevokedCertCaption(TZeX509Base* object, int reason, TCString& out);

// Colour of a status word in the status row (bit 0x100 counts as blocked).
const char* htmlStatusColor(int status);
