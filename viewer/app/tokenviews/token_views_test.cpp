// A token's certificates in the program's windows: the object view window for one certificate,
// the certificate chain window for two or more.
#include <QTest>

#include "AppTestKit.h"
#include "DialogDriver.h"
#include "SoftHsmToken.h"
#include "TestSupport.h"
#include "devlist/DeviceList.h"
#include "files/FileHelpers.h"
#include "p11vault/p11vault.h"
#include "prompt/LoadPrompt.h"
#include "tokenviews/TokenViews.h"
#include "zex/ZeX509.h"

using zextest::SoftHsmStore;

namespace {

bool putCerts(const std::string& label, std::initializer_list<const char*> files) {
  for (const char* f : files)
    if (SoftHsmStore::run(SoftHsmStore::tool(P11GetModulePath()) + "--token-label '" + label + "' --login --pin " +
                          zextest::kUserPin + " --write-object " + ZE_SHARED_DIR + "/vectors/samples/" + f +
                          " --type cert --label " + f) != 0)
      return false;
  return true;
}

// Records the title of each window that comes and closes it.
void closeWindows(QStringList* titles, int count) {
  if (count == 0) return;
  whenModal([titles, count](QDialog* d) {
    *titles << d->windowTitle();
    savePng(d, QStringLiteral("token-certificate-%1").arg(titles->size()));
    closeWindows(titles, count - 1);
    d->reject();
  });
}

}  // namespace

class TokenViewsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    apptest::startCore();
    if (!SoftHsmStore::havePkcs11Tool()) QSKIP("pkcs11-tool (opensc) is missing");
    installTokenViews();
  }
  void cleanupTestCase() { P11Deinitialize(); }

  // The load prompt reaches the program's device chooser and HSM token dialog.
  void loadPromptHasItsChoosers() {
    TSelectDeviceFunc chooser = setSelectDeviceFunc(nullptr);
    TEditHSMTokensFunc editor = setEditHSMTokensFunc(nullptr);
    QVERIFY(static_cast<bool>(chooser));
    QVERIFY(static_cast<bool>(editor));
    setSelectDeviceFunc(chooser);
    setEditHSMTokensFunc(editor);
  }

  void certificatesInTheObjectViewAndTheChainWindow() {
    SoftHsmStore store;
    QVERIFY(store.initToken("one"));
    QVERIFY(store.initToken("two"));
    QVERIFY(putCerts("one", {"testpki-userfiz.cer"}));
    QVERIFY(putCerts("two", {"testpki-root.cer", "testpki-userfiz.cer"}));
    TZeX509 user, root;
    QVERIFY(user.read((std::string(ZE_SHARED_DIR) + "/vectors/samples/testpki-userfiz.cer").c_str()));
    QVERIFY(root.read((std::string(ZE_SHARED_DIR) + "/vectors/samples/testpki-root.cer").c_str()));

    QStringList titles;
    closeWindows(&titles, 1);
    QVERIFY(showTokenCertificates("one"));
    QCOMPARE(titles, QStringList{objectOwnerTitle(&user)});

    // Two certificates: one chain window, view only.
    titles.clear();
    closeWindows(&titles, 1);
    QVERIFY(showTokenCertificates("two"));
    QCOMPARE(titles, QStringList{QStringLiteral("Цепочка сертификатов")});
    P11Deinitialize();
  }
};

QTEST_MAIN(TokenViewsTest)
#include "token_views_test.moc"
