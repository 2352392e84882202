#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "zelrtl2/export.h"

// Recursive lock of one process.
class ZRTL_API TCCriticalSection {
 public:
  TCCriticalSection();
  ~TCCriticalSection();
  TCCriticalSection(const TCCriticalSection&) = delete;
  TCCriticalSection& operator=(const TCCriticalSection&) = delete;
  void enter();
  void leave();
  bool tryEnter();
  // BasicLockable, so std::lock_guard<TCCriticalSection> works.
  void lock() { enter(); }
  void unlock() { leave(); }

 private:
  std::recursive_mutex m_;
};

// Holds a critical section for a scope.
class TCLock {
 public:
  explicit TCLock(TCCriticalSection& cs) : cs_(cs) { cs_.enter(); }
  ~TCLock() { cs_.leave(); }
  TCLock(const TCLock&) = delete;
  TCLock& operator=(const TCLock&) = delete;

 private:
  TCCriticalSection& cs_;
};

// A mutex waited for with a time-out; the owning thread may take it again (recursive).
class ZRTL_API TCAMutex {
 public:
  static constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;
  explicit TCAMutex(bool initialOwner = false);
  ~TCAMutex();
  TCAMutex(const TCAMutex&) = delete;
  TCAMutex& operator=(const TCAMutex&) = delete;
  // True when taken within ms milliseconds.
  bool wait(uint32_t ms = INFINITE_WAIT);
  // False when this thread does not hold it.
  bool release();

 private:
  // Owner and depth under a plain mutex with a condition to wait on: timed
  // waits on a timed mutex are invisible to the thread checker.
  std::mutex m_;
  std::condition_variable freed_;
  uint64_t owner_ = 0;
  int depth_ = 0;
};
