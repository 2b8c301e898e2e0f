// LoginThrottle: slows down failed logins, per client address.
//
// After n failed logins in a row from one address, its next attempt is checked only after a
// pause (kFirstPause, doubling with every further failure, at most kLongestPause). Attempts that
// arrive together take turns, each a pause after the other, so that opening many connections at
// once buys no more guesses. A success, or kForgetAfter without a failure, wipes the address's
// record. At most kMaxAddresses addresses are remembered; when that many are, the one whose
// last failure is oldest is forgotten first.
//
// Thread-safe (internal lock). Times come from the caller, so that tests choose them.

#ifndef KELVANE_SERVER_LOGIN_THROTTLE_H_
#define KELVANE_SERVER_LOGIN_THROTTLE_H_

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "base/mutex.h"

namespace kelvane::server {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kFirstPause{250};
  static constexpr std::chrono::milliseconds kLongestPause{10'000};
  static constexpr std::chrono::minutes kForgetAfter{15};
  static constexpr std::size_t kMaxAddresses = 10'000;

  // The pause before the attempt that follows `failures` failures in a row (0 for none).
  static std::chrono::milliseconds PauseAfter(int failures);

  // When an attempt from `address` that arrives at `now` may be checked: `now`, or later for an
  // address with recent failures. Takes that turn, so that the next attempt waits after it.
  Clock::time_point Admit(std::string_view address, Clock::time_point now)
      ABSL_LOCKS_EXCLUDED(mutex_);

  // Records a failed login from `address` at `now`.
  void Failed(std::string_view address, Clock::time_point now) ABSL_LOCKS_EXCLUDED(mutex_);

  // Records a successful login from `address`: its failures are forgotten.
  void Succeeded(std::string_view address) ABSL_LOCKS_EXCLUDED(mutex_);

  // How many failures in a row are remembered for `address` at `now`.
  int FailuresOf(std::string_view address, Clock::time_point now) const ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point last_failure;
    Clock::time_point next_turn;
  };

  // Drops the record of `address` when it is stale at `now`; returns it otherwise (or null).
  Record* Current(std::string_view address, Clock::time_point now)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void MakeRoom(Clock::time_point now) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  mutable Mutex mutex_;
  std::map<std::string, Record, std::less<>> records_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_LOGIN_THROTTLE_H_
