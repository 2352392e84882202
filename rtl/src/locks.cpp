/*
 * Two locks that threads of one process share: a thin wrapper over a member mutex, and a mutex
 * with a timeout that its holder may take repeatedly. The second keeps an owner and a depth under
 * m_, and waiters sleep on freed_ until the owner is 0. Each successful wait needs its own
 * release.
 */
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

// Nothing is held in the system while a holder forgets to release: the state is plain data.
TCAMutex::~TCAMutex() = default;

bool TCAMutex::wait(uint32_t ms) {
  const uint64_t self = selfId();
  std::unique_lock<std::mutex> lk(m_);
  // The holder must be recognised before waiting, or it would wait for itself.
  if (owner_ == self) {
    ++depth_;
    return true;
  }
  const auto isFree = [this] { return owner_ == 0; };
  if (ms == INFINITE_WAIT)
    freed_.wait(lk, isFree);
  else if (!freed_.wait_for(lk, std::chrono::milliseconds(ms), isFree))
    return false;
  owner_ = self;
  depth_ = 1;
  return true;
}

bool TCAMutex::release() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (depth_ == 0 || owner_ != selfId()) return false;
    if (--depth_ > 0) return true;
    owner_ = 0;
  }
  // One wake-up is enough, since a single waiter can become owner. The inner lock is already
  // dropped, so that thread can take it at once.
  freed_.notify_one();
  return true;
}
