/*
 * Formats log and debug messages and passes them to replaceable hooks and an optional file. A log
 * call translates its format, remembers the text as the last message, then calls the hook or,
 * without one, prints warnings and errors to stderr. Debug text must first pass the bit mask and
 * is neither translated nor remembered. Hooks and mask are atomics, while the strings and the mask
 * table sit behind one mutex, which is released before a hook or the file is touched.
 */
#include "zelrtl2/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "zelrtl2/datetime.h"
#include "zelrtl2/files.h"
#include "zelrtl2/translate.h"

namespace {

struct LogState {
  std::mutex m;
  std::string lastMessage;
  std::string debugFile;
  std::vector<std::pair<uint32_t, std::string>> masks = {
      {0x10, "Функции базы данных и администратора"},
      {0x80, "Выпуск и подпись СОС"},
      {0x200, "Вызовы экспортируемых функций"},
      {0x2000, "Смена языка и редактируемые поля"},
      {0x20000, "Хеш подписи"},
  };
  // Backing store for the array handed out by getDbgMaskDesctiptors. Its text pointers lead into
  // the strings of masks.
  std::vector<ZDbgMaskDescriptor> maskView;
};

// Never destroyed: hooks may log from other libraries' static destructors.
LogState& state() {
  static auto* s = new LogState;
  return *s;
}

std::atomic<uint32_t> gDbgMask{0};
std::atomic<QV_HLogOutFunc> gLogHook{nullptr};
std::atomic<CSDisplayFunc> gDisplayHook{nullptr};

// The file is opened and closed for each line, so nothing stays open between calls and a line is
// flushed once written. A file that cannot be opened is skipped silently, since logging must not
// fail its caller.
void appendDebugFile(const std::string& file, const char* line) {
  if (file.empty()) return;
  if (FILE* f = std::fopen(file.c_str(), "a")) {
    std::fprintf(f, "%s %s\n", time_t2Str(0, TS_DATE | TS_TIME | TS_LOCAL).c_str(), line);
    std::fclose(f);
  }
}

}  // namespace

ZLogLevel zStatusLevel(uint32_t status) {
  // The top two bits carry the severity: 0xC0800026 gives 3, an error, 0x80800002 gives 2, a
  // warning, while 0x40800001 gives 1 and counts as information.
  switch (status >> 30) {
    case 3:
      return ZLOG_ERROR;
    case 2:
      return ZLOG_WARNING;
    default:
      return ZLOG_INFO;
  }
}

// Common end of the log calls below. The status comes back unchanged, so a caller can log and
// return it in one statement.
uint32_t QV_HLogVFmtText(uint32_t status, const char* format, va_list args) {
  // Formats are translation keys of the system's texts.
  TCString text;
  text.vprintf(zmrTranslateString(format ? format : ""), args);
  const ZLogLevel level = zStatusLevel(status);
  const QV_HLogOutFunc hook = gLogHook.load();
  // Copied under the lock, so that the slow file write can happen after the lock is gone.
  std::string debugFile;
  {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    s.lastMessage = text.str();
    debugFile = s.debugFile;
  }
  // The hook runs outside the lock so that it may log or swap hooks itself.
  if (hook) {
    hook(level, status, text.c_str());
  } else if (level != ZLOG_INFO) {
    // Without a hook, information messages are not printed, though they are still remembered and
    // still reach the debug file.
    std::fprintf(stderr, "%s 0x%08X: %s\n", level == ZLOG_ERROR ? "error" : "warning", status, text.c_str());
  }
  if (!debugFile.empty()) {
    TCString line = TCString::format("[0x%08X] ", status) + text;
    appendDebugFile(debugFile, line.c_str());
  }
  return status;
}

// The log calls of the documents differ only in name.
#define ZRTL_LOG_CALL(name)                               \
  uint32_t name(uint32_t status, const char* format, ...) { \
    va_list args;                                         \
    va_start(args, format);                               \
    QV_HLogVFmtText(status, format, args);                \
    va_end(args);                                         \
    return status;                                        \
  }
ZRTL_LOG_CALL(QV_HLogFmtText)
ZRTL_LOG_CALL(QV_HLogLibFmtText)
ZRTL_LOG_CALL(csLogFmtText)
#undef ZRTL_LOG_CALL

TCString ZRTL_lastMesage() {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  return TCString(s.lastMessage);
}

bool csCheckDebugFlags(uint32_t mask) { return (gDbgMask.load() & mask) != 0; }

void csOutDbgText(uint32_t mask, const char* format, ...) {
  // The test comes before formatting, so a masked-out line costs one atomic read. One shared bit
  // is enough to pass: mask 0x210 shows a line marked 0x200.
  if (!csCheckDebugFlags(mask)) return;
  TCString text;
  va_list args;
  va_start(args, format);
  text.vprintf(format ? format : "", args);
  va_end(args);
  const CSDisplayFunc hook = gDisplayHook.load();
  std::string debugFile;
  {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    debugFile = s.debugFile;
  }
  if (hook) hook(text.c_str());
  appendDebugFile(debugFile, text.c_str());
}

QV_HLogOutFunc csGetHLogOutFunc() { return gLogHook.load(); }
// The exchange returns the previous hook in the same atomic step, so a caller can put it back
// later.
QV_HLogOutFunc csSetQV_HLogOutFunc(QV_HLogOutFunc f) { return gLogHook.exchange(f); }
CSDisplayFunc csGetDisplayFunc() { return gDisplayHook.load(); }
CSDisplayFunc csSetDisplayFunc(CSDisplayFunc f) { return gDisplayHook.exchange(f); }
uint32_t csGetDbgOutMask() { return gDbgMask.load(); }
uint32_t csSetDbgOutMask(uint32_t mask) { return gDbgMask.exchange(mask); }

// A null or empty folder switches the file off. If the folder check fails, the earlier setting
// stays as it was.
bool enableDebugLog(const char* folder) {
  std::string file;
  if (folder && *folder) {
    if (checkDir(folder) != 0) return false;
    // The process number in the name keeps processes that share a folder from writing to the same
    // file.
    file = makePathName(folder, TCString::format("zelrtl2-%d.log", static_cast<int>(getpid())).c_str()).str();
  }
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  s.debugFile = file;
  return true;
}

TCString getDebugLogFileName() {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  return TCString(s.debugFile);
}

TCString getDefDBGLogDir(int kind) {
  // Without a home folder there is no log folder (never one beside whatever the current one is).
  const TCString data = getUserDataFolder();
  if (data.isEmpty()) return TCString();
  return makePathName(data.c_str(), kind == 1 ? "log/program" : "log/library");
}

// The array and its texts belong to this module. The pointers hold until the next call here
// rebuilds the view, or until a description they lead to is replaced.
int getDbgMaskDesctiptors(const ZDbgMaskDescriptor** out) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  s.maskView.clear();
  for (const auto& m : s.masks) s.maskView.push_back({m.first, m.second.c_str()});
  if (out) *out = s.maskView.data();
  return static_cast<int>(s.maskView.size());
}

bool setDbgMaskDescription(uint32_t mask, const char* text) {
  if (!text) return false;
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  // The mask must equal an entry exactly. Overlapping bits do not count, and an unknown mask adds
  // nothing.
  for (auto& m : s.masks)
    if (m.first == mask) {
      m.second = text;
      return true;
    }
  return false;
}
