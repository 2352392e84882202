/*
 * Builds a modal about dialog and finds version numbers by searching binary files for a text mark.
 * showAbout picks an owner window, constructs the form on the stack and runs it. The constructor
 * creates the widgets first, because fillVersions writes into the version label and the list. The
 * versions come from the running executable and from libraries in the same folder. Two
 * function-local statics can replace the executable path and today's date; the constructor reads
 * them, so they must be set before a form is created.
 */
#include "about/AboutBox.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

#include "AdvancedListView.h"
#include "UrlLabel.h"
#include "ZeTranslate.h"
#include "settings/ViewerSettings.h"
#include "translation/FormsTranslation.h"
#include "zelrtl2/translate.h"

// Captions are the Russian source texts that fillVersions passes to zeTr, and file names are
// relative to the executable's folder. The pair of empty strings ends the table and must stay
// last.
const TAboutModule kWorkFrameAboutModules[] = {
    {"Библиотека криптоядра", "libZeX509Core.so"},
    {"Библиотека функций регистрации", "libZeX509API.so"},
    {"Библиотека PKCS#11-объектов", "libp11vault.so"},
    {"Библиотека криптопровайдера", "ZeEngine.so"},
    {"Библиотека служебных функций", "libzelrtl2.so"},
    {"", ""},
};

// Differs from the work frame's table in leaving out libp11vault.so and in the caption given to
// ZeEngine.so.
const TAboutModule kChainAboutModules[] = {
    {"Библиотека криптоядра", "libZeX509Core.so"},
    {"Библиотека функций регистрации", "libZeX509API.so"},
    {"Библиотека криптопровайдера OpenSSL", "ZeEngine.so"},
    {"Библиотека служебных функций", "libzelrtl2.so"},
    {"", ""},
};

namespace {

// Returns a reference, so the same function serves the setter and the reader. An empty path means
// no override.
QString& programPathOverride() {
  static QString path;
  return path;
}

// A default QDate is invalid, which the constructor takes as "use the real date".
QDate& todayOverride() {
  static QDate day;
  return day;
}

// Paints the logo in code. The 4 pixel margin around the 56 pixel square leaves room for the 3
// pixel outline, which reaches 1.5 pixels past the rectangle.
QPixmap picture(const QColor& c) {
  QPixmap p(64, 64);
  // A new QPixmap has undefined content, so without this fill the area outside the rounded corners
  // would show garbage.
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setBrush(c);
  g.setPen(QPen(Qt::darkBlue, 3));
  g.drawRoundedRect(4, 4, 56, 56, 10, 10);
  g.setPen(Qt::white);
  QFont f = g.font();
  f.setBold(true);
  f.setPixelSize(22);
  g.setFont(f);
  g.drawText(QRect(4, 4, 56, 56), Qt::AlignCenter, QStringLiteral("ZX"));
  return p;
}

}  // namespace

// The years are not put in order: 2012 and 2013 give "2012,2013", 2012 and 2026 give "2012-2026",
// and 2020 with 2019 falls through to "2020-2019".
QString aboutYearSpan(int firstYear, int currentYear) {
  if (firstYear == currentYear) return QString::number(firstYear);
  if (currentYear == firstYear + 1) return QStringLiteral("%1,%2").arg(firstYear).arg(currentYear);
  return QStringLiteral("%1-%2").arg(firstYear).arg(currentYear);
}

QString aboutFileVersion(const QString& path) {
  QFile f(path);
  // Directories and files that can't be opened also give the empty result, which fillVersions
  // takes as "leave this library out".
  if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) return {};
  static const QByteArray kMark("@(#)ZeXVersion ");
  // Read in pieces so a large program is not held whole; a piece overlaps the next by the
  // length of a mark with its numbers.
  QByteArray tail;
  while (!f.atEnd()) {
    // A mark starting 6 bytes before the end of a 1 MiB piece is cut there and not found, but its
    // start is carried over in tail and joined to the next read.
    QByteArray chunk = tail + f.read(1 << 20);
    const int at = chunk.indexOf(kMark);
    if (at >= 0) {
      // Latin-1 turns each byte into one character, so arbitrary binary data after the numbers
      // can't upset the decoding.
      const QByteArray rest = chunk.mid(at + kMark.size(), 64);
      // Anchored to the byte right after the mark. Four groups are required, so "1.2" does not
      // match and the search goes on.
      static const QRegularExpression kNums(QStringLiteral("^(\\d{1,5})\\.(\\d{1,5})\\.(\\d{1,5})\\.(\\d{1,5})"));
      const auto m = kNums.match(QString::fromLatin1(rest));
      if (m.hasMatch()) {
        QStringList parts;
        // Keeps the low 16 bits of each number: 65535 stays as it is, while 70000 would become
        // 4464. Converting through a number also drops leading zeros.
        for (int i = 1; i <= 4; ++i) parts << QString::number(m.captured(i).toUInt() & 0xFFFF);
        return parts.join(QLatin1Char('.'));
      }
    }
    // The mark has 15 bytes, so up to 79 bytes are carried over; right() returns the whole piece
    // when it is shorter.
    tail = chunk.right(kMark.size() + 64);
  }
  // Not empty on purpose of the caller's test: a file that exists but has no complete mark still
  // gets its row.
  return zeTr("Нет данных!");
}

// Takes effect for forms created afterwards; an empty path brings back the running executable.
void TNAboutForm::setProgramPathForTests(const QString& path) { programPathOverride() = path; }
void TNAboutForm::setTodayForTests(const QDate& day) { todayOverride() = day; }

// The layout is assembled first, then the texts and versions are filled in, and the translator
// runs last over the finished form.
TNAboutForm::TNAboutForm(QWidget* parent, int firstYear, const TAboutModule* modules, const QString& title)
    : QDialog(parent) {
  setObjectName(QStringLiteral("NAboutForm"));
  QFont font(QStringLiteral("Tahoma"));
  setFont(font);
  auto* top = new QHBoxLayout;
  logo_ = new QLabel(this);
  logo_->setPixmap(picture(QColor(0x87, 0xCE, 0xEB)));
  festive_ = new QLabel(this);
  festive_->setObjectName(QStringLiteral("festive"));
  festive_->setVisible(false);
  auto* texts = new QVBoxLayout;
  title_ = new QLabel(this);
  title_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 19px; color: #87CEEB;"));
  product_ = new QLabel(this);
  product_->setWordWrap(true);
  product_->setStyleSheet(QStringLiteral("font-size: 13px; color: gray;"));
  version_ = new QLabel(this);
  maker_ = new QLabel(this);
  maker_->setStyleSheet(QStringLiteral("color: gray;"));
  auto* links = new QHBoxLayout;
  auto* web = new TUrlLabel(this);
  web->setText(QStringLiteral("www.zelmar.example"));
  web->SetPrefix(QStringLiteral("http://"));
  auto* mail = new TUrlLabel(this);
  mail->setText(QStringLiteral("support@zelmar.example"));
  mail->SetPrefix(QStringLiteral("mailto:"));
  links->addWidget(new QLabel(QStringLiteral("http:"), this));
  links->addWidget(web);
  links->addWidget(new QLabel(QStringLiteral("e-mail:"), this));
  links->addWidget(mail);
  links->addStretch(1);
  for (QWidget* w : {static_cast<QWidget*>(title_), static_cast<QWidget*>(product_),
                     static_cast<QWidget*>(version_), static_cast<QWidget*>(maker_)})
    texts->addWidget(w);
  texts->addLayout(links);
  top->addWidget(logo_, 0, Qt::AlignTop);
  top->addWidget(festive_, 0, Qt::AlignTop);
  top->addLayout(texts, 1);

  btnClose_ = new QPushButton(zeTr("Закрыть"), this);
  btnClose_->setDefault(true);
  // Close goes through reject, the same way out as the Escape key of a QDialog.
  connect(btnClose_, &QPushButton::clicked, this, &QDialog::reject);
  btnVersions_ = new QPushButton(zeTr("Версии >>"), this);
  connect(btnVersions_, &QPushButton::clicked, this, &TNAboutForm::toggleVersions);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnVersions_);
  buttons->addWidget(btnClose_);

  panel_ = new QWidget(this);
  auto* pl = new QVBoxLayout(panel_);
  pl->setContentsMargins(0, 0, 0, 0);
  list_ = new TCAdvancedListView(panel_);
  list_->setObjectName(QStringLiteral("lvVersions"));
  list_->addColumn(zeTr("Модуль"), 400);
  list_->addColumn(zeTr("Версия"), 87);
  // Without clickable sections the header sends no click signals.
  list_->header()->setSectionsClickable(false);
  list_->setStyleSheet(QStringLiteral("color: navy;"));
  list_->setFixedHeight(140);
  pl->addWidget(list_);
  panel_->setVisible(false);

  auto* v = new QVBoxLayout(this);
  v->addLayout(top);
  v->addLayout(buttons);
  v->addWidget(panel_);
  // The default constraint would impose the layout's minimum size on the window. Without it the
  // height follows the exact amounts toggleVersions adds and removes.
  v->setSizeConstraint(QLayout::SetNoConstraint);
  resize(558, 200);

  // The program's title, which the start sets; the window caption follows the loaded container
  // and is no name of the product. Without one (a window used on its own), Qt's program name.
  const QString appTitleText =
      appTitle().isEmpty() ? QGuiApplication::applicationDisplayName() : QString::fromUtf8(appTitle().c_str());
  // The caller's title replaces only this line; the product line below is built from the
  // application title in either case.
  title_->setText(title.isEmpty() ? appTitleText : title);
  setWindowTitle(zeTr("Информация"));
  // The year is read from the real clock; the test date affects only the choice of picture.
  maker_->setText(QStringLiteral("© ") + aboutYearSpan(firstYear, QDate::currentDate().year()) +
                  QStringLiteral(" ") + zeTr("Зелмар"));
  // The translated text begins with a blank that separates it from the title, so a translation has
  // to keep that blank.
  product_->setText(appTitleText + zeTr(" системы криптографической защиты \"Zelmar-X.509\""));
  fillVersions(modules);

  const QDate today = todayOverride().isValid() ? todayOverride() : QDate::currentDate();
  const bool festive = today.month() == 4 && today.day() == 1;
  // The two pictures share one place in the row, and exactly one of them is shown.
  logo_->setVisible(!festive);
  festive_->setVisible(festive);
  if (festive) {
    // The picture loops for as long as the box is open.
    auto* movie = new QMovie(QStringLiteral(":/about/april.gif"), QByteArray("gif"), festive_);
    festive_->setMovie(movie);
    movie->start();
  }

  // Placed after every child widget has been created and given its text.
  auto* tr = new TCFormTranslator(this);
  tr->SetDefLanguageID(1);
  tr->SetPropsToChange(QStringLiteral("Caption,Hint,Items"));
  tr->Loaded();
}

void TNAboutForm::fillVersions(const TAboutModule* modules) {
  // On Linux this link points at the running binary. Resolving it gives the real folder, where the
  // libraries are looked for; the link's own folder would be /proc/self.
  const QString self = programPathOverride().isEmpty() ? QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()
                                                       : programPathOverride();
  // Leaves both the list and the version line empty.
  if (self.isEmpty() || self.size() > 512) return;
  const QString own = aboutFileVersion(self);
  // The program's own row is added even when its version is empty, unlike the library rows below.
  list_->addRow({zeTr("Версия программы"), own});
  version_->setText(QStringLiteral("v ") + own);
  const QDir folder = QFileInfo(self).absoluteDir();
  // A null table, a null caption and an empty caption all end the loop, so entries after the
  // terminator are not read.
  for (const TAboutModule* m = modules; m != nullptr && m->caption != nullptr && *m->caption != '\0'; ++m) {
    // Windows drops trailing blanks of a file name; so do we.
    const QString ver = aboutFileVersion(folder.filePath(QString::fromUtf8(m->fileName).trimmed()));
    if (!ver.isEmpty()) list_->addRow({zeTr(m->caption), ver});
  }
}

void TNAboutForm::toggleVersions() {
  // The list has a fixed height of 140, so delta is 125 both ways: a window 200 high grows to 325
  // and returns to 200.
  const int delta = list_->height() - 15;
  if (!panel_->isVisible()) {
    panel_->setVisible(true);
    resize(width(), height() + delta);
    btnVersions_->setText(zeTr("<< Версии"));
  } else {
    panel_->setVisible(false);
    resize(width(), height() - delta);
    btnVersions_->setText(zeTr("Версии >>"));
  }
}

// Blocks until the box is closed. With no active window the last QMainWindow among the top-level
// widgets becomes the owner, since the loop does not stop at the first match; if there is none,
// the box has no parent.
void showAbout(int firstYear, const TAboutModule* modules, const QString& title) {
  QWidget* owner = QApplication::activeWindow();
  if (owner == nullptr)
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits("QMainWindow")) owner = w;
  TNAboutForm dlg(owner, firstYear, modules, title);
  // Centred on the screen's available area, which leaves out space taken by panels, and not on the
  // owner window.
  if (QScreen* s = dlg.screen()) dlg.move(s->availableGeometry().center() - dlg.rect().center());
  dlg.exec();
}
