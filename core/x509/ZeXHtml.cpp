// Shared mark-up of the object views.
#include "zex/ZeXHtml.h"
#include "zex/dstu_key.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

#include "zelrtl2/datetime.h"
#include "zelrtl2/translate.h"
#include "zex/NSKZ_asn1.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXProfileServices.h"
#include "zex/objects.h"
#include "zex/ossl_ptr.h"
#include "zex/zelmar_engine.h"

namespace {

// Builds the HTML and plain-text fragments from which views of certificates, requests and keys are
// put together. Nearly every function appends to the caller's string, and the larger ones are
// layered: cells go into rows, rows into tables, and finished tables into a labelled cell of an
// outer table. Public keys are dispatched by key type, and DSTU 4145 parameters are decoded from
// the algorithm identifier before they are shown. The tables share this cell padding, so a change
// affects all markup produced afterwards but none already written.
int g_cellPadding = 0;

const char* tr(const char* text) { return zmrTranslateString(text); }

// A missing number reads as 0, and one too large for a long reads as -1, as ASN1_INTEGER_get
// reports it.
long asnLong(const ASN1_INTEGER* n) { return n ? ASN1_INTEGER_get(n) : 0; }

// An absent or empty string adds no row at all, so optional parameters leave no bare label behind.
void addStringHexRow(TCString& out, const char* label, const ASN1_STRING* s) {
  if (s == nullptr || s->length <= 0) return;
  htmlAddHexRow(out, label, s->data, s->length, 32, 1);
}

void addIntegerHexRow(TCString& out, const char* label, const ASN1_INTEGER* n) {
  if (n == nullptr || n->length <= 0) return;
  // The number's magnitude, big-endian, as the curve parameters are shown.
  htmlAddHexRow(out, label, n->data, n->length, 32, 1);
}

constexpr const char* kNoWrapCell = "<td style=\"white-space:pre\">";

// The parameters must be non-null. A missing or empty S-box is shown as the default DKE; only one
// carried in the parameters is printed as bytes.
void addDkeRow(TCString& out, const DSTU_AlgorithmParameters* params, bool withoutDKE) {
  if (withoutDKE) return;
  if (params->sbox == nullptr || params->sbox->length <= 0) {
    out += "<tr><td width=20>&nbsp;<td>";
    out += tr("ДКЕ: <font color=green>по-умолчанию</font>");
    out += "<td></tr></td>";
    return;
  }
  out += "<tr><td width=50>&nbsp;<td>";
  // Each row of the DKE's bytes stays on one line: squeezed into the view's width, the cells
  // would break their two digits apart (and the label its letters).
  TCString table;
  htmlHexTable(table, params->sbox->data, params->sbox->length, 32, 1);
  // The match is on the bare "<td>" that htmlHexCells writes; an attribute added there would stop
  // this from taking effect. The table is built in its own string so that cells already in out
  // keep their style.
  table.replace("<td>", kNoWrapCell);
  out.cat_printf("<table cellspacing=0 cellpadding=%d><tr>%s%s</td><td>%s</td></tr></table>", g_cellPadding, kNoWrapCell,
                 tr("ДКЕ:"), table.c_str());
  out += "</tr></td>";
}

// Appends nothing unless the parameters are a SEQUENCE that decodes and names a curve. These
// checks come before the first tag, so an early return leaves no half-open table.
void addDstuParameters(TCString& out, const X509_ALGOR* algorithm, bool withoutDKE) {
  const ASN1_OBJECT* obj = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, algorithm);
  if (ptype != V_ASN1_SEQUENCE || pval == nullptr) return;
  const ASN1_STRING* seq = static_cast<const ASN1_STRING*>(pval);
  // The decoder advances the pointer it is given, so it gets a copy and seq->data stays as it was.
  const unsigned char* p = seq->data;
  std::unique_ptr<DSTU_AlgorithmParameters, decltype(&DSTU_AlgorithmParameters_free)> params(
      d2i_DSTU_AlgorithmParameters(nullptr, &p, seq->length), DSTU_AlgorithmParameters_free);
  if (!params || params->curve == nullptr) return;

  out.cat_printf("<table width = 600 cellspacing=0 cellpadding=%d ><tr><td width=20>&nbsp;<td><b>%s</b></td></tr>",
                 g_cellPadding, tr("Параметры алгоритма"));
  // The curve is a union: the type says whether custom_curve or named_curve may be read, and
  // reading the other would misinterpret the pointer.
  if (params->curve->type == DSTU_CURVE_CUSTOM) {
    const DSTU_CustomCurveSpec* c = params->curve->curve.custom_curve;
    out += htmlTableOpen();
    if (c != nullptr && c->field != nullptr) {
      htmlAddNumberRow(out, "M:", static_cast<int>(asnLong(c->field->m)));
      htmlAddNumberRow(out, "A:", static_cast<int>(asnLong(c->a)));
      addStringHexRow(out, "B:", c->b);
      addIntegerHexRow(out, "N:", c->n);
      const DSTU_Polynomial* poly = c->field->poly;
      // The polynomial is a union too. A pentanomial points to a structure of three integers, so
      // it needs its own null check; a trinomial holds its single integer directly, and asnLong
      // copes with a null one.
      if (poly != nullptr && poly->type == DSTU_POLY_PENTANOMIAL && poly->poly.pentanomial) {
        htmlAddNumberRow(out, "J:", static_cast<int>(asnLong(poly->poly.pentanomial->j)));
        htmlAddNumberRow(out, "K:", static_cast<int>(asnLong(poly->poly.pentanomial->k)));
        htmlAddNumberRow(out, "L:", static_cast<int>(asnLong(poly->poly.pentanomial->l)));
      } else if (poly != nullptr && poly->type == DSTU_POLY_TRINOMIAL) {
        htmlAddNumberRow(out, "K:", static_cast<int>(asnLong(poly->poly.k)));
      }
      addStringHexRow(out, "BP:", c->bp);
    }
    addDkeRow(out, params.get(), withoutDKE);
    out += "</table></blockquote>";
  } else {
    int curve = OBJ_obj2nid(params->curve->curve.named_curve);
    const char* name = curve != 0 ? zexObjectCaption(curve) : nullptr;
    char oid[128] = "";
    // A curve without a NID or a caption is shown by its dotted OID. OBJ_obj2txt writes into the
    // local buffer, which therefore has to outlive the use of name below.
    if (name == nullptr) {
      OBJ_obj2txt(oid, sizeof(oid), params->curve->curve.named_curve, 1);
      name = oid;
    }
    out += "<tr><td width=20>&nbsp;</td>";
    out.cat_printf("<td>%s%s</td>", tr("Именованная кривая :"), name);
    out += "</tr></td>";
    addDkeRow(out, params.get(), withoutDKE);
    out += "</table>";
  }
}

// OpenSSL's print of an EC key, folded into one block as the view shows it.
void addEcKeyPrint(TCString& out, const EVP_PKEY* key) {
  ze::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return;
  EVP_PKEY_print_public(bio.get(), key, 2, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  // Caps the text taken over at 16383 bytes. The memory BIO's data has no terminating zero, so the
  // length is passed along with the pointer.
  if (n > 16383) n = 16383;
  TCString text(data != nullptr && n > 0 ? data : "", n > 0 ? static_cast<size_t>(n) : 0);
  // The first line indented by at least four spaces begins the key bytes. Everything before it,
  // the heading lines, is dropped; if there is no such line, the whole print is shown unchanged.
  int at = text.pos("\n    ");
  if (at < 0) {
    out += text;
    return;
  }
  TCString tail = text.subString(at + 1);
  // Joins the lines before the colons go: "04:ab:" followed by an indented "cd" ends up as 04 AB
  // CD on one line, apart from extra spaces, which HTML collapses.
  tail.replace("\n    ", " ");
  tail.replace(":", " ");
  tail.replace("ASN1", "<br>ASN1");
  // Has to follow the replacements, which match text as OpenSSL prints it. It also raises the
  // inserted tag to "<BR>", which HTML treats the same.
  tail.toUpper();
  out += tail;
}

}  // namespace

// Returns the previous padding so that a caller can put it back after building its view.
int setDefHTMLCellPadding(int padding) {
  int old = g_cellPadding;
  g_cellPadding = padding;
  return old;
}

int getDefHTMLCellPadding() { return g_cellPadding; }

// Leaves the body and html elements open, so the caller appends its views and then closes them.
void init_std_html_header(TCString& out, const char* title) {
  out.reserve(65536);
  TCString titleElement;
  if (title != nullptr) titleElement.printf("<title>%s</title>", title);
  // The style sheet is part of a format string: a literal percent sign added to it must be
  // doubled.
  out.printf(
      "<html><head>%s<style>P {text-indent: 1em;}body {background: #EFFBFB none repeat scroll;"
      "margin-top: 15px;}h1, h2 {font-family: Verdana,Arial,Helvetica,sans-serif;color: #084B8A>;}"
      "table, td, th, p {font-weight: normal;font-size: 8pt;font-family: Verdana,Arial,Helvetica,"
      "sans-serif;font-style: normal;}.col-par { color: darkblue; font-style: bold; }.col-val "
      "{ color: black; }</style></head><body>",
      titleElement.c_str());
}

void htmlAddSectionHeader(TCString& out, const char* title) {
  out.cat_printf("<blockquote><font color=\"#083B7A\"><b><u>%s</u></b></font></blockquote>",
                 title ? title : "");
}

TCString htmlTableOpen() {
  return TCString::format("<table cellspacing=0 cellpadding=%d>", g_cellPadding);
}

void htmlAddTwoColumnTable(TCString& out, const char* left, const char* right) {
  out.cat_printf("<table cellspacing=0 cellpadding=%d><tr><td>%s</td><td>%s</td></tr></table>",
                 g_cellPadding, left ? left : "", right ? right : "");
}

// Both texts are inserted as markup, which is how htmlAddHexRow places a whole table in the right
// cell.
void htmlAddTwoColumnRow(TCString& out, const char* left, const char* right) {
  out.cat_printf("<tr><td>%s</td><td>%s</td></tr>", left ? left : "", right ? right : "");
}

void htmlAddNumberRow(TCString& out, const char* label, int value) {
  TCString number;
  number.assignSigned(value);
  htmlAddTwoColumnRow(out, label, number.c_str());
}

// Writes one cell per group, and the last group may be shorter: 5 bytes in groups of 2 give cells
// of 2, 2 and 1 bytes. It writes no row tags; htmlHexRows adds them.
void htmlHexCells(TCString& out, const void* data, int length, int groupBytes) {
  if (data == nullptr || length <= 0) return;
  if (groupBytes <= 0) groupBytes = 1;
  const auto* bytes = static_cast<const unsigned char*>(data);
  TCString group;
  for (int at = 0; at < length; at += groupBytes) {
    int n = length - at < groupBytes ? length - at : groupBytes;
    group.assignBuffer(bytes + at, static_cast<size_t>(n));
    out.cat_printf("<td>%s</td>", group.c_str());
  }
}

// Zero sizes are raised to 1, since a row of zero bytes would keep the loop from advancing. The
// last row takes what remains: 70 bytes with 32 one-byte cells per row give rows of 32, 32 and 6.
void htmlHexRows(TCString& out, const void* data, unsigned length, unsigned cellsPerRow,
                 unsigned groupBytes) {
  if (data == nullptr || length == 0) return;
  if (groupBytes == 0) groupBytes = 1;
  if (cellsPerRow == 0) cellsPerRow = 1;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const unsigned rowBytes = cellsPerRow * groupBytes;
  for (unsigned at = 0; at < length; at += rowBytes) {
    unsigned n = length - at < rowBytes ? length - at : rowBytes;
    out += "<tr>";
    htmlHexCells(out, bytes + at, static_cast<int>(n), static_cast<int>(groupBytes));
    out += "</tr>";
  }
}

void htmlHexTable(TCString& out, const void* data, int length, int cellsPerRow, int groupBytes) {
  out += htmlTableOpen();
  // Tested while the values are still signed, because a negative length would turn into a huge one
  // in the casts. The result is then an empty but properly closed table.
  if (length > 0 && cellsPerRow > 0 && groupBytes > 0)
    htmlHexRows(out, data, static_cast<unsigned>(length), static_cast<unsigned>(cellsPerRow),
                static_cast<unsigned>(groupBytes));
  out += "</table>";
}

void htmlAddHexRow(TCString& out, const char* label, const void* data, int length, int cellsPerRow,
                   int groupBytes) {
  TCString table;
  htmlHexTable(table, data, length, cellsPerRow, groupBytes);
  htmlAddTwoColumnRow(out, label, table.c_str());
}

// Makes a table of its own, for use outside any table; htmlAddHexRow makes only a row and needs
// one already open.
void htmlAddLabeledHexTable(TCString& out, const char* label, const void* data, int length,
                            int cellsPerRow, int groupBytes) {
  TCString table;
  htmlHexTable(table, data, length, cellsPerRow, groupBytes);
  htmlAddTwoColumnTable(out, label, table.c_str());
}

void htmlAddBigNumber(TCString& out, const char* label, const BIGNUM* n, int cellsPerRow,
                      int groupBytes) {
  if (n == nullptr) return;
  int size = BN_num_bytes(n);
  // Up to four bytes fit an unsigned long even where that type has 32 bits, so such numbers are
  // printed inline: 65537 takes 3 bytes and appears as 0x10001. Longer numbers become a hex table
  // of the magnitude, without a sign.
  if (size > 4) {
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    BN_bn2bin(n, bytes.data());
    htmlAddLabeledHexTable(out, label, bytes.data(), size, cellsPerRow, groupBytes);
    return;
  }
  TCString value;
  value.printf("%c0x%lx", BN_is_negative(n) ? '-' : ' ', static_cast<unsigned long>(BN_get_word(n)));
  htmlAddTwoColumnTable(out, label, value.c_str());
}

void htmlAddSignatureView(TCString& out, const ASN1_BIT_STRING* signature,
                          const X509_ALGOR* algorithm) {
  if (signature == nullptr || signature->length <= 0) {
    out += tr("отсутствует.");
    return;
  }
  // Rows hold 34 bytes, so a 64-byte signature takes a row of 34 and one of 30.
  htmlHexTable(out, signature->data, signature->length, 34, 1);
  if (algorithm != nullptr) {
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, algorithm);
    int nid = OBJ_obj2nid(obj);
    const char* ln = nid != NID_undef ? zexObjectCaption(nid) : "";
    out.cat_printf(
        "<table  cellspacing=0 cellpadding=%d><tr><td><b>%s</b></td><td>%s</td></tr></table>",
        g_cellPadding, tr("Алгоритм : "), ln ? ln : "");
  }
}

// withoutParameters matters only for DSTU 4145 keys, since the other branches return without
// reaching the parameter view. The decoded key is borrowed from the X509_PUBKEY and must not be
// freed here.
void getX509PubKeyView(TCString& out, X509_PUBKEY* key, bool withoutParameters) {
  EVP_PKEY* pkey = key != nullptr ? X509_PUBKEY_get0(key) : nullptr;
  // Empties the thread's whole OpenSSL error queue, so a caller that needs earlier errors must
  // read them before calling this.
  ERR_clear_error();  // an undecodable key of an outside certificate is shown, not reported
  if (pkey == nullptr) {
    // The backslashes keep the question marks before "<" from being read as a trigraph for a
    // brace.
    out += "<br><b><font color=red>?\?\?\?</font></b><br>";
    return;
  }
  int type = EVP_PKEY_id(pkey);
  if (type == NID_rsaEncryption) {
    const RSA* rsa = EVP_PKEY_get0_RSA(pkey);
    const BIGNUM* n = nullptr;
    const BIGNUM* e = nullptr;
    // Without an RSA structure both numbers stay null, and htmlAddBigNumber then adds nothing.
    if (rsa != nullptr) RSA_get0_key(rsa, &n, &e, nullptr);
    TCString label;
    label.printf(tr("Экспонента (%d бит):"), EVP_PKEY_bits(pkey));
    htmlAddBigNumber(out, label.c_str(), e, 32, 1);
    htmlAddBigNumber(out, tr("Модуль:"), n, 32, 1);
    return;
  }
  if (type == NID_X9_62_id_ecPublicKey) {
    addEcKeyPrint(out, pkey);
    return;
  }
  if (isDSTU4145wsG34311_nid(type)) {
    const unsigned char* bits = nullptr;
    int bitsLength = 0;
    X509_ALGOR* alg = nullptr;
    X509_PUBKEY_get0_param(nullptr, &bits, &bitsLength, &alg, key);
    // The key bits of a DSTU 4145 key are themselves a DER OCTET STRING, so this layer is removed
    // before the bytes are shown. If that fails, an error text takes their place and the
    // parameters below are still shown.
    const unsigned char* p = bits;
    ze::Asn1OctetPtr octets(
        bits != nullptr ? d2i_ASN1_OCTET_STRING(nullptr, &p, bitsLength) : nullptr);
    if (octets)
      htmlHexTable(out, octets->data, octets->length, 34, 1);
    else
      out += tr("<br><b><font color =red>Ошибка декодирования открытого ключа!</font></b>");
    if (!withoutParameters && alg != nullptr) getX509AlgParsView(out, alg, false);
    return;
  }
  const char* ln = OBJ_nid2ln(type);
  out.cat_printf(tr("<br><b><font color =red>Неподдерживаемый агоритм ключа: %s!</font></b>"),
                 ln ? ln : "");
}

void getX509AlgParsView(TCString& out, const X509_ALGOR* algorithm, bool withoutDKE) {
  if (algorithm == nullptr) return;
  const ASN1_OBJECT* obj = nullptr;
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(&obj, &ptype, &pval, algorithm);
  int nid = OBJ_obj2nid(obj);
  // An unknown algorithm produces no output, not even an empty table.
  if (nid == NID_undef) return;
  const char* ln = zexObjectCaption(nid);
  out.cat_printf("<table  cellspacing=\"0\" cellpadding=\"%d\"><tr><td><b>%s</b></td><td>%s</td></tr>",
                 g_cellPadding, tr("Алгоритм :"), ln ? ln : "");
  if (nid == NID_rsaEncryption) {
    // The length row appears only when the parameter is an INTEGER; the usual RSA identifier
    // carries NULL, and then the table is simply closed.
    if (ptype == V_ASN1_INTEGER && pval != nullptr)
      out.cat_printf(tr("<tr><td><b>Длина ключа,бит :</b></td><td>%d</td></tr></table>"),
                     static_cast<int>(ASN1_INTEGER_get(static_cast<const ASN1_INTEGER*>(pval))));
    else
      out += "</table>";
    return;
  }
  out += "</table>";
  // The DSTU 7564 signature forms are objects made at start-up: no fixed NIDs.
  if (!isDSTU4145_nid(nid)) return;
  addDstuParameters(out, algorithm, withoutDKE);
}

namespace {
// The database's blocked bit marks an object status; an error word may have that bit too.
int shownStatus(int status) {
  // The error test comes first, so an error word that happens to have the bit keeps its value and
  // htmlStatusColor shows it red, not gray.
  const bool blocked = !zexIsError(static_cast<ZEXSTATUS>(status)) && (status & ZEX_CERT_DB_BLOCKED_BIT) != 0;
  return blocked ? ZEX_CERT_BLOCKED : status;
}
}  // namespace

// Takes the raw status, blocked bit included, and maps it itself. The results go unquoted into a
// font tag, so a value that needs quotes carries its own.
const char* htmlStatusColor(int status) {
  status = shownStatus(status);
  switch (status) {
    case ZEX_REQ_GENERATED:
    case ZEX_REQ_ACCEPTED_BY_CA:
    case ZEX_REQ_ACCEPTED_FOR_REGISTRATION:
      return "\"083B7A\"";
    case ZEX_REQ_SENT:
    case ZEX_CERT_NOT_YET_VALID:
      return "teal";
    case ZEX_REQ_GRANTED:
    case ZEX_REQ_PUBLISHED:
    case ZEX_CERT_VALID:
      return "green";
    case ZEX_CERT_BLOCKED:
      return "gray";
    case ZEX_CERT_REVOKED:
    case ZEX_CERT_EXPIRED:
      return "maroon";
    case ZEX_CERT_REPLACED:
      return "purple";
    default:
      return zexIsError(static_cast<ZEXSTATUS>(status)) ? "red" : "black";
  }
}

// Status 0 means there is nothing to show, and a date of 0 leaves out the date cell.
void htmlAddStatusRow(TCString& out, TZeX509Base* object, bool skip, long date) {
  if (skip || object == nullptr || object->status() == 0) return;
  // Mapped here because the status text needs it as well as the color. htmlStatusColor maps once
  // more, which changes nothing for a value already mapped.
  const int status = shownStatus(object->status());
  TCString dateCell;
  // The translated text is the format string, so a translation must keep its single %s; the same
  // holds for the other translated formats in these views.
  if (date != 0) dateCell.printf(tr("<td>дата - %s</td>"), dateTimeStr(date).c_str());
  out.cat_printf(tr("<tr><td><b>Cтатус:</b></td><td><font color = %s><b>&nbsp;&nbsp;%s</b></font></td>%s</tr>"),
                 htmlStatusColor(status), getXStatusText(status).c_str(), dateCell.c_str());
}

void htmlAddFlagsSection(TCString& out, TZeX509Base* object) {
  if (object == nullptr) return;
  unsigned flags = object->getFlags();
  if (flags == 0) return;
  htmlAddSectionHeader(out, tr("Свойства"));
  TCString list("<ul>");
  // Tries bits 0 to 29, lowest first, so flags of 5 look up the texts for 1 and 4. A flag without
  // a text is passed over.
  for (unsigned bit = 1; bit != 0 && bit <= 0x20000000u; bit <<= 1) {
    if ((flags & bit) == 0) continue;
    const char* text = getFlagText(static_cast<int>(bit));
    if (text != nullptr) list.cat_printf("<li>%s</li>", text);
  }
  list += "</ul>";
  htmlAddTwoColumnTable(out, "", list.c_str());
}

void htmlAddProfileHeader(TCString& out, TZeX509Base* object) {
  TCXProfileDescriptor* profile = object != nullptr ? object->profile() : nullptr;
  if (profile != nullptr) out += zexProfileServices().printText(profile, false);
}

void htmlAddProfileFooter(TCString& out, TZeX509Base* object) {
  TCXProfileDescriptor* profile = object != nullptr ? object->profile() : nullptr;
  if (profile != nullptr) out += zexProfileServices().printText(profile, true);
}

void getRevokedCertCaption(TZeX509Base* object, int reason, TCString& out) {
  if (object == nullptr) return;
  TCString kind = object->getKindDescirption(0);
  // Reasons 6 and 8 are certificateHold and removeFromCRL among the X.509 CRL reason codes, hence
  // blocked and resumed; any other value reads as revoked.
  const char* action = reason == 6 ? tr("заблокирован") : reason == 8 ? tr("возобновлен") : tr("отозван");
  out.printf(tr("Информация об сертификате %s%s, который будет %s"),
             kind.isEmpty() ? "" : tr("ключа"), kind.c_str(), action);
}

namespace {
// Gives an empty string for a null or empty input.
TCString plainHex(const ASN1_STRING* s) {
  TCString t;
  if (s != nullptr && s->length > 0) t.assignBuffer(s->data, static_cast<size_t>(s->length));
  return t;
}
}  // namespace

// The plain-text counterpart of the DSTU 4145 views above: it prints the same fields but works
// from already decoded keys and always states the DKE. Without a curve it prints nothing, while a
// missing key value only drops the public key lines. A parameter added here usually belongs in
// addDstuParameters too.
void getX509PubPlainView(TCString& out, const DSTU_KEYS* key) {
  if (key == nullptr || key->params == nullptr || key->params->curve == nullptr) return;
  const DSTU_AlgorithmParameters* params = key->params;
  if (key->key != nullptr && key->key->length > 0)
    out.cat_printf(tr("Открытый ключ:\n  %s\n"), plainHex(key->key).c_str());
  out += tr("Параметры алгоритма:\n");
  // Worked out once because both the custom and the named curve branch end with the DKE line.
  const bool ownDke = params->sbox != nullptr && params->sbox->length > 0;
  if (params->curve->type == DSTU_CURVE_CUSTOM) {
    const DSTU_CustomCurveSpec* c = params->curve->curve.custom_curve;
    if (c != nullptr && c->field != nullptr) {
      out.cat_printf(" M: %d\n", static_cast<int>(asnLong(c->field->m)));
      out.cat_printf(" A: %d\n", static_cast<int>(asnLong(c->a)));
      if (c->b && c->b->length > 0) out.cat_printf(" B:   %s\n", plainHex(c->b).c_str());
      if (c->n && c->n->length > 0) out.cat_printf(" N:   %s\n", plainHex(c->n).c_str());
      const DSTU_Polynomial* poly = c->field->poly;
      if (poly != nullptr && poly->type == DSTU_POLY_PENTANOMIAL && poly->poly.pentanomial) {
        out.cat_printf(" J:   %d\n", static_cast<int>(asnLong(poly->poly.pentanomial->j)));
        out.cat_printf(" K:   %d\n", static_cast<int>(asnLong(poly->poly.pentanomial->k)));
        out.cat_printf(" L:   %d\n", static_cast<int>(asnLong(poly->poly.pentanomial->l)));
      } else if (poly != nullptr && poly->type == DSTU_POLY_TRINOMIAL) {
        out.cat_printf(" K: %d\n", static_cast<int>(asnLong(poly->poly.k)));
      }
      if (c->bp && c->bp->length > 0) out.cat_printf(" BP:  %s\n", plainHex(c->bp).c_str());
    }
    if (ownDke)
      out.cat_printf(tr(" ДКЕ: %s\n"), plainHex(params->sbox).c_str());
    else
      out += tr("Используется ДКЕ по-умолчанию.\n");
  } else {
    const int curve = OBJ_obj2nid(params->curve->curve.named_curve);
    char oid[128] = "";
    const char* name = curve != 0 ? zexObjectCaption(curve) : nullptr;
    // The same fallback to the dotted OID as in the HTML view, so name is never null in the print
    // below.
    if (name == nullptr) {
      OBJ_obj2txt(oid, sizeof(oid), params->curve->curve.named_curve, 1);
      name = oid;
    }
    out.cat_printf(tr(" Именованная кривая : %s\n"), name);
    if (ownDke)
      out.cat_printf(tr(" ДКЕ: %s\n"), plainHex(params->sbox).c_str());
    else
      out += tr("  Используется ДКЕ по-умолчанию.\n");
  }
}
