#include "zelrtl2/locks.h"

#include <pthread.h>

#include <chrono>

TCCriticalSection::TCCriticalSection() = default;
TCCriticalSection::~TCCriticalSection() = default;
void TCCriticalSection::enter() { m_.lock(); }
void TCCriticalSection::leave() { m_.unlock(); }
bool TCCriticalSection::tryEnter() { return m_.try_lock(); }

namespace {
uint64_t selfId() { return static_cast<uint64_t>(pthread_self()); }
}  // namespace

TCAMutex::TCAMutex(bool initialOwner) {
  if (initialOwner) wait(0);
}

TCAMutex::~TCAMutex() {
  // A holder that forgot to release must not leave the mutex locked while it is destroyed.
  std::lock_guard<std::mutex> g(stateLock_);
  if (owner_ == selfId())
    while (depth_-- > 0) m_.unlock();
}

bool TCAMutex::wait(uint32_t ms) {
  bool taken;
  if (ms == INFINITE_WAIT) {
    m_.lock();
    taken = true;
  } else {
    taken = m_.try_lock_for(std::chrono::milliseconds(ms));
  }
  if (!taken) return false;
  std::lock_guard<std::mutex> g(stateLock_);
  owner_ = selfId();
  ++depth_;
  return true;
}

bool TCAMutex::release() {
  {
    std::lock_guard<std::mutex> g(stateLock_);
    if (depth_ == 0 || owner_ != selfId()) return false;
    if (--depth_ == 0) owner_ = 0;
  }
  m_.unlock();
  return true;
}
