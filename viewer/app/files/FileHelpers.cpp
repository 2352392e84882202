/*
 * Puts the viewer's certificate and request files behind a few calls, next to small helpers for
 * toolbars, HTML views and the region list. The open and save dialogs here come down to one
 * routine that translates the texts and gives back a path; the save and load operations build on
 * them, passing the chosen name to the certificate or request object and reporting failures
 * through the shared error window. Certificate operations loop until they succeed or the user
 * cancels, while a request is asked for once. The toolbar helpers share a mark kept on the
 * separator itself, so tidying and explicit showing or hiding must both go through them.
 */
#include "files/FileHelpers.h"

#include <QAction>
#include <QFileInfo>
#include <QPalette>
#include <QTextBrowser>
#include <QToolBar>

#include "CompoundHistoryEdit.h"
#include "NumberEdits.h"
#include "ZeTranslate.h"
#include "dialogs/MessageView.h"
#include "views/KeyViewForm.h"
#include "zelrtl2/files.h"
#include "zelrtl2/messages.h"
#include "zelrtl2/password.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509Req.h"

namespace {

// The incoming name is what the dialog starts from, and it is overwritten only after a confirmed,
// non-empty choice. On cancel the caller's text is untouched, which lets the retry loops pass the
// same variable again.
bool runDialog(QString& fileName, const QString& title, const QString& filter, const QString& defExt,
               bool forSave) {
  ZeFileDialogRequest req;
  req.title = zeTr(title.toUtf8().constData());
  req.filter = zeTr(filter.toUtf8().constData());
  req.defaultExt = defExt;
  req.fileName = fileName;
  req.forSave = forSave;
  QString chosen;
  if (!runFileDialog(dialogOwner(), req, chosen) || chosen.isEmpty()) return false;
  // Names pass through the libraries as 8-bit text.
  fileName = QString::fromUtf8(chosen.toUtf8());
  return true;
}

// Only the part after the last dot counts, in any letter case: "user.PEM" gives true, while
// "user.pem.crt" gives false and is written as DER.
bool isPemName(const QString& fileName) { return QFileInfo(fileName).suffix().toLower() == QLatin1String("pem"); }

}  // namespace

void initViewerPasswordLimits() {
  setPassMinMax(8, 32);
  // Null clears a test password set earlier, so calling this later in a run also removes one.
  setTestPassword(nullptr);
}

bool openFileDialog(QString& fileName, const QString& title, const QString& filter, const QString& defExt) {
  return runDialog(fileName, title, filter, defExt, false);
}

bool saveFileDialog(QString& fileName, const QString& title, const QString& filter, const QString& defExt) {
  return runDialog(fileName, title, filter, defExt, true);
}

bool openCertificateDialog(QString& fileName, const char* title) {
  return openFileDialog(fileName, QString::fromUtf8(title ? title : "Загрузка сертификата"),
                        QStringLiteral("Файлы сертификатов (*.crt)|*.crt|Файлы сертификатов (*.cer)|*.cer|"
                                       "PEM-файлы сертификатов(*.pem)|*.pem|Все файлы|*.*"),
                        QStringLiteral("crt"));
}

bool saveCertificateDialog(QString& fileName) {
  return saveFileDialog(fileName, QStringLiteral("Запись сертификата"),
                        QStringLiteral("Файлы сертификатов (*.crt)|*.crt|PEM-файлы сертификатов(*.pem)|*.pem|"
                                       "Все файлы|*.*"),
                        QStringLiteral("crt"));
}

// The two filters differ by more than one entry: offering *.rq7 takes the place of the PEM entry.
// The default extension is p10 either way.
bool saveP10Dialog(QString& fileName, bool offerRq7, const char* title) {
  const QString filter =
      offerRq7 ? QStringLiteral("Файлы простых заявок на сертификат (*.p10)|*.p10|"
                                "Файлы зарегистрированных заявок (*.rq7)|*.rq7|Все файлы|*.*")
               : QStringLiteral("Файлы простых заявок на сертификат (*.p10)|*.p10|PEM-файлы заявок(*.pem)|*.pem|"
                                "Все файлы|*.*");
  return saveFileDialog(fileName, QString::fromUtf8(title ? title : "Запись запроса"), filter, QStringLiteral("p10"));
}

bool saveSignedRequestDialog(QString& fileName, const char* title) {
  return saveFileDialog(fileName, QString::fromUtf8(title ? title : "Запись запроса"),
                        QStringLiteral("Файлы зарегистрированных заявок (*.rq7)|*.rq7|Все файлы|*.*"),
                        QStringLiteral("rq7"));
}

QString statusErrorText(unsigned status, const QString& text) {
  // -1 stands for a step that failed without a status of its own: its text says it all.
  if (status == kNoStatus) return text;
  // Upper-casing the digits also turns the prefix into "0X", so the prefix is put back afterwards:
  // 0xc0800002 becomes 0XC0800002 and then 0xC0800002.
  const QString code = QStringLiteral("0x%1").arg(status, 8, 16, QLatin1Char('0')).toUpper().replace(
      QLatin1String("0X"), QLatin1String("0x"));
  // Trimmed because stray whitespace around the message would defeat both the comparison and the
  // search that follow.
  const QString detail = QString::fromUtf8(ZRTL_GetTextMessage(status).c_str()).trimmed();
  // A status the message registry does not know is named by its code once, not twice.
  const bool named = !detail.isEmpty() && detail.compare(QStringLiteral("Status ") + code, Qt::CaseInsensitive) != 0;
  // The step's text may already carry the status text (a library's message): no second line of it.
  if (!named || text.contains(detail)) return QStringLiteral("%1\n\n%2").arg(text, code);
  // All three values go in with one arg call, so a "%2" that happens to stand inside the step's
  // text is not taken for a placeholder.
  return QStringLiteral("%1\n\n%2: %3").arg(text, code, detail);
}

void showStatusError(unsigned status, const QString& text) {
  messageViewDlg(statusErrorText(status, text), mtError, msgBtn(mbOK));
}

// The CA's serial number is used as it stands, for example "UA-12345678.crt"; only the common name
// is transliterated.
QString proposedCertificateFileName(TZeX509& certificate) {
  if (certificate.isCA()) return QString::fromUtf8(certificate.getSubjectSerial().c_str()) + QStringLiteral(".crt");
  return QString::fromUtf8(uaTranslitFileName(certificate.commonName().c_str(), ".crt").c_str());
}

// The name lives outside the loop, so after a failed write the dialog opens at the path just tried
// and not at the proposal again.
bool saveCertificateAs(TZeX509& certificate) {
  QString name = proposedCertificateFileName(certificate);
  for (;;) {
    if (!saveCertificateDialog(name)) return false;
    const QByteArray path = name.toUtf8();
    if (certificate.write(path.constData(), isPemName(name))) return true;
    // The write reports only success or failure, so a fixed status is shown. The file name goes in
    // by plain replacement of "%s", which a translation has to keep for the name to appear.
    showStatusError(kFileHelperErrorStatus,
                    zeTr("Ошибка записи сертификата в файл \"%s\"!").replace(QLatin1String("%s"), name));
  }
}

bool saveRequestAs(TZeX509Req& request) {
  QString name = QString::fromUtf8(uaTranslitFileName(request.commonName().c_str(), ".p10").c_str());
  if (!saveP10Dialog(name, false, nullptr)) return false;
  const QByteArray path = name.toUtf8();
  // The answer stays true once a file was chosen; a failed write is still told to the user.
  if (!request.write(path.constData(), isPemName(name)))
    showStatusError(kFileHelperErrorStatus,
                    zeTr("Ошибка записи запроса в файл \"%s\"!").replace(QLatin1String("%s"), name));
  return true;
}

// Each turn reads into a fresh object, and the result is assigned only after acceptance.
// Cancelling after an unreadable or refused file therefore leaves the caller's certificate as it
// was.
bool loadCertificateFile(const char* caption, TZeX509& out, bool confirm) {
  QString name;
  for (;;) {
    if (!openCertificateDialog(name, caption)) return false;
    TZeX509 certificate;
    const QByteArray path = name.toUtf8();
    if (!certificate.read(path.constData())) {
      showStatusError(kFileHelperErrorStatus, zeTr("%s. Ошибка чтения сертификата!")
                                                  .replace(QLatin1String("%s"), QString::fromUtf8(caption ? caption : "")));
      continue;
    }
    // Without confirm the view is not opened at all. Any result other than 1 falls through to the
    // next turn, so refusing a certificate asks for another file; only cancelling the file dialog
    // ends the loop with false.
    if (!confirm || viewObjectWithOwner(&certificate, true, "Загрузка") == 1) {
      out = certificate;
      return true;
    }
  }
}

// The object must not be null; viewObjectWithOwner checks that before calling. An object with an
// empty common name is titled by its caption alone.
QString objectOwnerTitle(TZeX509Base* object) {
  QString title = QString::fromUtf8(object->gi_caption().c_str());
  const TCString owner = object->commonName();
  if (!owner.isEmpty()) title += QStringLiteral(", владелец - \"%1\"").arg(QString::fromUtf8(owner.c_str()));
  return title;
}

int viewObjectWithOwner(TZeX509Base* object, bool ask, const char* buttonCaption) {
  // With no object no window opens, and the 2 reads as "not confirmed" to a caller that tests for
  // 1.
  if (object == nullptr) return 2;
  return viewX509Object(object, ask ? 0 : 3, objectOwnerTitle(object), QString(),
                        QString::fromUtf8(buttonCaption ? buttonCaption : ""));
}

namespace {
// Marks a separator that the tidying hid, so the next tidying may show it again.
constexpr char kTidyHidden[] = "zeTidyHidden";
}  // namespace

// Works in two passes, and the first must finish before the second starts, because the second
// looks ahead at the visibility of later items. If the button in "separator, button, separator"
// was hidden, the first separator goes; once the button is back, the first pass restores that
// separator and the second finds no neighbours to hide.
void tidyToolbarSeparators(QToolBar* toolbar) {
  if (toolbar == nullptr) return;
  const QList<QAction*> items = toolbar->actions();
  // Separators are only hidden, never freed: owners keep pointers to them, and the buttons
  // beside them may show again.
  for (QAction* a : items) {
    if (!a->isSeparator() || !a->property(kTidyHidden).toBool()) continue;
    // An invalid QVariant removes the dynamic property, so the mark is present only while the
    // tidying itself keeps the separator hidden.
    a->setProperty(kTidyHidden, QVariant());
    a->setVisible(true);
  }
  // Hiding the earlier of two neighbours leaves the last of a run: with three in a row, the first
  // is hidden because of the second, the second because of the third, and the third stays before
  // the button. A separator with only hidden items after it is left visible.
  for (int i = 0; i < items.size(); ++i) {
    if (!items[i]->isSeparator() || !items[i]->isVisible()) continue;
    int j = i + 1;
    while (j < items.size() && !items[j]->isVisible()) ++j;
    if (j >= items.size()) return;  // nothing visible follows
    if (items[j]->isSeparator()) {
      items[i]->setVisible(false);
      items[i]->setProperty(kTidyHidden, true);
    }
  }
}

void setToolbarSeparatorVisible(QAction* separator, bool visible) {
  if (separator == nullptr) return;
  // The owner's decision cancels the mark. If it stayed on a separator the owner hides, the next
  // tidying would show that separator again.
  separator->setProperty(kTidyHidden, QVariant());
  separator->setVisible(visible);
}

QColor viewerPageColor() { return QColor(0xFF, 0xFF, 0xFC); }

bool setHtmlViewerColor(QWidget* control) {
  auto* view = qobject_cast<QTextBrowser*>(control);
  if (view == nullptr) return false;
  // Starts from the view's own palette so that only the Base role changes and its other colours
  // are kept.
  QPalette p = view->palette();
  p.setColor(QPalette::Base, viewerPageColor());
  view->setPalette(p);
  return true;
}

int checkKeyCertInDatabase(const QString&, QString&, QString&) { return 0; }

// Built once on the first call and shared by reference afterwards. The list is stored back to
// front for the editor, which puts each added string on top: the last name here, "Автономна
// Республіка Крим", heads the drop-down.
const QStringList& regionNames() {
  static const QStringList names = {
      QStringLiteral("Чернігівська"), QStringLiteral("Чернівецька"), QStringLiteral("Черкаська"),
      QStringLiteral("Хмельницька"), QStringLiteral("Херсонська"), QStringLiteral("Харківська"),
      QStringLiteral("Тернопільська"), QStringLiteral("Сумська"), QStringLiteral("Рівненська"),
      QStringLiteral("Полтавська"), QStringLiteral("Одеська"), QStringLiteral("Миколаївська"),
      QStringLiteral("Львівська"), QStringLiteral("Луганська"), QStringLiteral("Кіровоградська"),
      QStringLiteral("Київська"), QStringLiteral("Івано-Франківська"), QStringLiteral("Запорізька"),
      QStringLiteral("Закарпатська"), QStringLiteral("Житомирська"), QStringLiteral("Донецька"),
      QStringLiteral("Дніпропетровська"), QStringLiteral("Волинська"), QStringLiteral("Вінницька"),
      QStringLiteral("Автономна Республіка Крим")};
  return names;
}

void setupRegionEditor(QWidget* control) {
  auto* edit = qobject_cast<TCompoundHistoryEdit*>(control);
  if (edit == nullptr) return;
  edit->setReadOnly(true);
  edit->SetRowsVisible(10);
  // Entries already in the history go first, otherwise they would remain in the list among the
  // regions.
  edit->ClearHistory();
  edit->SetSaveHistory(false);
  edit->SetButtonVisible(true);
  // Room for every region: a shorter history limit would silently drop the first ones.
  if (edit->MaxHistCount() < regionNames().size()) edit->SetMaxHistCount(regionNames().size());
  for (const QString& r : regionNames()) edit->AddHistoryStr(TCString(r.toUtf8().constData()));
}

bool propertyFramesReadOnly() { return false; }
