// Where a seam keeps its services: the ones a higher floor put in place at its
// start-up, else the neutral ones. Objects of any thread read it; the filler
// swaps it in and can put the previous services back.
#pragma once

#include <atomic>

template <class Services>
class ZeXSeamSlot {
 public:
  explicit constexpr ZeXSeamSlot(const Services& neutral) : neutral_(&neutral) {}

  const Services& get() const {
    const Services* s = current_.load(std::memory_order_acquire);
    return s != nullptr ? *s : *neutral_;
  }
  // Null puts the neutral services back; gives the previous ones.
  const Services* set(const Services* services) { return current_.exchange(services, std::memory_order_acq_rel); }

 private:
  const Services* neutral_;
  std::atomic<const Services*> current_{nullptr};
};
