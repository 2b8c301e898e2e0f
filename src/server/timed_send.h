// Sending a whole reply on a stream socket within a deadline.
//
// The socket stays in blocking mode for its reader; each send here is non-blocking on its own
// (MSG_DONTWAIT) and waits for room with poll, so that a client that stops reading cannot hold
// the sending thread past the deadline. Sends never raise SIGPIPE.
//
// Stateless; safe from any thread, one sender per socket at a time.

#ifndef KELVANE_SERVER_TIMED_SEND_H_
#define KELVANE_SERVER_TIMED_SEND_H_

#include <chrono>
#include <string_view>

#include "base/error.h"

namespace kelvane::server {

// Sends all of `bytes` on the socket `fd` by `deadline`. `peer` names the connection in errors,
// which read "write tcp <peer>: <reason>" ("... : i/o timeout" when the deadline passes first,
// "... : broken pipe" when the connection was shut).
Status SendWithin(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                  std::string_view peer);

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_TIMED_SEND_H_
