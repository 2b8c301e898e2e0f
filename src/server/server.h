// The query server: serves statements over TCP, one thread and one statement engine per
// connection, all connections sharing the registry and the databases it has loaded.
//
// A client sends a stream of JSON request objects ({"query": "<statement>"}, the member name
// matched without regard to letter case) and gets one compact JSON result per request, followed
// by a line feed. A request whose query is exactly "exit" or "\q" closes the connection without a
// reply; a malformed request is answered once with an "Invalid request format: " error and the
// connection is closed.
//
// Limits: a request value longer than a bound is answered once with an "Invalid request
// format: " error naming the bound and the connection is closed; a reply that cannot be written
// within a time limit closes its connection.
//
// Stopping: once the stop descriptor given at construction becomes readable, Serve stops
// accepting, closes the listener, shuts every connection down in both directions (reads see the
// end of input, and a reply blocked on a client that does not read fails at once), lets each
// connection finish the statement it is running without sending its reply (requests not yet
// started are not run), waits for the connection threads and returns.
//
// Thread-safety: Listen and Serve are called by one thread; connection threads are internal.

#ifndef KELVANE_SERVER_SERVER_H_
#define KELVANE_SERVER_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/accept_backoff.h"
#include "server/request_framer.h"
#include "storage/registry.h"

namespace kelvane::server {

struct Limits {
  // The longest request value taken, in bytes.
  std::size_t max_request_bytes = RequestFramer::kDefaultMaxValueBytes;
  // How long one reply may take to be written before its connection is closed.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
};

class Server {
 public:
  // A server over `registry`, which must outlive it, stopped by `stop_fd` (-1: never stopped).
  // The server does not close `stop_fd`.
  Server(storage::Registry* registry, int stop_fd, Limits limits = {});
  ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener on all local addresses at `port`. On failure logs "Failed to bind to
  // port" and returns false; on success logs "Running on port" and returns true.
  bool Listen(std::int64_t port);

  // The port the listener is bound to (useful after Listen(0)), or 0 before Listen.
  int bound_port() const;

  // Accepts connections and serves each on a thread of its own until the stop descriptor
  // becomes readable; then stops as described above and returns. Requires a successful Listen.
  void Serve();

 private:
  struct Connection;

  // Takes one pending connection; returns how long to pause before the next accept.
  std::chrono::milliseconds Accept();
  void StartConnection(std::unique_ptr<Connection> connection);
  // Serves one connection until it ends; runs on the connection's thread.
  void HandleConnection(Connection& connection);
  // Joins the threads of connections that have ended.
  void ReapFinished();
  void StopConnections();

  storage::Registry* const registry_;
  const int stop_fd_;
  const Limits limits_;
  struct Listener;
  std::unique_ptr<Listener> listener_;
  AcceptBackoff backoff_;  // used by the accept loop alone

  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;  // guards connections_ and each Connection's fd and done flag
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::uint64_t next_id_ = 0;
};

// Listens at `port` and serves until `stop_fd` becomes readable, then returns true. Returns false
// at once when the port cannot be opened (in use, or no port number), after logging why.
bool Start(std::int64_t port, storage::Registry* registry, int stop_fd = -1, Limits limits = {});

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_SERVER_H_
