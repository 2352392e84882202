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
  QV_HLogOutFunc logHook = nullptr;
  CSDisplayFunc displayHook = nullptr;
  std::string lastMessage;
  std::string debugFile;
  std::vector<std::pair<uint32_t, std::string>> masks = {
      {0x10, "Функции базы данных и администратора"},
      {0x80, "Выпуск и подпись СОС"},
      {0x200, "Вызовы экспортируемых функций"},
      {0x2000, "Смена языка и редактируемые поля"},
      {0x20000, "Хеш подписи"},
  };
  std::vector<ZDbgMaskDescriptor> maskView;
};

// Never destroyed: hooks may log from other libraries' static destructors.
LogState& state() {
  static auto* s = new LogState;
  return *s;
}

std::atomic<uint32_t> gDbgMask{0};

void appendDebugFile(const std::string& file, const char* line) {
  if (file.empty()) return;
  if (FILE* f = std::fopen(file.c_str(), "a")) {
    std::fprintf(f, "%s %s\n", time_t2Str(0, TS_DATE | TS_TIME | TS_LOCAL).c_str(), line);
    std::fclose(f);
  }
}

}  // namespace

ZLogLevel zStatusLevel(uint32_t status) {
  switch (status >> 30) {
    case 3:
      return ZLOG_ERROR;
    case 2:
      return ZLOG_WARNING;
    default:
      return ZLOG_INFO;
  }
}

uint32_t QV_HLogVFmtText(uint32_t status, const char* format, va_list args) {
  // Formats are translation keys of the system's texts.
  TCString text;
  text.vprintf(zmrTranslateString(format ? format : ""), args);
  const ZLogLevel level = zStatusLevel(status);
  QV_HLogOutFunc hook;
  std::string debugFile;
  {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    s.lastMessage = text.str();
    hook = s.logHook;
    debugFile = s.debugFile;
  }
  // The hook runs outside the lock so that it may log or swap hooks itself.
  if (hook) {
    hook(level, status, text.c_str());
  } else if (level != ZLOG_INFO) {
    std::fprintf(stderr, "%s 0x%08X: %s\n", level == ZLOG_ERROR ? "error" : "warning", status, text.c_str());
  }
  if (!debugFile.empty()) {
    TCString line = TCString::format("[0x%08X] ", status) + text;
    appendDebugFile(debugFile, line.c_str());
  }
  return status;
}

uint32_t QV_HLogFmtText(uint32_t status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  QV_HLogVFmtText(status, format, args);
  va_end(args);
  return status;
}

uint32_t QV_HLogLibFmtText(uint32_t status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  QV_HLogVFmtText(status, format, args);
  va_end(args);
  return status;
}

uint32_t csLogFmtText(uint32_t status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  QV_HLogVFmtText(status, format, args);
  va_end(args);
  return status;
}

TCString ZRTL_lastMesage() {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  return TCString(s.lastMessage);
}

bool csCheckDebugFlags(uint32_t mask) { return (gDbgMask.load() & mask) != 0; }

void csOutDbgText(uint32_t mask, const char* format, ...) {
  if (!csCheckDebugFlags(mask)) return;
  TCString text;
  va_list args;
  va_start(args, format);
  text.vprintf(format ? format : "", args);
  va_end(args);
  CSDisplayFunc hook;
  std::string debugFile;
  {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    hook = s.displayHook;
    debugFile = s.debugFile;
  }
  if (hook) hook(text.c_str());
  appendDebugFile(debugFile, text.c_str());
}

QV_HLogOutFunc csGetHLogOutFunc() {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  return s.logHook;
}

QV_HLogOutFunc csSetQV_HLogOutFunc(QV_HLogOutFunc f) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  QV_HLogOutFunc old = s.logHook;
  s.logHook = f;
  return old;
}

CSDisplayFunc csGetDisplayFunc() {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  return s.displayHook;
}

CSDisplayFunc csSetDisplayFunc(CSDisplayFunc f) {
  auto& s = state();
  std::lock_guard<std::mutex> g(s.m);
  CSDisplayFunc old = s.displayHook;
  s.displayHook = f;
  return old;
}

uint32_t csGetDbgOutMask() { return gDbgMask.load(); }
uint32_t csSetDbgOutMask(uint32_t mask) { return gDbgMask.exchange(mask); }

bool enableDebugLog(const char* folder) {
  std::string file;
  if (folder && *folder) {
    if (checkDir(folder) != 0) return false;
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
  return makePathName(getUserDataFolder().c_str(), kind == 1 ? "log/program" : "log/library");
}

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
  for (auto& m : s.masks)
    if (m.first == mask) {
      m.second = text;
      return true;
    }
  return false;
}
