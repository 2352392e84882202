#pragma once
// Stored state of a window and chosen properties of its controls, kept under one registry
// key of the current user: restored when the window is first shown and stored when it is
// closed or hidden, or on demand for frames that drive it themselves.
//
// A property entry names controls by their object names and a property, separated by points
// ("lvCerts.Width", "pnl1.lv1.Columns:[Width]"); one name alone is a property of the owner.
// Properties are the objects' own Qt properties, matched without regard to case, plus Left,
// Top, Width and Height of any widget and the Columns of item views (with their Width).
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "stores/ConfigStores.h"

class QWidget;

class TCCompStorage : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString RegKey READ RegKey WRITE SetRegKey)
  Q_PROPERTY(QString ValueName READ ValueName WRITE SetValueName)
  Q_PROPERTY(bool StorePosition READ StorePosition WRITE SetStorePosition)
  Q_PROPERTY(bool StoreState READ StoreState WRITE SetStoreState)
  Q_PROPERTY(bool Manual READ Manual WRITE SetManual)
  Q_PROPERTY(QStringList StoredProps READ GetStoredProps WRITE SetStoredProps)

 public:
  static constexpr const char* kDefaultRegKey = "Software\\Zelmar";
  static constexpr const char* kFormNameMacro = "%FORMNAME%";

  explicit TCCompStorage(QObject* owner);
  ~TCCompStorage() override;

  void Loaded() { installEventHandlers(); }
  void installEventHandlers();
  void removeEventHandlers();

  // True when the key opened and every entry was stored.
  bool store();
  // True (without reading) while the no-restore switch is on; false when the key is missing.
  bool restore();

  bool saveString(const char* text, const char* valueName);
  bool saveString(const QString& text, const QString& valueName);
  bool saveInt(uint32_t value, const char* valueName);
  TCString loadString(const char* valueName, const char* def);
  uint32_t loadInt(const char* valueName, uint32_t def);

  // ValueName, or the owner's name when it is empty or the macro.
  QString getValName() const;
  // The key: RegKey with a backslash, then the value name without a leading backslash.
  QString keyPath() const;
  bool createRegKey(bool readOnly);
  void closeRegKey();
  bool openSubKey(TCRegKey& key, const QString& name, bool readOnly) const;

  bool saveComponentProperty(const QString& entry);
  bool loadComponentProperty(const QString& entry);

  QString RegKey() const { return regKey_; }
  void SetRegKey(const QString& k) { regKey_ = k; }
  QString ValueName() const { return valueName_; }
  void SetValueName(const QString& v) { valueName_ = v; }
  bool StorePosition() const { return storePosition_; }
  void SetStorePosition(bool on) { storePosition_ = on; }
  bool StoreState() const { return storeState_; }
  void SetStoreState(bool on) { storeState_ = on; }
  bool Manual() const { return manual_; }
  void SetManual(bool on) { manual_ = on; }
  QStringList GetStoredProps() const { return storedProps_; }
  void SetStoredProps(const QStringList& props) { storedProps_ = props; }
  void assignPropsList(const QStringList& props) { storedProps_ = props; }
  QObject* rootComponent() const { return root_; }
  void SetRootComponent(QObject* root);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* ownerForm() const;
  // The window whose place and size are kept: the owner when it is a window, else the window
  // that holds the owner (a frame's storage keeps the place of the dialog around it).
  QWidget* positionForm() const;
  void OnFormCreate();
  void OnFormClose();
  void storeFormsStateAndPostion();
  void restoreFormsStateAndPostion();
  bool resolve(const QString& entry, QObject*& component, QString& propPart, QString& prefix) const;
  bool storeComponentProperty(QObject* component, const QString& propPart, const QString& prefix);
  bool restoreComponentProperty(QObject* component, const QString& propPart, const QString& prefix);

  QString regKey_ = QString::fromLatin1(kDefaultRegKey);
  QString valueName_ = QString::fromLatin1(kFormNameMacro);
  bool storePosition_ = false;
  bool storeState_ = false;
  bool manual_ = false;
  QStringList storedProps_;
  QPointer<QObject> root_;
  TCRegKey key_;
  bool hooked_ = false;
  bool restoredOnce_ = false;
};

// The no-restore switch of the process ("-norest"): restore then does nothing and succeeds.
void cstNoRestoreComponens(bool on = true);
bool cstNoRestore();
