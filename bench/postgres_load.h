// PostgreSQL load: client threads that each hold one libpq connection, prepare one statement
// once (PQprepare) and run it again and again with new parameters (PQexecPrepared), timing each
// execution, as RunClients does for the query servers over their protocol.
//
// RunPostgresClients's threads are internal; call it from one thread.

#ifndef KELVANE_BENCH_POSTGRES_LOAD_H_
#define KELVANE_BENCH_POSTGRES_LOAD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "bench/loopback.h"
#include "value/value.h"

namespace kelvane::bench {

struct PostgresLoadOptions {
  std::string conninfo;  // libpq connection string
  int threads = 1;
  double seconds = 3;                     // each client stops sending after this long
  std::int64_t max_requests = 1'000'000;  // per client, whatever the time
  // Run once on each connection before timing (e.g. "SET synchronous_commit = off").
  std::vector<std::string> setup;
  // The statement each client prepares once, with $1, $2, ... placeholders.
  std::string statement;
  // The values of a client's i-th execution, sent in their text forms (null as SQL NULL).
  std::function<std::vector<value::Value>(int client, std::int64_t i)> params;
};

// Connects `options.threads` clients and runs them to the end. `errors` counts executions that
// failed; `rows` the rows they returned. Fails when a connection, the setup or PQprepare fails.
Expected<LoadResult> RunPostgresClients(const PostgresLoadOptions& options);

}  // namespace kelvane::bench

#endif  // KELVANE_BENCH_POSTGRES_LOAD_H_
