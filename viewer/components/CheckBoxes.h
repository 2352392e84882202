#pragma once
// TCheckBoxes: a group box with one check box per line of its items, laid out in columns,
// whose check states read and write a 32-bit mask.
#include <QGroupBox>
#include <QStringList>
#include <QVector>

class QCheckBox;

class TCheckBoxes : public QGroupBox {
  Q_OBJECT

 public:
  static constexpr int kMaxBoxes = 32;

  explicit TCheckBoxes(QWidget* parent = nullptr);

  // A line is a caption, or a caption, "|" and a number: that box then stands for the fixed
  // flag instead of the bit of its position. Lines beyond 32 are dropped.
  void SetStrings(const QStringList& items);
  const QStringList& Items() const { return items_; }
  // Changes one line; an existing box takes the new caption and (when not 0) the new flag.
  void SetItem(int i, const QString& line);
  void SetHints(const QStringList& hints) { hints_ = hints; }
  const QStringList& Hints() const { return hints_; }

  void SetChecked(uint32_t mask);
  uint32_t GetChecked() const;
  unsigned BitsOffset() const { return bitsOffset_; }
  void SetBitsOffset(unsigned offset) { bitsOffset_ = offset; }
  bool AjustHeight() const { return adjustHeight_; }
  void SetAutoArrange(bool on) { adjustHeight_ = on; }

  void SetIsChecked(int i, bool on);
  bool GetIsChecked(int i) const;
  void SetIsEnabled(int i, bool on);
  bool GetIsEnabled(int i) const;
  void SetIsGrayed(int i, bool on);
  bool GetIsGrayed(int i) const;
  void SetStates(int i, Qt::CheckState state);
  Qt::CheckState GetStates(int i) const;
  void SetEnabledFlag(uint32_t mask);
  uint32_t GetEnabledFlag() const;
  void SetEnabled(bool on);
  void ShowButtons(bool on);

  QCheckBox* GetButtons(int i) const;
  int GetButtonCount() const { return static_cast<int>(items_.size()); }
  int indexOf(const QCheckBox* box) const;
  uint32_t flagOf(const QCheckBox* box) const;
  uint32_t boxFlag(int i) const { return i >= 0 && i < flags_.size() ? flags_[i] : 0; }

  void createCheckBoxes();
  void ArrangeButtons();
  void AjustSize();

 signals:
  void boxClicked(QCheckBox* box);
  void chekBoxClick(QCheckBox* box, uint32_t flag);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  static void parseLine(const QString& line, QString& caption, uint32_t& flag);
  void freeBoxes();
  void checkBoxClickEvent();

  QStringList items_;
  QStringList hints_;
  QVector<QCheckBox*> boxes_;
  QVector<uint32_t> flags_;
  unsigned bitsOffset_ = 0;
  bool adjustHeight_ = false;
  bool creating_ = false;
};
