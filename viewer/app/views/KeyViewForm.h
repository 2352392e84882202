#pragma once
// Modal view windows over an HTML page: the plain window (print, save as HTML, an optional
// question) and the window of one X.509 object with a page per issuer and, for a CRL, the list
// of its revoked entries below the page.
#include <QDialog>
#include <QString>
#include <functional>

#include "zelrtl2/tcstring.h"

class QAction;
class QLabel;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTextBrowser;
class QWidget;
class TCCompStorage;
class TCFormTranslator;
class TZeX509Base;
class TZeXCrl;

// The frame under a CRL's page that lists its revoked entries: the CRL contents view unless a
// factory set here makes another.
class TCRLFrameHost {
 public:
  virtual ~TCRLFrameHost() = default;
  virtual QWidget* widget() = 0;
  // Clears the list; a null CRL leaves it empty.
  virtual void showCrl(TZeXCrl* crl) = 0;
};
using TCRLFrameFactory = std::function<TCRLFrameHost*(QWidget* parent)>;
TCRLFrameFactory setCrlFrameFactory(TCRLFrameFactory factory);  // gives the previous one

// Hooks of the print and save-as-HTML steps, so tests run without a printer or a dialog. The
// save hook answers the chosen path (empty: cancelled); the print hook gets the text to print.
using TKeyViewSaveHook = std::function<QString(QWidget* parent)>;
using TKeyViewPrintHook = std::function<bool(QWidget* parent, const QString& html)>;
TKeyViewSaveHook setKeyViewSaveHook(TKeyViewSaveHook hook);
TKeyViewPrintHook setKeyViewPrintHook(TKeyViewPrintHook hook);

class TKeyViewFormEx : public QDialog {
  Q_OBJECT

 public:
  explicit TKeyViewFormEx(QWidget* owner = nullptr);
  ~TKeyViewFormEx() override;

  // Loads the page; the text to print and save is printText, else the page itself.
  void loadHtml(const QString& html, const QString& printText = QString());
  // Mode 0: "Выполнить" / "Прекратить"; any other mode: only "Закрыть".
  void setButtonMode(int mode);
  // The label above the page, framed by blank lines.
  void showQuestion(const QString& caption);

  QTextBrowser* htmlView() const { return html_; }
  QPushButton* closeButton() const { return close_; }
  QPushButton* okButton() const { return ok_; }
  QLabel* topLabel() const { return label_; }
  QAction* saveAction() const { return saveAct_; }
  QAction* printAction() const { return printAct_; }
  const QString& remembered() const { return text_; }

 public slots:
  virtual void printClick();
  virtual void saveClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void printText(const QString& html);
  void saveText(const QString& text);
  void applyViewSettings(QTextBrowser* view);

  QWidget* pageArea_ = nullptr;
  QTextBrowser* html_ = nullptr;
  QTextBrowser* printView_ = nullptr;
  QLabel* label_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* printBtn_ = nullptr;
  QPushButton* saveBtn_ = nullptr;
  QAction* saveAct_ = nullptr;
  QAction* printAct_ = nullptr;
  TCCompStorage* storage_ = nullptr;
  TCFormTranslator* translator_ = nullptr;
  QString text_;
};

class TCViewZeX509BaseForm : public TKeyViewFormEx {
  Q_OBJECT

 public:
  explicit TCViewZeX509BaseForm(QWidget* owner = nullptr);
  ~TCViewZeX509BaseForm() override;

  virtual void showObject(TZeX509Base* object);

  // The object of the active page (its issuer on an issuer page).
  TZeX509Base* activeObject() const;
  QTabWidget* pages() const { return pages_; }
  QWidget* crlPanel() const { return crlPanel_; }
  TCRLFrameHost* crlFrame() const { return crl_; }
  const TCString& pageText() const { return page_; }

 public slots:
  void printClick() override;
  void saveClick() override;

 protected:
  void done(int result) override;

 private:
  QString objectText(TZeX509Base* object, bool forSave) const;

  QTabWidget* pages_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QWidget* crlPanel_ = nullptr;
  TCRLFrameHost* crl_ = nullptr;
  TZeX509Base* object_ = nullptr;
  TCString page_;
};

// A plain window with the caption and page; its modal result.
int showHtmlText(const QString& html, const QString& caption, int mode);
// A plain window captioned prefix + " " + text (text alone without a prefix); with ask the
// caption is also the question above the page and the answer is true for "Выполнить".
// Without ask the page is only shown and the answer is false.
bool askInKeyView(const QString& html, bool ask, const QString& text, const QString& prefix = QString());
// The object window captioned prefix + " " + owner text; its modal result. okCaption, when
// given, replaces "Выполнить" in mode 0.
int viewX509Object(TZeX509Base* object, int mode, const QString& ownerText, const QString& prefix = QString(),
                   const QString& okCaption = QString());
