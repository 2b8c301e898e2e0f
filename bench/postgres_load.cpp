#include "bench/postgres_load.h"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <optional>
#include <thread>

#include "postgres/postgres_cluster.h"

namespace kelvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing::PgConnection;
using testing::PgResult;

constexpr const char* kStatementName = "bench";

struct ClientOutcome {
  Status status = Ok();
  std::int64_t requests = 0;
  std::int64_t errors = 0;
  std::int64_t rows = 0;
  Clock::time_point finished;
  std::vector<double> latencies;
};

// The text form PostgreSQL reads a parameter from; nullopt for NULL.
std::optional<std::string> TextOf(const value::Value& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_bool()) return value.AsBool() ? "true" : "false";
  if (value.is_string()) return value.AsString();
  if (value.is_int()) return fmt::format("{}", value.AsInt());
  return fmt::format("{}", value.AsFloat());
}

// Connects, runs the setup and prepares the statement.
Expected<PgConnection> SetUpClient(const PostgresLoadOptions& options) {
  PgConnection conn(PQconnectdb(options.conninfo.c_str()));
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    return Failf("PostgreSQL connect: {}", PQerrorMessage(conn.get()));
  }
  for (const std::string& statement : options.setup) {
    const PgResult result(PQexec(conn.get(), statement.c_str()));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      return Failf("PostgreSQL \"{}\": {}", statement, PQresultErrorMessage(result.get()));
    }
  }
  const PgResult prepared(
      PQprepare(conn.get(), kStatementName, options.statement.c_str(), 0, nullptr));
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    return Failf("PostgreSQL prepare \"{}\": {}", options.statement,
                 PQresultErrorMessage(prepared.get()));
  }
  return conn;
}

void RunClient(const PostgresLoadOptions& options, int client, PGconn* conn,
               Clock::time_point deadline, ClientOutcome* outcome) {
  outcome->latencies.reserve(1024);
  std::vector<std::optional<std::string>> texts;
  std::vector<const char*> values;
  for (std::int64_t i = 0; i < options.max_requests; ++i) {
    texts.clear();
    for (const value::Value& param : options.params(client, i)) texts.push_back(TextOf(param));
    values.clear();
    for (const std::optional<std::string>& text : texts) {
      values.push_back(text ? text->c_str() : nullptr);
    }
    const Clock::time_point sent = Clock::now();
    if (sent >= deadline) break;
    const PgResult result(PQexecPrepared(conn, kStatementName, static_cast<int>(values.size()),
                                         values.data(), nullptr, nullptr, 0));
    outcome->latencies.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
    if (PQstatus(conn) != CONNECTION_OK) {
      outcome->status = Failf("PostgreSQL connection lost: {}", PQerrorMessage(conn));
      break;
    }
    ++outcome->requests;
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_TUPLES_OK) {
      outcome->rows += PQntuples(result.get());
    } else if (status != PGRES_COMMAND_OK) {
      ++outcome->errors;
    }
  }
}

}  // namespace

Expected<LoadResult> RunPostgresClients(const PostgresLoadOptions& options) {
  const auto count = static_cast<std::size_t>(options.threads);
  std::vector<ClientOutcome> outcomes(count);
  Clock::time_point start;
  // Timing starts for all clients at once, when the last one has connected and prepared.
  auto stamp = [&start]() noexcept { start = Clock::now(); };
  std::barrier ready(options.threads, stamp);
  const auto duration =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));

  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t client = 0; client < count; ++client) {
    threads.emplace_back([&, client] {
      ClientOutcome& outcome = outcomes[client];
      Expected<PgConnection> conn = SetUpClient(options);
      ready.arrive_and_wait();
      if (!conn) {
        outcome.status = Fail(std::move(conn.error()));
      } else {
        RunClient(options, static_cast<int>(client), conn->get(), start + duration, &outcome);
      }
      outcome.finished = Clock::now();
    });
  }
  for (std::thread& thread : threads) thread.join();

  LoadResult result;
  Clock::time_point last = start;
  for (ClientOutcome& outcome : outcomes) {
    if (!outcome.status) return Fail(std::move(outcome.status.error()));
    result.requests += outcome.requests;
    result.errors += outcome.errors;
    result.rows += outcome.rows;
    last = std::max(last, outcome.finished);
    result.latencies.insert(result.latencies.end(), outcome.latencies.begin(),
                            outcome.latencies.end());
  }
  result.seconds = std::chrono::duration<double>(last - start).count();
  return result;
}

}  // namespace kelvane::bench
