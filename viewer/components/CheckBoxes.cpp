/*
 * Builds check boxes from text lines and turns their states into a 32-bit mask and back.
 * SetStrings drops the old boxes, and createCheckBoxes parses the lines into boxes_ and flags_,
 * two lists that share one index; a flag of 0 there means "use the bit of the position". Layout
 * runs after creation and on a resize, and may itself shrink the group. A user's click leaves as
 * boxClicked, then chekBoxClick.
 */
#include "CheckBoxes.h"

#include <QCheckBox>

TCheckBoxes::TCheckBoxes(QWidget* parent) : QGroupBox(parent) {}

// Base 0 lets the number be decimal, 0x hex or octal with a leading 0: "Read|0x10" gives "Read"
// and 16. A bar in first place doesn't split the line, and an unreadable number counts as 0.
void TCheckBoxes::parseLine(const QString& line, QString& caption, uint32_t& flag) {
  const qsizetype bar = line.indexOf(QLatin1Char('|'));
  if (bar > 0) {
    caption = line.left(bar).trimmed();
    bool ok = false;
    flag = line.mid(bar + 1).trimmed().toUInt(&ok, 0);
    if (!ok) flag = 0;
  } else {
    caption = line;
    flag = 0;
  }
}

void TCheckBoxes::freeBoxes() {
  qDeleteAll(boxes_);
  boxes_.clear();
  flags_.clear();
}

void TCheckBoxes::SetStrings(const QStringList& items) {
  freeBoxes();
  items_ = items.mid(0, kMaxBoxes);
  createCheckBoxes();
}

void TCheckBoxes::SetItem(int i, const QString& line) {
  if (i < 0 || i >= items_.size()) return;
  items_[i] = line;
  if (i >= boxes_.size()) return;
  QString caption;
  uint32_t flag = 0;
  parseLine(line, caption, flag);
  if (boxes_[i]->text() != caption) boxes_[i]->setText(caption);
  // A line without a number leaves the old fixed flag in force.
  if (flag != 0) flags_[i] = flag;
}

void TCheckBoxes::createCheckBoxes() {
  // Keeps resizeEvent from laying out a half-filled list; ArrangeButtons runs once at the end.
  // Boxes are appended here, so old ones must be freed first.
  creating_ = true;
  for (int i = 0; i < items_.size(); ++i) {
    auto* box = new QCheckBox(this);
    QString caption;
    uint32_t flag = 0;
    parseLine(items_[i], caption, flag);
    box->setText(caption);
    box->setFont(font());
    if (i < hints_.size()) box->setToolTip(hints_[i]);
    // Qt emits clicked for user clicks but not for setChecked, so SetChecked and SetIsChecked send
    // no click signals.
    connect(box, &QCheckBox::clicked, this, &TCheckBoxes::checkBoxClickEvent);
    box->show();
    boxes_.append(box);
    flags_.append(flag);
  }
  creating_ = false;
  ArrangeButtons();
}

void TCheckBoxes::ArrangeButtons() {
  if (boxes_.isEmpty()) return;
  const int h = fontMetrics().boundingRect(QLatin1Char('Q')).height();
  int left = 4, top = h;
  for (int i = 0; i < boxes_.size(); ++i) {
    QCheckBox* box = boxes_[i];
    const int bh = box->sizeHint().height();
    // The first box stays in the first column even when the group is too low for it, which avoids
    // an empty column. At width 204 a column is 100 wide and the second starts at 104.
    if (top + bh >= height() && i > 0) {
      // A new column: the boxes so far take half of the group's width.
      const int colWidth = (width() - 4) / 2;
      for (int j = 0; j < i; ++j) boxes_[j]->resize(colWidth, boxes_[j]->height());
      left += colWidth;
      top = h;
    }
    box->setGeometry(left, top, qMax(0, width() - left - 2), bh);
    top += bh + 2;
  }
  AjustSize();
}

void TCheckBoxes::AjustSize() {
  if (!adjustHeight_ || boxes_.isEmpty()) return;
  int needed = -1;
  if (boxes_.size() == 1) {
    needed = boxes_[0]->y() + boxes_[0]->height() + 4;
  } else {
    // Walks down the first column: when the next box has another x, the current one is the
    // column's lowest.
    for (int i = 0; i + 1 < boxes_.size(); ++i) {
      QCheckBox* next = boxes_[i + 1];
      if (next->x() != boxes_[i]->x()) {
        needed = boxes_[i]->y() + boxes_[i]->height() + 2;
        break;
      }
      needed = next->y() + next->height() + 2;
    }
  }
  // Shrinks, but doesn't grow. The resize may bring ArrangeButtons back through resizeEvent; the
  // spare pixels let the same boxes fit again, so the next pass finds nothing to shrink.
  if (needed > 0 && needed < height()) resize(width(), needed);
}

void TCheckBoxes::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  if (!creating_) {
    ArrangeButtons();
    update();
  }
}

// The offset is taken off before flags are compared: with offset 4, mask 0x30 becomes 3 and checks
// the boxes at positions 0 and 1.
void TCheckBoxes::SetChecked(uint32_t mask) {
  if (boxes_.isEmpty()) createCheckBoxes();
  const uint32_t m = bitsOffset_ >= 32 ? 0 : mask >> bitsOffset_;
  for (int i = 0; i < boxes_.size(); ++i) {
    const uint32_t bit = flags_[i] ? flags_[i] : (uint32_t{1} << i);
    boxes_[i]->setChecked((m & bit) != 0);
  }
}

uint32_t TCheckBoxes::GetChecked() const {
  // 64 bits keep the shift defined for offsets up to 63; bits pushed past 31 are cut off by the
  // cast.
  uint64_t v = 0;
  for (int i = 0; i < boxes_.size(); ++i) {
    if (boxes_[i]->isChecked()) v |= flags_[i] ? flags_[i] : (uint64_t{1} << i);
  }
  return bitsOffset_ >= 64 ? 0 : static_cast<uint32_t>(v << bitsOffset_);
}

QCheckBox* TCheckBoxes::GetButtons(int i) const { return i >= 0 && i < boxes_.size() ? boxes_[i] : nullptr; }

int TCheckBoxes::indexOf(const QCheckBox* box) const {
  const qsizetype i = boxes_.indexOf(const_cast<QCheckBox*>(box));
  return i < 0 ? 0 : static_cast<int>(i);
}

uint32_t TCheckBoxes::flagOf(const QCheckBox* box) const {
  return uint32_t{1} << ((static_cast<unsigned>(indexOf(box)) + bitsOffset_) % 32);
}

void TCheckBoxes::SetIsChecked(int i, bool on) {
  if (QCheckBox* b = GetButtons(i); b && b->isChecked() != on) b->setChecked(on);
}
bool TCheckBoxes::GetIsChecked(int i) const {
  QCheckBox* b = GetButtons(i);
  return b && b->isChecked();
}
void TCheckBoxes::SetIsEnabled(int i, bool on) {
  if (QCheckBox* b = GetButtons(i); b && b->isEnabled() != on) b->setEnabled(on);
}
bool TCheckBoxes::GetIsEnabled(int i) const {
  QCheckBox* b = GetButtons(i);
  return b && b->isEnabled();
}
void TCheckBoxes::SetIsGrayed(int i, bool on) {
  if (QCheckBox* b = GetButtons(i); b && b->isTristate() != on) b->setTristate(on);
}
bool TCheckBoxes::GetIsGrayed(int i) const {
  QCheckBox* b = GetButtons(i);
  return b && b->isTristate();
}
void TCheckBoxes::SetStates(int i, Qt::CheckState state) {
  // Setting a partly checked state also makes the box tristate in Qt, so GetIsGrayed then gives
  // true.
  if (QCheckBox* b = GetButtons(i); b && b->checkState() != state) b->setCheckState(state);
}
Qt::CheckState TCheckBoxes::GetStates(int i) const {
  QCheckBox* b = GetButtons(i);
  return b ? b->checkState() : Qt::Unchecked;
}

// Goes by position alone; fixed flags and bitsOffset_ play no part.
void TCheckBoxes::SetEnabledFlag(uint32_t mask) {
  for (int i = 0; i < boxes_.size(); ++i) boxes_[i]->setEnabled((mask >> i) & 1u);
}

uint32_t TCheckBoxes::GetEnabledFlag() const {
  uint32_t v = 0;
  for (int i = 0; i < boxes_.size(); ++i)
    if (boxes_[i]->isEnabled()) v |= uint32_t{1} << i;
  return v;
}

void TCheckBoxes::SetEnabled(bool on) {
  // Overwrites the boxes' own enabled states, so a mask set earlier by SetEnabledFlag is lost.
  for (QCheckBox* b : boxes_) b->setEnabled(on);
  setEnabled(on);
}

void TCheckBoxes::ShowButtons(bool on) {
  for (QCheckBox* b : boxes_) b->setVisible(on);
}

void TCheckBoxes::checkBoxClickEvent() {
  auto* box = qobject_cast<QCheckBox*>(sender());
  if (!box) return;
  emit boxClicked(box);
  emit chekBoxClick(box, flagOf(box));
}
