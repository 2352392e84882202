// The CRL contents view: every entry of the test PKI's CRLs and of a large CRL issued here
// listed as the CRL holds it, the filter panel, sorting, search and the column widths file.
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <ctime>
#include <memory>

#include "TestSupport.h"
#include "crlview/CrlContentView.h"
#include "zex/ZeX509Rev.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXDBFilter.h"
#include "zex/asn1int.h"
#include "zex/cfg_macro.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

namespace {

const QString kSamples = QString::fromUtf8(ZE_SHARED_DIR) + QStringLiteral("/vectors/samples/");
constexpr time_t kBase = 1700000000;  // 2023-11-14 22:13:20 UTC

// Reasons given to the entries of the issued CRL, by serial modulo 5.
int reasonFor(int serial) {
  static const int kReasons[] = {1, 6, 8, 4, 0};
  return kReasons[serial % 5];
}

// A CRL with n entries: serial i + 1, revoked a minute apart, reasons cycling; serial 7 is
// listed a second time, earlier, as the last entry.
void issue(TZeXCrl& crl, int n) {
  for (int i = 0; i < n; ++i) {
    TZeX509Rev r(TCASN1Integer(i + 1), TCASN1Time(kBase + i * 60));
    r.setReason(reasonFor(i + 1));
    r.setInvalidityDate(TCASN1Time(kBase + i * 60 - 3600));
    QVERIFY(crl.addRev(r));
  }
  TZeX509Rev again(TCASN1Integer(7), TCASN1Time(kBase - 86400));
  again.setReason(1);
  QVERIFY(crl.addRev(again));
}

QString hexSerial(const ASN1_INTEGER* s) {
  return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s)).toHex().toUpper();
}

QStringList column(TCAdvancedListView* v, int c) {
  QStringList out;
  for (int r = 0; r < v->rowCount(); ++r) out << v->listModel()->row(r).texts.value(c);
  return out;
}

}  // namespace

class CrlContentViewTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;

 private slots:
  void initTestCase() {
    qputenv("TZ", "UTC");
    tzset();
    zexCreateSystemObjects();
    ZeX_OSSLInit();
    initFBDescriptors();
  }

  // Every test has its own folders and registry.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QDir(dir_->path()).mkpath("public");
    QDir(dir_->path()).mkpath("appdata");
    qputenv("PUBLIC", dir_->filePath("public").toUtf8());
    qputenv("ALLUSERSPROFILE", dir_->filePath("public").toUtf8());
    qputenv("ZEX_REGISTRY_FILE", dir_->filePath("registry").toUtf8());
    registerCFGMacro("APPLDATA", dir_->filePath("appdata").toUtf8().constData());
    registerCFGMacro("APPL", "");
  }

  // The test PKI's CRLs, the base alone and with its delta: one row per entry, with the serial,
  // date and reason that OpenSSL reads from the file.
  void listsTheTestPkiEntries() {
    TZeXCrl full, delta;
    QVERIFY(full.read((kSamples + "testpki-full.crl").toUtf8().constData()));
    QVERIFY(delta.read((kSamples + "testpki-delta.crl").toUtf8().constData()));
    for (bool withDelta : {false, true}) {
      if (withDelta) full.assignDeltaCrl(&delta);
      TCRLContentFrame frame;
      frame.setCrl(&full);
      TCAdvancedListView* v = frame.list();
      QCOMPARE(v->rowCount(), full.totalRev());
      QVERIFY(v->rowCount() > 0);
      QVERIFY(frame.serialCheck()->isEnabled());
      // Read the files again with OpenSSL alone: base entries, then the delta's.
      QStringList serials, reasons, dates;
      for (const char* name : {"testpki-full.crl", "testpki-delta.crl"}) {
        if (!withDelta && QByteArray(name) == "testpki-delta.crl") break;
        FILE* f = std::fopen((kSamples + name).toUtf8().constData(), "rb");
        QVERIFY(f);
        X509_CRL* c = d2i_X509_CRL_fp(f, nullptr);
        std::fclose(f);
        QVERIFY(c);
        STACK_OF(X509_REVOKED)* revs = X509_CRL_get_REVOKED(c);
        for (int i = 0; i < sk_X509_REVOKED_num(revs); ++i) {
          X509_REVOKED* e = sk_X509_REVOKED_value(revs, i);
          serials << hexSerial(X509_REVOKED_get0_serialNumber(e));
          auto* r = static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(e, NID_crl_reason, nullptr, nullptr));
          reasons << QString::fromUtf8(getRevokedReason(r ? static_cast<int>(ASN1_ENUMERATED_get(r)) : 0));
          ASN1_ENUMERATED_free(r);
          struct tm t {};
          ASN1_TIME_to_tm(X509_REVOKED_get0_revocationDate(e), &t);
          dates << QString::asprintf("%02d.%02d.%04d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
        }
        X509_CRL_free(c);
      }
      if (withDelta && delta.numRev() > 0 && full.totalRev() == full.numRev()) serials = serials.mid(0, full.numRev());
      QCOMPARE(column(v, 0), serials.mid(0, v->rowCount()));
      QCOMPARE(column(v, 2), reasons.mid(0, v->rowCount()));
      const QStringList shown = column(v, 1);
      for (int i = 0; i < shown.size(); ++i) QVERIFY2(shown[i].startsWith(dates[i]), qPrintable(shown[i]));
      QCOMPARE(column(v, 4).first(), QStringLiteral("0"));
      frame.resize(951, 300);
      QVERIFY(savePng(&frame, withDelta ? "testpki_full_delta" : "testpki_full"));
    }
  }

  // A large CRL: the filter narrows by reason, serial and dates; a reason no entry has gives
  // an empty list and the reset brings back every entry in the CRL's order; a second CRL in
  // the same frame keeps the filter.
  void filtersTheEntries() {
    TZeXCrl crl;
    issue(crl, 500);
    TCRLContentFrame frame;
    frame.setCrl(&crl);
    TCAdvancedListView* v = frame.list();
    QCOMPARE(v->rowCount(), 501);
    QVERIFY(!frame.filterButton()->isEnabled());

    frame.reasonCheck()->setChecked(true);
    QVERIFY(frame.filterButton()->isEnabled());
    QVERIFY(frame.reasonBox()->isEnabled());
    QVERIFY(!frame.serialEdit()->isEnabled());
    struct Case {
      int reason;
      int rows;
    } cases[] = {{6, 100}, {8, 100}, {1, 101}, {9, 0}};
    for (const Case& c : cases) {
      frame.reasonBox()->SetChecked(static_cast<uint64_t>(c.reason));
      frame.filterButton()->click();
      QCOMPARE(v->rowCount(), c.rows);
      const QString text = QString::fromUtf8(getRevokedReason(c.reason));
      for (const QString& r : column(v, 2)) QCOMPARE(r, text);
    }
    frame.resetButton()->click();
    QVERIFY(!frame.reasonCheck()->isChecked());
    QCOMPARE(v->rowCount(), 501);
    QCOMPARE(column(v, 4).mid(0, 3), QStringList({"0", "1", "2"}));

    // Serial numbers as masks over their hexadecimal text: serial 7 is listed twice.
    frame.serialCheck()->setChecked(true);
    frame.serialEdit()->setText(QStringLiteral("  07 "));
    frame.filterButton()->click();
    QCOMPARE(column(v, 0), QStringList({"07", "07"}));
    frame.serialEdit()->setText(QStringLiteral("01*"));
    frame.filterButton()->click();
    QCOMPARE(v->rowCount(), 1 + 245);  // "01", and 256..500 as "0100".."01F4"
    frame.serialCheck()->setChecked(false);

    // Dates: from and to, each bound inclusive.
    frame.fromCheck()->setChecked(true);
    frame.toCheck()->setChecked(true);
    frame.fromEdit()->SetDateAndTime(kBase + 10 * 60);
    frame.toEdit()->SetDateAndTime(kBase + 19 * 60);
    frame.filterButton()->click();
    QCOMPARE(v->rowCount(), 10);
    QCOMPARE(column(v, 0).first(), QStringLiteral("0B"));
    QVERIFY(savePng(&frame, "filtered_by_dates"));

    // Another CRL in the same frame: the same filter.
    TZeXCrl other;
    issue(other, 30);
    frame.setCrl(&other);
    QCOMPARE(v->rowCount(), 10);
    frame.setCrl(nullptr);
    QCOMPARE(v->rowCount(), 0);
    QVERIFY(!frame.serialCheck()->isEnabled());
  }

  // Dates are shown in local time once: 21:30 UTC is 23:30 two hours east, still the same day;
  // the date bounds are read as the local time the pickers show.
  void showsLocalDates() {
    qputenv("TZ", "EET-2");
    tzset();
    TZeXCrl crl;
    const time_t lateUtc = 1699997400;  // 14.11.2023 21:30 UTC, 23:30 at UTC+2
    TZeX509Rev r(TCASN1Integer(5), TCASN1Time(lateUtc));
    r.setReason(1);
    QVERIFY(crl.addRev(r));
    TCRLContentFrame frame;
    frame.setCrl(&crl);
    const QString shown = column(frame.list(), 1).value(0);
    frame.fromCheck()->setChecked(true);
    frame.fromEdit()->SetDateAndTime(1700002800);  // 14.11.2023 23:00 as shown
    frame.filterButton()->click();
    const int kept = frame.list()->rowCount();
    frame.fromEdit()->SetDateAndTime(1700006400);  // 15.11.2023 00:00 as shown
    frame.filterButton()->click();
    const int keptLater = frame.list()->rowCount();
    qputenv("TZ", "UTC");
    tzset();
    QCOMPARE(shown, QStringLiteral("14.11.2023"));
    QCOMPARE(kept, 1);
    QCOMPARE(keptLater, 0);
  }

  // An empty CRL: nothing listed and nothing to filter.
  void emptyCrl() {
    TZeXCrl crl;
    TCRLContentFrame frame;
    frame.setCrl(&crl);
    QCOMPARE(frame.list()->rowCount(), 0);
    for (QCheckBox* c : {frame.serialCheck(), frame.reasonCheck(), frame.fromCheck(), frame.toCheck()})
      QVERIFY(!c->isEnabled());
  }

  // Column clicks sort by the column's meaning, a second click reverses; equal serials go by
  // their revocation dates; search finds a serial.
  void sortsAndSearches() {
    TZeXCrl crl;
    issue(crl, 300);
    TCRLContentFrame frame;
    frame.setCrl(&crl);
    TCAdvancedListView* v = frame.list();
    v->ColClick(0);  // serial
    QStringList serials = column(v, 0);
    QCOMPARE(serials.mid(0, 8), QStringList({"01", "02", "03", "04", "05", "06", "07", "07"}));
    QCOMPARE(column(v, 4)[6], QStringLiteral("300"));  // the earlier revocation of serial 7 first
    QCOMPARE(serials.last(), QStringLiteral("012C"));  // 300 after 255: as integers, not texts
    v->ColClick(0);
    QCOMPARE(column(v, 0).first(), QStringLiteral("012C"));
    v->ColClick(1);  // revocation date
    QCOMPARE(column(v, 4).first(), QStringLiteral("300"));
    v->ColClick(2);  // reason
    const QStringList reasons = column(v, 2);
    QCOMPARE(reasons.first(), QString::fromUtf8(getRevokedReason(0)));
    QCOMPARE(reasons.last(), QString::fromUtf8(getRevokedReason(8)));
    v->ColClick(4);  // index: the CRL's order again
    QCOMPARE(column(v, 4).mid(0, 2), QStringList({"0", "1"}));

    QVERIFY(v->SearchTextEx(QStringLiteral("fa"), true, true, false, 0));
    QCOMPARE(v->listModel()->row(v->LastMatch()).texts.value(0), QStringLiteral("FA"));
    QVERIFY(!v->SearchTextEx(QStringLiteral("ABCDEF"), true, true, false, 0));
  }

  // Column widths: the table's without a file; written to the PUBLIC folder's file when the
  // frame goes and read back by the next one; the APPLDATA folder's file is read when PUBLIC
  // has none; the file is named after the application when APPL is set.
  void keepsColumnWidths() {
    TZeXCrl crl;
    issue(crl, 3);
    const QString pubFile = dir_->filePath("public/lst_dsk.ini");
    {
      TCRLContentFrame frame;
      frame.setCrl(&crl);
      QCOMPARE(frame.list()->columnWidth(0), 200);
      QCOMPARE(frame.list()->columnWidth(4), 60);
      QVERIFY(!QFile::exists(pubFile));
      frame.list()->header()->resizeSection(0, 123);
      frame.list()->header()->resizeSection(3, 77);
    }
    QVERIFY(QFile::exists(pubFile));
    QCOMPARE(getCFGMacroValue("DST_FILE"), TCString(pubFile.toUtf8().constData()));
    QSettings ini(pubFile, QSettings::IniFormat);
    QCOMPARE(ini.value("alv1/w400").toInt(), 123);
    QCOMPARE(ini.value("alv1/w20000").toInt(), 77);
    QCOMPARE(ini.value("alv1/w4000000").toInt(), 60);
    {
      TCRLContentFrame frame;
      frame.setCrl(&crl);
      QCOMPARE(frame.list()->columnWidth(0), 123);
      QCOMPARE(frame.list()->columnWidth(3), 77);
    }

    // Named after the application; loading falls back to the APPLDATA folder.
    registerCFGMacro("APPL", "ZeXView");
    QFile f(dir_->filePath("appdata/ZeXView_dsk.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[alv1]\nw80000=150\nw400=0\n");
    f.close();
    {
      TCRLContentFrame frame;
      frame.setCrl(&crl);
      QCOMPARE(frame.list()->columnWidth(2), 150);
      QCOMPARE(frame.list()->columnWidth(0), 200);  // a zero width keeps the table's
    }
    QVERIFY(QFile::exists(dir_->filePath("public/ZeXView_dsk.ini")));
  }

  // The filter panel's state is kept in the registry and comes back with the next frame.
  void keepsThePanelState() {
    TZeXCrl crl;
    issue(crl, 3);
    {
      TCRLContentFrame frame;
      frame.setCrl(&crl);
      frame.reasonCheck()->setChecked(true);
      frame.reasonBox()->SetChecked(6);
      frame.serialCheck()->setChecked(true);
      frame.serialEdit()->setText(QStringLiteral("0A"));
    }
    TCRLContentFrame frame;
    QVERIFY(frame.reasonCheck()->isChecked());
    QVERIFY(frame.serialCheck()->isChecked());
    QCOMPARE(frame.reasonBox()->GetChecked(), uint64_t{6});
    QCOMPARE(frame.serialEdit()->getUCTextValue(), QStringLiteral("0A"));
    QVERIFY(frame.reasonBox()->isEnabled());
  }
};

QTEST_MAIN(CrlContentViewTest)
#include "crl_content_view_test.moc"
