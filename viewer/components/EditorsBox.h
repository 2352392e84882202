#pragma once
// TCEditorsBox: turns an editable entry into a column of labelled typed editors (one per
// sub-entry, or one for the entry itself), writes the entries' values into the editors and
// reads the edited texts back. createCEditor chooses the editor class for an entry type.
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <functional>
#include <vector>

#include "CompoundEdit.h"
#include "zex/dn_utils.h"

// The registry key under which the editors keep their histories.
inline constexpr const char* kEditorsHistoryKey = "software\\zelmar\\X509Editors\\";

// A typed editor for the entry type, hidden, owned by and (a widget) parented to the owner and
// named after `name`; null for xvtNone and -1.
TCompoundEdit* createCEditor(QWidget* owner, TCEditsEntryType type, const QString& name);
// The tallest editor the factory has made so far.
int createdEditorsMaxHeight();

// The small "+" / "-" button between a label and its editor: down means the entry holds the
// negation of its value.
class TInjectedSpeedButton : public QToolButton {
  Q_OBJECT

 public:
  explicit TInjectedSpeedButton(QWidget* parent);
  TCXEditsEntry* entry = nullptr;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TCEditorsBox : public QScrollArea {
  Q_OBJECT

 public:
  using ValueEvent = std::function<bool(TCEditorsBox* sender, TCompoundEdit* editor, TCString& value)>;
  using CreateEvent = std::function<bool(TCEditorsBox* sender, TCompoundEdit* edit, TCEditsEntryType type,
                                         TCString& name, TCString& caption, TCString& value)>;
  using BeforeCreateEvent =
      std::function<bool(TCEditorsBox* sender, TCEditsEntryType& type, TCString& name, TCString& caption, TCString& value)>;

  explicit TCEditorsBox(QWidget* parent = nullptr);
  ~TCEditorsBox() override;

  ValueEvent OnGetEditorValue, OnSetEditorValue;
  CreateEvent OnCreateEditor;
  BeforeCreateEvent OnBeforeCreateEditor;
  bool DebugMode = false;
  bool MarkRequiredFields = false;
  bool SaveValues = false;
  TCString HistoryPrefix;
  bool TextAsHint = false;

  bool ReadOnly() const { return readOnly_; }
  // Read-only editors are disabled; false enables them again.
  void SetReadOnly(bool on);
  bool ShowNegButtons() const { return showNeg_; }
  void SetShowNegButtons(bool on) { showNeg_ = on; }
  int negButtonsWidth() const { return showNeg_ ? 14 : 0; }
  int LabelsWidth() const { return labelsWidth_; }
  void SetLabelsWidth(int w);

  TCXEditsEntry* entry() const { return entry_; }
  void setEntry(TCXEditsEntry* e) { setEntryEx(e, true); }
  void setEntryEx(TCXEditsEntry* e, bool save);
  void Reset();
  void Clear();
  void createEditors();
  TCompoundEdit* addEditor(TCXEditsEntry* e, int width);

  bool setValues();
  bool getValues();
  bool setValue(const TCString& name, const TCString& value);
  bool getValue(const TCString& name, TCString& value);
  bool setEditorsValue(TCompoundEdit* editor, const TCString& value);
  bool getEditorsValue(TCompoundEdit* editor, TCString& value);
  void updateEditor(TCXEditsEntry* e);

  int GetEditorCount() const { return static_cast<int>(rows_.size()); }
  TCompoundEdit* GetControls(int i) const;
  TCompoundEdit* editorByName(const TCString& name) const;
  TInjectedSpeedButton* btnByName(const TCString& name) const;
  QLabel* labelOf(const TCompoundEdit* editor) const;
  TCompoundEdit* editorOfEntry(const TCXEditsEntry* e) const;
  TCXEditsEntry* entryOfEditor(const TCompoundEdit* editor) const;
  TCXEditsEntry* entryAt(int i) const;
  int currentEditorIndex() const;
  TCompoundEdit* currentEditor() const;
  void focusEditor(const TCString& name);
  void focusNext(TCompoundEdit* editor);
  TCompoundEdit* haseNotFilled() const;
  void enable(bool on);
  void realignEditors();
  void hideDropped();
  bool haseDropped() const;
  bool isModified() const;
  void clearModified();
  QWidget* client() const { return inner_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Row {
    TCString name;
    TCompoundEdit* editor;
    QLabel* label;
    TCXEditsEntry* entry;
    TInjectedSpeedButton* button;
  };
  const Row* rowOf(const TCompoundEdit* editor) const;
  TCString captionOf(TCXEditsEntry* e) const;
  void lblClick(QLabel* label);
  void spdbtClick(TInjectedSpeedButton* button);
  void fitClient();

  QWidget* inner_;
  std::vector<Row> rows_;
  TCXEditsEntry* entry_ = nullptr;
  bool readOnly_ = false;
  bool showNeg_ = false;
  int labelsWidth_ = 0;
};
