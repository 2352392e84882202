// The viewer settings: the file's keys and defaults, the write order and a failed write, the
// published macro and time-out (which both HTTP clients obey), the DSTU 7564 rule, the update
// address; and the "Настройки" dialog's reactions, bounds and round trip.
#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <memory>
#include <thread>

#include "AppTestKit.h"
#include "CompoundHistoryEdit.h"
#include "DialogDriver.h"
#include "TestSupport.h"
#include "dialogs/MessageView.h"
#include "http_peer.h"
#include "jcmp/ZeX509jCMPClient.h"
#include "settings/ViewerConfigForm.h"
#include "settings/ViewerSettings.h"
#include "stores/ConfigStores.h"
#include "update/UpdateParsForms.h"
#include "update/WinHTTP.h"
#include "zelrtl2/files.h"
#include "zelrtl2/messages.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/cfg_macro.h"

namespace {

// The settings file of this program in the test's data folder.
QString settingsFile(const apptest::TestEnv& env) {
  // Must name the same file that the settings object opens through fileName(). The tests write
  // here and then load through the object, and saveAndLoadAgree looks here after a save.
  return env.path(QString::fromUtf8(changeFileExt(getModuleFileName().c_str(), ".ini").c_str()));
}

// QVERIFY returns only from this helper, so after a failed open the calling test still goes on,
// already marked as failed. The file is closed when f goes out of scope, so the text is on disk
// before the caller loads it.
void writeFile(const QString& path, const QByteArray& text) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

// Undoes the cast in publishHttpTimeout: a time-out of -1 is registered as 4294967295 and reads
// back here as -1.
int32_t httpTimeout() { return static_cast<int32_t>(getGlobalIntValue("HTTP_TIMEOUT")); }

// A store that records the keys written and fails the one named.
class RecordingStore : public TCBaseCFGFile {
 public:
  explicit RecordingStore(const char* failing = "") : failing_(failing) {}
  bool putInt(const char* name, uint32_t value) override { return put(name, QByteArray::number(value)); }
  bool putString(const char* name, const char* text) override { return put(name, text); }
  QStringList keys;

 private:
  // A refused key returns before it is recorded, so keys holds the accepted writes in their order.
  // The value is dropped, since these checks concern order and failure only.
  bool put(const char* name, const QByteArray&) {
    if (qstrcmp(name, failing_) == 0) return false;
    keys << QString::fromUtf8(name);
    return true;
  }
  // Borrowed, not copied: the caller's string must outlive the store.
  const char* failing_;
};

}  // namespace

// The tests share process-wide state: the viewerSettings() object, the time-control record, the
// HTTP_TIMEOUT value, the HSM_URI macro and the digest map mode. Each test sets what it needs and
// relies on cleanup() for the rest.
class ViewerSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();
  // Qt Test pairs this with keysAndDefaults by the _data suffix and runs that test once for each
  // row.
  void keysAndDefaults_data();
  void keysAndDefaults();
  void missingFileReadsNothing();
  void emptyHsmLeavesTheMacro();
  void writeOrderAndFailedWrite();
  void saveAndLoadAgree();
  void dstu7564ModeStaysUntilRestart();
  void updateRegistryAddress();
  void timeoutReachesBothClients();
  void dialogAddressAndKind();
  void dialogBounds();
  void dialogRoundTrip();
  void editViewerConfigSavesOnOk();
  void failedSaveKeepsTheDialogOpen();
  void dialogPages();
};

// Runs once before the first test. The mode is set here as well because cleanup() runs only after
// a test, and the first one also needs a known start.
void ViewerSettingsTest::initTestCase() {
  apptest::startCore();
  setMDMapMode(dmmGost34311);
}

// Runs after each test and after each data row. The HSM_URI macro is not reset here, so a test
// that reads it has to register its own value first.
void ViewerSettingsTest::cleanup() {
  TCZivIzizizConfig& c = viewerSettings();
  // setDefaults() leaves the flag word and the auto-lock time alone, so these two are cleared by
  // hand.
  c.flags = 0;
  c.autolockTime = 0;
  c.setDefaults();
  registerGlobalIntValue("HTTP_TIMEOUT", 0);
  // Loading and saving only ever switch the mode to DSTU 7564, so without this line one test's
  // switch would stay on for the tests after it.
  setMDMapMode(dmmGost34311);
}

void ViewerSettingsTest::keysAndDefaults_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<uint>("flags");
  QTest::addColumn<int>("autolock");
  QTest::addColumn<QString>("hsm");
  QTest::addColumn<int>("timeout");
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("cmp");
  QTest::addColumn<QString>("sntp");
  QTest::addColumn<int>("port");
  QTest::addColumn<int>("drift");
  // 65536 is 0x10000, the kSendRequests bit. Bit 0x80 is clear, so this row also expects time
  // control to be on.
  QTest::newRow("every key") << QByteArray(
                                    "flags=65536\nautolockTime=30\nsntpServer=ntp.test\nHSM=hsm://10.0.0.1\n"
                                    "jCMP_timeout=7\ncmpMode=1\njCmp=http://ca.test/svc\nsntpsntpPort=1123\n"
                                    "sntpDelta=45\n")
                             << 0x10000u << 30 << "hsm://10.0.0.1" << 7 << 1 << "http://ca.test/svc"
                             << "ntp.test" << 1123 << 45;
  // The fallbacks of readValues differ from setDefaults(): a missing flags key gives 128, which is
  // kTimeControlOff, and a missing time-out gives 1 where setDefaults() gives 0.
  QTest::newRow("no keys: defaults, time control off")
      << QByteArray("\n") << 128u << 0 << "" << 1 << 0 << "" << "" << 123 << 120;
  // 70000 is 65536 + 4464, so masking with 0xFFFF leaves 4464, which is still positive as a 16-bit
  // signed number.
  QTest::newRow("time-out kept as its low 16 bits, signed")
      << QByteArray("flags=0\njCMP_timeout=70000\n") << 0u << 0 << "" << 4464 << 0 << "" << "" << 123 << 120;
  // 65535 has all low 16 bits set, which is -1 as int16_t. The test expects the same -1 in the
  // published HTTP_TIMEOUT.
  QTest::newRow("negative time-out") << QByteArray("flags=0\njCMP_timeout=65535\n") << 0u << 0 << "" << -1 << 0
                                     << "" << "" << 123 << 120;
}

void ViewerSettingsTest::keysAndDefaults() {
  QFETCH(QByteArray, file);
  apptest::TestEnv env;
  writeFile(settingsFile(env), file);
  TCZivIzizizConfig& c = viewerSettings();
  QVERIFY(c.load());
  QFETCH(uint, flags);
  QCOMPARE(c.flags, flags);
  QTEST(int(c.autolockTime), "autolock");
  QTEST(QString::fromUtf8(c.HSM), "hsm");
  QTEST(int(c.jCMP_timeout), "timeout");
  QTEST(int(c.cmpMode), "mode");
  QTEST(QString::fromUtf8(c.jCmp), "cmp");
  const TZeXSNTPSettings& s = getSNTPSettings();
  QTEST(QString::fromUtf8(s.server), "sntp");
  QTEST(int(s.port), "port");
  QTEST(int(s.drift), "drift");
  // The time-control switch has no key of its own: readValues derives it from bit 0x80 of the flag
  // word.
  QCOMPARE(s.off != 0, (flags & 0x80) != 0);
  // Uses the same column as the field above: the published value must equal the time-out after its
  // cut to 16 bits, not the number in the file.
  QTEST(httpTimeout(), "timeout");
  // With an empty HSM readValues registers nothing, and the macro may still hold a value from an
  // earlier row.
  if (c.HSM[0] != '\0') QCOMPARE(QString::fromUtf8(getCFGMacroValue("HSM_URI").c_str()), QString::fromUtf8(c.HSM));
  QCOMPARE(QString::fromUtf8(c.cmpAddress().c_str()), QString::fromUtf8(c.jCmp));
}

void ViewerSettingsTest::missingFileReadsNothing() {
  apptest::TestEnv env;
  // A marker that no load would produce here, so finding it unchanged proves that nothing was
  // published.
  registerGlobalIntValue("HTTP_TIMEOUT", 77);
  TCZivIzizizConfig& c = viewerSettings();
  QVERIFY(!c.load());
  QVERIFY(!loadViewerSettings());
  // load() returns before readValues, so the per-key fallbacks do not apply. Had they been used,
  // the flags would be 128 and the time-out 1.
  QCOMPARE(c.flags, 0u);
  QCOMPARE(int(c.jCMP_timeout), 0);
  QCOMPARE(getSNTPSettings().off, uint8_t(0));
  QCOMPARE(httpTimeout(), 77);  // not registered
  // The constructor registers the object only when no viewer configuration is set yet. A failed
  // load does not undo that.
  QVERIFY(getViewerConfig() == &c);
}

void ViewerSettingsTest::emptyHsmLeavesTheMacro() {
  apptest::TestEnv env;
  registerCFGMacro("HSM_URI", "hsm://earlier");
  // The key is present but empty. readValues treats this like a missing key and keeps the macro
  // registered above.
  writeFile(settingsFile(env), "flags=0\nHSM=\n");
  QVERIFY(viewerSettings().load());
  QCOMPARE(QString::fromUtf8(getCFGMacroValue("HSM_URI").c_str()), QStringLiteral("hsm://earlier"));
  cfgSetText(viewerSettings().HSM, sizeof viewerSettings().HSM, "hsm://later");
  QVERIFY(viewerSettings().save());
  QCOMPARE(QString::fromUtf8(getCFGMacroValue("HSM_URI").c_str()), QStringLiteral("hsm://later"));
}

void ViewerSettingsTest::writeOrderAndFailedWrite() {
  TCZivIzizizConfig& c = viewerSettings();
  c.jCMP_timeout = 9;
  // The flag word is still 0 here. writeValues copies this switch into bit 0x80 before it writes
  // "flags", so the record wins over the flag word.
  getSNTPSettings().off = 1;
  RecordingStore all;
  QVERIFY(c.writeValues(all));
  QCOMPARE(all.keys, (QStringList{"flags", "autolockTime", "sntpServer", "sntpsntpPort", "sntpDelta", "HSM",
                                  "jCMP_timeout", "jCmp", "cmpMode"}));
  QVERIFY(c.testConfigFlags(0x80));  // taken from the time-control record
  QCOMPARE(httpTimeout(), 9);
  // Any refused key makes the whole write fail, and nothing after it is written.
  const QStringList order = all.keys;
  // Refuses each key in turn. For i = 2 "sntpServer" is refused, and the store must hold just
  // "flags" and "autolockTime".
  for (int i = 0; i < order.size(); ++i) {
    // A named copy, because the store keeps only the pointer and the failure message uses it too.
    const QByteArray failing = order[i].toUtf8();
    RecordingStore s(failing.constData());
    QVERIFY2(!c.writeValues(s), failing.constData());
    QCOMPARE(s.keys, order.mid(0, i));
  }
}

void ViewerSettingsTest::saveAndLoadAgree() {
  apptest::TestEnv env;
  TCZivIzizizConfig& c = viewerSettings();
  c.flags = 0x10000 | 0x100000;
  c.autolockTime = 1440;
  // A negative time-out is written as a 32-bit unsigned number, 4294967293 for -3. On loading, its
  // low 16 bits, 0xFFFD, give -3 again.
  c.jCMP_timeout = -3;
  c.cmpMode = 1;
  cfgSetText(c.jCmp, sizeof c.jCmp, "http://ca.test/");
  cfgSetText(c.HSM, sizeof c.HSM, "hsm://x");
  TZeXSNTPSettings& s = getSNTPSettings();
  cfgSetText(s.server, sizeof s.server, "time.test");
  s.port = 4123;
  s.drift = 5;
  s.off = 0;
  QVERIFY(saveViewerSettings());
  QVERIFY(QFile::exists(settingsFile(env)));
  // Wipes the values in memory, so the checks below can pass only with what the file holds.
  c.flags = 0;
  c.autolockTime = 0;
  c.setDefaults();
  QVERIFY(loadViewerSettings());
  QCOMPARE(c.flags, 0x110000u);
  QCOMPARE(int(c.autolockTime), 1440);
  QCOMPARE(int(c.jCMP_timeout), -3);
  QCOMPARE(int(c.cmpMode), 1);
  QCOMPARE(QByteArray(c.jCmp), QByteArray("http://ca.test/"));
  QCOMPARE(QByteArray(c.HSM), QByteArray("hsm://x"));
  QCOMPARE(QByteArray(s.server), QByteArray("time.test"));
  QCOMPARE(int(s.port), 4123);
  QCOMPARE(int(s.drift), 5);
  QCOMPARE(httpTimeout(), -3);
}

void ViewerSettingsTest::dstu7564ModeStaysUntilRestart() {
  apptest::TestEnv env;
  writeFile(settingsFile(env), "flags=0\n");
  QVERIFY(loadViewerSettings());
  QCOMPARE(getMDMapMode(), dmmGost34311);
  // 4194304 is 0x400000, the kDstu7564Always bit.
  writeFile(settingsFile(env), "flags=4194304\n");
  QVERIFY(loadViewerSettings());
  QCOMPARE(getMDMapMode(), dmmDstu7564);
  // The cleared flag reaches the file, but afterWrite acts only on a set flag. Neither the save
  // nor the load after it changes the mode.
  viewerSettings().setConfigFlags(TCZivIzizizConfig::kDstu7564Always, false);
  QVERIFY(saveViewerSettings());
  QCOMPARE(getMDMapMode(), dmmDstu7564);
  QVERIFY(loadViewerSettings());
  QCOMPARE(getMDMapMode(), dmmDstu7564);
}

void ViewerSettingsTest::updateRegistryAddress() {
  TCZivIzizizConfig& c = viewerSettings();
  c.flags = TCZivIzizizConfig::kUpdateOnStart;
  // The flag alone is not enough: without a service address the result is still empty.
  QVERIFY(viewerUpdateRegistryURL().isEmpty());
  cfgSetText(c.jCmp, sizeof c.jCmp, "http://ca.test/svc");
  QCOMPARE(QByteArray(viewerUpdateRegistryURL().c_str()), QByteArray("http://ca.test/svc/update/updates.sxml"));
  // With the flag clear the function returns before it looks at the address, which is still set.
  c.flags = 0;
  QVERIFY(viewerUpdateRegistryURL().isEmpty());
}

// "HTTP_TIMEOUT" 1 from the settings file ends an exchange with a peer that never answers
// within seconds, for the registration-service client and for the downloader alike.
void ViewerSettingsTest::timeoutReachesBothClients() {
  apptest::TestEnv env;
  writeFile(settingsFile(env), "flags=0\njCMP_timeout=1\n");
  QVERIFY(loadViewerSettings());
  QCOMPARE(httpTimeout(), 1);
  // Declared before the peer, so it outlives the handler that holds a reference to it. It is
  // atomic because the handler may run on another thread.
  std::atomic<bool> release{false};
  httptest::TestPeer peer;
  peer.setHandler([&release](const httptest::PeerRequest&) {
    // Holds the reply for up to 3000 waits of 10 ms, about 30 seconds, unless release ends it
    // sooner. That is well past the bound below, so an exchange that ends in time was ended by the
    // client.
    for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return httptest::PeerReply{};
  });
  // Wide enough for a slow machine with a 1 second time-out, yet half of the peer's 30 second
  // wait.
  const auto bound = std::chrono::seconds(15);

  auto start = std::chrono::steady_clock::now();
  TCjCMPClient client;
  client.setBaseURL(peer.url().c_str());
  uint32_t options = 0;
  const unsigned char der[] = {0x30, 0x00};
  const ZEXSTATUS st = client.jcmpRegister(der, sizeof der, 8, options);
  QVERIFY(std::chrono::steady_clock::now() - start < bound);
  QVERIFY(zexIsError(st));
  QVERIFY2(QByteArray(client.message().c_str()).contains("10060"), client.message().c_str());

  start = std::chrono::steady_clock::now();
  TCWinHTTP http;
  const uint32_t fetched = http.winHttpFetch(peer.url("late.bin").c_str(), env.dir.path().toUtf8().constData(), nullptr);
  QVERIFY(std::chrono::steady_clock::now() - start < bound);
  // The downloader reports an error as its negated code in an unsigned result, so the expected
  // value goes through the same casts.
  QCOMPARE(fetched, static_cast<uint32_t>(-static_cast<int32_t>(ZWH_ERROR_TIMEOUT)));
  release = true;
}

void ViewerSettingsTest::dialogAddressAndKind() {
  apptest::TestEnv env;
  TCZivIzizizConfig& c = viewerSettings();
  c.flags = TCZivIzizizConfig::kSendRequests | TCZivIzizizConfig::kUpdateOnStart;
  cfgSetText(c.jCmp, sizeof c.jCmp, "http://ca.test/");
  TZeXCViewerConfigForm form;
  form.loadSettings(c);
  QVERIFY(form.chkSendRequests->isChecked() && form.chkUpdateOnStart->isChecked());
  QVERIFY(form.nedtTimeout->isEnabled());

  // An empty address disables the time-out and both switches; storing clears both flags.
  form.chedt1->setUCTextValue(QStringLiteral("   "));
  for (QWidget* w : std::initializer_list<QWidget*>{form.lbl2, form.lbl3, form.nedtTimeout, form.chkSendRequests,
                                                     form.chkUpdateOnStart})
    QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
  form.storeSettings(c);
  QVERIFY(!c.testConfigFlags(TCZivIzizizConfig::kSendRequests));
  QVERIFY(!c.testConfigFlags(TCZivIzizizConfig::kUpdateOnStart));

  // A new address enables both switches again, which the "iCMP" step below needs as its start.
  form.chedt1->setUCTextValue(QStringLiteral("http://ca.test/"));
  QVERIFY(form.chkSendRequests->isEnabled() && form.chkUpdateOnStart->isEnabled());
  // "iCMP" takes the update switch away; "jCMP" gives it back unchecked.
  form.chkUpdateOnStart->setChecked(true);
  form.rbICmp->click();
  QVERIFY(!form.chkUpdateOnStart->isEnabled());
  QVERIFY(!form.chkUpdateOnStart->isChecked());
  // The update flag must end up clear although the address is still filled in: here the service
  // kind alone decides it.
  form.storeSettings(c);
  QCOMPARE(int(c.cmpMode), 1);
  QVERIFY(!c.testConfigFlags(TCZivIzizizConfig::kUpdateOnStart));
  form.rbJCmp->click();
  QVERIFY(form.chkUpdateOnStart->isEnabled());
  QVERIFY(!form.chkUpdateOnStart->isChecked());

  // The button opens the update settings dialog.
  QString opened;
  // Must be set up before the click, since the click does not return until the dialog it opens is
  // closed. Any other kind of dialog leaves opened empty and fails the comparison.
  whenModal([&opened](QDialog* d) {
    if (qobject_cast<TCUpdateParsDlg*>(d) != nullptr) opened = d->windowTitle();
    d->reject();
  });
  form.btnUpdateParams->click();
  QCOMPARE(opened, QStringLiteral("Параметры обновления программы"));
}

void ViewerSettingsTest::dialogBounds() {
  apptest::TestEnv env;
  TZeXCViewerConfigForm form;
  TCZivIzizizConfig& c = viewerSettings();
  // Equal to kMaxAutolock, so the step up below has no room and the value must stay.
  c.autolockTime = 1440;
  form.loadSettings(c);
  QCOMPARE(form.nedtAutolock->GetValue(), uint64_t(1440));
  QCOMPARE(form.udAutolock->value(), 1440);
  form.udAutolock->stepUp();
  QCOMPARE(form.udAutolock->value(), 1440);
  form.udAutolock->setValue(100);
  form.udAutolock->stepUp();
  // One step is 10 minutes, and the edit bound to the control must follow it.
  QCOMPARE(form.udAutolock->value(), 110);
  QCOMPARE(form.nedtAutolock->GetValue(), uint64_t(110));
  // Values past the bounds never wrap when stored.
  form.nedtAutolock->setUCTextValue(QStringLiteral("5000"));
  form.nedtTimeout->setUCTextValue(QStringLiteral("70000"));
  form.storeSettings(c);
  // Accepts any value within the range, since the point is only that 5000 does not get through.
  QVERIFY(c.autolockTime >= 0 && c.autolockTime <= 1440);
  // A plain cut to 16 bits would give 4464. The form stores its upper bound, kMaxTimeout, instead.
  QCOMPARE(int(c.jCMP_timeout), 32767);
}

void ViewerSettingsTest::dialogRoundTrip() {
  apptest::TestEnv env;
  TCZivIzizizConfig& c = viewerSettings();
  c.flags = TCZivIzizizConfig::kSendRequests | TCZivIzizizConfig::kDstu7564Always;
  c.autolockTime = 60;
  c.jCMP_timeout = 12;
  c.cmpMode = 1;
  cfgSetText(c.jCmp, sizeof c.jCmp, "http://ca.test/svc");
  cfgSetText(c.HSM, sizeof c.HSM, "hsm://10.1.1.1");
  TZeXSNTPSettings& s = getSNTPSettings();
  cfgSetText(s.server, sizeof s.server, "ntp.test");
  s.port = 123;
  s.drift = 30;
  s.off = 0;
  TZeXCViewerConfigForm form;
  form.loadSettings(c);
  QVERIFY(form.rbHashAlways->isChecked());
  QVERIFY(form.rbICmp->isChecked());
  // The constructor runs setDefaults(), which also resets the shared time-control record, so the
  // form has to be loaded before this line. The server and drift checks below then show what the
  // form wrote back. viewerSettings() already exists, so this local object does not register
  // itself as the viewer configuration.
  TCZivIzizizConfig copy;
  // Starts with the three dialog flags clear and the other bits set, so storing has to switch the
  // wanted flags on itself.
  copy.flags = 0xFFFFFFFFu & ~(TCZivIzizizConfig::kSendRequests | TCZivIzizizConfig::kUpdateOnStart |
                                TCZivIzizizConfig::kDstu7564Always);
  form.storeSettings(copy);
  // 0x510000 joins the three dialog flags. Both sides should give 0x410000: requests and the hash
  // rule on, update at start off.
  QCOMPARE(copy.flags & 0x510000u, c.flags & 0x510000u);
  QCOMPARE(int(copy.autolockTime), 60);
  QCOMPARE(int(copy.jCMP_timeout), 12);
  QCOMPARE(int(copy.cmpMode), 1);
  QCOMPARE(QByteArray(copy.jCmp), QByteArray(c.jCmp));
  QCOMPARE(QByteArray(copy.HSM), QByteArray(c.HSM));
  QCOMPARE(QByteArray(s.server), QByteArray("ntp.test"));
  QCOMPARE(int(s.drift), 30);

  // The hash rule clear in the object: the first item shows and storing clears the flag.
  c.flags = 0;
  TZeXCViewerConfigForm fresh;
  fresh.loadSettings(c);
  QVERIFY(fresh.rbHashByParams->isChecked());
  // Set beforehand, so that the check below sees the form clear it.
  copy.flags = TCZivIzizizConfig::kDstu7564Always;
  fresh.storeSettings(copy);
  QVERIFY(!copy.testConfigFlags(TCZivIzizizConfig::kDstu7564Always));
}

void ViewerSettingsTest::editViewerConfigSavesOnOk() {
  apptest::TestEnv env;
  int setups = 0;
  // Closing without saving must write no file and must not run the callback.
  whenModal([](QDialog* d) { d->reject(); });
  QVERIFY(!editViewerConfig([&setups] { ++setups; }));
  QCOMPARE(setups, 0);
  QVERIFY(!QFile::exists(settingsFile(env)));

  whenModal([](QDialog* d) {
    auto* form = qobject_cast<TZeXCViewerConfigForm*>(d);
    QVERIFY(form != nullptr);
    // A ticked chk1 means time control is off, so the form accepts an empty time server.
    form->sntpFrame->chk1->setChecked(true);
    form->chedt1->setUCTextValue(QStringLiteral("http://ca.test/"));
    form->nedtTimeout->SetValue(5);
    form->btnOk->click();
  });
  QVERIFY(editViewerConfig([&setups] { ++setups; }));
  QCOMPARE(setups, 1);
  QVERIFY(QFile::exists(settingsFile(env)));
  QCOMPARE(int(viewerSettings().jCMP_timeout), 5);
  QCOMPARE(httpTimeout(), 5);

  // Time control on and no server: the dialog stays open until the user gives up.
  int shown = 0;
  whenModal([&shown](QDialog* d) {
    auto* form = qobject_cast<TZeXCViewerConfigForm*>(d);
    form->sntpFrame->chk1->setChecked(false);
    // setChecked() does not emit clicked(), so the frame's handler is called by hand.
    form->sntpFrame->chk1Click();
    form->sntpFrame->hstrydt1->setEditText(QString());
    // Set up inside the outer handler, because the message box opens while the click on btnOk
    // below is still running.
    whenModal([&shown, form](QDialog* box) {
      ++shown;
      box->reject();
      // The form is rejected a little later, so that the message box and the click that opened it
      // can finish first. With form as the context object, the timer does nothing if the form is
      // already gone.
      QTimer::singleShot(50, form, [form] { form->reject(); });
    });
    form->btnOk->click();
  });
  QVERIFY(!editViewerConfig());
  QCOMPARE(shown, 1);
}

void ViewerSettingsTest::failedSaveKeepsTheDialogOpen() {
  apptest::TestEnv env;
  // A folder in place of the settings file: no user, root included, can write it.
  const QString file = settingsFile(env);
  QVERIFY(QDir().mkpath(file));
  int setups = 0;
  QStringList boxes;
  bool openAfterBox = false;
  whenModal([&boxes, &openAfterBox](QDialog* d) {
    auto* form = qobject_cast<TZeXCViewerConfigForm*>(d);
    QVERIFY(form != nullptr);
    form->sntpFrame->chk1->setChecked(true);
    form->chedt1->setUCTextValue(QStringLiteral("http://ca.test/"));
    form->chkSendRequests->setChecked(true);
    whenModal([&boxes](QDialog* box) {
      auto* m = qobject_cast<TMessageViewForm*>(box);
      boxes << (m != nullptr ? m->messageText()->text() : QStringLiteral("other box"));
      box->reject();
    });
    form->btnOk->click();
    // Read right after the click and before the reject below, while the form still shows what
    // accept() left behind.
    openAfterBox = form->isVisible() && form->result() != QDialog::Accepted;
    form->reject();
  });
  QVERIFY(!editViewerConfig([&setups] { ++setups; }));
  QVERIFY(openAfterBox);
  QCOMPARE(setups, 0);
  QCOMPARE(boxes.size(), 1);
  QVERIFY2(boxes[0].contains(file), qPrintable(boxes[0]));
  // EISDIR is the error for opening a folder for writing. Its text in the box shows that accept()
  // kept errno before restoring the settings.
  QVERIFY2(boxes[0].contains(QString::fromUtf8(ZRTL_GetTextMessage(zOsStatus(EISDIR)).c_str())), qPrintable(boxes[0]));
  // Given up, the failed save leaves the settings as they were.
  QCOMPARE(viewerSettings().jCmp[0], '\0');
  // storeSettings had already put the address and this flag into the shared object before the save
  // failed, so only the restore can have cleared them.
  QVERIFY(!viewerSettings().testConfigFlags(TCZivIzizizConfig::kSendRequests));
}

void ViewerSettingsTest::dialogPages() {
  apptest::TestEnv env;
  TCZivIzizizConfig& c = viewerSettings();
  // The flag, address and time-out are filled in so that the pictures show the controls enabled.
  c.flags = TCZivIzizizConfig::kSendRequests;
  cfgSetText(c.jCmp, sizeof c.jCmp, "http://ca.test/svc");
  c.jCMP_timeout = 30;
  TZeXCViewerConfigForm form;
  form.loadSettings(c);
  QCOMPARE(form.windowTitle(), QStringLiteral("Настройки"));
  QCOMPARE(form.PageControl1->count(), 2);
  QVERIFY(showActive(&form));
  form.PageControl1->setCurrentIndex(0);
  QVERIFY(savePng(&form, QStringLiteral("settings-parameters")));
  // The page has to be switched before each picture, since a picture shows only the current page.
  form.PageControl1->setCurrentIndex(1);
  QVERIFY(savePng(&form, QStringLiteral("settings-time-control")));
  form.close();
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_MAIN(ViewerSettingsTest)
#include "viewer_settings_test.moc"
