/*
 * Puts load on PostgreSQL from several client threads, each holding its own libpq connection. A
 * client connects, runs the setup and prepares its statement untimed, then joins the common start,
 * which hands back the deadline. From there it executes the statement with fresh text parameters
 * until the deadline passes, the request limit is reached or the connection drops. The options are
 * shared by reference, so options.params must tolerate calls from several threads at once.
 */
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
  // A setup statement must return no rows: a SELECT yields PGRES_TUPLES_OK and so counts as a
  // failure here.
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
    // The pointers refer into the strings in `texts`, so they are taken only once that vector is
    // complete; growing it could move the strings and leave them dangling.
    for (const std::optional<std::string>& text : texts) {
      values.push_back(text ? text->c_str() : nullptr);
    }
    // The clock is read after the parameters are built, keeping that work out of the latency. The
    // deadline is checked only before sending, so an execution already under way runs to its end.
    const Clock::time_point sent = Clock::now();
    if (sent >= deadline) break;
    const PgResult result(PQexecPrepared(conn, kStatementName, static_cast<int>(values.size()),
                                         values.data(), nullptr, nullptr, 0));
    outcome->latencies.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
    if (PQstatus(conn) != CONNECTION_OK) {
      outcome->status = Failf("PostgreSQL connection lost: {}", PQerrorMessage(conn));
      break;
    }
    // Executions the server rejects count as requests too, and their latencies are kept.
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
  return RunClientThreads(
      options.threads, options.seconds,
      [&options](int client, const auto& start_together, ClientOutcome& outcome) {
        Expected<PgConnection> conn = SetUpClient(options);
        // Called before the setup result is checked, so a client whose setup failed still takes
        // part in the common start.
        const Clock::time_point deadline = start_together();
        if (!conn) {
          outcome.status = Fail(std::move(conn.error()));
          return;
        }
        RunClient(options, client, conn->get(), deadline, &outcome);
      });
}

}  // namespace kelvane::bench
