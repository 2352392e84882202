/*
 * Shows log and debug lines as time, text and code rows, and can copy them to a text file. Views
 * join one of two chains, log or debug, whose forwarder replaces the runtime library's hook; a
 * line goes through deliver to showLogEvent and on to addTimedTextEvent, which filters it, trims
 * the list, inserts the row and writes the file. Both chains share one mutex, while a view's own
 * rows have a second, optional one. A view has to leave both chains before it is destroyed,
 * because they hold raw pointers to it.
 */
#include "EventView.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdarg>
#include <vector>

#include "CheckBoxes.h"
#include "FlagsBox.h"
#include "zelrtl2/datetime.h"
#include "zelrtl2/log.h"

namespace {

// How long lock() waits for a view's own mutex; on timeout the caller gives up its operation.
constexpr uint32_t kViewWaitMs = 3000;
// Wait for the chain mutex. On timeout deliver drops the line and setInChain reports failure, but
// the destructor goes on waiting without a limit.
constexpr uint32_t kChainWaitMs = 10000;

// The views that show the library's log lines and its debug lines, head first, and the hook
// that was installed before the first of them took over (lines go on to it).
struct Chain {
  std::vector<TEventView*> views;
  QV_HLogOutFunc prevLog = nullptr;
  CSDisplayFunc prevDisplay = nullptr;
};

// One mutex guards both chains. As a function-local static it is built on first use, so it is
// ready whenever the first line or view arrives.
TCAMutex& chainMutex() {
  static TCAMutex m;
  return m;
}
Chain& logChain() {
  static Chain c;
  return c;
}
Chain& displayChain() {
  static Chain c;
  return c;
}

// Hands a line to the views of a chain: directly on the GUI thread, queued from any other
// thread (a worker never touches a widget). The chain is read under its lock, which a view
// takes before it leaves the chain, so no view is reached after its destruction began.
void deliver(Chain& chain, uint32_t code, const char* text, ZLogLevel level, bool display) {
  const QString line = QString::fromUtf8(text ? text : "");
  if (!chainMutex().wait(kChainWaitMs)) return;  // the line is dropped, never read unlocked
  // Views are collected here and called after the release, because showLogEvent may process events
  // and so run other code. QPointer turns null if such code deletes a view that is still waiting
  // its turn.
  std::vector<QPointer<TEventView>> local;
  const bool gui = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
  for (TEventView* v : chain.views) {
    if (gui)
      local.emplace_back(v);
    else
      QMetaObject::invokeMethod(v, [v, code, line] { v->showLogEvent(code, line); }, Qt::QueuedConnection);
  }
  // The earlier hooks are copied under the lock, since setInChain may clear them, and called after
  // the release, so that foreign code does not run while the chains are locked.
  const QV_HLogOutFunc prevLog = chain.prevLog;
  const CSDisplayFunc prevDisplay = chain.prevDisplay;
  chainMutex().release();
  for (const QPointer<TEventView>& v : local)
    if (v) v->showLogEvent(code, line);
  if (display && prevDisplay) prevDisplay(text);
  if (!display && prevLog) prevLog(level, code, text);
}

void forwardLog(ZLogLevel level, uint32_t status, const char* text) { deliver(logChain(), status, text, level, false); }
void forwardDisplay(const char* text) { deliver(displayChain(), 0, text, ZLOG_INFO, true); }

// Joins or leaves a chain; the runtime library's hook points at the forwarder while the
// chain has views, and gets back the hook it had before when the last one leaves.
bool setInChain(TEventView* view, bool log, bool on) {
  if (!chainMutex().wait(kChainWaitMs)) {
    csOutDbgText(1, "Event view: the hook chains stay locked, the change is not made");
    return false;
  }
  Chain& chain = log ? logChain() : displayChain();
  auto it = std::find(chain.views.begin(), chain.views.end(), view);
  if (on && it == chain.views.end()) {
    if (chain.views.empty()) {
      if (log) {
        const QV_HLogOutFunc cur = csGetLogOutFunc();
        // The forwarder can already be installed while the chain is empty, if someone put it back
        // after the last view left. Storing it as its own predecessor would make deliver call
        // itself without end.
        chain.prevLog = cur == forwardLog ? nullptr : cur;
        csSetQV_HLogOutFunc(forwardLog);
      } else {
        const CSDisplayFunc cur = csGetDisplayFunc();
        chain.prevDisplay = cur == forwardDisplay ? nullptr : cur;
        csSetDisplayFunc(forwardDisplay);
      }
    }
    chain.views.insert(chain.views.begin(), view);
  } else if (!on && it != chain.views.end()) {
    chain.views.erase(it);
    if (chain.views.empty()) {
      // Someone who replaced the forwarder after us keeps their hook.
      if (log && csGetLogOutFunc() == forwardLog) csSetQV_HLogOutFunc(chain.prevLog);
      if (!log && csGetDisplayFunc() == forwardDisplay) csSetDisplayFunc(chain.prevDisplay);
      chain.prevLog = nullptr;
      chain.prevDisplay = nullptr;
    }
  }
  chainMutex().release();
  return true;
}

// Zero gives "-"; other codes give eight upper-case hex digits, so 5 becomes "00000005".
QString codeTextOf(uint32_t code) {
  return code == 0 ? QStringLiteral("-") : QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

// The top two bits decide: 0xC0000005 >> 30 is 3, an error, while 0x80000005 >> 30 is 2 and counts
// as an event, although its sign bit is set.
TEventView::Kind TEventView::kindOf(uint32_t code) {
  if (code == 0) return kMessage;
  return (code >> 30) == 3 ? kError : kEvent;
}

TEventView::TEventView(QWidget* parent) : TCAdvancedListView(parent) {
  addColumn(zeTr("Время"), 100);
  addColumn(zeTr("Событие"), 600);
  addColumn(zeTr("Код"), 70);
  header()->setSectionsClickable(false);
  disconnect(header(), nullptr, this, nullptr);  // the headers do not sort
  // The second call sets the starting layout, with time and code both shown.
  SetViewColumns(evSimple);
  SetViewColumns(evAllVColumns);
  QPixmap pm(12, 12);
  QList<QIcon> icons;
  // Black, maroon and navy are the colours rowColor gives to messages, errors and events.
  for (const QColor& c : {QColor(Qt::black), QColor(0x80, 0, 0), QColor(0, 0, 0x80)}) {
    pm.fill(c);
    icons << QIcon(pm);
  }
  setSmallImages(icons);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

// The mutex is held across both setInChain calls, which take it again, so this relies on the
// owning thread being able to re-enter it. The log file is closed last, when the chains can no
// longer deliver a line here.
TEventView::~TEventView() {
  destroying_ = true;
  // Leaving the chains must not be skipped: wait as long as it takes, after saying so.
  if (!chainMutex().wait(kChainWaitMs)) {
    csOutDbgText(1, "Event view: waiting for the hook chains to close the view");
    chainMutex().wait();
  }
  setInChain(this, true, false);
  setInChain(this, false, false);
  chainMutex().release();
  disableLoggin();
}

// Without a mutex, that is outside multithreaded mode, this succeeds at once. A true result must
// be paired with unlock(); after false the rows must be left alone.
bool TEventView::lock() { return !mutex_ || mutex_->wait(kViewWaitMs); }

void TEventView::unlock() {
  if (mutex_) mutex_->release();
}

void TEventView::SetMultyTreaded(bool on) {
  if (on && !mutex_)
    mutex_ = std::make_unique<TCAMutex>();
  else if (!on)
    mutex_.reset();
}

void TEventView::SetEventCount(int n) {
  if (!lock()) return;
  // The trim target is clamped to 0, because a negative limit would keep the loop running on an
  // empty list.
  eventCount_ = n;
  while (rowCount() > std::max(0, n)) listModel()->removeRowAt(0);
  unlock();
}

// True puts new rows at the bottom, false at the top. The list is emptied on a change, since rows
// in the old order would make addTimedTextEvent remove the wrong end.
void TEventView::SetDirection(bool on) {
  if (on == direction_) return;
  if (!lock()) return;
  direction_ = on;
  listModel()->clear();
  unlock();
}

void TEventView::SetViewColumns(TEventViewerStyles s) {
  style_ = s;
  // Width 0 hides a column; another width shows it again and resizes it. The text column is not
  // touched by the styles.
  auto width = [this](int col, int w) {
    header()->setSectionHidden(col, w == 0);
    if (w > 0) header()->resizeSection(col, w);
  };
  switch (s) {
    case evSimple:
      width(0, 0), width(2, 0);
      break;
    case evNoTime:
      width(0, 0), width(2, 70);
      break;
    case evNoCode:
      width(0, 80), width(2, 0);
      break;
    case evAllVColumns:
      width(0, 80), width(2, 70);
      break;
  }
}

// With colorItems_ the sign of the code decides, otherwise its kind. So 0x80000005 is red in the
// first case and navy in the second.
QColor TEventView::rowColor(uint32_t code) const {
  if (colorItems_) {
    const int32_t c = static_cast<int32_t>(code);
    return c < 0 ? QColor(Qt::red) : c == 0 ? QColor(Qt::black) : QColor(0, 0, 0x80);
  }
  switch (kindOf(code)) {
    case kError:
      return QColor(0x80, 0, 0);  // maroon
    case kEvent:
      return QColor(0, 0, 0x80);  // navy
    default:
      return QColor(Qt::black);
  }
}

void TEventView::SetColorItems(bool on) {
  colorItems_ = on;
  // Rows keep their code as data, so existing ones can be recoloured without parsing their text.
  for (int r = 0; r < rowCount(); ++r) listModel()->setRowColor(r, rowColor(static_cast<uint32_t>(listModel()->row(r).data)));
}

uint32_t TEventView::RTLDbgFilter() const { return csGetDbgOutMask(); }

void TEventView::SetRTLDbgFilter(uint32_t mask) { csSetDbgOutMask(mask); }

// Bit 0 sends debug lines to the view, bit 1 opens the log file; 3 does both. The dialog's two
// output boxes stand in the same order.
void TEventView::SetRTLDbgFlags(uint32_t flags) {
  dbgFlags_ = flags;
  SetRtlDbgMessaging(flags & 1);
  if (flags & 2)
    enableLoggin();
  else
    disableLoggin();
}

bool TEventView::SetRtlLoggin(bool on) {
  if (on == logging_) return true;
  // The flag changes after the chain does, so a failed attempt leaves it as it was and can be
  // repeated.
  if (!setInChain(this, true, on)) return false;
  logging_ = on;
  return true;
}

bool TEventView::SetRtlDbgMessaging(bool on) {
  if (on == dbgMessaging_) return true;
  if (!setInChain(this, false, on)) return false;
  dbgMessaging_ = on;
  if (dbgItem_) dbgItem_->setChecked(on);
  // More than cosmetic: addTimedTextEvent skips the file while this item is disabled, so switching
  // debug messages off also pauses the file.
  if (fileItem_ && !NewStyePopup) fileItem_->setEnabled(on);
  return true;
}

// Lines arriving while the view is hidden are dropped, not kept for later. A line queued from a
// worker gets the time at which it is shown here.
void TEventView::showLogEvent(uint32_t code, const QString& text) {
  if (destroying_ || !isVisible()) return;
  addTimedTextEvent(std::time(nullptr), code, text);
}

bool TEventView::addText(const QString& text, uint32_t code) { return addTimedTextEvent(std::time(nullptr), code, text); }

bool TEventView::printf(uint32_t code, const char* format, ...) {
  TCString t;
  va_list args;
  va_start(args, format);
  t.vprintf(format, args);
  va_end(args);
  return addText(QString::fromUtf8(t.c_str()), code);
}

// Returns false when the kind is switched off or the view's mutex stays locked; the line then
// reaches neither the list nor the file.
bool TEventView::addTimedTextEvent(time_t t, uint32_t code, const QString& text) {
  const Kind kind = kindOf(code);
  if ((kind == kError && !ShowErrors) || (kind == kEvent && !ShowEvents) || (kind == kMessage && !ShowMesages))
    return false;
  if (!lock()) return false;
  // At the limit the oldest row makes room. With a limit of 3 and newest first, row 2 goes and the
  // new line becomes row 0.
  if (rowCount() >= eventCount_ && rowCount() > 0) listModel()->removeRowAt(direction_ ? 0 : rowCount() - 1);
  const QString time = QString::fromUtf8(ShowDate ? gm_dateTimeStr(t, true).c_str() : utime2str(t).c_str());
  const QString code8 = codeTextOf(code);
  // Here the sign bit alone counts, so 0x80000005 is stored as the last error though its kind is
  // event. Code 0 changes neither text.
  if (code & 0x80000000u)
    lastError_ = zeTr("Ошибка № %1.\n%2").arg(QString::number(code, 16).toUpper(), text);
  else if (static_cast<int32_t>(code) > 0)
    lastEvent_ = text;
  const int row = listModel()->insertRow(direction_ ? rowCount() : 0, {time, text, code8}, kind, code);
  listModel()->setRowColor(row, rowColor(code));
  unlock();
  // NoUpdate makes the new row current without changing the user's selection.
  selectionModel()->setCurrentIndex(listModel()->index(row, 0), QItemSelectionModel::NoUpdate);
  if (logFile_ && (!fileItem_ || fileItem_->isEnabled())) {
    const QByteArray line = (ShowDate ? QString() : time).toUtf8() + " | " + QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0')).toUpper().toUtf8() +
                            " |" + text.toUtf8() + "\n";
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), logFile_);
    std::fflush(logFile_);
  }
  // Called with the mutex released, as processing events may deliver queued lines that enter this
  // method again.
  applyRefresh();
  return true;
}

void TEventView::applyRefresh() {
  if (RefreshMode == evProcessMessages) {
    // Lines queued meanwhile are added inside; they must not nest a further round each, or
    // a flood of lines from a worker would grow the stack without end (GUI thread only).
    static bool refreshing = false;
    // The flag is static and so shared by all views. A nested call returns at once, and the outer
    // processEvents goes on with the queue.
    if (refreshing) return;
    refreshing = true;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    refreshing = false;
  } else if (RefreshMode == evRepaint) {
    viewport()->repaint();
  }
}

int TEventView::flushCurrentEvents() {
  if (!logFile_) return -1;
  const int n = rowCount();
  for (int i = 0; i < n; ++i) {
    // With three rows and newest first, i = 0, 1, 2 gives rows 2, 1, 0.
    const int r = direction_ ? i : n - 1 - i;  // oldest first
    // Padding to 4 affects just the "-" of code 0; eight-digit codes are longer and stay whole.
    const QByteArray line = (timeText(r) + QStringLiteral(" | ") + codeText(r).rightJustified(4) + QStringLiteral(" | ") +
                             eventText(r) + QLatin1Char('\n'))
                                .toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), logFile_);
  }
  std::fflush(logFile_);
  return 0;
}

// Worked out once and then kept, so the application object must exist before the first call. Later
// changes to the environment have no effect.
QString TEventView::getDefDbgFileName() {
  static const QString name = [] {
    const QString exe = QCoreApplication::applicationFilePath();
    QString dir = qEnvironmentVariable("ALLUSERSPROFILE");
    if (dir.isEmpty()) dir = qEnvironmentVariable("USERPROFILE");
    if (dir.isEmpty()) return exe + QStringLiteral(".dbg.txt");
    return QDir(dir).filePath(QFileInfo(exe).fileName() + QStringLiteral(".dbg.txt"));
  }();
  return name;
}

// A file that is already open is kept and fileName ignored. Opening appends, and the listed rows
// are written too, so the file also holds lines shown before logging began. Returns -1 if the file
// can't be opened.
int TEventView::enableLoggin(const QString& fileName) {
  if (!logFile_) {
    const QByteArray path = (fileName.isEmpty() ? getDefDbgFileName() : fileName).toLocal8Bit();
    logFile_ = std::fopen(path.constData(), "a");
    if (!logFile_) return -1;
  }
  flushCurrentEvents();
  return 0;
}

void TEventView::disableLoggin() {
  if (logFile_) std::fclose(logFile_);
  logFile_ = nullptr;
}

int TEventView::saveToFile(const QString& name) {
  const QFileInfo fi(name);
  // Just the last suffix is replaced: "a.b.txt" is saved as "a.b.Htm".
  const QString file = fi.dir().filePath(fi.completeBaseName() + QStringLiteral(".Htm"));
  if (!lock()) return -1;
  const int rc = SaveToHTML(file);
  unlock();
  return rc;
}

void TEventView::keyPressEvent(QKeyEvent* event) {
  const bool keypad = event->modifiers() & Qt::KeypadModifier;
  if ((event->modifiers() & Qt::ControlModifier) && (event->key() == Qt::Key_C || (keypad && event->key() == Qt::Key_3))) {
    const int r = focusedRow();
    if (r >= 0) QGuiApplication::clipboard()->setText(eventText(r));
  }
  // Keys are accepted without calling the base class, so neither it nor the parent widget acts on
  // them.
  event->accept();
}

// ---- the default menu

QMenu* TEventView::createDefMenu() {
  // The menu is built once; changing NewStyePopup afterwards does not rebuild it.
  if (menu_) return menu_;
  const ZDbgMaskDescriptor* cats = nullptr;
  // Without categories the dialog would have nothing to filter by, so the older menu is used.
  if (NewStyePopup && getDbgMaskDesctiptors(&cats) <= 0) NewStyePopup = false;
  menu_ = new QMenu(this);
  menu_->addAction(zeTr("Очистить"), this, &TEventView::ClearItemClick);
  if (!NewStyePopup) {
    // dbgItem_ and fileItem_ are set in this branch alone, which is why other methods test them
    // for null.
    dbgItem_ = menu_->addAction(zeTr("Диагностика"), this, &TEventView::EnableDebugItemClick);
    dbgItem_->setCheckable(true);
    dbgItem_->setChecked(dbgMessaging_);
    menu_->addSeparator();
    fileItem_ = menu_->addAction(zeTr("Текстовый протокол"), this, &TEventView::FileDbgItemClick);
    fileItem_->setCheckable(true);
    fileItem_->setChecked(logFile_ != nullptr);
    fileItem_->setEnabled(dbgMessaging_);
    menu_->addAction(zeTr("Копировать"), this, &TEventView::CopyToClipboardClick);
  } else {
    menu_->addSeparator();
    menu_->addAction(zeTr("Диагностика..."), this, [this] { showDebugDialog(); });
    menu_->addSeparator();
    // Text after the tab appears in the shortcut column and registers no shortcut; keyPressEvent
    // handles the keys. 0x0421 is the Cyrillic letter that looks like a Latin C.
    QAction* copy = menu_->addAction(zeTr("Копировать") + QLatin1Char('\t') + QStringLiteral("Ctrl+") + QChar(0x0421));
    connect(copy, &QAction::triggered, this, &TEventView::CopyToClipboardClick);
  }
  return menu_;
}

void TEventView::contextMenuEvent(QContextMenuEvent* event) { createDefMenu()->popup(event->globalPos()); }

void TEventView::ClearItemClick() {
  if (!lock()) return;
  listModel()->clear();
  unlock();
}

void TEventView::EnableDebugItemClick() { SetRtlDbgMessaging(!dbgMessaging_); }

void TEventView::FileDbgItemClick() {
  if (logFile_)
    disableLoggin();
  else
    enableLoggin();
  // The click has already toggled the mark, so it is set again from the real state in case the
  // file could not be opened.
  if (fileItem_) fileItem_->setChecked(logFile_ != nullptr);
}

void TEventView::CopyToClipboardClick() {
  const int r = focusedRow();
  if (r >= 0) QGuiApplication::clipboard()->setText(codeText(r) + QLatin1Char(' ') + eventText(r));
}

// ---- the debug dialog

TEvDiagDialog::TEvDiagDialog(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("EvDiagDialog"));
  setWindowTitle(zeTr("Параметры вывода отладочной информации"));
  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(zeTr("Категория:"), this));
  Categories = new TCFlagsBox(this);
  const ZDbgMaskDescriptor* cats = nullptr;
  const int n = getDbgMaskDesctiptors(&cats);
  for (int i = 0; i < n; ++i) Categories->AddItem(QString::fromUtf8(cats[i].text), cats[i].mask);
  row->addWidget(Categories, 1);
  top->addLayout(row);
  Output = new TCheckBoxes(this);
  Output->setTitle(zeTr("Вывод диагностики"));
  // The order matters: SetRTLDbgFlags reads the first box as bit 0 and the second as bit 1.
  Output->SetStrings({zeTr("На экран "), zeTr("В файл журнала")});
  top->addWidget(Output);
  auto* buttons = new QHBoxLayout;
  ApplyButton = new QPushButton(zeTr("Применить"), this);
  ApplyButton->setDefault(true);
  CancelButton = new QPushButton(zeTr("Отменить"), this);
  ResetButton = new QPushButton(zeTr("Сброс"), this);
  buttons->addStretch();
  buttons->addWidget(ApplyButton);
  buttons->addWidget(CancelButton);
  buttons->addWidget(ResetButton);
  top->addLayout(buttons);
  connect(ApplyButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  // Reset clears the boxes and leaves the dialog open; nothing takes effect until it is accepted.
  connect(ResetButton, &QPushButton::clicked, this, [this] {
    Categories->SetChecked(0);
    Output->SetChecked(0);
  });
}

// Returns true, and emits dbgParsChanged, when the dialog was accepted with a changed mask or
// flags. The signal comes after both have been set, so receivers see the new state.
bool TEventView::showDebugDialog() {
  // An open modal window is preferred as owner, so that the dialog appears above it.
  QWidget* owner = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : QApplication::activeWindow();
  TEvDiagDialog dlg(owner ? owner : this);
  dlg.Categories->SetChecked(csGetDbgOutMask());
  dlg.Output->SetChecked(dbgFlags_);
  if (dlg.exec() != QDialog::Accepted) return false;
  const uint32_t mask = static_cast<uint32_t>(dlg.Categories->GetChecked());
  const uint32_t flags = dlg.Output->GetChecked();
  if (mask == RTLDbgFilter() && flags == dbgFlags_) return false;
  SetRTLDbgFilter(mask);
  SetRTLDbgFlags(flags);
  emit dbgParsChanged(mask, flags);
  return true;
}
