// The device chooser over SoftHSM2 tokens: rows with the labels and serial numbers the tools
// print, the search bar, search both ways, sorting, names-only mode, the content check of a
// chosen token, the certificates of a token and the two entry points.
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

#include "DialogDriver.h"
#include "HistoryEdit.h"
#include "RcTestDir.h"
#include "SoftHsmToken.h"
#include "TestSupport.h"
#include "compstate/CompStorage.h"
#include "devlist/DeviceList.h"
#include "dialogs/MessageView.h"
#include "p11vault/P11Slots.h"
#include "p11vault/p11vault.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXProfileServices.h"
#include "zex/cfg_macro.h"
#include "zex/profiles.h"

using zextest::SoftHsmStore;

namespace {

// The registry's answers, except that every profile identifier finds one profile.
class OneProfile final : public ZeXProfileServices {
 public:
  OneProfile(const ZeXProfileServices& base, TCXProfileDescriptor* profile) : base_(base), profile_(profile) {}
  TCXProfileDescriptor* findProfile(int) const override { return profile_; }
  unsigned flags(const TCXProfileDescriptor* p) const override { return base_.flags(p); }
  int id(const TCXProfileDescriptor* p) const override { return base_.id(p); }
  TCString captionInt(int id) const override { return base_.captionInt(id); }
  void uidInfo(const TCXProfileDescriptor* p, TCString& mask, TCString& caption) const override {
    base_.uidInfo(p, mask, caption);
  }
  TCString printText(const TCXProfileDescriptor* p, bool footer) const override { return base_.printText(p, footer); }
  int changeWarnDays(const TCXProfileDescriptor* p) const override { return base_.changeWarnDays(p); }
  void excludeAttributes(const TCXProfileDescriptor* p, TX509v3ExtList& e, TZeX509Name& n) const override {
    base_.excludeAttributes(p, e, n);
  }
  int mergeExtEntries(TX509v3ExtList& list, TCXExtList* entries) const override {
    return base_.mergeExtEntries(list, entries);
  }

 private:
  const ZeXProfileServices& base_;
  TCXProfileDescriptor* profile_;
};

const std::string kSamples = std::string(ZE_SHARED_DIR) + "/vectors/samples/";

std::string module() { return P11GetModulePath(); }

// Writes the sample certificates to the token with pkcs11-tool.
bool putCerts(const std::string& label, std::initializer_list<const char*> files) {
  for (const char* f : files)
    if (SoftHsmStore::run(SoftHsmStore::tool(module()) + "--token-label '" + label + "' --login --pin " +
                          zextest::kUserPin + " --write-object " + kSamples + f + " --type cert --label " + f) != 0)
      return false;
  return true;
}

bool putKeyPair(const std::string& label) {
  return SoftHsmStore::run(SoftHsmStore::tool(module()) + "--token-label '" + label + "' --login --pin " +
                           zextest::kUserPin + " --keypairgen --key-type EC:prime256v1 --id 0C0D --label k") == 0;
}

// The names, each with the slot of its token when one is given.
void fillEntries(TCStringList& list, TCP11Slots& slotDir) {
  for (int i = 0; i < slotDir.count(); ++i) list.addTag(slotDir.at(i)->tokenName().c_str(), reinterpret_cast<intptr_t>(slotDir.at(i)));
}

QStringList column(QTreeWidget* v, int c) {
  QStringList out;
  for (int r = 0; r < v->topLevelItemCount(); ++r) out << v->topLevelItem(r)->text(c);
  return out;
}

int selectedRow(QTreeWidget* v) {
  const auto sel = v->selectedItems();
  return sel.size() == 1 ? v->indexOfTopLevelItem(sel.first()) : -1;
}

// Answers the next message box with OK and keeps its text.
void catchMessage(QString* text) {
  whenModal([text](QDialog* d) {
    if (auto* m = qobject_cast<TMessageViewForm*>(d)) *text = m->messageText()->text();
    d->reject();
  });
}

}  // namespace

class DeviceListTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (!SoftHsmStore::havePkcs11Tool()) QSKIP("pkcs11-tool (opensc) is missing");
  }
  void init() {
    reg_ = std::make_unique<TempRegistry>();
    store_ = std::make_unique<SoftHsmStore>();
    P11SetModulePath(nullptr);
    TSelDevForm::resetSort();
  }
  void cleanup() {
    setViewTokenCertHook(nullptr);
    setShowTokenChainHook(nullptr);
    unregisterCFGMacro("onlyEmptyTokens");
    unregisterCFGMacro("tknCertProfile");
    registerGlobalIntValue("disabledTknCertFlags", 0);
    P11Deinitialize();
    store_.reset();
    reg_.reset();
  }

  // Rows carry the labels and serial numbers softhsm2-util prints; nine entries show no search
  // bar, ten do.
  void rowsAndSearchBar() {
    for (const char* l : {"alpha", "beta", "gamma"}) QVERIFY(store_->initToken(l));
    TCP11Slots slotDir;
    QCOMPARE(slotDir.load(ZEX_MEDIA_HSM_TOKEN, false), ZEX_OK);
    TCStringList entries;
    fillEntries(entries, slotDir);
    TSelDevForm form(entries, false, true);
    QCOMPARE(form.lv1()->columnCount(), 3);
    QCOMPARE(form.lv1()->topLevelItemCount(), 3);
    for (int r = 0; r < 3; ++r) {
      QTreeWidgetItem* item = form.lv1()->topLevelItem(r);
      QCOMPARE(item->text(1), item->text(0));
      QCOMPARE(item->text(2).toStdString(), SoftHsmStore::serialOf(item->text(1).toStdString()));
    }
    QCOMPARE(column(form.lv1(), 0), (QStringList{"alpha", "beta", "gamma"}));
    QVERIFY(!form.act1()->isEnabled() && !form.actInfo()->isEnabled());
    form.selectIndex(1);
    QVERIFY(form.act1()->isEnabled() && form.actInfo()->isEnabled());
    QCOMPARE(form.storage()->ValueName(), QStringLiteral("SelDevForm_W"));
    QVERIFY(showActive(&form));
    QVERIFY(savePng(&form, QStringLiteral("full-three-tokens")));

    for (int n : {9, 10}) {
      TCStringList names;
      for (int i = 0; i < n; ++i) names.add(TCString::format("dev%d", i));
      TSelDevForm f(names, false, false);
      f.show();
      QCOMPARE(f.pnl1()->isVisible(), n >= 10);
    }
  }

  // One column sized to its header, no search even for a long list, and a double click closes
  // without the check (a token that is not there would fail it).
  void namesOnlyMode() {
    registerCFGMacro("onlyEmptyTokens", "yes");
    TCStringList names;
    for (int i = 0; i < 12; ++i) names.add(TCString::format("absent%d", i));
    TSelDevForm form(names, true, true);
    form.show();
    QCOMPARE(form.lv1()->columnCount(), 1);
    QVERIFY(!form.pnl1()->isVisible());
    QCOMPARE(form.storage()->ValueName(), QStringLiteral("SelDevForm"));
    QVERIFY(savePng(&form, QStringLiteral("names-only")));
    QTreeWidgetItem* item = form.lv1()->topLevelItem(3);
    form.lv1()->setCurrentItem(item);
    emit form.lv1()->itemDoubleClicked(item, 0);
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(QString::fromUtf8(names.c_str(form.chosenIndex())), item->text(0));
  }

  // Search over the label column first: capital letters find lower-case ones inside a longer
  // label; forward from after the selection, backward from the second row to the first.
  void searchBothWays() {
    const char* labels[] = {"main vault key", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "second vault"};
    for (const char* l : labels) QVERIFY(store_->initToken(l));
    TCP11Slots slotDir;
    QCOMPARE(slotDir.load(ZEX_MEDIA_HSM_TOKEN, false), ZEX_OK);
    QCOMPARE(slotDir.count(), 10);
    TCStringList entries;
    fillEntries(entries, slotDir);
    TSelDevForm form(entries, false, false);
    QVERIFY(showActive(&form));
    QVERIFY(form.pnl1()->isVisible());
    form.hst1()->setEditText(QStringLiteral("VAULT"));  // searches from the first row
    QCOMPARE(selectedRow(form.lv1()), 0);
    QCOMPARE(form.lv1()->topLevelItem(0)->text(1), QStringLiteral("main vault key"));
    QVERIFY(savePng(&form, QStringLiteral("full-search")));
    form.btn3()->click();
    QCOMPARE(form.lv1()->topLevelItem(selectedRow(form.lv1()))->text(1), QStringLiteral("second vault"));
    form.btn3()->click();  // nothing further: the selection stays
    QCOMPARE(form.lv1()->topLevelItem(selectedRow(form.lv1()))->text(1), QStringLiteral("second vault"));
    form.lv1()->clearSelection();
    form.btn4()->click();  // backward needs a selection
    QCOMPARE(selectedRow(form.lv1()), -1);
    form.lv1()->topLevelItem(1)->setSelected(true);
    form.btn4()->click();
    QCOMPARE(selectedRow(form.lv1()), 0);
    // A serial number is found in the third pass.
    const QString serial = form.lv1()->topLevelItem(5)->text(2);
    form.hst1()->setEditText(serial.toUpper());
    QCOMPARE(selectedRow(form.lv1()), 5);
    form.hst1()->setEditText(QStringLiteral("no such token"));
    QCOMPARE(selectedRow(form.lv1()), 5);
  }

  // A header clicked twice sorts its column downwards; the state is the process's.
  void sortingBothWays() {
    TCStringList names;
    for (const char* n : {"b", "C", "a"}) names.add(n);
    TSelDevForm form(names, false, false);
    QCOMPARE(column(form.lv1(), 0), (QStringList{"a", "b", "C"}));
    form.lv1()->header()->sectionClicked(0);
    QCOMPARE(column(form.lv1(), 0), (QStringList{"C", "b", "a"}));
    QCOMPARE(TSelDevForm::sortDirection(), -1);
    TSelDevForm second(names, false, false);
    QCOMPARE(column(second.lv1(), 0), (QStringList{"C", "b", "a"}));
    second.headerClicked(0);
    QCOMPARE(column(second.lv1(), 0), (QStringList{"a", "b", "C"}));
    second.headerClicked(2);  // an empty column keeps the rows' order
    QCOMPARE(TSelDevForm::sortColumn(), 2);
    QCOMPARE(TSelDevForm::sortDirection(), 1);
  }

  // The content check's rules, one token each.
  void contentCheck() {
    QVERIFY(store_->initToken("empty"));
    QVERIFY(store_->initToken("keys"));
    QVERIFY(store_->initToken("root"));
    QVERIFY(putKeyPair("keys"));
    QVERIFY(putCerts("keys", {"testpki-root.cer"}));
    QVERIFY(putCerts("root", {"testpki-root.cer"}));
    TZeX509 root;
    QVERIFY(root.read((kSamples + "testpki-root.cer").c_str()));
    const QString keysMsg = QStringLiteral("Выбранный HSM-токен keys уже содержит ключи, сгенерированые другой "
                                           "программой/системой! ");

    // Only empty tokens: keys refuse with the first message before any certificate rule.
    registerCFGMacro("onlyEmptyTokens", "yes");
    registerGlobalIntValue("disabledTknCertFlags", 0xFFFFFFFF);
    QCOMPARE(checkTokenContents("keys"), keysMsg);
    QCOMPARE(checkTokenContents("empty"), QString());
    QCOMPARE(checkTokenContents("root"), QString());  // a certificate is no key
    QCOMPARE(checkTokenContents("absent"), QStringLiteral("Ошибка загрузки данных HSM-токена absent!"));
    unregisterCFGMacro("onlyEmptyTokens");

    // Flags: 0 never refuses; a mask sharing a bit with the certificate's flags does.
    const unsigned flags = root.getFlags();
    QVERIFY(flags != 0);
    registerGlobalIntValue("disabledTknCertFlags", 0);
    QCOMPARE(checkTokenContents("root"), QString());
    registerGlobalIntValue("disabledTknCertFlags", flags & (~flags + 1));  // its lowest bit
    QVERIFY(checkTokenContents("root").startsWith(QStringLiteral("Выбранный HSM-токен root содержит сертификат ключей владельца '")));
    QVERIFY(checkTokenContents("root").contains(QString::fromUtf8(root.commonName().c_str())));
    registerGlobalIntValue("disabledTknCertFlags", ~flags);
    QCOMPARE(checkTokenContents("root"), QString());
    // A token without certificates passes the certificate rules.
    registerGlobalIntValue("disabledTknCertFlags", 0xFFFFFFFF);
    registerCFGMacro("tknCertProfile", "nothing");
    QCOMPARE(checkTokenContents("empty"), QString());
    QCOMPARE(checkTokenContents("absent"), QStringLiteral("Ошибка загрузки сертификата из выбранного HSM-токена absent!"));
    registerGlobalIntValue("disabledTknCertFlags", 0);

    // Profiles: whole names of the list, any letter case. The sample has no profile of this
    // program, so the profile lookup gives every certificate the test's profile.
    static TCXProfileDescriptor profile("hsmRoot", "Корневой", "Корневого", 7, "");
    static const OneProfile one(zexProfileServices(), &profile);
    struct Restore {
      const ZeXProfileServices* previous;
      ~Restore() { zexSetProfileServices(previous); }
    } restore{zexSetProfileServices(&one)};
    struct Case {
      const char* list;
      bool passes;
    } cases[] = {{"HSMROOT", true}, {"other, hsmRoot;third", true}, {"a b  hsmroot", true},
                 {"xhsmRootx", false}, {"hsmRo", false}, {"other", false}};
    for (const Case& c : cases) {
      registerCFGMacro("tknCertProfile", c.list);
      const QString answer = checkTokenContents("root");
      if (!c.passes)
        QCOMPARE(answer, QStringLiteral("Выбранный HSM-токен root содержит сертификат профиля 'hsmRoot',недопустимого "
                                        "для текущей программы!"));
      QVERIFY2(answer.isEmpty() == c.passes, c.list);
    }
  }

  // A refused choice is logged and shown, and the dialog stays open; a good one closes it.
  void choosingRunsTheCheck() {
    QVERIFY(store_->initToken("keys"));
    QVERIFY(store_->initToken("clean"));
    QVERIFY(putKeyPair("keys"));
    registerCFGMacro("onlyEmptyTokens", "yes");
    TCP11Slots slotDir;
    QCOMPARE(slotDir.load(ZEX_MEDIA_HSM_TOKEN, false), ZEX_OK);
    TCStringList entries;
    fillEntries(entries, slotDir);
    TSelDevForm form(entries, false, true);
    form.show();
    const int keys = entries.find("keys");
    form.selectIndex(keys);
    rctest::LogCatcher log;
    QString shown;
    catchMessage(&shown);
    form.btn1()->click();
    QVERIFY(shown.startsWith(QStringLiteral("Выбранный HSM-токен keys уже содержит ключи")));
    QVERIFY(log.has(kTokenCheckStatus, "Выбранный HSM-токен keys"));
    QVERIFY(form.isVisible());
    QCOMPARE(form.result(), 0);
    form.lv1()->clearSelection();
    form.selectIndex(entries.find("clean"));
    form.btn1()->click();
    QCOMPARE(form.result(), int(QDialog::Accepted));
  }

  // One certificate goes to the object view, two to the chain window or, without one, one by
  // one to the object view; none is an error.
  void certificatesOfAToken() {
    QVERIFY(store_->initToken("one"));
    QVERIFY(store_->initToken("two"));
    QVERIFY(store_->initToken("none"));
    QVERIFY(putCerts("one", {"testpki-userfiz.cer"}));
    QVERIFY(putCerts("two", {"testpki-root.cer", "testpki-userfiz.cer"}));
    TZeX509 user;
    QVERIFY(user.read((kSamples + "testpki-userfiz.cer").c_str()));
    QStringList viewed;
    int chains = 0, chainSize = 0;
    setViewTokenCertHook([&](TZeX509Base* c) {
      viewed << QString::fromUtf8(c->getKeyIDStr().c_str());
      return 1;
    });
    QVERIFY(showTokenCertificates("one"));
    QCOMPARE(viewed, QStringList{QString::fromUtf8(user.getKeyIDStr().c_str())});
    viewed.clear();
    QVERIFY(showTokenCertificates("two"));
    QCOMPARE(viewed.size(), 2);
    QCOMPARE(viewed.first(), QString::fromUtf8(user.getKeyIDStr().c_str()));
    viewed.clear();
    setShowTokenChainHook([&](TCXCertsChain& chain) {
      ++chains;
      chainSize = chain.count();
    });
    QVERIFY(showTokenCertificates("two"));
    QCOMPARE(chains, 1);
    QCOMPARE(chainSize, 2);
    QVERIFY(viewed.isEmpty());
    QString shown;
    catchMessage(&shown);
    QVERIFY(!showTokenCertificates("none"));
    QCOMPARE(shown, QStringLiteral("Ошибка загрузки списка сертификатов из выбранного токена!"));

    // The dialog's certificate action runs the same.
    TCP11Slots slotDir;
    QCOMPARE(slotDir.load(ZEX_MEDIA_HSM_TOKEN, false), ZEX_OK);
    TCStringList entries;
    fillEntries(entries, slotDir);
    TSelDevForm form(entries, false, false);
    form.selectIndex(entries.find("one"));
    form.actInfo()->trigger();
    QCOMPARE(viewed.size(), 1);
  }

  // The entry points: the chosen entry's text, the chosen entry's slot; cancel changes nothing.
  void entryPoints() {
    QVERIFY(store_->initToken("alpha"));
    QVERIFY(store_->initToken("beta"));
    TCP11Slots slotDir;
    QCOMPARE(slotDir.load(ZEX_MEDIA_HSM_TOKEN, false), ZEX_OK);
    TCStringList entries;
    fillEntries(entries, slotDir);
    const int beta = entries.find("beta");

    bool namesOnly = false;
    whenModal([&](QDialog* d) {
      auto* f = qobject_cast<TSelDevForm*>(d);
      namesOnly = f->namesOnly();
      f->selectIndex(beta);
      f->btn1()->click();
    });
    TCString name = "$:old";
    QVERIFY(selectDevice(entries, name));
    QCOMPARE(std::string(name.c_str()), std::string("beta"));
    QVERIFY(!namesOnly);

    whenModal([&](QDialog* d) {
      namesOnly = qobject_cast<TSelDevForm*>(d)->namesOnly();
      d->reject();
    });
    QString qname = QStringLiteral("@:old");
    QVERIFY(!selectDevice(entries, qname));
    QCOMPARE(qname, QStringLiteral("@:old"));
    QVERIFY(namesOnly);

    whenModal([&](QDialog* d) {
      auto* f = qobject_cast<TSelDevForm*>(d);
      f->selectIndex(beta);
      emit f->lv1()->itemDoubleClicked(f->lv1()->currentItem(), 0);
    });
    QCOMPARE(selectTokenSlot(entries, true), slotDir.at(beta));
    whenModal([](QDialog* d) { d->reject(); });
    QCOMPARE(selectTokenSlot(entries, true), nullptr);
  }

 private:
  std::unique_ptr<TempRegistry> reg_;
  std::unique_ptr<SoftHsmStore> store_;
};

QTEST_MAIN(DeviceListTest)
#include "device_list_test.moc"
