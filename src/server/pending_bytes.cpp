/*
 * Reserves and returns bytes of a shared budget, with one share per connection adjusting by
 * differences.
 */
#include "server/pending_bytes.h"

namespace kelvane::server {

bool PendingBytes::TryTake(std::size_t bytes) {
  std::size_t taken = taken_.load();
  do {
    // Subtracting avoids the overflow that `taken + bytes` could have. A failed exchange reloads
    // `taken`, so each retry checks afresh.
    if (bytes > limit_ - taken) return false;
  } while (!taken_.compare_exchange_weak(taken, taken + bytes));
  return true;
}

bool PendingShare::Cover(std::size_t held) {
  const std::size_t wanted = held > PendingBytes::kFreeBytesPerConnection
                                 ? held - PendingBytes::kFreeBytesPerConnection
                                 : 0;
  if (wanted > taken_) {
    if (!budget_->TryTake(wanted - taken_)) return false;
  } else if (wanted < taken_) {
    budget_->Give(taken_ - wanted);
  }
  taken_ = wanted;
  return true;
}

}  // namespace kelvane::server
