// Session: what one connection of the query server goes through, on its own thread.
//
//  1. With TLS, the first byte tells a TLS client from a plain one: a plain client is answered
//     with one error and closed; a TLS client does its handshake. Both within the request
//     deadline from the accept.
//  2. Without users, a client that is not on this machine is answered with one error naming the
//     options that would let it in, and closed (unless remote clients are allowed).
//  3. With users, the first request must be a login, within the request deadline from the
//     accept. A failed login is answered with one error, the same for an unknown user and a
//     wrong password, and closed; failures from one address are answered more slowly each time.
//  4. Requests and replies, each statement run under the signed-in user's role.
//
// Thread-safety: one session per connection thread; the context is shared and thread-safe.

#ifndef KELVANE_SERVER_SESSION_H_
#define KELVANE_SERVER_SESSION_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "server/config.h"
#include "server/pending_bytes.h"
#include "storage/registry.h"

namespace kelvane::server {

// The largest login request taken (a connection that has not signed in holds no more).
inline constexpr std::size_t kMaxLoginBytes = 4096;

// What every session of a server shares.
struct SessionContext {
  storage::Registry* registry = nullptr;
  const Limits* limits = nullptr;
  const Access* access = nullptr;
  PendingBytes* pending = nullptr;
  // Set once the server stops.
  const std::atomic<bool>* stopping = nullptr;
  // Waits until the given time or until the server stops; false when it stops.
  std::function<bool(std::chrono::steady_clock::time_point)> wait_unless_stopping;
};

// The connection a session runs on.
struct Peer {
  int fd = -1;  // the connected socket, owned by the caller
  // "local->remote" with ports, for failure texts.
  std::string addresses;
  // The client's address without the port, for the log and the login throttle.
  std::string remote;
  bool loopback = false;
  std::chrono::steady_clock::time_point accepted_at;
};

// Serves `peer` as described above until the client leaves, a failure ends the connection, or
// the server stops. The caller closes the socket afterwards.
void ServeSession(const SessionContext& context, const Peer& peer);

// Answers `peer` with one error reply holding `message` (over TLS when the server serves TLS)
// within the request deadline, without reading any request.
void RefuseSession(const SessionContext& context, const Peer& peer, std::string_view message);

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_SESSION_H_
