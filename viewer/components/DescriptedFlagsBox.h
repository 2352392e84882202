#pragma once
// TCDescriptedFlagsBox: a flags box whose lines come from the flags-box descriptor named like
// the box, and whose value text is a number, the descriptor's names, or the value texts of
// the checked lines.
#include "FlagsBox.h"

class TCDescriptedFlagsBox : public TCFlagsBox {
  Q_OBJECT

 public:
  explicit TCDescriptedFlagsBox(QWidget* parent = nullptr);

  // The box's name is also its descriptor's name: the lines are taken from that descriptor.
  void SetName(const QString& name);
  bool ConvertValue() const { return convert_; }
  void SetConvertValue(bool on) { convert_ = on; }
  bool MultiValues() const { return multi_; }
  void SetMultiValues(bool on) { multi_ = on; }

  bool setTextValue(const TCString& text) override;
  TCString getTextValue() override;
  QString getUCTextValue() override;

 private:
  bool convert_ = false;
  bool multi_ = false;
};
