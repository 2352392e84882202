#pragma once
// Number, file-name and object-identifier edits.
#include <QString>
#include <cstdint>
#include <functional>

#include "CompoundEdit.h"
#include "CompoundHistoryEdit.h"

class QToolButton;

// A 64-bit integer edit, signed or unsigned, in decimal or hexadecimal, with bounds.
class TCNumberEdit : public TCompoundEdit {
  Q_OBJECT

 public:
  explicit TCNumberEdit(QWidget* parent = nullptr);

  uint64_t MinValue() const { return min_; }
  uint64_t MaxValue() const { return max_; }
  void SetMinValue(uint64_t v) { min_ = v; }
  void SetMaxValue(uint64_t v) { max_ = v; }
  bool UseBounds() const { return min_ != max_; }
  uint64_t Default() const { return default_; }
  void SetDefault(uint64_t d);
  bool SetDefaultValue() const { return setDefaultValue_; }
  void SetSDefaultValue(bool on) { setDefaultValue_ = on; }
  bool AllowHex() const { return hex_; }
  void SetAllowHex(bool on);
  bool AllowConversion() const { return button_ != nullptr; }
  void SetAllowConversion(bool on);
  bool IsUnsigned() const { return unsigned_; }
  void SetIsUnsigned(bool on) { unsigned_ = on; }
  QToolButton* button() const { return button_; }

  void SetValue(uint64_t v);
  uint64_t GetValue() const;
  QString Val2Text(uint64_t v) const;
  uint64_t CheckBounds(uint64_t v) const;
  // The range check; with showMessage the user is told the bounds.
  bool validate(bool showMessage);
  void BtnClick();

  bool UpdateEditRect(QRect& rect) override;
  bool setTextValue(const TCString& text) override;
  TCString getTextValue() override;

 protected:
  void Change() override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool inRange(uint64_t v) const;
  void UpdateButton();
  void SetBtnBounds();

  uint64_t min_ = 0, max_ = 0, default_ = 0;
  bool setDefaultValue_ = false;
  bool hex_ = false;
  bool unsigned_ = false;
  bool normalising_ = false;
  QToolButton* button_ = nullptr;
};

// What a file dialog is asked for; the hook answers the chosen name, or false when cancelled.
struct ZeFileDialogRequest {
  QString title;
  QString filter;  // "Text files|*.txt|All|*" pairs
  QString defaultExt;
  QString fileName;
  bool forSave = false;
};
using ZeFileDialogHook = std::function<bool(QWidget* parent, const ZeFileDialogRequest& req, QString& chosen)>;
ZeFileDialogHook setFileDialogHook(ZeFileDialogHook hook);  // gives the previous hook
// The dialog through the hook, else a modal QFileDialog (never the native one).
bool runFileDialog(QWidget* parent, const ZeFileDialogRequest& req, QString& chosen);

class TCFileNameEdit : public TCompoundEdit {
  Q_OBJECT

 public:
  explicit TCFileNameEdit(QWidget* parent = nullptr);

  QString DlgTitle, DlgFilter, DlgDefExt;
  bool UsedForSave = false;

  void BtnClick();
  bool UpdateEditRect(QRect& rect) override;
  QToolButton* button() const { return button_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* button_;
};

// A history edit that takes only the characters of a dotted object identifier.
class TCOIDEdit : public TCompoundHistoryEdit {
  Q_OBJECT

 public:
  explicit TCOIDEdit(QWidget* parent = nullptr);
  // True for a well-formed dotted identifier (at least two arcs, no empty or zero-led arc,
  // first arc 0 to 2, second below 40 under 0 and 1).
  bool validate();
  static bool isValidOid(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
