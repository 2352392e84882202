/*
 * Shows HTML pages about certificates, CRLs and revocation requests in a modal dialog, with
 * printing and saving to HTML. The base form keeps one browser view and the text to print or save;
 * the derived form moves that view into a tab, adds tabs for the issuers and puts a CRL list
 * below. The free functions at the end build a form on the stack, fill it, choose its buttons and
 * return what exec yields. Replaceable hooks, kept in function-local statics, can take over the
 * CRL list, the choice of the save path and the printing.
 */
#include "views/KeyViewForm.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "AdvancedListView.h"
#include "NumberEdits.h"
#include "compstate/CompStorage.h"
#include "crlview/CrlContentView.h"
#include "dialogs/MessageView.h"
#include "files/FileHelpers.h"
#include "translation/FormsTranslation.h"
#include "zelrtl2/files.h"
#include "zex/ZeX509.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXHtml.h"
#include "zex/ZeXObjectKinds.h"
#include "zex/ZeXRevReq.h"

namespace {

// Being a function-local static, the factory is constructed on first use, so a setter may run
// during the static initialisation of another unit. The two hooks below work the same way. While
// it is unset, showObject uses TContentCrlFrame.
TCRLFrameFactory& crlFactory() {
  static TCRLFrameFactory f;
  return f;
}
TKeyViewSaveHook& saveHook() {
  static TKeyViewSaveHook h;
  return h;
}
TKeyViewPrintHook& printHook() {
  static TKeyViewPrintHook h;
  return h;
}

// The CRL contents view with its filter, under the page of a CRL.
class TContentCrlFrame : public TCRLFrameHost {
 public:
  // The parent widget owns the frame under Qt's rules, so this host keeps a plain pointer and has
  // no delete of its own.
  explicit TContentCrlFrame(QWidget* parent) : frame_(new TCRLContentFrame(parent)) {}
  QWidget* widget() override { return frame_; }
  void showCrl(TZeXCrl* crl) override { frame_->setCrl(crl); }

 private:
  TCRLContentFrame* frame_;
};

// The length is passed along, so the conversion does not stop at a zero byte inside the string.
QString utf(const TCString& s) { return QString::fromUtf8(s.c_str(), static_cast<int>(s.size())); }

// Decides two things: the issuer wording on the tabs in showObject and the use of htmlView when
// saving in objectText.
bool isCrlKind(int kind) { return kind == ZEX_KIND_CRL || kind == ZEX_KIND_ARCH_CRL; }

}  // namespace

// Returns the previous factory so that a caller can put it back later. The moved-from slot is
// overwritten at once, so its state in between does not matter. The two setters below follow the
// same pattern.
TCRLFrameFactory setCrlFrameFactory(TCRLFrameFactory factory) {
  TCRLFrameFactory old = std::move(crlFactory());
  crlFactory() = std::move(factory);
  return old;
}
TKeyViewSaveHook setKeyViewSaveHook(TKeyViewSaveHook hook) {
  TKeyViewSaveHook old = std::move(saveHook());
  saveHook() = std::move(hook);
  return old;
}
TKeyViewPrintHook setKeyViewPrintHook(TKeyViewPrintHook hook) {
  TKeyViewPrintHook old = std::move(printHook());
  printHook() = std::move(hook);
  return old;
}

// ---------------------------------------------------------------------------------------------

TKeyViewFormEx::TKeyViewFormEx(QWidget* owner) : QDialog(owner ? owner : dialogOwner()) {
  setObjectName(QStringLiteral("KeyViewFormEx"));
  setWindowTitle(QStringLiteral("Просмотр"));
  QFont f(QStringLiteral("Tahoma"));
  f.setPointSize(8);
  setFont(f);
  resize(800, 469);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(4, 4, 4, 4);
  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("lblQuestion"));
  label_->setAlignment(Qt::AlignCenter);
  label_->setWordWrap(true);
  label_->setStyleSheet(QStringLiteral("color: navy; font-weight: bold;"));
  label_->hide();
  root->addWidget(label_);

  pageArea_ = new QWidget(this);
  auto* pageLayout = new QVBoxLayout(pageArea_);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  html_ = new QTextBrowser(pageArea_);
  html_->setObjectName(QStringLiteral("htmlLite1"));
  applyViewSettings(html_);
  html_->installEventFilter(this);
  pageLayout->addWidget(html_);
  root->addWidget(pageArea_, 1);

  // Printing lays the page out again in a view of its own.
  printView_ = new QTextBrowser(this);
  // This view stays hidden and is only a document to print from, so printing leaves the content
  // and scroll position of html_ alone.
  printView_->setObjectName(QStringLiteral("htmlPrint"));
  printView_->hide();

  saveAct_ = new QAction(QStringLiteral("Сохранить в HTML"), this);
  saveAct_->setToolTip(QStringLiteral("Сохранить в HTML-файл"));
  printAct_ = new QAction(QStringLiteral("Печатать"), this);
  printAct_->setToolTip(QStringLiteral("Печатать"));
  connect(saveAct_, &QAction::triggered, this, [this] { saveClick(); });
  connect(printAct_, &QAction::triggered, this, [this] { printClick(); });
  html_->setContextMenuPolicy(Qt::ActionsContextMenu);
  html_->addAction(printAct_);
  html_->addAction(saveAct_);

  auto* bottom = new QHBoxLayout;
  printBtn_ = new QPushButton(QStringLiteral("Печатать"), this);
  saveBtn_ = new QPushButton(QStringLiteral("Сохранить в HTML"), this);
  // The buttons trigger the same actions as the context menu of html_, so both routes end in
  // printClick or saveClick.
  connect(printBtn_, &QPushButton::clicked, printAct_, &QAction::trigger);
  connect(saveBtn_, &QPushButton::clicked, saveAct_, &QAction::trigger);
  ok_ = new QPushButton(QStringLiteral("Продолжить"), this);
  ok_->setObjectName(QStringLiteral("btnOk"));
  ok_->hide();
  close_ = new QPushButton(QStringLiteral("Закрыть"), this);
  close_->setObjectName(QStringLiteral("btnClose"));
  // These codes are what exec returns: 1 for ok_, 2 for close_. Ending the dialog through
  // QDialog's reject, as Escape does, gives 0, so callers must test for 1 to detect consent.
  connect(ok_, &QPushButton::clicked, this, [this] { done(1); });
  connect(close_, &QPushButton::clicked, this, [this] { done(2); });
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
  // whichever has the focus. With that off, the default button is the one setButtonMode picks.
  for (QPushButton* b : {printBtn_, saveBtn_, ok_, close_}) b->setAutoDefault(false);
  bottom->addWidget(printBtn_);
  bottom->addWidget(saveBtn_);
  bottom->addStretch(1);
  bottom->addWidget(ok_);
  bottom->addWidget(close_);
  root->addLayout(bottom);
  setButtonMode(3);

  storage_ = new TCCompStorage(this);
  storage_->SetRegKey(QStringLiteral("Software\\Zelmar\\CX509"));
  storage_->SetValueName(QString::fromLatin1(TCCompStorage::kFormNameMacro));
  storage_->SetStorePosition(true);
  translator_ = new TCFormTranslator(this);
  translator_->SetDefLanguageID(1);
  translator_->SetPropsToChange(QString::fromLatin1(TCFormTranslator::kDefaultProps));
}

TKeyViewFormEx::~TKeyViewFormEx() = default;

// Shared by html_ and the issuer tabs. It must run before setHtml, because a default style sheet
// affects only content loaded after it is set.
void TKeyViewFormEx::applyViewSettings(QTextBrowser* view) {
  QFont f(QStringLiteral("Tahoma"));
  f.setPointSize(8);
  view->setFont(f);
  // A click on a link must not make the browser navigate away and replace the page on show.
  view->setOpenLinks(false);
  view->setOpenExternalLinks(false);
  view->document()->setDefaultStyleSheet(QStringLiteral("pre { font-family: 'Courier New'; }"));
  setHtmlViewerColor(view);
}

void TKeyViewFormEx::loadHtml(const QString& html, const QString& printText) {
  html_->setHtml(html);
  // The text for print and save may differ from the page on screen; when none is given, the page
  // itself serves for both.
  text_ = printText.isEmpty() ? html : printText;
}

// Mode 0 is the question form with two buttons, where Enter accepts; every other value leaves only
// close_, which becomes the default. Each call rewrites the captions, so a custom caption has to
// be set afterwards.
void TKeyViewFormEx::setButtonMode(int mode) {
  // Set after the form was translated: translated here.
  if (mode == 0) {
    ok_->setText(zeTr("Выполнить"));
    ok_->show();
    ok_->setDefault(true);
    close_->setText(zeTr("Прекратить"));
    close_->setDefault(false);
  } else {
    ok_->hide();
    ok_->setDefault(false);
    close_->setText(zeTr("Закрыть"));
    close_->setDefault(true);
  }
}

void TKeyViewFormEx::showQuestion(const QString& caption) {
  label_->setText(QStringLiteral(" \n") + caption + QStringLiteral(" \n"));
  label_->show();
}

bool TKeyViewFormEx::eventFilter(QObject* watched, QEvent* event) {
  if (watched == html_ && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    // The modifier is tested as a bit, so Ctrl+Shift+Insert matches too. The selection goes to the
    // clipboard as plain text, and returning true keeps the view from handling the key with its
    // own rich-text copy.
    if (k->key() == Qt::Key_Insert && (k->modifiers() & Qt::ControlModifier)) {
      QApplication::clipboard()->setText(html_->textCursor().selectedText());
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Lays the page out in printView_, then hands over to the hook if one is set; the hook replaces
// both the print dialog and the printing.
void TKeyViewFormEx::printText(const QString& html) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  printView_->setHtml(html);
  // The cursor is restored before the hook or the dialog runs, so the wait cursor covers the
  // layout only.
  QApplication::restoreOverrideCursor();
  if (printHook()) {
    printHook()(this, html);
    return;
  }
  QPrinter printer;
  printer.setPageMargins(QMarginsF(2, 2, 2, 2), QPageLayout::Millimeter);
  // The upper bound is just a wide limit: printing a document stops at its last page.
  printer.setFromTo(1, 9999);
  if (!runPrintDialog(this, &printer)) return;
  printView_->document()->print(&printer);
}

// The hook, when set, supplies the path instead of the file dialog. On either route an empty path
// means that nothing is written.
void TKeyViewFormEx::saveText(const QString& text) {
  QString path;
  if (saveHook()) {
    path = saveHook()(this);
  } else {
    ZeFileDialogRequest req;
    req.title = zeTr("Сохранить в HTML");
    req.filter = zeTr("HTML-файлы(*.html)|*.html");
    req.defaultExt = QStringLiteral("Html");
    req.forSave = true;
    // Clearing the path turns a cancelled dialog into the empty path tested below, whatever the
    // dialog left in it.
    if (!runFileDialog(this, req, path)) path.clear();
  }
  if (path.isEmpty()) return;
  // Both byte arrays are temporaries that live until the end of this statement, so the raw
  // pointers are valid for the call but must not be kept after it.
  saveStr(path.toUtf8().constData(), text.toUtf8().constData());
}

void TKeyViewFormEx::printClick() { printText(text_); }
void TKeyViewFormEx::saveClick() { saveText(text_); }

// ---------------------------------------------------------------------------------------------

TCViewZeX509BaseForm::TCViewZeX509BaseForm(QWidget* owner) : TKeyViewFormEx(owner) {
  setObjectName(QStringLiteral("CViewZeX509BaseForm"));
  resize(680, height());
  // The base constructor gave pageArea_ a QVBoxLayout holding html_, which the cast relies on. The
  // view is taken out here so that it can move into the first tab.
  auto* layout = static_cast<QVBoxLayout*>(pageArea_->layout());
  layout->removeWidget(html_);

  splitter_ = new QSplitter(Qt::Vertical, pageArea_);
  pages_ = new QTabWidget(splitter_);
  pages_->setObjectName(QStringLiteral("pnl1"));
  auto* first = new QWidget;
  auto* firstLayout = new QVBoxLayout(first);
  firstLayout->setContentsMargins(0, 0, 0, 0);
  html_->setParent(first);
  firstLayout->addWidget(html_);
  pages_->addTab(first, QStringLiteral("Объект"));
  // With a single page there is nothing to choose; showObject brings the bar back once it adds an
  // issuer tab.
  pages_->tabBar()->hide();
  crlPanel_ = new QWidget(splitter_);
  crlPanel_->setObjectName(QStringLiteral("pnl2"));
  auto* crlLayout = new QVBoxLayout(crlPanel_);
  crlLayout->setContentsMargins(0, 0, 0, 0);
  crlPanel_->resize(crlPanel_->width(), 192);
  crlPanel_->hide();
  // Index 0 is the tab widget, so extra height from enlarging the window goes to the page and not
  // to the CRL list.
  splitter_->setStretchFactor(0, 1);
  layout->addWidget(splitter_);

  // The parts before the dots are the object names given to pages_ and crlPanel_ above; renaming
  // one means changing it here too.
  storage_->SetStoredProps({QStringLiteral("pnl1.Height"), QStringLiteral("pnl2.Height")});
  translator_->Loaded();
}

// After done the pointer is already null and this does nothing; it matters when the form is
// destroyed without having been closed through done.
TCViewZeX509BaseForm::~TCViewZeX509BaseForm() { delete crl_; }

void TCViewZeX509BaseForm::done(int result) {
  // The CRL frame lives only as long as the window is open.
  if (crl_ != nullptr) {
    // The frame lets go of the CRL before it is deleted, and both happen before exec returns to a
    // caller that may then free the object.
    crl_->showCrl(nullptr);
    delete crl_;
    crl_ = nullptr;
  }
  TKeyViewFormEx::done(result);
}

// Builds the page, the CRL list and the issuer tabs for one object. The form stores the pointer
// without owning it, and printing or saving calls the object again, so it must outlive the open
// window.
void TCViewZeX509BaseForm::showObject(TZeX509Base* object) {
  page_ = TCString();
  object_ = object;
  if (object == nullptr) return;
  // The first tab carries its object as a property, as the issuer tabs do below; activeObject
  // reads it to learn what the current tab shows.
  pages_->widget(0)->setProperty("zeObject", QVariant::fromValue(static_cast<void*>(object)));
  object->getView(page_, false, nullptr);

  if (object->getClass() == ZEX_KIND_REV_REQ) {
    auto* request = dynamic_cast<TZeXRevReq*>(object);
    // A revocation request is followed by the certificate it revokes, under a rule and with a
    // caption that includes the reason. Without such an entry only the request is shown.
    if (TZeX509* entry = request ? request->revokedCert(false) : nullptr) {
      TCString caption;
      getRevokedCertCaption(entry, request->getRevokeReason(), caption);
      page_ += "<hr>";
      entry->getView(page_, false, caption.c_str());
    }
  }

  if (auto* crl = dynamic_cast<TZeXCrl*>(object)) {
    if (crl_ == nullptr) {
      // A factory may be missing or return null; the built-in frame covers both cases. The frame
      // is reused if showObject is called again while the window is open.
      crl_ = crlFactory() ? crlFactory()(crlPanel_) : nullptr;
      if (crl_ == nullptr) crl_ = new TContentCrlFrame(crlPanel_);
      crlPanel_->layout()->addWidget(crl_->widget());
    }
    crl_->showCrl(nullptr);
    crl_->showCrl(crl);
    crlPanel_->show();
    // The list keeps its design height; the page takes the rest.
    splitter_->setSizes({std::max(100, splitter_->height() - 192), 192});
  } else {
    crlPanel_->hide();
    if (crl_ != nullptr) crl_->showCrl(nullptr);
  }

  loadHtml(utf(page_));

  QString tab;
  const QString owner = utf(object->commonName());
  if (object->getClass() == ZEX_KIND_ARCH_CRL) {
    tab = QStringLiteral("%1, издатель: %2").arg(utf(object->caption()), owner);
  } else {
    // The two-argument form of arg substitutes in one pass, so a "%2" inside the object's caption
    // is not taken for a placeholder.
    tab = QStringLiteral("%1 ключа%2").arg(utf(object->caption()), utf(object->getKindDescirption(0)));
    if (!owner.isEmpty()) tab += QStringLiteral(" владельца  \"%1\"").arg(owner);
  }
  pages_->setTabText(0, tab);

  while (pages_->count() > 1) delete pages_->widget(1);
  if (object->getIssuerCrt() != nullptr) {
    const int kind = object->getClass();
    const bool issuedKind = kind == ZEX_KIND_X509 || isCrlKind(kind);
    for (int i = 0; i < object->getIssuersCount(); ++i) {
      TZeX509* issuer = object->getIssuerCrtNum(i);
      // The first missing issuer ends the chain, even if the count promises more.
      if (issuer == nullptr) break;
      auto* view = new QTextBrowser;
      applyViewSettings(view);
      // Copied after applyViewSettings, which sets a fixed font, so that the issuer tabs match the
      // present look of html_.
      view->setFont(html_->font());
      view->setPalette(html_->palette());
      TCString text;
      issuer->getView(text, false, nullptr);
      view->setHtml(utf(text));
      view->setProperty("zeObject", QVariant::fromValue(static_cast<void*>(issuer)));
      const QString caption = QStringLiteral("%1 \"%2\"").arg(
          issuedKind ? QStringLiteral("Издатель:") : QStringLiteral("Удостоверитель:"), utf(issuer->commonName()));
      pages_->addTab(view, caption);
      pages_->tabBar()->show();
    }
  }
}

// Print and save follow the selected tab: with an issuer's tab in front they handle that issuer.
// When the tabs are not visible or the page has no object, the object given to showObject is used.
TZeX509Base* TCViewZeX509BaseForm::activeObject() const {
  if (pages_->isVisible() && pages_->currentWidget() != nullptr) {
    void* p = pages_->currentWidget()->property("zeObject").value<void*>();
    if (p != nullptr) return static_cast<TZeX509Base*>(p);
  }
  return object_;
}

// Produces the text afresh from the object instead of reusing the page on screen, with getView's
// second argument true where showObject passes false.
QString TCViewZeX509BaseForm::objectText(TZeX509Base* object, bool forSave) const {
  if (object == nullptr) return remembered();
  // A request is the exception: page_ already holds the request joined with its revoked
  // certificate, as showObject put it together.
  if (object->getClass() == ZEX_KIND_REV_REQ) return utf(page_);
  TCString text;
  // Only saving takes this route; printing a CRL goes through getView like other objects.
  if (forSave && isCrlKind(object->getClass())) {
    if (auto* crl = dynamic_cast<TZeXCrl*>(object_)) crl->htmlView(text, false);
    return utf(text);
  }
  object->getView(text, true, nullptr);
  return utf(text);
}

void TCViewZeX509BaseForm::printClick() { printText(objectText(activeObject(), false)); }
void TCViewZeX509BaseForm::saveClick() { saveText(objectText(activeObject(), true)); }

// ---------------------------------------------------------------------------------------------

int showHtmlText(const QString& html, const QString& caption, int mode) {
  TKeyViewFormEx form;
  form.setWindowTitle(caption);
  form.loadHtml(html);
  form.setButtonMode(mode);
  return form.exec();
}

bool askInKeyView(const QString& html, bool ask, const QString& text, const QString& prefix) {
  TKeyViewFormEx form;
  // A prefix "A" with the text "B" gives "A B"; without a prefix the text stands alone, with no
  // leading space.
  const QString caption = prefix.isEmpty() ? text : prefix + QLatin1Char(' ') + text;
  form.setWindowTitle(caption);
  form.loadHtml(html);
  form.setButtonMode(ask ? 0 : 3);
  if (ask) form.showQuestion(caption);
  const int result = form.exec();
  // Only pressing ok_ counts as yes. With ask false the page is merely shown and the answer is
  // false however it is closed.
  return ask && result == 1;
}

int viewX509Object(TZeX509Base* object, int mode, const QString& ownerText, const QString& prefix,
                   const QString& okCaption) {
  TCViewZeX509BaseForm form;
  const QString caption = prefix.isEmpty() ? ownerText : prefix + QLatin1Char(' ') + ownerText;
  form.setWindowTitle(caption);
  form.showObject(object);
  form.setButtonMode(mode);
  // Has to follow setButtonMode, which writes the standard caption on the button.
  if (mode == 0 && !okCaption.isEmpty()) form.okButton()->setText(okCaption);
  // Mode 3 is plain viewing; any other mode repeats the window title as a heading above the page,
  // even when only close_ is offered.
  if (mode != 3) form.showQuestion(caption);
  return form.exec();
}
