#pragma once
// TEventView: a list of events (time, text, status code) coloured by kind. It can take over the
// runtime library's log output and debug display hooks, so that every log and debug line of
// the process shows in it; lines from other threads are queued to the GUI thread. It copies
// the events to a text log file and saves them as HTML.
#include <QDialog>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>

#include "AdvancedListView.h"
#include "zelrtl2/locks.h"

class QMenu;
class QAction;
class TCFlagsBox;
class TCheckBoxes;

enum TEventViewerStyles { evSimple, evNoTime, evNoCode, evAllVColumns };
enum TEventViewerRefreshMode { evProcessMessages, evRepaint, evNone };

struct TEventRec {
  uint32_t code;
  QString text;
};
struct TDynEvent {
  time_t time;
  uint32_t code;
  QString text;
};

class TEventView : public TCAdvancedListView {
  Q_OBJECT

 public:
  // Image index (and kind) of a row by its code.
  enum Kind { kMessage = 0, kError = 1, kEvent = 2 };
  static Kind kindOf(uint32_t code);

  explicit TEventView(QWidget* parent = nullptr);
  ~TEventView() override;

  int EventCount() const { return eventCount_; }
  void SetEventCount(int n);
  bool Direction() const { return direction_; }
  void SetDirection(bool on);
  bool MultyThreaded() const { return mutex_ != nullptr; }
  void SetMultyTreaded(bool on);
  bool RtlDbgMessaging() const { return dbgMessaging_; }
  // False when the hook chains could not be locked (nothing changed).
  bool SetRtlDbgMessaging(bool on);
  bool RtlLoggin() const { return logging_; }
  bool SetRtlLoggin(bool on);
  uint32_t RTLDbgFilter() const;
  void SetRTLDbgFilter(uint32_t mask);
  uint32_t RTLDbgFlags() const { return dbgFlags_; }
  void SetRTLDbgFlags(uint32_t flags);
  TEventViewerStyles ViewColumns() const { return style_; }
  void SetViewColumns(TEventViewerStyles s);
  bool ShowErrors = true, ShowEvents = true, ShowMesages = true;
  bool ColorItems() const { return colorItems_; }
  void SetColorItems(bool on);
  bool ShowDate = false;
  TEventViewerRefreshMode RefreshMode = evProcessMessages;
  bool NewStyePopup = false;

  // Adds one row; false when it was dropped (kind not shown, or the rows could not be locked).
  bool addTimedTextEvent(time_t t, uint32_t code, const QString& text);
  bool addText(const QString& text, uint32_t code);
  bool addTextEvent(const TEventRec& e) { return addText(e.text, e.code); }
  bool addDynEvent(const TDynEvent& e) { return addTimedTextEvent(e.time, e.code, e.text); }
  bool printf(uint32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool lock();
  void unlock();

  // The rows as HTML under the name with the extension ".Htm"; 0, or -1.
  int saveToFile(const QString& name);
  int flushCurrentEvents();
  static QString getDefDbgFileName();
  // Appends to the file (or the default one) and writes the current rows; 0, or -1.
  int enableLoggin(const QString& fileName = {});
  void disableLoggin();
  bool isLogging() const { return logFile_ != nullptr; }

  // A line of the library's log or debug output; callable from any thread.
  void showLogEvent(uint32_t code, const QString& text);
  void showDbgEvent(const QString& text) { showLogEvent(0, text); }

  bool showDebugDialog();
  const QString& getLastErrorText() const { return lastError_; }
  const QString& getLastEventText() const { return lastEvent_; }
  QMenu* createDefMenu();
  QMenu* menu() const { return menu_; }
  void ClearItemClick();
  void EnableDebugItemClick();
  void FileDbgItemClick();
  void CopyToClipboardClick();

  // The row's time, code and text.
  QString timeText(int row) const { return listModel()->caption(row); }
  QString eventText(int row) const { return listModel()->subItem(row, 0); }
  QString codeText(int row) const { return listModel()->subItem(row, 1); }

 signals:
  void dbgParsChanged(uint32_t mask, uint32_t flags);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QColor rowColor(uint32_t code) const;
  void applyRefresh();

  int eventCount_ = 100;
  bool direction_ = false;
  bool dbgMessaging_ = false;
  bool logging_ = false;
  uint32_t dbgFlags_ = 0;
  TEventViewerStyles style_ = evAllVColumns;
  bool colorItems_ = false;
  bool destroying_ = false;
  std::unique_ptr<TCAMutex> mutex_;
  FILE* logFile_ = nullptr;
  QString lastError_, lastEvent_;
  QMenu* menu_ = nullptr;
  QAction* dbgItem_ = nullptr;
  QAction* fileItem_ = nullptr;
};

// The debug settings dialog: the categories of the debug output and where it goes.
class TEvDiagDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TEvDiagDialog(QWidget* owner);
  TCFlagsBox* Categories;
  TCheckBoxes* Output;  // bit 0 on screen, bit 1 to the log file
  QPushButton* ApplyButton;
  QPushButton* CancelButton;
  QPushButton* ResetButton;
};
