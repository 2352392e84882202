#pragma once
// THistoryEdit: an editable combo box whose drop-down holds a history of earlier entries
// kept in the registry (the history layout of RegistryUtils.h).
#include <QComboBox>
#include <QStringList>

#include "RegistryUtils.h"

class THistoryEdit : public QComboBox {
  Q_OBJECT
  // The edit's text, as a component storage keeps it.
  Q_PROPERTY(QString Text READ currentText WRITE setEditText)

 public:
  explicit THistoryEdit(QWidget* parent = nullptr);
  ~THistoryEdit() override;

  TCString GetHText() const;
  // Sets the text and adds it to the history.
  void SetHText(const TCString& text);

  bool SaveHistory() const { return saveHistory_; }
  void SetSaveHistory(bool on);
  int MaxHistCount() const { return maxHist_; }
  void SetMaxHistCount(int n);
  void setMaxHCount(int n) { maxHist_ = n; }
  bool SaveValue() const { return saveValue_; }
  void SetSaveValue(bool on) { saveValue_ = on; }
  TRegistryInfo& RegInfo() { return regInfo_; }
  const QStringList& history() const { return history_; }

  void AddHistoryStr(const TCString& text);
  void AddHistory();
  void SetNewValueName(const TCString& name);
  void ClearHistory();
  bool Save() { return SaveEx(true); }
  bool Load() { return LoadEx(true); }
  bool SaveEx(bool withValue);
  bool LoadEx(bool withValue);
  virtual bool isFilled(bool showMessage, const char* fieldName);
  bool checkEmpty() { return isFilled(true, nullptr); }

 signals:
  void changed();
  // Raised the first time a save of this edit fails.
  void historySaveFailed();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Change(const QString& text);
  void showItems();
  void reportSaveFailure();

  bool saveHistory_ = false;
  bool saveValue_ = false;
  int maxHist_ = 20;
  bool modified_ = false;
  bool saveFailReported_ = false;
  TRegistryInfo regInfo_;
  QStringList history_;
  QString candidate_;
};
