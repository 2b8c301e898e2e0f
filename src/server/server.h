// The query server: serves statements over TCP, one thread and one statement engine per
// connection, all connections sharing the registry and the databases it has loaded.
//
// A client sends a stream of JSON request objects ({"query": "<statement>"}, the member name
// matched without regard to letter case) and gets one compact JSON result per request, followed
// by a line feed. A request whose query is exactly "exit" or "\q" closes the connection without a
// reply; a malformed request is answered once with an "Invalid request format: " error and the
// connection is closed. What a connection goes through is in session.h.
//
// Access: the server listens on every local address or on those of -listen. With users (Access::
// users) every connection signs in first and runs the statements its role allows; without
// users only clients on this machine are served, unless remote clients are allowed explicitly.
// With TLS every connection is encrypted, and plain ones are refused.
//
// Limits: a request value longer than a bound is refused; a request that has started must arrive
// whole within a deadline; the bytes held for unfinished requests across all connections are
// bounded; a reply that cannot be written within a time limit closes its connection; one
// connection beyond the connection limit is answered with one error and closed, and each episode
// of refusals is logged once when it starts and once when it ends.
//
// Stopping: once the stop descriptor given at construction becomes readable, Serve stops
// accepting, closes the listeners, shuts every connection down in both directions (reads see the
// end of input, and a reply blocked on a client that does not read fails at once), lets each
// connection finish the statement it is running without sending its reply (requests not yet
// started are not run), waits for the connection threads and returns. When the reload
// descriptor becomes readable, Serve reads the users file again (see Access).
//
// Thread-safety: Listen and Serve are called by one thread; connection threads are internal.

#ifndef KELVANE_SERVER_SERVER_H_
#define KELVANE_SERVER_SERVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "server/accept_backoff.h"
#include "server/config.h"
#include "server/pending_bytes.h"
#include "storage/registry.h"

namespace kelvane::server {

class Server {
 public:
  // A server over `registry`, which must outlive it, stopped by `stop_fd` (-1: never stopped).
  // The server does not close `stop_fd` or `access.reload_fd`.
  Server(storage::Registry* registry, int stop_fd, Limits limits = {}, Access access = {});
  ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listeners at `port`: on all local addresses when `host` is empty, else on every
  // address that `host` names (an IPv4 or IPv6 address, or a host name). On failure logs
  // "Failed to bind to port" and returns false; on success logs "Running on port" (and, with a
  // host, "Listening" for each address) and returns true. Unless every listener is on loopback,
  // also warns when clients on other machines may run statements without a login, or send
  // passwords without TLS.
  bool Listen(std::int64_t port, const std::string& host = {});

  // The port the listeners are bound to (useful after Listen(0)), or 0 before Listen.
  int bound_port() const;

  // Whether every listener is on a loopback address, so that no other machine can connect.
  bool loopback_only() const;

  // The bytes that connections hold for unfinished requests beyond their free share (see
  // pending_bytes.h), now. Safe from any thread.
  std::size_t pending_bytes() const { return pending_.taken(); }

  // Accepts connections and serves each on a thread of its own until the stop descriptor
  // becomes readable; then stops as described above and returns. Requires a successful Listen.
  void Serve();

 private:
  struct Connection;
  struct Listener;

  // Takes one pending connection from `listener`; returns how long to pause before the next
  // accept.
  std::chrono::milliseconds Accept(Listener& listener);
  // Starts the thread of `connection`; false when no thread can be started.
  bool StartConnection(std::unique_ptr<Connection> connection) ABSL_LOCKS_EXCLUDED(mutex_);
  // Serves one connection until it ends; runs on the connection's thread.
  void HandleConnection(Connection& connection);
  // A connection beyond the limit: one error reply, then closed.
  void Refuse(std::unique_ptr<Connection> connection);
  void Reload();
  // Joins the threads of connections that have ended.
  void ReapFinished() ABSL_LOCKS_EXCLUDED(mutex_);
  void StopConnections() ABSL_LOCKS_EXCLUDED(mutex_);
  // Waits until `until` or until the server stops; returns false when it stops.
  bool WaitUnlessStopping(std::chrono::steady_clock::time_point until) ABSL_LOCKS_EXCLUDED(mutex_);

  storage::Registry* const registry_;
  const int stop_fd_;
  const Limits limits_;
  const Access access_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  int port_ = 0;
  AcceptBackoff backoff_;  // used by the accept loop alone
  PendingBytes pending_;
  // Connection-limit episodes, kept by the accept loop alone: whether one is under way and how
  // many connections it refused.
  bool limit_episode_ = false;
  std::uint64_t refused_in_episode_ = 0;

  std::atomic<bool> stopping_ = false;
  // Guards the members below, and each Connection's fd and done (which, members of another
  // type, carry no annotation).
  Mutex mutex_;
  std::condition_variable stopped_;  // signalled, under mutex_, once stopping_ is set
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_ ABSL_GUARDED_BY(mutex_);
  // Connections being served, counted against the limit.
  std::size_t served_ ABSL_GUARDED_BY(mutex_) = 0;
  // Connections beyond the limit still being answered.
  std::size_t refusing_ ABSL_GUARDED_BY(mutex_) = 0;
  std::uint64_t next_id_ ABSL_GUARDED_BY(mutex_) = 0;
};

// Listens at `port` (on `host`, or every address when it is empty) and serves until `stop_fd`
// becomes readable, then returns true. Returns false at once when the listeners cannot be
// opened (port in use, no such address), after logging why.
bool Start(std::int64_t port, storage::Registry* registry, int stop_fd = -1, Limits limits = {},
           Access access = {}, const std::string& host = {});

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_SERVER_H_
