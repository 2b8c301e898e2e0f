// AcceptBackoff: what the accept loop does after it fails to take a connection.
//
// When the process or the system has run out of descriptors or memory (EMFILE, ENFILE, ENOBUFS,
// ENOMEM), the connection stays queued and an accept at once fails again: without a pause the
// loop would spin and fill the log with one record per attempt. So such a failure pauses the
// loop, 5 ms after the first one and twice as long after each further one, up to 1 s, and only
// the first failure of an episode (a run of them that a successful accept ends) is logged. Any
// other failure is logged each time and the loop accepts again at once, as before.
//
// Not thread-safe: the accept loop alone uses it.

#ifndef KELVANE_SERVER_ACCEPT_BACKOFF_H_
#define KELVANE_SERVER_ACCEPT_BACKOFF_H_

#include <chrono>

namespace kelvane::server {

// Whether an accept that failed with `error_number` ran out of descriptors or memory.
bool IsResourceExhaustion(int error_number);

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirstPause{5};
  static constexpr std::chrono::milliseconds kLongestPause{1000};

  struct Decision {
    std::chrono::milliseconds pause{0};  // how long to wait before accepting again
    bool log = true;                     // whether to log this failure
  };

  // What to do after an accept failed with the system error number `error_number`.
  Decision OnFailure(int error_number);

  // An accept succeeded: the episode, if any, is over and the pause starts afresh.
  void OnSuccess() { next_pause_ = std::chrono::milliseconds::zero(); }

 private:
  // The pause for the next exhaustion; zero outside an episode.
  std::chrono::milliseconds next_pause_{0};
};

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_ACCEPT_BACKOFF_H_
