// Mark-up pieces of the object views: byte tables, numbers, the signature
// view, algorithm parameters, the status row and the page header.
#include "zex/ZeXHtml.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zex/ZeX509.h"
#include "zex/ZeX509Routines.h"
#include "zex/dstu_key.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

// Finds marks by restarting the search one character past each hit until pos answers below zero.
// Marks are matched literally, so "<td>" does not count a cell that carries attributes.
int countOf(const TCString& text, const char* what) {
  int n = 0;
  for (int at = text.pos(what); at >= 0; at = text.pos(what, at + 1)) ++n;
  return n;
}

// Cell padding is a process-wide default that the table builders read, so the fixture sets it to 0
// before each test and puts the previous value back afterwards. A test may change it freely, as
// PageHeaderAndTables does.
class Html : public ::testing::Test {
 protected:
  // Runs once for the whole suite. The tests compare with captions and numeric identifiers of the
  // system's objects, which have to exist by then.
  static void SetUpTestSuite() {
    zexCreateSystemObjects();
    ZeX_OSSLInit();
  }
  // The setter returns the value it replaces, which is what TearDown needs.
  void SetUp() override { oldPadding = setDefHTMLCellPadding(0); }
  void TearDown() override { setDefHTMLCellPadding(oldPadding); }
  int oldPadding = 0;
};

TEST_F(Html, EscapedText) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
      {"a & \"b\"", "a &amp; &quot;b&quot;"},
      {"", ""},
  };
  // The ampersand case also shows that escaping happens once: the & inside the produced &quot; is
  // not turned into &amp; again.
  for (const auto& c : cases) EXPECT_STREQ(htmlEscaped(c.in).c_str(), c.out) << c.in;
  EXPECT_TRUE(htmlEscaped(nullptr).isEmpty());
}

TEST_F(Html, HexRows) {
  // Here cells is the number of groups in a row, not of bytes. Cells in total are length / group
  // rounded up, and rows are that total / cells rounded up: 10 bytes in groups of 2 give 5 cells,
  // and at 4 to a row 2 rows.
  struct Case {
    unsigned length, cells, group;
    int rows, cellsTotal;
  } cases[] = {
      {64, 32, 1, 2, 64},  // exact rows, no empty one
      {70, 34, 1, 3, 70},  // a shorter last row
      {10, 4, 2, 2, 5},    // groups of two bytes
      {5, 4, 2, 1, 3},     // last group short
      {0, 4, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<unsigned char> bytes(c.length, 0xAB);
    TCString out;
    htmlHexRows(out, bytes.data(), c.length, c.cells, c.group);
    EXPECT_EQ(countOf(out, "<tr>"), c.rows);
    EXPECT_EQ(countOf(out, "<td>"), c.cellsTotal);
  }
  TCString cells;
  // Three bytes in groups of two leave a last cell of one byte. 0x01 must come out as 01, upper
  // case and with its leading zero.
  const unsigned char two[] = {0x01, 0xFE, 0x10};
  htmlHexCells(cells, two, 3, 2);
  EXPECT_EQ(cells, "<td>01FE</td><td>10</td>");
}

TEST_F(Html, SignatureViewRows) {
  ASN1_BIT_STRING* sig = ASN1_BIT_STRING_new();
  std::vector<unsigned char> bytes(70, 0x5A);
  ASN1_BIT_STRING_set(sig, bytes.data(), 70);
  TCString out;
  htmlAddSignatureView(out, sig, nullptr);
  // 70 bytes fill rows of 34, 34 and 2, so the third row has to hold exactly two cells.
  EXPECT_EQ(countOf(out, "<tr>"), 3);
  EXPECT_EQ(countOf(out, "<td>"), 70);
  // Each inner search gives the start of one row and the next begins a character later, so the
  // outermost call lands on the third "<tr>".
  int lastRow = out.pos("<tr>", out.pos("<tr>", out.pos("<tr>") + 1) + 1);
  EXPECT_EQ(countOf(out.subString(lastRow), "<td>"), 2);
  ASN1_BIT_STRING_free(sig);
  TCString none;
  htmlAddSignatureView(none, nullptr, nullptr);
  EXPECT_EQ(none, "отсутствует.");
}

TEST_F(Html, BigNumbers) {
  // The shown text begins with a place for the sign: a blank for zero and positive numbers, a
  // minus for negative ones. 65537 is 0x10001, hence " 0x10001".
  struct Case {
    const char* dec;
    const char* shown;
  } cases[] = {{"65537", " 0x10001"}, {"-5", "-0x5"}, {"0", " 0x0"}};
  for (const auto& c : cases) {
    // BN_dec2bn allocates the number when the pointer is null, so it must start as null and the
    // loop frees it on every pass.
    BIGNUM* n = nullptr;
    BN_dec2bn(&n, c.dec);
    TCString out;
    htmlAddBigNumber(out, "L:", n, 32, 1);
    EXPECT_NE(out.pos(c.shown), -1) << out.c_str();
    BN_free(n);
  }
  BIGNUM* big = nullptr;
  BN_hex2bn(&big, "0102030405");
  TCString out;
  htmlAddBigNumber(out, "L:", big, 32, 1);
  EXPECT_EQ(countOf(out, "<td>"), 5 + 2);  // five byte cells inside the label's row
  BN_free(big);
  TCString none;
  // A missing number adds nothing at all, not even its label.
  htmlAddBigNumber(none, "L:", nullptr, 32, 1);
  EXPECT_TRUE(none.isEmpty());
}

TEST_F(Html, AlgorithmParameters) {
  X509_ALGOR* rsa = X509_ALGOR_new();
  // An explicit NULL parameter, the usual form for RSA, must still give a complete table.
  X509_ALGOR_set0(rsa, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr);
  TCString out;
  getX509AlgParsView(out, rsa, false);
  EXPECT_TRUE(out.endsWith("</table>"));
  // Algorithms and curves read with the system's captions, not OpenSSL's long names.
  EXPECT_NE(out.pos(zexObjectCaption(NID_rsaEncryption)), -1) << out.c_str();
  EXPECT_EQ(out.pos("rsaEncryption"), -1) << out.c_str();
  X509_ALGOR_free(rsa);

  // A named DSTU 4145 curve without its own S-box shows the default DKE.
  const unsigned char params[] = {0x30, 0x0F, 0x06, 0x0D, 0x2A, 0x86, 0x24, 0x02, 0x01,
                                  0x01, 0x01, 0x01, 0x03, 0x01, 0x01, 0x02, 0x06};
  ASN1_STRING* seq = ASN1_STRING_new();
  ASN1_STRING_set(seq, params, sizeof(params));
  X509_ALGOR* dstu = X509_ALGOR_new();
  // X509_ALGOR_set0 takes over seq, so freeing dstu later frees the string too; a separate free
  // would be a double one.
  X509_ALGOR_set0(dstu, OBJ_nid2obj(NID_dstu4145le), V_ASN1_SEQUENCE, seq);
  TCString view;
  getX509AlgParsView(view, dstu, false);
  EXPECT_NE(view.pos("по-умолчанию"), -1) << view.c_str();
  EXPECT_NE(view.pos(zexObjectCaption(NID_uacurve6)), -1) << view.c_str();
  // The third argument leaves the DKE part out, while the same parameters showed it with false.
  TCString noDke;
  getX509AlgParsView(noDke, dstu, true);
  EXPECT_EQ(noDke.pos("по-умолчанию"), -1);
  X509_ALGOR_free(dstu);

  // The forms with a DSTU 7564 digest are objects made at start-up; their
  // parameters show the same way.
  ASN1_STRING* seq2 = ASN1_STRING_new();
  // The first string went away together with dstu, so this algorithm needs a string of its own.
  ASN1_STRING_set(seq2, params, sizeof(params));
  X509_ALGOR* k256 = X509_ALGOR_new();
  // OBJ_nid2obj answers null for an identifier that was not registered. Stopping here keeps a null
  // object out of X509_ALGOR_set0.
  ASSERT_NE(OBJ_nid2obj(zexNid(zexobj::k_dstu4145le)), nullptr);
  X509_ALGOR_set0(k256, OBJ_nid2obj(zexNid(zexobj::k_dstu4145le)), V_ASN1_SEQUENCE, seq2);
  TCString kView;
  getX509AlgParsView(kView, k256, false);
  EXPECT_NE(kView.pos(zexObjectCaption(NID_uacurve6)), -1) << kView.c_str();
  X509_ALGOR_free(k256);
}

TEST_F(Html, PlainKeyView) {
  // The sample user's key: a named curve with the default DKE.
  const char* dir = std::getenv("ZE_SHARED_DIR");
  // Without ZE_SHARED_DIR the sample is looked for relative to the working directory, so the test
  // then depends on where it is started.
  TZeX509 cert{TCString((std::string(dir ? dir : "../shared") + "/vectors/samples/testpki-userfiz.cer").c_str())};
  ASSERT_NE(cert.getPubKey(), nullptr);
  // The key structure belongs to the test, which frees it below once the view has been compared
  // with its fields.
  DSTU_KEYS* keys = getEVP_PKEY_DSTU_pubkey(cert.getPubKey());
  ASSERT_NE(keys, nullptr);
  TCString view;
  getX509PubPlainView(view, keys);
  EXPECT_TRUE(view.startsWith("Открытый ключ:\n  ")) << view.c_str();
  EXPECT_NE(view.pos("Параметры алгоритма:\n"), -1);
  // The expected line follows the kind of curve found in the key: a custom curve lists its
  // numbers, starting at M, and another one is given by name.
  const bool named = keys->params->curve->type != DSTU_CURVE_CUSTOM;
  EXPECT_NE(view.pos(named ? " Именованная кривая : " : " M: "), -1) << view.c_str();
  EXPECT_TRUE(view.endsWith("Используется ДКЕ по-умолчанию.\n") || view.pos(" ДКЕ: ") >= 0) << view.c_str();
  // The key's bytes as unbroken hexadecimal.
  TCString hex;
  hex.assignBuffer(keys->key->data, static_cast<size_t>(keys->key->length));
  EXPECT_NE(view.pos(hex.c_str()), -1);
  DSTU_KEYS_free(keys);
  TCString none;
  getX509PubPlainView(none, nullptr);
  EXPECT_TRUE(none.isEmpty());
}

TEST_F(Html, StatusRowAndCaptions) {
  struct Case {
    int status;
    const char* color;
    const char* text;
  } cases[] = {
      {0x2105, "gray", "Блокирован"}, {0x2002, "green", "Действует"}, {0x2001, "teal", "Сертифицирован"},
      {0x2006, "maroon", "Окончил действие"}, {0x1001, "\"083B7A\"", "Сгенерирован"},
  };
  // Each status is shown twice: with false as third argument the row carries colour and text, with
  // true nothing is added for these same statuses.
  for (const auto& c : cases) {
    TZeX509 cert;
    cert.setStatus(c.status);
    TCString row;
    htmlAddStatusRow(row, &cert, false, 0);
    EXPECT_NE(row.pos(c.color), -1) << row.c_str();
    EXPECT_NE(row.pos(c.text), -1) << row.c_str();
    TCString skipped;
    htmlAddStatusRow(skipped, &cert, true, 0);
    EXPECT_TRUE(skipped.isEmpty());
  }
  // Error words have the top bit set and do not fit a positive int, hence the cast. They give red,
  // and a status without a colour of its own gives black.
  EXPECT_STREQ(htmlStatusColor(static_cast<int>(0xC0800031u)), "red");
  EXPECT_STREQ(htmlStatusColor(0x3033), "black");
  // An error word with the database's blocked bit is still an error.
  EXPECT_STREQ(htmlStatusColor(static_cast<int>(0xC0C00301u)), "red");

  TZeX509 plain;
  TCString caption;
  // The number selects the wording: 1 reads as revoked, without mentioning the key, and 6 as
  // blocked.
  getRevokedCertCaption(&plain, 1, caption);
  EXPECT_NE(caption.pos("отозван"), -1);
  EXPECT_EQ(caption.pos("ключа"), -1);
  getRevokedCertCaption(&plain, 6, caption);
  EXPECT_NE(caption.pos("заблокирован"), -1);

  // 0x4001 is 0x4000 + 1. The texts are joined from the lowest bit up, with a comma and no blank,
  // and no bits give an empty text.
  EXPECT_EQ(getFlagsDescriprion(0x4001), TCString(getFlagText(1)) + "," + getFlagText(0x4000));
  EXPECT_TRUE(getFlagsDescriprion(0).isEmpty());
  // The two values differ in bit 0x100 alone, which must not change the text.
  EXPECT_EQ(getXStatusText(0x2106), getXStatusText(0x2006));
  EXPECT_EQ(getXStatusText(0x2003), "Неизвестный статус");
}

TEST_F(Html, PageHeaderAndTables) {
  TCString page;
  // A null title leaves out the title element altogether instead of writing an empty one.
  init_std_html_header(page, nullptr);
  EXPECT_EQ(page.pos("<title>"), -1);
  EXPECT_TRUE(page.endsWith("<body>"));
  init_std_html_header(page, "T");
  EXPECT_NE(page.pos("<head><title>T</title><style>"), -1);
  // The new default must reach both the bare opening tag and the ready-made two-column table;
  // TearDown undoes it.
  setDefHTMLCellPadding(2);
  EXPECT_EQ(htmlTableOpen(), "<table cellspacing=0 cellpadding=2>");
  TCString two;
  htmlAddTwoColumnTable(two, "a", "b");
  EXPECT_EQ(two, "<table cellspacing=0 cellpadding=2><tr><td>a</td><td>b</td></tr></table>");
}

}  // namespace
