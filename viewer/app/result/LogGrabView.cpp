/*
 * Shows the log lines of an operation in a modal dialog and returns the operator's answer.
 * showOperationResult() builds a form, lets setup() fill it, centres it and blocks in exec(). The
 * constructor creates the pictures and the note hidden; setup() then reveals what the flags, the
 * note and the last status call for and ends with fitText(). That order matters, because fitText()
 * measures the text gathered in text_ and counts the note's height only if the note is already
 * shown.
 */
#include "result/LogGrabView.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

#include "dialogs/MessageView.h"
#include "loggrab/LogGrabber.h"

namespace {

// Both top bits must be set: 0xC0800019 is an error, while 0x80800002 and 0x40800005 are not.
bool isError(uint32_t status) { return (status & 0xC0000000u) == 0xC0000000u; }

// Each picture starts hidden, and setup() shows exactly one. The parent owns the label.
QLabel* picture(QWidget* parent, QStyle::StandardPixmap which, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(QLatin1String(name));
  l->setPixmap(parent->style()->standardIcon(which).pixmap(TLogGrabViewForm::kPicture, TLogGrabViewForm::kPicture));
  l->setFixedSize(TLogGrabViewForm::kPicture, TLogGrabViewForm::kPicture);
  l->hide();
  return l;
}

}  // namespace

TLogGrabViewForm::TLogGrabViewForm(QWidget* owner) : QDialog(owner ? owner : dialogOwner()) {
  setObjectName(QStringLiteral("LogGrabViewForm"));
  setWindowTitle(zeTr("Результат операции"));
  setMinimumHeight(kMinHeight);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* middle = new QHBoxLayout;
  middle->setSpacing(0);
  left_ = new QWidget(this);
  left_->setFixedWidth(kLeftPanel);
  auto* leftLayout = new QVBoxLayout(left_);
  leftLayout->setContentsMargins(10, kTopSpacer, 10, 0);
  question_ = picture(left_, QStyle::SP_MessageBoxQuestion, "imgQuestion");
  info_ = picture(left_, QStyle::SP_MessageBoxInformation, "imgInformation");
  error_ = picture(left_, QStyle::SP_MessageBoxCritical, "imgError");
  // Hidden widgets take no room in a layout, so whichever picture is shown sits at the top.
  for (QLabel* p : {question_, info_, error_}) leftLayout->addWidget(p);
  leftLayout->addStretch(1);
  middle->addWidget(left_);

  auto* client = new QVBoxLayout;
  client->setContentsMargins(0, kTopSpacer, kRightSpacer, 0);
  client->setSpacing(0);
  edit_ = new QTextEdit(this);
  edit_->setObjectName(QStringLiteral("reLines"));
  edit_->setReadOnly(true);
  edit_->setFrameShape(QFrame::NoFrame);
  // No caret in the read-only lines.
  edit_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  edit_->setCursorWidth(0);
  QPalette pal = edit_->palette();
  pal.setColor(QPalette::Base, QColor(252, 255, 255));
  edit_->setPalette(pal);
  client->addWidget(edit_, 1);
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("lblNote"));
  note_->setWordWrap(true);
  note_->hide();
  client->addWidget(note_);
  middle->addLayout(client, 1);
  root->addLayout(middle, 1);

  auto* bottom = new QWidget(this);
  bottom->setFixedHeight(kBottomPanel);
  auto* bl = new QHBoxLayout(bottom);
  bl->setContentsMargins(4, 4, kRightSpacer, 4);
  bl->addStretch(1);
  yes_ = new QPushButton(zeTr("Да"), bottom);
  yes_->setObjectName(QStringLiteral("btnYes"));
  yes_->setDefault(true);
  no_ = new QPushButton(zeTr("Нет"), bottom);
  no_->setObjectName(QStringLiteral("btnNo"));
  // The answers are fixed numbers: 6 here, and 2 for the other button, the same value reject()
  // gives.
  connect(yes_, &QPushButton::clicked, this, [this] { done(6); });
  connect(no_, &QPushButton::clicked, this, [this] { done(2); });
  bl->addWidget(yes_);
  bl->addWidget(no_);
  root->addWidget(bottom);
  resize(client_);
}

// Meant for one call on a fresh form: lines are appended to edit_ and text_, and neither is
// cleared first.
void TLogGrabViewForm::setup(const TCLogGrabber& grabber, unsigned flags, const QString& caption,
                             const QString& note) {
  const TCStringList& lines = grabber.lines();
  const QString server = zeTr("Сервер");
  uint32_t last = 0;
  QString previous;
  for (int i = 0; i < lines.count(); ++i) {
    const TCString* line = lines.at(i);
    const uint32_t status = static_cast<uint32_t>(line->tag());
    const QString text = QString::fromUtf8(line->c_str(), static_cast<int>(line->size()));
    // A step and the library under it may log the same failure: the user reads it once.
    if (i > 0 && text == previous && status == last) continue;
    previous = text;
    QColor colour = Qt::black;
    // The error test comes first, so a failed server line is maroon, not navy.
    if (isError(status))
      colour = QColor(0x80, 0, 0);  // maroon
    else if (text.startsWith(server))
      colour = QColor(0, 0, 0x80);  // navy
    // append() writes with the current format, so the colour has to be set before it.
    edit_->setTextColor(colour);
    edit_->append(text);
    text_ += text + QLatin1Char('\n');
    last = status;
  }

  // The question flag wins over everything. Otherwise the status of the last line decides, unless
  // the error flag is set: an error followed by a success shows the information picture.
  QLabel* shown = info_;
  if (flags & kResultQuestion)
    shown = question_;
  else if ((flags & kResultError) || isError(last))
    shown = error_;
  shown->show();

  // The single "Ok" is the "Нет" button relabelled, so it still answers 2. It also takes over as
  // default from the hidden button.
  if (!(flags & kResultYesNo)) {
    yes_->hide();
    no_->setText(QStringLiteral("Ok"));
    no_->setDefault(true);
  }
  if (!caption.isEmpty()) setWindowTitle(caption);
  if (!note.isEmpty()) {
    note_->setText(note);
    note_->show();
  }
  fitText();
}

QString TLogGrabViewForm::pictureShown() const {
  // isHidden() reads the explicit flag, so this works before the form itself is on screen; before
  // setup() the result is empty.
  if (!question_->isHidden()) return QStringLiteral("question");
  if (!error_->isHidden()) return QStringLiteral("error");
  if (!info_->isHidden()) return QStringLiteral("information");
  return QString();
}

void TLogGrabViewForm::fitText() {
  // The lines' width is the client width less the picture panel and the right spacer.
  const QFontMetrics fm(edit_->font());
  int width = client_.width();
  int wanted = 0;
  // Widens by 21 until the needed height is below half the width, for at most 200 rounds. At the
  // initial 485 the text gets 408 and the height must stay under 242.
  for (int guard = 0; guard < 200; ++guard) {
    const int editWidth = width - kLeftPanel - kRightSpacer;
    const QRect r = fm.boundingRect(QRect(0, 0, editWidth, 100000), Qt::TextWordWrap, text_);
    // A word too long to wrap overflows the rectangle, so the width grows at once by the excess
    // plus 2.
    if (r.width() > editWidth) width += r.width() - editWidth + 2;
    wanted = kTopSpacer + kBottomPanel + r.height() + (note_->isHidden() ? 0 : note_->sizeHint().height()) + 4;
    if (wanted < width / 2) break;
    width += 21;
  }
  // The same minimum as the window's own, so clientSize() agrees with the height resize() can
  // give.
  client_ = QSize(width, std::max(wanted, kMinHeight));
  resize(client_);
}

int showOperationResult(const TCLogGrabber& grabber, unsigned flags, const QString& caption, const QString& note) {
  if (grabber.lines().count() == 0) return 1;
  TLogGrabViewForm form;
  form.setup(grabber, flags, caption, note);
  centreOn(&form, mainForm());
  return form.exec();
}
