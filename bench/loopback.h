// Loopback load: client threads that send statements as JSON requests to a query server on
// 127.0.0.1 and time each reply, and a minimal SQLite server that speaks the same protocol (one
// JSON request per line in, one compact JSON result per line out), so that both systems are
// measured through the same sockets, framing and reply encoding.
//
// Clients may also send statement parameters ("params") and speak TLS to a server that takes
// TLS connections only.
//
// RunClients and SqliteServer's own threads are internal; call each object from one thread.

#ifndef KELVANE_BENCH_LOOPBACK_H_
#define KELVANE_BENCH_LOOPBACK_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "value/value.h"
#include "wire/tls.h"

namespace kelvane::bench {

struct LoadOptions {
  int port = 0;
  int threads = 1;
  double seconds = 3;                     // each client stops sending after this long
  std::int64_t max_requests = 1'000'000;  // per client, whatever the time
  std::string setup_query;                // sent once per connection before timing, if any
  // The query of a client's i-th request.
  std::function<std::string(int client, std::int64_t i)> query;
  // The values of that request's `?` placeholders, sent as "params"; none when unset.
  std::function<std::vector<value::Value>(int client, std::int64_t i)> params;
  // Read every reply back into a result and count its rows (LoadResult::rows).
  bool count_rows = false;
  // Speak TLS, verifying the server's certificate for 127.0.0.1 with this context; plain when
  // null.
  std::shared_ptr<const wire::TlsClientContext> tls;
};

struct LoadResult {
  std::int64_t requests = 0;      // replies received in time
  std::int64_t errors = 0;        // replies whose Error member was not empty
  std::int64_t rows = 0;          // rows in the replies, when counted (count_rows)
  double seconds = 0;             // from the first request sent to the last reply received
  std::vector<double> latencies;  // seconds, one per reply
};

// What one client thread of a load did.
struct ClientOutcome {
  Status status = Ok();
  std::int64_t requests = 0;
  std::int64_t errors = 0;
  std::int64_t rows = 0;
  std::chrono::steady_clock::time_point finished;
  std::vector<double> latencies;
};

// One client thread of a load: it sets itself up, then calls start_together() exactly once (also
// when setting up failed, then recording the failure in `outcome`), which waits for every client
// and returns the moment to stop sending; then it sends until then.
using ClientBody = std::function<void(
    int client, const std::function<std::chrono::steady_clock::time_point()>& start_together,
    ClientOutcome& outcome)>;

// Runs `threads` clients of `body` for `seconds` from the moment the last one is set up, and sums
// their outcomes; fails with the first client's failure.
Expected<LoadResult> RunClientThreads(int threads, double seconds, const ClientBody& body);

// Connects `options.threads` clients and runs them to the end. Fails when a connection or a
// read or write fails.
Expected<LoadResult> RunClients(const LoadOptions& options);

// A query server over an SQLite database: one thread per connection, each with a connection of
// its own to `uri` (a shared-cache in-memory database), each request run with
// sqlite3_prepare_v2 and step and answered in the query server's reply form. A "USE ..."
// request is answered without doing anything.
class SqliteServer {
 public:
  SqliteServer() = default;
  ~SqliteServer();
  SqliteServer(const SqliteServer&) = delete;
  SqliteServer& operator=(const SqliteServer&) = delete;

  // Listens on an ephemeral loopback port and starts accepting; returns the port.
  Expected<int> Start(std::string uri);
  // Stops accepting, ends every connection and joins the threads.
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);

  std::string uri_;
  int listen_fd_ = -1;
  std::atomic<bool> stopping_ = false;
  std::thread acceptor_;
  std::mutex mutex_;  // guards connections_ and client_fds_
  std::vector<std::thread> connections_;
  std::vector<int> client_fds_;
};

}  // namespace kelvane::bench

#endif  // KELVANE_BENCH_LOOPBACK_H_
