// Two threads ending one handle at once, round after round: the test kit of the
// interface's destroy calls.
#pragma once
#include <gtest/gtest.h>
#include <array>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <ios>
#include <thread>
#include <vector>

namespace zextest {

// Each of `rounds` rounds makes a handle with make() on this thread, then two
// threads end it at once through end(me, round, handle) (me is 0 or 1). In
// every round exactly one of them must answer `ok` and the other `bad`;
// returns the number of rounds where that did not hold (the first few are
// reported as failures).
template <class Handle, class Make, class End>
int racedEnds(int rounds, uint32_t ok, uint32_t bad, Make make, End end) {
  std::barrier sync(3);
  std::atomic<Handle> target{Handle{}};
  std::vector<std::array<uint32_t, 2>> answers(static_cast<size_t>(rounds));
  auto ender = [&](int me) {
    for (int round = 0; round < rounds; ++round) {
      sync.arrive_and_wait();
      answers[static_cast<size_t>(round)][static_cast<size_t>(me)] =
          static_cast<uint32_t>(end(me, round, target.load()));
      sync.arrive_and_wait();
    }
  };
  std::thread threads[2] = {std::thread(ender, 0), std::thread(ender, 1)};
  for (int round = 0; round < rounds; ++round) {
    target = make();
    sync.arrive_and_wait();  // both end it now
    sync.arrive_and_wait();
  }
  for (auto& t : threads) t.join();
  int wrong = 0;
  for (const auto& a : answers) {
    const bool oneWon = (a[0] == ok && a[1] == bad) || (a[1] == ok && a[0] == bad);
    if (!oneWon && ++wrong <= 3) ADD_FAILURE() << std::hex << "answers " << a[0] << " and " << a[1];
  }
  return wrong;
}

}  // namespace zextest
