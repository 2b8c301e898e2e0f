/*
 * Keeps one record per client address under a single lock: Failed creates or extends it, Admit
 * reads it to hand out turns, and Succeeded erases it. Records also expire by age, checked on
 * lookup and when the map is full. Nothing here sleeps; Admit only returns the time until which
 * the caller must wait.
 */
#include "server/login_throttle.h"

#include <algorithm>

namespace kelvane::server {

std::chrono::milliseconds LoginThrottle::PauseAfter(int failures) {
  if (failures <= 0) return std::chrono::milliseconds::zero();
  std::chrono::milliseconds pause = kFirstPause;
  // Three failures give 250, 500, then 1000 ms. Seven reach 16000, cut to 10000 below. Stopping at
  // the cap also keeps a huge count from overflowing the pause.
  for (int i = 1; i < failures && pause < kLongestPause; ++i) pause *= 2;
  return std::min(pause, kLongestPause);
}

LoginThrottle::Record* LoginThrottle::Current(std::string_view address, Clock::time_point now) {
  const auto it = records_.find(address);
  if (it == records_.end()) return nullptr;
  if (now - it->second.last_failure >= kForgetAfter) {
    records_.erase(it);
    return nullptr;
  }
  return &it->second;
}

LoginThrottle::Clock::time_point LoginThrottle::Admit(std::string_view address,
                                                      Clock::time_point now) {
  MutexLock lock(mutex_);
  Record* record = Current(address, now);
  if (record == nullptr) return now;
  const Clock::time_point turn = std::max(now, record->next_turn);
  // Booking the following turn spaces out simultaneous attempts: after one failure at 0 ms, three
  // arriving at 100 ms get 250, 500 and 750.
  record->next_turn = turn + PauseAfter(record->failures);
  return turn;
}

void LoginThrottle::Failed(std::string_view address, Clock::time_point now) {
  MutexLock lock(mutex_);
  Record* record = Current(address, now);
  if (record == nullptr) {
    MakeRoom(now);
    record = &records_[std::string(address)];
  }
  ++record->failures;
  record->last_failure = now;
  // The maximum keeps turns that Admit has already booked further ahead.
  record->next_turn = std::max(record->next_turn, now + PauseAfter(record->failures));
}

void LoginThrottle::Succeeded(std::string_view address) {
  MutexLock lock(mutex_);
  if (const auto it = records_.find(address); it != records_.end()) records_.erase(it);
}

int LoginThrottle::FailuresOf(std::string_view address, Clock::time_point now) const {
  MutexLock lock(mutex_);
  const auto it = records_.find(address);
  if (it == records_.end() || now - it->second.last_failure >= kForgetAfter) return 0;
  return it->second.failures;
}

void LoginThrottle::MakeRoom(Clock::time_point now) {
  if (records_.size() < kMaxAddresses) return;
  // Stale records go first, so a live one is dropped only when all are live.
  std::erase_if(records_,
                [&](const auto& entry) { return now - entry.second.last_failure >= kForgetAfter; });
  if (records_.size() < kMaxAddresses) return;
  const auto oldest = std::ranges::min_element(
      records_, {}, [](const auto& entry) { return entry.second.last_failure; });
  records_.erase(oldest);
}

}  // namespace kelvane::server
