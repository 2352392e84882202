// The check-box group over a bit mask and the link label.
#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>

#include "CheckBoxes.h"
#include "TestSupport.h"
#include "UrlLabel.h"

// Checks how a group of check boxes maps to a 32-bit mask and how a link label decides what to
// open and which colour to show. A box stands for its position's bit or for a fixed flag from its
// caption line, and both are shifted by the group's offset. The label joins prefix and text into a
// link and passes an accepted one to a hook, which the tests replace so that no outside program
// starts.
class CheckBoxesUrlTest : public QObject {
  Q_OBJECT

 private slots:
  void maskWithOffsetAndFixedFlags() {
    TCheckBoxes g;
    g.resize(200, 120);
    g.SetBitsOffset(2);
    g.SetStrings({"A", "B", "C"});
    g.SetIsChecked(1, true);
    g.SetIsChecked(2, true);
    // With offset 2 the boxes stand for bits 2, 3 and 4, so boxes 1 and 2 give 0x08 + 0x10 = 0x18.
    // Setting 0x04 then checks box 0 and clears the others.
    QCOMPARE(g.GetChecked(), 0x18u);
    g.SetChecked(0x04);
    QVERIFY(g.GetIsChecked(0));
    QVERIFY(!g.GetIsChecked(1));
    QVERIFY(!g.GetIsChecked(2));

    // "caption|16" stands for 16 wherever it is; a line that starts with "|" is all caption.
    TCheckBoxes f;
    f.SetStrings({"|odd", "Sixteen | 16", "plain"});
    QCOMPARE(f.GetButtons(0)->text(), QString("|odd"));
    QCOMPARE(f.GetButtons(1)->text(), QString("Sixteen"));
    QCOMPARE(f.boxFlag(1), 16u);
    // The last box has no fixed flag, so its position 2 gives 1 << 2 = 4, and 16 + 4 is 20.
    f.SetChecked(16 | 4);
    QVERIFY(!f.GetIsChecked(0));
    QVERIFY(f.GetIsChecked(1));
    QVERIFY(f.GetIsChecked(2));
    QCOMPARE(f.GetChecked(), 20u);
    f.SetItem(1, "Renamed|32");
    QCOMPARE(f.GetButtons(1)->text(), QString("Renamed"));
    QCOMPARE(f.boxFlag(1), 32u);

    // Bits at 31 and beyond the mask.
    TCheckBoxes hi;
    // The first box takes the top bit, 1 << 31. The second can still be checked but adds nothing
    // to the mask.
    hi.SetBitsOffset(31);
    hi.SetStrings({"top", "beyond"});
    hi.SetChecked(0x80000000u);
    QVERIFY(hi.GetIsChecked(0));
    hi.SetIsChecked(1, true);
    QCOMPARE(hi.GetChecked(), 0x80000000u);  // bit 32 does not fit the mask
  }

  // The mask has 32 bits, so the 33rd line gets no box and its index gives null.
  void linesBeyond32AreDropped() {
    QStringList lines;
    for (int i = 0; i < 33; ++i) lines << QString("box %1").arg(i);
    TCheckBoxes g;
    g.SetStrings(lines);
    QCOMPARE(g.GetButtonCount(), 32);
    QVERIFY(!g.GetButtons(32));
  }

  void clickCarriesPositionalFlag() {
    TCheckBoxes g;
    g.resize(220, 200);
    g.SetBitsOffset(1);
    g.SetStrings({"a", "b", "c", "d|2"});
    g.show();
    QSignalSpy click(&g, &TCheckBoxes::chekBoxClick);
    QSignalSpy plain(&g, &TCheckBoxes::boxClicked);
    // The click lands near the left edge, on the indicator, because the box may be wider than the
    // area that reacts.
    QTest::mouseClick(g.GetButtons(3), Qt::LeftButton, {}, QPoint(8, g.GetButtons(3)->height() / 2));
    QCOMPARE(click.count(), 1);
    // The signal carries the bit of the position, 1 << (3 + 1) = 16, even though this box has a
    // fixed flag. The group's mask uses the flag instead, 2 << 1 = 4.
    QCOMPARE(click.at(0).at(1).value<uint32_t>(), 16u);
    QCOMPARE(plain.count(), 1);
    QCOMPARE(g.GetChecked(), 4u);  // the fixed flag 2 shifted by the offset
  }

  void columnsAndEnabledMask() {
    TCheckBoxes g;
    g.setTitle("Options");
    g.SetHints({"first hint"});
    g.SetStrings({"one", "two", "three", "four", "five", "six"});
    const int h = g.fontMetrics().boundingRect(QLatin1Char('Q')).height();
    const int bh = g.GetButtons(0)->height();
    // Title height, four boxes with a gap of 2 each, and 2 more at the bottom. Six boxes therefore
    // fill one column with four and a second with two.
    g.resize(300, h + 4 * (bh + 2) + 2);  // room for four boxes a column
    g.show();
    QCOMPARE(g.GetButtons(0)->x(), g.GetButtons(3)->x());
    QVERIFY(g.GetButtons(4)->x() > g.GetButtons(3)->x());
    QCOMPARE(g.GetButtons(0)->width(), (300 - 4) / 2);
    QCOMPARE(g.GetButtons(0)->toolTip(), QString("first hint"));
    QCOMPARE(g.GetButtons(1)->toolTip(), QString());
    g.SetChecked(0x25);
    // 0x3D is binary 111101, so box 1 alone is disabled. Disabling the whole group afterwards
    // brings the mask to 0.
    g.SetEnabledFlag(0x3D);
    QCOMPARE(g.GetEnabledFlag(), 0x3Du);
    QVERIFY(!g.GetIsEnabled(1));
    QVERIFY(savePng(&g, "checkbox_group_columns"));
    g.SetEnabled(false);
    QCOMPARE(g.GetEnabledFlag(), 0u);
    // A null box gives 0, the same as the first box, so the result cannot tell the two apart.
    QCOMPARE(g.indexOf(nullptr), 0);
    QCOMPARE(g.flagOf(g.GetButtons(5)), 32u);

    // The group shrinks to its boxes when asked.
    TCheckBoxes s;
    s.SetAutoArrange(true);
    s.resize(200, 400);
    s.SetStrings({"x", "y"});
    QVERIFY(s.height() < 400);
    QCOMPARE(s.height(), s.GetButtons(1)->y() + s.GetButtons(1)->height() + 2);
  }

  void linkLabelOpensOnlyWebAndMailLinks() {
    QList<QUrl> opened;
    // Returning true reports the link as opened, which is what turns the label to its visited
    // colour.
    ZeOpenUrlHook old = setOpenUrlHook([&](const QUrl& u) {
      opened << u;
      return true;
    });
    TUrlLabel mail;
    mail.setText("support@example.ua");
    mail.SetPrefix("mailto:");
    mail.resize(200, 20);
    QCOMPARE(mail.fontColor(), QColor(0, 0, 128));
    QVERIFY(mail.font().underline());
    QVERIFY(savePng(&mail, "link_label_normal"));
    QTest::mouseClick(&mail, Qt::LeftButton);
    QCOMPARE(opened, QList<QUrl>{QUrl("mailto:support@example.ua")});
    QCOMPARE(mail.fontColor(), QColor(128, 0, 128));
    QVERIFY(savePng(&mail, "link_label_visited"));

    // The rejected rows are a local file, a bare path, a script and a web address without a host.
    // They must neither reach the hook nor mark the label as visited.
    const struct {
      const char* prefix;
      const char* caption;
      bool opens;
    } rows[] = {{"", "https://example.ua/ca", true},
                {"http://", "example.ua", true},
                {"", "file:///etc/passwd", false},
                {"", "/usr/bin/xterm", false},
                {"", "javascript:alert(1)", false},
                {"", "https://", false}};
    for (const auto& r : rows) {
      opened.clear();
      TUrlLabel l;
      l.SetPrefix(r.prefix);
      l.setText(r.caption);
      l.resize(200, 20);
      QTest::mouseClick(&l, Qt::LeftButton);
      QCOMPARE(opened.size(), r.opens ? 1 : 0);
      QCOMPARE(l.fontColor() == QColor(128, 0, 128), r.opens);
    }
    // The hook refers to the local list of opened links, so it has to go before that list does.
    setOpenUrlHook(old);
  }

  void linkLabelAnimation() {
    setOpenUrlHook([](const QUrl&) { return true; });
    TUrlLabel l;
    l.setText("https://example.ua");
    l.resize(200, 20);
    l.SetAnimate(true);
    QCOMPARE(l.cursor().shape(), Qt::PointingHandCursor);
    // Sets the hover state directly, so the test does not depend on where the real pointer is.
    l.SetContainMouse(true);
    QCOMPARE(l.fontColor(), QColor(0, 0, 255));
    QTest::mousePress(&l, Qt::LeftButton);
    QCOMPARE(l.fontColor(), QColor(255, 0, 0));
    QTest::mouseRelease(&l, Qt::LeftButton);
    QVERIFY(l.Visited());
    // The visited colour shows right after the release. The visited hover colour comes only when
    // the mouse enters again.
    QCOMPARE(l.fontColor(), QColor(128, 0, 128));
    l.SetContainMouse(false);
    l.SetContainMouse(true);
    QCOMPARE(l.fontColor(), QColor(255, 0, 255));
    // The mouse still counts as inside here, yet the label goes back to its normal colour and not
    // to the hover one.
    l.SetVisited(false);
    QCOMPARE(l.fontColor(), QColor(0, 0, 128));
    l.Animation().SetNormalColor(QColor(0, 128, 0));
    QCOMPARE(l.fontColor(), QColor(0, 128, 0));
    l.SetAnimate(false);
    QCOMPARE(l.cursor().shape(), Qt::ArrowCursor);
    setOpenUrlHook({});
  }
};

QTEST_MAIN(CheckBoxesUrlTest)
#include "checkboxes_url_test.moc"
