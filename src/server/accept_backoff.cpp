/*
 * Turns a failed accept into a pause and a logging choice, keeping the next pause between calls.
 */
#include "server/accept_backoff.h"

#include <algorithm>
#include <cerrno>

namespace kelvane::server {

bool IsResourceExhaustion(int error_number) {
  return error_number == EMFILE || error_number == ENFILE || error_number == ENOBUFS ||
         error_number == ENOMEM;
}

AcceptBackoff::Decision AcceptBackoff::OnFailure(int error_number) {
  // Other errors leave next_pause_ alone, so they neither lengthen nor end an episode.
  if (!IsResourceExhaustion(error_number)) return Decision{};
  const bool first = next_pause_ == std::chrono::milliseconds::zero();
  const std::chrono::milliseconds pause = first ? kFirstPause : next_pause_;
  // The pauses run 5, 10, 20 and so on to 640, then stay at 1000.
  next_pause_ = std::min(pause * 2, kLongestPause);
  return Decision{.pause = pause, .log = first};
}

}  // namespace kelvane::server
