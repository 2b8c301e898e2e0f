// kelvane_bench: measures Kelvane beside SQLite on the same generated data, in one process and
// one run, and prints one table.
//
// Every workload sends the same statement texts to both systems: Kelvane through
// Engine::Execute, SQLite through sqlite3_prepare_v2 and sqlite3_step on a statement prepared
// afresh each time (and, where preparing is a large share of the cost, also on a statement
// prepared once and re-bound). Every workload runs in full on both systems.
//
// Settings come from the environment: BENCH_ROWS (users; orders are ten times as many; default
// 1,000,000), BENCH_DIR (where the database is generated; default build/bench-data),
// BENCH_SEED, BENCH_SERVER_SECONDS (per client setting; default 4), BENCH_WORKLOADS (a
// comma-separated choice of scan, point, join, save, insert, update, server, durable, index,
// shape, server-insert, recovery, checkpoint, server-grow, server-select; default all; the load
// always runs), BENCH_DURABLE_INSERTS (the durable workloads' inserts; default 100,000)
// and BENCH_KEEP_DATA=1 (leave the generated database in place afterwards).
//
// The server-insert, server-grow and server-select workloads also measure PostgreSQL 15, in a
// throwaway cluster started for the run (PostgreSQL's default settings: fsync on), driven
// through libpq with statements prepared once per connection.

#include <fmt/format.h>
#include <libpq-fe.h>
#include <linux/magic.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "bench/generator.h"
#include "bench/loopback.h"
#include "bench/measure.h"
#include "bench/postgres_load.h"
#include "bench/report.h"
#include "bench/sqlite.h"
#include "engine/engine.h"
#include "postgres/command.h"
#include "postgres/postgres_cluster.h"
#include "server/config.h"
#include "server/server.h"
#include "storage/directories.h"
#include "storage/durability.h"
#include "storage/durability_options.h"
#include "storage/journal_files.h"
#include "storage/registry.h"
#include "storage/table.h"
#include "storage/writer.h"
#include "wire/tls.h"

namespace kelvane::bench {
namespace {

constexpr const char* kDatabaseName = "bench";
// The same users, one row with a key beyond the schema, and no orders.
constexpr const char* kExtraKeyDatabaseName = "bench_extra_key";
// Report labels and notes spell this number out as "10,000", so they must change together with it.
// The indexed selects on orders use the same count.
constexpr std::int64_t kPointSelects = 10'000;
// Also written as "100,000" in the insert workload's label.
constexpr std::int64_t kInserts = 100'000;
// Used by both the plain and the computed updates, whose labels say "10,000".
constexpr std::int64_t kUpdates = 10'000;
// An upper limit: UpdatesAndDeletes takes at most a tenth of the users, so small runs delete
// fewer.
constexpr std::int64_t kDeletes = 1'000;
constexpr int kScanRepeats = 3;
// UpdatesAndDeletes also uses this for Kelvane's runs, and several report notes say "median of 3"
// as fixed text.
constexpr int kSqliteRepeats = 3;  // runs of SQLite's short statement workloads; median kept
// Seeds the shared sequence behind RandomId, and also the recovery and checkpoint workloads, which
// make generators of their own from it.
constexpr std::uint64_t kWorkloadSeed = 7;

// INTEGER PRIMARY KEY makes id SQLite's rowid, so a lookup by id needs no separate index, while
// UNIQUE on name adds one that every insert has to maintain, as in the generated schema.
constexpr const char* kUsersSchema =
    "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, age INTEGER, "
    "score REAL, active BOOLEAN, city TEXT)";
// There is no index on user_id here; SecondaryIndex adds it to both systems, so the workloads
// before it run without one.
constexpr const char* kOrdersSchema =
    "CREATE TABLE orders (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, total REAL, "
    "status TEXT)";
// The durable workloads' table: an auto-increment key and two columns.
constexpr const char* kEventsMeta = R"({
  "name": "events",
  "columns": [
    {"name": "id", "type": "INT", "primary_key": true, "unique": true, "not_null": true, "auto_increment": true},
    {"name": "name", "type": "TEXT", "primary_key": false, "unique": false, "not_null": true},
    {"name": "n", "type": "INT", "primary_key": false, "unique": false, "not_null": false}
  ]
})";
constexpr const char* kUsersColumns = "id, name, age, score, active, city";
constexpr const char* kOrdersColumns = "id, user_id, total, status";

// The member initialisers are the defaults: ReadConfig passes each numeric one as the fallback for
// its environment variable.
struct Config {
  std::int64_t rows = 1'000'000;
  std::string dir = "build/bench-data";
  // Taken from the generator's own options, so the two defaults cannot drift apart.
  std::uint64_t seed = GeneratorOptions{}.seed;
  double server_seconds = 4;
  std::int64_t durable_inserts = 100'000;
  std::string workloads;  // empty: all
  bool keep_data = false;

  // Whether the workload named `name` runs (the load always does).
  bool Runs(std::string_view name) const {
    if (workloads.empty()) return true;
    // Walks the comma-separated list and compares whole names, so "server" does not select
    // "server-insert". Blanks are not trimmed: "scan, join" holds the names "scan" and " join",
    // and the second matches no workload.
    std::string_view rest = workloads;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (rest.substr(0, comma) == name) return true;
      // Without a further comma the remainder becomes empty, which ends the loop; otherwise it
      // moves past the comma.
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
  }
};

// std::exit does not unwind the stack, so destructors of local objects, the Bench in main among
// them, do not run, and directories a workload has made stay on disk.
[[noreturn]] void Die(std::string_view what) {
  fmt::print(stderr, "kelvane_bench: {}\n", what);
  std::exit(1);
}

template <typename T>
T Must(Expected<T> value, std::string_view what) {
  // The benchmark's one way of handling failure: `what` names the step and the error's own message
  // follows.
  if (!value) Die(fmt::format("{}: {}", what, value.error().message()));
  // For an Expected<void>, the form that plain status results take, there is nothing to hand back.
  // Other values are moved out, so move-only results such as connections work too.
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

void Progress(std::string_view text) {
  // Standard output is flushed first, so that when both streams go to one terminal the progress
  // line appears after the text printed before it.
  std::fflush(stdout);
  fmt::print(stderr, "[bench] {}\n", text);
  std::fflush(stderr);
}

// Reads a whole number that may be grouped with commas or underscores: "1_000,000" gives 1000000.
// An unset or empty variable gives the fallback, and a minus sign or any other character ends the
// program.
std::int64_t EnvInt(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  std::string digits;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == ',' || *c == '_') continue;
    if (*c < '0' || *c > '9') Die(fmt::format("{} must be a whole number, got '{}'", name, text));
    digits.push_back(*c);
  }
  return std::stoll(digits);
}

double EnvDouble(const char* name, double fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // Three refusals in one test: nothing could be read, something followed the number (as in "4s"),
  // or the value is zero or negative.
  if (end == text || *end != '\0' || value <= 0) {
    Die(fmt::format("{} must be a positive number, got '{}'", name, text));
  }
  return value;
}

Config ReadConfig() {
  Config config;
  config.rows = EnvInt("BENCH_ROWS", config.rows);
  // Later sizes are fractions of this one. With 100 users the delete workload still has 10 rows to
  // take, and ServerGrowingTable has its own floor of 100 preloaded rows.
  if (config.rows < 100) Die("BENCH_ROWS must be at least 100");
  if (const char* dir = std::getenv("BENCH_DIR"); dir != nullptr && *dir != '\0') config.dir = dir;
  // The seed passes through the signed reader, so a value from the environment is never negative;
  // the default is converted to signed and back without loss.
  config.seed =
      static_cast<std::uint64_t>(EnvInt("BENCH_SEED", static_cast<std::int64_t>(config.seed)));
  config.server_seconds = EnvDouble("BENCH_SERVER_SECONDS", config.server_seconds);
  config.durable_inserts = EnvInt("BENCH_DURABLE_INSERTS", config.durable_inserts);
  if (config.durable_inserts < 1) Die("BENCH_DURABLE_INSERTS must be at least 1");
  // An empty value leaves the list empty, which Runs takes to mean all workloads.
  if (const char* list = std::getenv("BENCH_WORKLOADS"); list != nullptr) config.workloads = list;
  config.keep_data = EnvInt("BENCH_KEEP_DATA", 0) != 0;
  return config;
}

// Takes the samples by value, so Percentile works on a copy and the caller's vector keeps its
// order.
double Median(std::vector<double> samples) { return Percentile(samples, 50); }

std::string MemoryCell(const MemoryProbe& probe) {
  // The sign is written separately and the size formatted as a positive number: a growth of -2048
  // gives "-" followed by the text for 2048 bytes. A negative peak is the probe's way of saying
  // that it has no figure.
  const std::int64_t growth = probe.growth();
  const std::string change = (growth < 0 ? "-" : "+") + FormatBytes(growth < 0 ? -growth : growth);
  const std::int64_t peak = probe.peak_growth();
  return fmt::format("{} (peak +{})", change, peak < 0 ? "unknown" : FormatBytes(peak));
}

// --- Kelvane ---

class Kelvane {
 public:
  explicit Kelvane(const std::string& base) : registry_(base), engine_(nullptr, &registry_) {}

  // Runs one statement; a failure ends the benchmark, since the numbers would be meaningless.
  query::Result Run(std::string_view sql, std::span<const value::Value> params = {}) {
    // The params span is only borrowed for the call, so a caller may keep one vector and overwrite
    // its elements between statements.
    Expected<query::Result> result = engine_.Execute(sql, params);
    if (!result) Die(fmt::format("Kelvane failed on \"{}\": {}", sql, result.error().message()));
    return std::move(*result);
  }

  std::int64_t RowsOf(std::string_view sql, std::span<const value::Value> params = {}) {
    query::Result result = Run(sql, params);
    // Statements that return no row set count as 0 rows.
    return result.rows ? static_cast<std::int64_t>(result.rows->size()) : 0;
  }

  std::shared_ptr<storage::Database> database() {
    // Only the main database is ever returned, even while the engine has switched to the one with
    // the extra key.
    return Must(registry_.Get(kDatabaseName), "registry");
  }
  storage::Table& table(std::string_view name) {
    // The database and table handles obtained here are gone when the call returns, so the
    // reference relies on the registry still holding the database.
    storage::Table* table = database()->FindTable(name).get();
    if (table == nullptr) Die(fmt::format("table {} missing", name));
    return *table;
  }
  storage::Registry& registry() { return registry_; }

  std::int64_t RowCount(std::string_view name) {
    const storage::Table& t = table(name);
    // The methods ending in Unsafe are called with the table's mutex held, shared being enough for
    // reading; the workloads below follow the same rule.
    std::shared_lock lock(t.mutex());
    return static_cast<std::int64_t>(t.RowCountUnsafe());
  }

  // What the table's rows take in memory, per row (cells, long texts, keys beyond the schema),
  // and what its indexes take per entry.
  struct Footprint {
    double bytes_per_row = 0;
    double bytes_per_index_entry = 0;
    std::size_t columns = 0;
  };
  Footprint MeasureFootprint(std::string_view name) {
    const storage::Table& t = table(name);
    std::shared_lock lock(t.mutex());
    // The sums cover all the table's indexes together, so a table with two of them reports one
    // average over the entries of both.
    std::size_t index_bytes = 0;
    std::size_t index_entries = 0;
    for (const storage::Index& index : t.IndexesUnsafe()) {
      index_bytes += index.keys.AllocatedBytes();
      index_entries += index.keys.size();
    }
    // At least 1, so that an empty table does not divide by zero.
    const double rows = static_cast<double>(std::max<std::size_t>(t.RowCountUnsafe(), 1));
    // The table's total includes its indexes, so they are subtracted before dividing by the rows.
    // With 1,000,000 bytes in total, 200,000 of them in indexes, 10,000 rows and 20,000 index
    // entries, that is 80 bytes per row and 10 per entry.
    return Footprint{static_cast<double>(t.AllocatedBytesUnsafe() - index_bytes) / rows,
                     index_entries > 0
                         ? static_cast<double>(index_bytes) / static_cast<double>(index_entries)
                         : 0,
                     t.schema().columns.size()};
  }

 private:
  // Declared before the engine, which is given its address: the registry has to be built first and
  // destroyed last.
  storage::Registry registry_;
  engine::Engine engine_;
};

// Runs statements 0, 1, ... `count` - 1; returns how long they took.
struct Timed {
  std::int64_t count = 0;
  double seconds = 0;
  // A run of no statements gives 0 instead of a division by zero.
  double PerStatement() const { return count > 0 ? seconds / static_cast<double>(count) : 0; }
};

Timed RunAll(std::int64_t count, const std::function<void(std::int64_t)>& run) {
  Timed outcome;
  outcome.count = count;
  // The watch covers the calls through std::function as well as the statements, a small constant
  // cost that falls on Kelvane's side.
  Stopwatch watch;
  for (std::int64_t i = 0; i < count; ++i) run(i);
  outcome.seconds = watch.Seconds();
  return outcome;
}

// --- SQLite ---

struct SqliteTimed {
  double seconds = 0;
  std::int64_t rows = 0;
};

// Runs each text prepared afresh; returns the time and the result rows (or changes) of all.
SqliteTimed SqliteFresh(Connection& db, const std::vector<std::string>& statements,
                        bool count_changes) {
  SqliteTimed timed;
  Stopwatch watch;
  for (const std::string& sql : statements) {
    // Parsing and planning happen inside the timed loop for each text. SELECTs are totalled by the
    // rows returned; for changing statements the caller asks for the change count instead, since
    // they return no rows.
    const std::int64_t rows = Must(db.Run(sql), "SQLite");
    timed.rows += count_changes ? db.Changes() : rows;
  }
  timed.seconds = watch.Seconds();
  return timed;
}

std::int64_t SqliteScalar(Connection& db, const std::string& sql) {
  Statement statement = Must(Statement::Prepare(db.get(), sql), "SQLite");
  if (sqlite3_step(statement.get()) != SQLITE_ROW) Die(fmt::format("no row from \"{}\"", sql));
  // SQLite converts the column to an integer, and a NULL, such as MAX over an empty table, reads
  // as 0.
  return sqlite3_column_int64(statement.get(), 0);
}

void CheckSame(std::string_view what, std::int64_t kelvane, std::int64_t sqlite) {
  // Used for sums and change counts as well as row counts. A mismatch ends the run, because times
  // for different work cannot be compared.
  if (kelvane != sqlite) {
    Die(fmt::format("{}: Kelvane gave {} rows, SQLite {}: the systems disagree", what, kelvane,
                    sqlite));
  }
}

// --- Machine ---

std::string MachineLine() {
  std::string model = "unknown CPU";
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.starts_with("model name")) {
      // The value follows the colon and one space, hence the offset of 2. The first processor's
      // entry stands for all; without such a line the text stays "unknown CPU".
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  std::int64_t mem_kb = 0;
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    if (line.starts_with("MemTotal:")) {
      // Skips the padding before the number. The figure is in kB, so it is multiplied by 1024
      // below.
      mem_kb = std::stoll(line.substr(line.find_first_of("0123456789")));
      break;
    }
  }
  utsname uts{};
  uname(&uts);
  return fmt::format("{} cores ({}), {} memory, Linux {}", std::thread::hardware_concurrency(),
                     model, FormatBytes(mem_kb * 1024), uts.release);
}

std::string NowUtc() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills the caller's struct, so no static buffer is shared, and the printed date does
  // not depend on the machine's time zone.
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

std::int64_t FileSize(const std::string& path) {
  struct stat st {};
  // A file that cannot be examined counts as 0 bytes, so in a sum over several files a missing one
  // shows as a smaller total, not as an error.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// One write() of `bytes` bytes into a new file, then fsync, as the floor for saving that much.
double TimeOneWrite(const std::string& path, std::int64_t bytes) {
  // The buffer is filled before the watch starts and the file is removed after it is read, so only
  // writing and syncing are timed.
  const std::string content(static_cast<std::size_t>(bytes), 'x');
  Stopwatch watch;
  Must(WriteWholeFile(path, content, /*sync=*/true), "write baseline");
  const double seconds = watch.Seconds();
  std::remove(path.c_str());
  return seconds;
}

// --- Servers and PostgreSQL ---

// The grown table of the server-grow workload: an auto-increment key and a unique name.
constexpr const char* kGrowMeta = R"({
  "name": "grow",
  "columns": [
    {"name": "id", "type": "INT", "primary_key": true, "unique": true, "not_null": true, "auto_increment": true},
    {"name": "name", "type": "TEXT", "primary_key": false, "unique": true, "not_null": true},
    {"name": "n", "type": "INT", "primary_key": false, "unique": false, "not_null": false}
  ]
})";

// A fresh database `database` under `base` (which is emptied first) holding the one empty table
// `table` described by `table_meta`.
void MakeOneTableDatabase(const std::string& base, const std::string& database,
                          const std::string& table, const char* table_meta) {
  // The whole base goes, not just the one database, so each caller gets a directory of its own.
  // The steps depend on this order: the base must exist before CreateDatabase, and the table's
  // directory before its metadata. No data.json is written, so the table starts with metadata
  // only.
  Must(RemoveTree(base), "removing an earlier database");
  Must(MakeDirectories(base), "database base");
  Must(storage::CreateDatabase(database, base), "database");
  Must(MakeDirectories(JoinPath(base, database + "/" + table)), "table");
  Must(WriteWholeFile(JoinPath(base, database + "/" + table + "/meta.json"), table_meta, false),
       "table");
}

// A query server over `registry` in this process, listening on a free loopback port; stopped
// (connections ended, threads joined) with the object.
class InProcessServer {
 public:
  explicit InProcessServer(storage::Registry* registry, server::Access access = {}) {
    // The pipe is how the server is told to end: it gets the read end, and the destructor writes
    // one byte to the other. It must exist before the server is built.
    if (::pipe(stop_pipe_) != 0) Die("pipe failed");
    server_ = std::make_unique<server::Server>(registry, stop_pipe_[0], server::Limits{},
                                               std::move(access));
    // Port 0 asks for any free port, so several of these servers can run at once; port() gives the
    // one chosen.
    if (!server_->Listen(0, "127.0.0.1")) Die("the Kelvane server could not listen");
    // Serve blocks until the stop byte arrives, so it needs a thread of its own. Listening has
    // already succeeded by then, so clients may connect as soon as the constructor returns.
    serving_ = std::thread([this] { server_->Serve(); });
  }
  ~InProcessServer() {
    const char stop = 's';
    if (::write(stop_pipe_[1], &stop, 1) != 1) Die("could not stop the Kelvane server");
    // The join waits for Serve to return; only then may the server object be destroyed.
    serving_.join();
    // Destroyed before the pipe's ends are closed, since it was built on the read end.
    server_.reset();
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;

  int port() const { return server_->bound_port(); }

 private:
  int stop_pipe_[2] = {-1, -1};
  std::unique_ptr<server::Server> server_;
  std::thread serving_;
};

// Rate and latency of one load run.
struct LoadSummary {
  double rate = 0;  // replies per second
  double p50 = 0;
  double p99 = 0;
  double longest = 0;
  std::int64_t requests = 0;
};

LoadSummary Summarize(std::string_view who, LoadResult& result) {
  // A server that answers with errors could look fast, so a single error reply ends the run.
  if (result.errors > 0) Die(fmt::format("{}: {} replies with errors", who, result.errors));
  // Checked before the rate and percentiles, which have no meaning without at least one reply.
  if (result.requests == 0) Die(fmt::format("{}: no replies", who));
  LoadSummary summary;
  summary.requests = result.requests;
  // For example, 40,000 replies in 4 s is 10,000 per second. The seconds are the measured ones, up
  // to the last client's finish, not the configured duration.
  summary.rate = static_cast<double>(result.requests) / result.seconds;
  summary.p50 = Percentile(result.latencies, 50);
  summary.p99 = Percentile(result.latencies, 99);
  summary.longest = Percentile(result.latencies, 100);
  return summary;
}

// The one integer of a one-row, one-column Kelvane result.
std::int64_t KelvaneScalar(engine::Engine& engine, std::string_view sql,
                           std::span<const value::Value> params = {}) {
  const query::Result result =
      Must(engine.Execute(sql, params), fmt::format("Kelvane \"{}\"", sql));
  // The tests run in this order because each makes the next possible: there must be a row set,
  // then exactly one row, before its first cell is read. A NULL or float result fails like a
  // missing row.
  if (!result.rows || result.rows->size() != 1 || !(*result.rows)[0][0].is_int()) {
    Die(fmt::format("Kelvane \"{}\" gave no integer", sql));
  }
  return (*result.rows)[0][0].AsInt();
}

// Whether `path` lies on a file system in memory, where a flush costs nothing.
bool OnTmpfs(const std::string& path) {
  struct statfs fs {};
  // If the file system cannot be queried the answer is false, so no warning is added to the
  // report.
  return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// A Kelvane cell in PostgreSQL's COPY text form.
void AppendCopyText(const value::Cell& cell, std::string* out) {
  if (cell.is_int()) {
    fmt::format_to(std::back_inserter(*out), "{}", cell.AsInt());
  } else if (cell.is_float()) {
    // fmt's default form is the shortest text that reads back as the same double, so PostgreSQL
    // stores exactly the value Kelvane holds.
    fmt::format_to(std::back_inserter(*out), "{}", cell.AsFloat());
  } else if (cell.is_bool()) {
    out->push_back(cell.AsBool() ? 't' : 'f');
  } else if (cell.is_text()) {
    // In COPY's text form a tab separates columns, a newline ends the row and a backslash begins
    // an escape, so these characters inside a text, and the carriage return, are written as
    // two-character escapes. A name holding a tab would otherwise be read as two columns.
    for (const char c : cell.AsText()) {
      switch (c) {
        case '\\':
          *out += "\\\\";
          break;
        case '\t':
          *out += "\\t";
          break;
        case '\n':
          *out += "\\n";
          break;
        case '\r':
          *out += "\\r";
          break;
        default:
          out->push_back(c);
      }
    }
  } else {
    *out += "\\N";
  }
}

// --- The run ---

class Bench {
 public:
  explicit Bench(Config config)
      : config_(std::move(config)),
        base_(JoinPath(config_.dir, "databases")),
        db_path_(JoinPath(base_, kDatabaseName)),
        kelvane_(base_),
        random_(kWorkloadSeed) {}

  void Run() {
    fmt::print("Kelvane benchmark beside SQLite {}\n", sqlite3_libversion());
    fmt::print("Machine: {}\n", MachineLine());
    fmt::print("Date: {}\n", NowUtc());
    // These two run whatever workloads are chosen, since the others work on the generated files or
    // on the databases loaded from them.
    Generate();
    Load();
    // Reads first, on the tables as generated; then the save, which must reproduce the generated
    // files; then the changes, inserts last so that updates and deletes see the table as loaded.
    if (config_.Runs("scan")) Scans();
    if (config_.Runs("point")) PointSelects();
    if (config_.Runs("server")) Server();
    if (config_.Runs("server-select")) ServerSelectsWithParameters();
    if (config_.Runs("join")) Joins();
    // Placed before the changes for the sake of its size check, which compares the saved files
    // with the generated ones.
    if (config_.Runs("save")) Save();
    // Copies of the files as generated (the save above writes the same content).
    if (config_.Runs("recovery")) RecoveryUse();
    if (config_.Runs("checkpoint")) CheckpointStall();
    if (config_.Runs("update")) UpdatesAndDeletes();
    if (config_.Runs("insert")) Inserts();
    if (config_.Runs("durable")) DurableInserts();
    if (config_.Runs("server-insert")) ServerInserts();
    if (config_.Runs("server-grow")) ServerGrowingTable();
    // Runs before the index workload, so that grouping and joining on user_id are measured without
    // an index on that column.
    if (config_.Runs("shape")) ShapedResults();
    // Last, because its index on orders stays in both systems and would alter the plans and write
    // costs of workloads that followed.
    if (config_.Runs("index")) SecondaryIndex();
    // The connection is dropped before the cluster it is connected to.
    postgres_conn_.reset();
    postgres_.reset();
    if (!config_.keep_data) Must(RemoveTree(db_path_), "removing the generated data");
    fmt::print("\n");
    report_.Print(stdout);
    fmt::print(
        "\nTimes are wall-clock totals for the whole workload; ratios are Kelvane's time over "
        "SQLite's (server rows: SQLite's rate over Kelvane's), so above ×1 Kelvane is slower. "
        "Memory is the growth of this process's resident size across the Kelvane step, and in "
        "brackets the peak above the size before it.\n");
  }

 private:
  std::int64_t Users() const { return config_.rows; }
  std::int64_t RandomId() {
    // All workloads draw from one sequence, so leaving one out changes the ids the later ones get.
    // An id lies in 1..Users() but, once the deletes have run, its row may be gone.
    return std::uniform_int_distribution<std::int64_t>(1, Users())(random_);
  }

  void Generate() {
    Progress(fmt::format("generating {} users and {} orders in {}", FormatCount(Users()),
                         FormatCount(Users() * 10), db_path_));
    Stopwatch watch;
    // orders_per_user keeps its default of 10, which the progress text above assumes when it
    // multiplies the users by ten.
    GeneratorOptions options;
    options.users = Users();
    options.seed = config_.seed;
    generated_ = Must(GenerateDatabase(db_path_, kDatabaseName, options), "generator");
    fmt::print("Data: {} users, {} orders, {} of JSON (generated in {}, seed {})\n",
               FormatCount(generated_.users), FormatCount(generated_.orders),
               FormatBytes(static_cast<std::int64_t>(generated_.bytes)),
               FormatSeconds(watch.Seconds()), config_.seed);
  }

  void Load() {
    Progress("load: Kelvane USE");
    MemoryProbe memory;
    memory.Begin();
    Stopwatch watch;
    // The first USE reads the database's files into memory, so this one statement is the whole
    // load being measured.
    kelvane_.Run(fmt::format("USE {}", kDatabaseName));
    const double kelvane_seconds = watch.Seconds();
    memory.End();

    Progress("load: simdjson alone");
    // Runs after Kelvane's load has been timed, so the operating system may serve these files from
    // its cache.
    const double simdjson_seconds = SimdjsonAlone();

    Progress("load: SQLite from data.json through json_each");
    sqlite_ = Must(Connection::Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
                   "SQLite open");
    Must(sqlite_.Exec(kUsersSchema), "SQLite schema");
    Must(sqlite_.Exec(kOrdersSchema), "SQLite schema");
    // Resets the high-water mark after the schema is made, so that the peak read below belongs to
    // the load alone.
    SqliteMemoryPeak(/*reset_peak=*/true);
    int users_pieces = 0;
    int orders_pieces = 0;
    watch.Restart();
    {
      // Reading the file is part of SQLite's time, as it is part of Kelvane's USE. The block frees
      // this text before the larger orders file is read.
      const std::string users = Must(ReadWholeFile(JoinPath(db_path_, "users/data.json")), "read");
      Must(sqlite_.LoadJson("users", kUsersColumns, users, &users_pieces), "SQLite load users");
    }
    {
      const std::string orders =
          Must(ReadWholeFile(JoinPath(db_path_, "orders/data.json")), "read");
      Must(sqlite_.LoadJson("orders", kOrdersColumns, orders, &orders_pieces),
           "SQLite load orders");
    }
    const double sqlite_seconds = watch.Seconds();
    const std::int64_t sqlite_memory = SqliteMemoryUsed();
    const std::int64_t sqlite_peak = SqliteMemoryPeak(false);

    // Both systems must hold the same data, or nothing after this compares like with like.
    std::int64_t kelvane_users = 0;
    std::int64_t kelvane_age_sum = 0;
    std::int64_t kelvane_orders = 0;
    {
      const storage::Table& users = kelvane_.table("users");
      std::shared_lock lock(users.mutex());
      const std::size_t age = *users.FindSlot("age");
      users.ForEachRowUnsafe([&](storage::RowId id) {
        ++kelvane_users;
        // Cells that are not integers are passed over, as SUM passes over NULL, so the two totals
        // stay comparable.
        if (const value::Cell& cell = users.CellUnsafe(id, age); cell.is_int()) {
          kelvane_age_sum += cell.AsInt();
        }
      });
      const storage::Table& orders = kelvane_.table("orders");
      std::shared_lock orders_lock(orders.mutex());
      kelvane_orders = static_cast<std::int64_t>(orders.RowCountUnsafe());
    }
    // The age total catches what a count cannot: the right number of rows with a column read
    // wrongly.
    CheckSame("users loaded", kelvane_users, SqliteScalar(sqlite_, "SELECT COUNT(*) FROM users"));
    CheckSame("sum of ages", kelvane_age_sum, SqliteScalar(sqlite_, "SELECT SUM(age) FROM users"));
    CheckSame("orders loaded", kelvane_orders,
              SqliteScalar(sqlite_, "SELECT COUNT(*) FROM orders"));

    std::string pieces_note;
    // Two tables fed whole make two pieces, so a higher sum means that at least one text was
    // split: one piece of users and four of orders give "fed in 5 pieces".
    if (users_pieces + orders_pieces > 2) {
      pieces_note = fmt::format("; text over SQLite's length limit, fed in {} pieces",
                                users_pieces + orders_pieces);
    }
    report_.Add({"1 load: USE (SQLite: json_each over the same data.json texts)",
                 FormatSeconds(kelvane_seconds), FormatSeconds(sqlite_seconds),
                 FormatRatio(kelvane_seconds, sqlite_seconds), MemoryCell(memory),
                 fmt::format("{} of JSON; SQLite then holds {} (peak {}){}",
                             FormatBytes(static_cast<std::int64_t>(generated_.bytes)),
                             FormatBytes(sqlite_memory), FormatBytes(sqlite_peak), pieces_note)});
    report_.Add({"1 load: USE beside simdjson alone reading + walking the same files",
                 FormatSeconds(kelvane_seconds), "simdjson: " + FormatSeconds(simdjson_seconds),
                 FormatRatio(kelvane_seconds, simdjson_seconds), "",
                 "peer column is simdjson On-Demand reading every value, not SQLite"});
    // Measured before any workload changes the tables, so the figures describe them as loaded.
    const Kelvane::Footprint users = kelvane_.MeasureFootprint("users");
    const Kelvane::Footprint orders = kelvane_.MeasureFootprint("orders");
    report_.Add(
        {"1 memory: bytes per row and per index entry", "", "", "", "",
         fmt::format("users {:.1f} B/row ({} columns), orders {:.1f} B/row ({} columns); "
                     "index entries {:.1f} B (users) and {:.1f} B (orders)",
                     users.bytes_per_row, users.columns, orders.bytes_per_row, orders.columns,
                     users.bytes_per_index_entry, orders.bytes_per_index_entry)});
  }

  // simdjson's On-Demand parser walking every value of every file, as the loader's reader
  // must: each row's keys, numbers as doubles, strings, booleans and nulls.
  double SimdjsonAlone() {
    const std::vector<std::string> files = {"meta.json", "orders/meta.json", "orders/data.json",
                                            "users/meta.json", "users/data.json"};
    // One parser serves all the files, so its internal buffers are reused instead of being
    // allocated for each.
    simdjson::ondemand::parser parser;
    std::int64_t values = 0;
    Stopwatch watch;
    for (const std::string& file : files) {
      // On-Demand may read a little beyond the end of the text, so it needs a string with padding;
      // loading the file into it is inside the timing.
      simdjson::padded_string text;
      if (simdjson::padded_string::load(JoinPath(db_path_, file)).get(text) != simdjson::SUCCESS) {
        Die(fmt::format("simdjson could not read {}", file));
      }
      simdjson::ondemand::document document;
      // iterate only prepares the document. Values are parsed when asked for, so it is the walk
      // that makes simdjson do the work being compared.
      if (parser.iterate(text).get(document) != simdjson::SUCCESS ||
          WalkJson(document.get_value(), &values) != simdjson::SUCCESS) {
        Die(fmt::format("simdjson could not parse {}", file));
      }
    }
    const double seconds = watch.Seconds();
    // An empty walk would be a meaningless baseline, and using the count also keeps the walk from
    // being work without a result.
    if (values == 0) Die("simdjson found no values");
    return seconds;
  }

  // Reads every scalar below `value`, counting them in *values.
  static simdjson::error_code WalkJson(simdjson::simdjson_result<simdjson::ondemand::value> result,
                                       std::int64_t* values) {
    // On-Demand moves forward through the text once, so each child is read to its end before the
    // loop asks for the next. The recursion goes as deep as the JSON is nested, which for these
    // files is a few levels.
    simdjson::ondemand::value value;
    if (auto error = result.get(value)) return error;
    simdjson::ondemand::json_type type;
    if (auto error = value.type().get(type)) return error;
    switch (type) {
      case simdjson::ondemand::json_type::array:
        for (auto element : value.get_array()) {
          if (auto error = WalkJson(element, values)) return error;
        }
        return simdjson::SUCCESS;
      case simdjson::ondemand::json_type::object:
        for (auto field : value.get_object()) {
          std::string_view key;
          // Keys are unescaped although nothing uses them, because a real loader has to do so to
          // match them with columns.
          if (auto error = field.unescaped_key().get(key)) return error;
          if (auto error = WalkJson(field.value(), values)) return error;
        }
        return simdjson::SUCCESS;
      case simdjson::ondemand::json_type::number: {
        double number;
        ++*values;
        return value.get_double().get(number);
      }
      case simdjson::ondemand::json_type::string: {
        std::string_view text;
        ++*values;
        return value.get_string().get(text);
      }
      case simdjson::ondemand::json_type::boolean: {
        bool flag;
        ++*values;
        return value.get_bool().get(flag);
      }
      case simdjson::ondemand::json_type::null:
        ++*values;
        // is_null is asked for its error code only; the type has already said that the value is
        // null.
        return value.is_null().error();
    }
    return simdjson::SUCCESS;
  }

  void Scans() {
    struct Scan {
      std::string label;
      std::string sql;
    };
    // Ages are uniform over the 63 values 18..80, and 20 of them exceed 60; with 70% active the
    // first scan returns about 22% of the users. Scores are uniform below 100, so the second
    // returns about 1%, some 10,000 rows of a million.
    const std::vector<Scan> scans = {
        {"2 scan: SELECT * ... WHERE age > 60 AND active = true",
         "SELECT * FROM users WHERE age > 60 AND active = true"},
        {"2 scan: two columns, about 1% selected",
         "SELECT name, score FROM users WHERE score > 99.0"},
    };
    for (const Scan& scan : scans) {
      Progress(scan.label);
      std::vector<double> kelvane_times;
      std::int64_t kelvane_rows = 0;
      MemoryProbe memory;
      for (int i = 0; i < kScanRepeats; ++i) {
        // Only the first run is probed for memory, because later ones can reuse what the process
        // already holds and would show little growth.
        if (i == 0) memory.Begin();
        Stopwatch watch;
        kelvane_rows = kelvane_.RowsOf(scan.sql);
        kelvane_times.push_back(watch.Seconds());
        if (i == 0) memory.End();
      }
      std::vector<double> sqlite_times;
      std::int64_t sqlite_rows = 0;
      for (int i = 0; i < kScanRepeats; ++i) {
        Stopwatch watch;
        sqlite_rows = Must(sqlite_.Run(scan.sql), "SQLite");
        sqlite_times.push_back(watch.Seconds());
      }
      // The counts compared are those of the last run on each side; the rows' contents are not
      // compared.
      CheckSame(scan.sql, kelvane_rows, sqlite_rows);
      const double k = Median(kelvane_times);
      const double s = Median(sqlite_times);
      report_.Add({scan.label, FormatSeconds(k), FormatSeconds(s), FormatRatio(k, s),
                   MemoryCell(memory),
                   fmt::format("{} rows; median of {}", FormatCount(kelvane_rows), kScanRepeats)});
    }
  }

  void PointSelects() {
    Progress("3 point selects");
    std::vector<std::int64_t> ids;
    std::vector<std::string> statements;
    // The ids and texts are made before any timing, and both systems then run the identical list.
    for (std::int64_t i = 0; i < kPointSelects; ++i) {
      ids.push_back(RandomId());
      statements.push_back(fmt::format("SELECT * FROM users WHERE id = {}", ids.back()));
    }
    std::int64_t kelvane_rows = 0;
    const Timed kelvane = RunAll(kPointSelects, [&](std::int64_t i) {
      kelvane_rows += kelvane_.RowsOf(statements[static_cast<std::size_t>(i)]);
    });
    const SqliteTimed first = SqliteFresh(sqlite_, statements, false);
    CheckSame("point selects", kelvane_rows, first.rows);
    // The ids come from 1..Users() and no workload has deleted anything yet, so each select must
    // find its row.
    if (first.rows != kPointSelects) Die("a point select found no row");
    // SQLite's whole run takes a fraction of a second, so a moment of contention would show;
    // the median of a few runs does not.
    std::vector<double> fresh_times = {first.seconds};
    std::vector<double> reused_times;
    Statement reused =
        Must(Statement::Prepare(sqlite_.get(), "SELECT * FROM users WHERE id = ?1"), "SQLite");
    // Gives three runs of each kind, taking turns so that a slow moment falls on both. The check
    // above already timed one fresh run, so the first turn adds only a reused one.
    for (int run = 0; run < kSqliteRepeats; ++run) {
      if (run > 0) fresh_times.push_back(SqliteFresh(sqlite_, statements, false).seconds);
      Stopwatch watch;
      for (std::int64_t id : ids) {
        // One statement serves all the ids: only parameter 1 changes, so no SQL is parsed inside
        // this loop.
        Must(reused.BindInt(1, id), "bind");
        Must(reused.RunToEnd(), "SQLite");
      }
      reused_times.push_back(watch.Seconds());
    }
    // Pairs the median time with the first run's rows, which do not change between runs.
    const SqliteTimed fresh{Median(fresh_times), first.rows};
    const double reused_seconds = Median(reused_times);

    report_.Add({"3 point select: 10,000 x SELECT * ... WHERE id = k",
                 FormatSeconds(kelvane.seconds), FormatSeconds(fresh.seconds),
                 FormatRatio(kelvane.seconds, fresh.seconds), "",
                 fmt::format("Kelvane {} per select; SQLite median of 3",
                             FormatSeconds(kelvane.PerStatement()))});
    report_.Add({"3 point select, SQLite statement prepared once", FormatSeconds(kelvane.seconds),
                 FormatSeconds(reused_seconds), FormatRatio(kelvane.seconds, reused_seconds), "",
                 fmt::format("SQLite {} per select, median of 3",
                             FormatSeconds(reused_seconds / kPointSelects))});
    // Both follow-ups reuse the ids or texts drawn here and the times already taken for SQLite, so
    // their report rows compare the same lookups.
    PointSelectsWithParameter(ids, reused_seconds);
    PointSelectsWithExtraKey(statements, kelvane.seconds, fresh.seconds);
  }

  // The same point selects as one statement with a parameter, which the engine keeps parsed and
  // binds anew, beside SQLite's statement prepared once.
  void PointSelectsWithParameter(const std::vector<std::int64_t>& ids, double sqlite_seconds) {
    Progress("3 point selects with a parameter");
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
      std::int64_t rows = 0;
      // One vector for the whole run, with its single element replaced before each statement, so
      // the loop does not allocate a parameter list each time.
      std::vector<value::Value> params(1);
      times.push_back(RunAll(static_cast<std::int64_t>(ids.size()), [&](std::int64_t i) {
                        params[0] = value::Value(ids[static_cast<std::size_t>(i)]);
                        // The text is the same each time; only the bound value differs, which is
                        // what lets the parsed statement be kept.
                        rows += kelvane_.RowsOf("SELECT * FROM users WHERE id = ?", params);
                      }).seconds);
      if (rows != static_cast<std::int64_t>(ids.size())) Die("a point select found no row");
    }
    const double seconds = Median(times);
    report_.Add({"3 point select, id = ? (kept statement), SQLite prepared once",
                 FormatSeconds(seconds), FormatSeconds(sqlite_seconds),
                 FormatRatio(seconds, sqlite_seconds), "",
                 fmt::format("Kelvane {} per select, median of 3",
                             FormatSeconds(seconds / static_cast<double>(ids.size())))});
  }

  // The same point selects on the same users where one row holds a key beyond the schema: that
  // key must cost neither the index lookups nor time.
  void PointSelectsWithExtraKey(const std::vector<std::string>& statements, double plain_seconds,
                                double sqlite_seconds) {
    Progress("3 point selects, one key beyond the schema");
    // Placed beside the main database under the same base, so that the registry already in use can
    // find it by name.
    const std::string path = JoinPath(base_, kExtraKeyDatabaseName);
    GeneratorOptions options;
    options.users = Users();
    options.orders_per_user = 0;
    // The same seed and user count give the same users with the same ids, so the statements made
    // for the main table each find a row here too.
    options.seed = config_.seed;
    options.extra_key_in_first_user = true;
    Must(GenerateDatabase(path, kExtraKeyDatabaseName, options), "generator");
    // A single run of a few tens of milliseconds swings with the machine (right after the load
    // more than later), so both tables take turns, three runs each, and the medians compare.
    std::vector<double> extra_times;
    // The caller's earlier time is the first of three plain samples; the loop adds one in each of
    // its second and third turns.
    std::vector<double> plain_times = {plain_seconds};
    for (int run = 0; run < 3; ++run) {
      // The first switch has to load the database and happens outside the timing.
      kelvane_.Run(fmt::format("USE {}", kExtraKeyDatabaseName));
      std::int64_t rows = 0;
      extra_times.push_back(
          RunAll(static_cast<std::int64_t>(statements.size()), [&](std::int64_t i) {
            rows += kelvane_.RowsOf(statements[static_cast<std::size_t>(i)]);
          }).seconds);
      if (rows != static_cast<std::int64_t>(statements.size())) Die("a point select found no row");
      // Switches back in every turn, also the one that takes no plain sample, so the loop always
      // ends on the main database, which later workloads expect.
      kelvane_.Run(fmt::format("USE {}", kDatabaseName));
      if (run > 0) {
        plain_times.push_back(
            RunAll(static_cast<std::int64_t>(statements.size()), [&](std::int64_t i) {
              kelvane_.RowsOf(statements[static_cast<std::size_t>(i)]);
            }).seconds);
      }
    }
    if (!config_.keep_data) Must(RemoveTree(path), "removing the generated data");
    const double extra = Median(extra_times);
    const double plain = Median(plain_times);
    report_.Add({"3 point select, one row holding a key beyond the schema", FormatSeconds(extra),
                 FormatSeconds(sqlite_seconds), FormatRatio(extra, sqlite_seconds), "",
                 fmt::format("median of 3; ×{:.2f} of the table without the key (median of 3: {})",
                             extra / plain, FormatSeconds(plain))});
  }

  void Joins() {
    // Totals are 5 plus an exponential tail of mean 107, so the share above 500 is exp(-495/107),
    // about 1%: some 98,000 of ten million orders. Each order's user_id names an existing user, so
    // the LEFT JOIN returns the same rows as the inner one on the tables as loaded.
    const std::vector<LabelledQuery> joins = {
        {"6 join: inner, orders x users, total > 500",
         "SELECT users.name, orders.total FROM orders JOIN users ON orders.user_id = users.id "
         "WHERE orders.total > 500.0"},
        {"6 join: LEFT, same condition",
         "SELECT users.name, orders.total FROM orders LEFT JOIN users ON orders.user_id = users.id "
         "WHERE orders.total > 500.0"},
    };
    for (const LabelledQuery& join : joins) RunOnceEach(join);
  }

  struct LabelledQuery {
    std::string label;  // the report's row
    std::string sql;
  };

  // One statement run once on each system, timed, with Kelvane's memory growth; both must return
  // the same number of rows.
  void RunOnceEach(const LabelledQuery& query) {
    const std::string& label = query.label;
    const std::string& sql = query.sql;
    Progress(label);
    // The probe brackets Kelvane's run only; SQLite's memory is not reported here.
    MemoryProbe memory;
    memory.Begin();
    Stopwatch watch;
    const std::int64_t kelvane_rows = kelvane_.RowsOf(sql);
    const double k = watch.Seconds();
    memory.End();
    // Restarted after the probe has ended, so taking the memory figure is charged to neither
    // system.
    watch.Restart();
    const std::int64_t sqlite_rows = Must(sqlite_.Run(sql), "SQLite");
    const double s = watch.Seconds();
    // The statement text itself names the check, so a mismatch message shows which query
    // disagreed.
    CheckSame(sql, kelvane_rows, sqlite_rows);
    report_.Add({label, FormatSeconds(k), FormatSeconds(s), FormatRatio(k, s), MemoryCell(memory),
                 fmt::format("{} rows", FormatCount(kelvane_rows))});
  }

  // Results shaped by aggregates, grouping, sorting and DISTINCT over the whole orders table,
  // one run each (they take long enough to be measured alone).
  void ShapedResults() {
    // The row counts compared are small for some of these: one for the bare aggregates, ten for
    // the LIMIT and at most five for the statuses.
    const std::vector<LabelledQuery> queries = {
        {"11 aggregates: COUNT, SUM, AVG of orders, total > 500",
         "SELECT COUNT(*), SUM(total), AVG(total) FROM orders WHERE total > 500"},
        {"11 GROUP BY user_id: COUNT, SUM of orders",
         "SELECT user_id, COUNT(*), SUM(total) FROM orders GROUP BY user_id"},
        {"11 ORDER BY total DESC LIMIT 10 (no index)",
         "SELECT * FROM orders ORDER BY total DESC LIMIT 10"},
        {"11 DISTINCT status of orders", "SELECT DISTINCT status FROM orders"},
        {"11 join, GROUP BY the joined table's city",
         "SELECT users.city, COUNT(*), SUM(orders.total) FROM orders JOIN users ON "
         "orders.user_id = users.id GROUP BY users.city"},
    };
    for (const LabelledQuery& query : queries) RunOnceEach(query);
  }

  // A secondary index on orders.user_id in both systems, then what it serves: lookups by the
  // column, a three-table join through it, and updates that compute from the row.
  void SecondaryIndex() {
    Progress("10 CREATE INDEX");
    // One text for both systems. The index is kept after the timing, because the selects and the
    // join below depend on it.
    const std::string create = "CREATE INDEX orders_user_id ON orders (user_id)";
    MemoryProbe memory;
    memory.Begin();
    Stopwatch watch;
    kelvane_.Run(create);
    const double kelvane_create = watch.Seconds();
    memory.End();
    watch.Restart();
    Must(sqlite_.Exec(create), "SQLite");
    const double sqlite_create = watch.Seconds();
    report_.Add({"10 CREATE INDEX orders_user_id ON orders (user_id)",
                 FormatSeconds(kelvane_create), FormatSeconds(sqlite_create),
                 FormatRatio(kelvane_create, sqlite_create), MemoryCell(memory),
                 "Kelvane's time includes rewriting the table's meta.json"});

    Progress("10 selects by an indexed column");
    std::vector<std::int64_t> ids;
    std::vector<std::string> selects;
    for (std::int64_t i = 0; i < kPointSelects; ++i) {
      ids.push_back(RandomId());
      selects.push_back(fmt::format("SELECT * FROM orders WHERE user_id = {}", ids.back()));
    }
    std::int64_t kelvane_rows = 0;
    const Timed kelvane = RunAll(kPointSelects, [&](std::int64_t i) {
      kelvane_rows += kelvane_.RowsOf(selects[static_cast<std::size_t>(i)]);
    });
    const SqliteTimed fresh = SqliteFresh(sqlite_, selects, false);
    // With ten orders per user on average, 10,000 lookups return about 100,000 rows, and the count
    // includes repeats when an id was drawn twice.
    CheckSame("selects by user_id", kelvane_rows, fresh.rows);
    // Prepared after the index exists, so its plan can use it.
    Statement reused = Must(
        Statement::Prepare(sqlite_.get(), "SELECT * FROM orders WHERE user_id = ?1"), "SQLite");
    watch.Restart();
    for (std::int64_t id : ids) {
      Must(reused.BindInt(1, id), "bind");
      Must(reused.RunToEnd(), "SQLite");
    }
    const double reused_seconds = watch.Seconds();
    report_.Add({"10 select: 10,000 x SELECT * FROM orders WHERE user_id = k (indexed)",
                 FormatSeconds(kelvane.seconds), FormatSeconds(fresh.seconds),
                 FormatRatio(kelvane.seconds, fresh.seconds), "",
                 fmt::format("{} rows; Kelvane {} per select", FormatCount(kelvane_rows),
                             FormatSeconds(kelvane.PerStatement()))});
    report_.Add({"10 select by user_id, SQLite statement prepared once",
                 FormatSeconds(kelvane.seconds), FormatSeconds(reused_seconds),
                 FormatRatio(kelvane.seconds, reused_seconds), "", ""});

    Progress("10 three-table join");
    // Pairs each order with the same user's orders of a strictly higher total, which rules out an
    // order paired with itself and the mirrored pair. A user with 10 orders of different totals
    // gives 45 rows.
    const std::string join =
        "SELECT users.name, orders.total, later.total FROM users JOIN orders ON users.id = "
        "orders.user_id JOIN orders AS later ON users.id = later.user_id WHERE users.id <= 1000 "
        "AND later.total > orders.total";
    memory.Begin();
    watch.Restart();
    const std::int64_t kelvane_joined = kelvane_.RowsOf(join);
    const double kelvane_join = watch.Seconds();
    memory.End();
    watch.Restart();
    const std::int64_t sqlite_joined = Must(sqlite_.Run(join), "SQLite");
    const double sqlite_join = watch.Seconds();
    CheckSame(join, kelvane_joined, sqlite_joined);
    report_.Add({"10 join: users x orders x orders through the index, 1,000 users",
                 FormatSeconds(kelvane_join), FormatSeconds(sqlite_join),
                 FormatRatio(kelvane_join, sqlite_join), MemoryCell(memory),
                 fmt::format("{} rows", FormatCount(kelvane_joined))});

    Progress("10 computed updates");
    std::vector<std::string> updates;
    for (std::int64_t i = 0; i < kUpdates; ++i) {
      // Unlike setting a fixed score, adding 1 changes the row each time, and a repeated id adds
      // up. Each system therefore runs the list exactly once, so that they end with the same ages.
      updates.push_back(fmt::format("UPDATE users SET age = age + 1 WHERE id = {}", RandomId()));
    }
    std::int64_t kelvane_changed = 0;
    const Timed computed = RunAll(kUpdates, [&](std::int64_t i) {
      kelvane_changed += kelvane_.Run(updates[static_cast<std::size_t>(i)]).rows_affected;
    });
    const SqliteTimed sqlite_updates = SqliteFresh(sqlite_, updates, true);
    // Ids removed by the delete workload change no row in either system, so the total may lie
    // below the number of statements, but both must agree on it.
    CheckSame("computed updates", kelvane_changed, sqlite_updates.rows);
    report_.Add({"10 update: 10,000 x UPDATE users SET age = age + 1 WHERE id = k",
                 FormatSeconds(computed.seconds), FormatSeconds(sqlite_updates.seconds),
                 FormatRatio(computed.seconds, sqlite_updates.seconds), "",
                 fmt::format("Kelvane {} per update", FormatSeconds(computed.PerStatement()))});
  }

  void Save() {
    Progress("7 save");
    std::shared_ptr<storage::Database> database = kelvane_.database();
    MemoryProbe memory;
    memory.Begin();
    Stopwatch watch;
    // The database handle is held across the save, which works on the registry's own copy of the
    // data, not on a fresh load.
    Must(storage::SaveDatabase(database.get()), "SaveDatabase");
    const double kelvane_seconds = watch.Seconds();
    memory.End();

    // Adds up the same five files that the generator counted in its own total: the database's
    // metadata and two files for each table.
    std::int64_t bytes = FileSize(JoinPath(db_path_, "meta.json"));
    for (const char* table : {"users", "orders"}) {
      bytes += FileSize(JoinPath(db_path_, fmt::format("{}/meta.json", table)));
      bytes += FileSize(JoinPath(db_path_, fmt::format("{}/data.json", table)));
    }
    // Nothing has changed since the load, so the writer must give back what the generator wrote.
    const bool same_size = bytes == static_cast<std::int64_t>(generated_.bytes);

    // Written under the same directory as the databases, so that it normally goes to the same
    // device as the save it is compared with.
    const double write_seconds = TimeOneWrite(JoinPath(config_.dir, "write-baseline.tmp"), bytes);

    const std::string copy = JoinPath(config_.dir, "sqlite-copy.db");
    // VACUUM INTO refuses a target that already has content, so a copy left by an earlier run has
    // to go first.
    std::remove(copy.c_str());
    watch.Restart();
    Must(sqlite_.Exec(fmt::format("VACUUM INTO '{}'", copy)), "SQLite VACUUM INTO");
    {
      // VACUUM INTO does not sync by default; syncing makes it as durable as the other two.
      std::FILE* file = std::fopen(copy.c_str(), "rb+");
      // The sync and the close fall inside SQLite's time, which is read only after this block.
      if (file != nullptr) {
        ::fsync(fileno(file));
        std::fclose(file);
      }
    }
    const double sqlite_seconds = watch.Seconds();
    const std::int64_t sqlite_bytes = FileSize(copy);
    std::remove(copy.c_str());

    report_.Add({"7 save: SaveDatabase (SQLite: VACUUM INTO a file + fsync)",
                 FormatSeconds(kelvane_seconds), FormatSeconds(sqlite_seconds),
                 FormatRatio(kelvane_seconds, sqlite_seconds), MemoryCell(memory),
                 fmt::format("Kelvane writes {}, SQLite {}{}", FormatBytes(bytes),
                             FormatBytes(sqlite_bytes),
                             same_size ? "; files identical in size to the generated ones"
                                       : "; WARNING: saved size differs from generated")});
    report_.Add({"7 save: SaveDatabase beside one write() + fsync of as many bytes",
                 FormatSeconds(kelvane_seconds), "write(): " + FormatSeconds(write_seconds),
                 FormatRatio(kelvane_seconds, write_seconds), "",
                 "peer column is one write() of a buffer, not SQLite"});
  }

  // Single-row inserts through the engine into a table of their own, each statement journalled
  // under -sync normal and then full, beside SQLite on a file in WAL mode with the matching
  // synchronous level, one statement per transaction.
  void DurableInserts() {
    const std::int64_t count = config_.durable_inserts;
    // Each mode starts both systems from an empty table, so the second is not slowed by the rows
    // of the first.
    for (const storage::SyncMode mode : {storage::SyncMode::kNormal, storage::SyncMode::kFull}) {
      const std::string mode_name(storage::SyncModeName(mode));
      Progress(fmt::format("durable: {} inserts, Kelvane -sync {}", FormatCount(count), mode_name));
      const std::string base = JoinPath(config_.dir, "durable");
      // Has to come before the registry is opened on this directory, since it removes and rebuilds
      // everything in it.
      MakeOneTableDatabase(base, "durable", "events", kEventsMeta);
      double kelvane_seconds = 0;
      {
        // A registry of its own, so the main database keeps its settings. The block ends it, and
        // the engine before it, before the directory is removed.
        storage::Registry registry(base, storage::DurabilityOptions{.sync = mode});
        engine::Engine engine(nullptr, &registry);
        Must(engine.Execute("USE durable"), "durable USE");
        Stopwatch watch;
        for (std::int64_t i = 0; i < count; ++i) {
          // Formatting the text is inside the timing, as it is for SQLite below, so it weighs
          // equally on both.
          Must(engine.Execute(
                   fmt::format("INSERT INTO events (name, n) VALUES ('event {}', {})", i, i)),
               "durable insert");
        }
        // Read before SaveAll, so the final save is not charged to the inserts.
        kelvane_seconds = watch.Seconds();
        (void)registry.SaveAll();
      }
      Must(RemoveTree(base), "removing the durable database");

      Progress(fmt::format("durable: {} inserts, SQLite WAL synchronous={}", FormatCount(count),
                           mode == storage::SyncMode::kFull ? "FULL" : "NORMAL"));
      const std::string file = JoinPath(config_.dir, "durable.sqlite");
      // In WAL mode SQLite keeps two companion files beside the database; all three are removed,
      // so that no old log is applied to a new file.
      for (const char* suffix : {"", "-wal", "-shm"}) std::remove((file + suffix).c_str());
      double sqlite_seconds = 0;
      {
        Connection db =
            Must(Connection::Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), "SQLite open");
        // In WAL mode FULL syncs the log at every commit, while NORMAL leaves syncing to
        // checkpoints, which is why the two levels are paired with the two -sync modes.
        Must(db.Exec(fmt::format("PRAGMA journal_mode=WAL; PRAGMA synchronous={}; "
                                 "CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                 "name TEXT NOT NULL, n INTEGER)",
                                 mode == storage::SyncMode::kFull ? "FULL" : "NORMAL")),
             "SQLite schema");
        Stopwatch watch;
        for (std::int64_t i = 0; i < count; ++i) {
          // With no transaction open, each INSERT commits on its own, matching Kelvane's
          // journalling of single statements.
          Must(db.Run(fmt::format("INSERT INTO events (name, n) VALUES ('event {}', {})", i, i)),
               "SQLite insert");
        }
        sqlite_seconds = watch.Seconds();
      }
      for (const char* suffix : {"", "-wal", "-shm"}) std::remove((file + suffix).c_str());
      report_.Add({fmt::format("9 durable: {} single-row inserts through the engine, -sync {}",
                               FormatCount(count), mode_name),
                   FormatSeconds(kelvane_seconds), FormatSeconds(sqlite_seconds),
                   FormatRatio(kelvane_seconds, sqlite_seconds), "",
                   fmt::format("SQLite on a file in WAL mode, synchronous={}, a transaction per "
                               "statement",
                               mode == storage::SyncMode::kFull ? "FULL" : "NORMAL")});
    }
  }

  // The values behind each INSERT text, kept so that the bound statements insert the same data
  // without parsing the text again.
  struct NewUser {
    std::string name;
    std::int64_t age;
    double score;
    bool active;
  };

  void Inserts() {
    Progress("4 inserts");
    std::vector<NewUser> users;
    std::vector<std::string> statements;
    std::uniform_int_distribution<std::int64_t> age(kMinAge, kMaxAge);
    std::uniform_int_distribution<std::int64_t> cents(0, 9999);
    std::bernoulli_distribution active(kActiveShare);
    for (std::int64_t i = 0; i < kInserts; ++i) {
      // Scores always have a fraction, so that the literal is a float in both systems.
      NewUser user{fmt::format("new{:07d}", i), age(random_),
                   static_cast<double>(cents(random_) * 2 + 1) / 200.0, active(random_)};
      statements.push_back(fmt::format(
          "INSERT INTO users (name, age, score, active, city) VALUES ('{}', {}, {}, {}, 'Oslo')",
          user.name, user.age, value::FormatFloat(user.score), user.active ? "true" : "false"));
      users.push_back(std::move(user));
    }
    // Counted from the table directly, and before the probe starts, so that the count adds nothing
    // to the measured run.
    const std::int64_t kelvane_before = kelvane_.RowCount("users");
    MemoryProbe memory;
    memory.Begin();
    const Timed kelvane = RunAll(
        kInserts, [&](std::int64_t i) { kelvane_.Run(statements[static_cast<std::size_t>(i)]); });
    memory.End();
    CheckSame("users after inserts", kelvane_.RowCount("users"), kelvane_before + kelvane.count);

    // SQLite with one prepared statement first, then the same rows removed again so that the
    // statement texts, the measured ones, start from the same table as Kelvane did.
    const std::int64_t sqlite_before = SqliteScalar(sqlite_, "SELECT COUNT(*) FROM users");
    // Marks the boundary between old and new rows. SQLite gives a new row the highest id plus one
    // here, so the rows inserted next all lie above it.
    const std::int64_t sqlite_max_id = SqliteScalar(sqlite_, "SELECT MAX(id) FROM users");
    Statement reused = Must(
        Statement::Prepare(sqlite_.get(),
                           "INSERT INTO users (name, age, score, active, city) VALUES (?1, ?2, "
                           "?3, ?4, 'Oslo')"),
        "SQLite");
    Stopwatch watch;
    for (const NewUser& user : users) {
      // The parameter numbers follow the column list of the prepared text; active is bound as 1 or
      // 0 because SQLite has no separate boolean type.
      Must(reused.BindStaticText(1, user.name), "bind");
      Must(reused.BindInt(2, user.age), "bind");
      Must(reused.BindDouble(3, user.score), "bind");
      Must(reused.BindInt(4, user.active ? 1 : 0), "bind");
      Must(reused.RunToEnd(), "SQLite");
    }
    const double reused_seconds = watch.Seconds();
    // Needed for correctness as well as fairness: the texts insert the same names again, which the
    // UNIQUE column would refuse while the first copies remain.
    Must(sqlite_.Exec(fmt::format("DELETE FROM users WHERE id > {}", sqlite_max_id)), "SQLite");
    const SqliteTimed fresh = SqliteFresh(sqlite_, statements, true);
    CheckSame("users after inserts", SqliteScalar(sqlite_, "SELECT COUNT(*) FROM users"),
              sqlite_before + kInserts);

    report_.Add({"4 insert: 100,000 x INSERT INTO users ...", FormatSeconds(kelvane.seconds),
                 FormatSeconds(fresh.seconds), FormatRatio(kelvane.seconds, fresh.seconds),
                 MemoryCell(memory),
                 fmt::format("{} per insert", FormatSeconds(kelvane.PerStatement()))});
    report_.Add({"4 insert, SQLite statement prepared once", FormatSeconds(kelvane.seconds),
                 FormatSeconds(reused_seconds), FormatRatio(kelvane.seconds, reused_seconds), "",
                 fmt::format("SQLite {} per insert", FormatSeconds(reused_seconds / kInserts))});
    // Comes after Kelvane's main insert run, so the table it fills already holds those 100,000
    // rows.
    InsertsWithParameters(users, reused_seconds);
  }

  // The same rows once more (under other names) through one statement with parameters, which
  // the engine keeps parsed and binds anew, beside SQLite's statement prepared once; then taken
  // out again, so that the later workloads find the table as before.
  void InsertsWithParameters(const std::vector<NewUser>& users, double sqlite_seconds) {
    Progress("4 inserts with parameters");
    const query::Result last = kelvane_.Run("SELECT MAX(id) FROM users");
    // Everything inserted below gets a higher id, so this one value serves both to count the new
    // rows and to remove them.
    const value::Value max_id = (*last.rows)[0][0].ToValue();
    std::vector<value::Value> params(4);
    std::int64_t n = 0;
    const Timed kelvane = RunAll(static_cast<std::int64_t>(users.size()), [&](std::int64_t i) {
      const NewUser& user = users[static_cast<std::size_t>(i)];
      // The prefix "par" keeps these names apart from the "new" and "user" names already in the
      // unique column.
      params[0] = value::Value(fmt::format("par{:07d}", n++));
      params[1] = value::Value(user.age);
      params[2] = value::Value(user.score);
      params[3] = value::Value(user.active);
      kelvane_.Run("INSERT INTO users (name, age, score, active, city) VALUES (?, ?, ?, ?, 'Oslo')",
                   params);
    });
    const std::vector<value::Value> bound = {max_id};
    CheckSame("users inserted with parameters",
              kelvane_.RowsOf("SELECT id FROM users WHERE id > ?", bound), kelvane.count);
    // Only Kelvane received these rows, so removing them also brings its row count back in line
    // with SQLite's.
    kelvane_.Run("DELETE FROM users WHERE id > ?", bound);
    report_.Add({"4 insert with parameters (kept statement), SQLite prepared once",
                 FormatSeconds(kelvane.seconds), FormatSeconds(sqlite_seconds),
                 FormatRatio(kelvane.seconds, sqlite_seconds), "",
                 fmt::format("Kelvane {} per insert", FormatSeconds(kelvane.PerStatement()))});
  }

  void UpdatesAndDeletes() {
    Progress("5 updates");
    std::vector<std::int64_t> ids;
    std::vector<double> scores;
    std::vector<std::string> updates;
    std::uniform_int_distribution<std::int64_t> cents(0, 9999);
    for (std::int64_t i = 0; i < kUpdates; ++i) {
      // An id may be drawn twice. The later score then wins in each run, so repeating the whole
      // list always ends in the same state.
      ids.push_back(RandomId());
      // A fraction always, so that the literal is a float in both systems.
      scores.push_back(static_cast<double>(cents(random_) * 2 + 1) / 200.0);
      updates.push_back(fmt::format("UPDATE users SET score = {} WHERE id = {}",
                                    value::FormatFloat(scores.back()), ids.back()));
    }
    // A single run of a few tens of milliseconds swings with what ran just before (a
    // PostgreSQL cluster writing out its buffers, say), so Kelvane too takes the median of
    // three runs of the same updates, which set the same values each time.
    std::int64_t kelvane_changed = 0;
    std::vector<double> kelvane_times;
    for (int run = 0; run < kSqliteRepeats; ++run) {
      std::int64_t changed = 0;
      kelvane_times.push_back(
          RunAll(kUpdates, [&](std::int64_t i) {
            changed += kelvane_.Run(updates[static_cast<std::size_t>(i)]).rows_affected;
          }).seconds);
      // Keeps the first run's count for the comparison with SQLite's first run; later runs are
      // there for the time only.
      if (run == 0) kelvane_changed = changed;
    }
    const Timed kelvane{kUpdates, Median(kelvane_times)};
    const SqliteTimed first = SqliteFresh(sqlite_, updates, true);
    CheckSame("updated rows", kelvane_changed, first.rows);
    // The same updates again, afresh and through one prepared statement: they set the same
    // values, so each run does the same work and the tables stay as they were.
    std::vector<double> fresh_times = {first.seconds};
    std::vector<double> reused_times;
    Statement reused = Must(
        Statement::Prepare(sqlite_.get(), "UPDATE users SET score = ?1 WHERE id = ?2"), "SQLite");
    for (int run = 0; run < kSqliteRepeats; ++run) {
      if (run > 0) fresh_times.push_back(SqliteFresh(sqlite_, updates, true).seconds);
      Stopwatch watch;
      for (std::size_t i = 0; i < ids.size(); ++i) {
        // Parameter 1 is the score and 2 the id, in the order the statement text uses them. Scores
        // and ids are parallel vectors filled in one loop.
        Must(reused.BindDouble(1, scores[i]), "bind");
        Must(reused.BindInt(2, ids[i]), "bind");
        Must(reused.RunToEnd(), "SQLite");
      }
      reused_times.push_back(watch.Seconds());
    }
    const SqliteTimed fresh{Median(fresh_times), first.rows};
    const double reused_seconds = Median(reused_times);
    report_.Add({"5 update: 10,000 x UPDATE users SET score = v WHERE id = k",
                 FormatSeconds(kelvane.seconds), FormatSeconds(fresh.seconds),
                 FormatRatio(kelvane.seconds, fresh.seconds), "",
                 fmt::format("Kelvane {} per update; both medians of 3",
                             FormatSeconds(kelvane.PerStatement()))});
    report_.Add({"5 update, SQLite statement prepared once", FormatSeconds(kelvane.seconds),
                 FormatSeconds(reused_seconds), FormatRatio(kelvane.seconds, reused_seconds), "",
                 fmt::format("SQLite {} per update, median of 3",
                             FormatSeconds(reused_seconds / kUpdates))});

    Progress("5 deletes");
    // With 100 users that is 10 deletes, and from 10,000 users upwards it is 1,000.
    const std::int64_t planned = std::min<std::int64_t>(kDeletes, Users() / 10);
    // A set keeps the ids distinct, so each delete finds a row of its own instead of one that is
    // already gone.
    std::set<std::int64_t> chosen;
    while (static_cast<std::int64_t>(chosen.size()) < planned) chosen.insert(RandomId());
    std::vector<std::int64_t> delete_ids(chosen.begin(), chosen.end());
    // The set hands the ids back in ascending order; shuffling makes the deletes jump about the
    // table as scattered requests would.
    std::shuffle(delete_ids.begin(), delete_ids.end(), random_);
    std::vector<std::string> deletes;
    for (std::int64_t id : delete_ids)
      deletes.push_back(fmt::format("DELETE FROM users WHERE id = {}", id));
    std::int64_t kelvane_deleted = 0;
    MemoryProbe memory;
    memory.Begin();
    const Timed deleted = RunAll(planned, [&](std::int64_t i) {
      kelvane_deleted += kelvane_.Run(deletes[static_cast<std::size_t>(i)]).rows_affected;
    });
    memory.End();
    // Runs once, since a delete cannot be repeated on the same rows for a median.
    const SqliteTimed sqlite_deleted = SqliteFresh(sqlite_, deletes, true);
    CheckSame("deleted rows", kelvane_deleted, sqlite_deleted.rows);
    report_.Add({fmt::format("5 delete: {} x DELETE FROM users WHERE id = k", FormatCount(planned)),
                 FormatSeconds(deleted.seconds), FormatSeconds(sqlite_deleted.seconds),
                 FormatRatio(deleted.seconds, sqlite_deleted.seconds), MemoryCell(memory),
                 fmt::format("{} per delete", FormatSeconds(deleted.PerStatement()))});
  }

  void Server() {
    // Kelvane's real query server, in this process, over the registry that already holds the
    // loaded database.
    int stop_pipe[2];
    if (::pipe(stop_pipe) != 0) Die("pipe failed");
    server::Server kelvane_server(&kelvane_.registry(), stop_pipe[0]);
    // Listening is confirmed before the serving thread starts, so the port read further down is
    // already bound.
    if (!kelvane_server.Listen(0)) Die("the Kelvane server could not listen");
    std::thread serving([&] { kelvane_server.Serve(); });

    // SQLite behind the same protocol, on a copy of its database that several connections can
    // open at once.
    const std::string shared_uri = "file:kelvane_bench_server?mode=memory&cache=shared";
    // A shared in-memory database exists only while some connection to it is open. This one holds
    // it for the whole workload, between client runs too.
    Connection keeper = Must(
        Connection::Open(shared_uri, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI),
        "SQLite shared open");
    {
      sqlite3_backup* backup = sqlite3_backup_init(keeper.get(), "main", sqlite_.get(), "main");
      if (backup == nullptr) Die("SQLite backup failed to start");
      // A step of -1 copies all the pages in one call. Its result is not looked at here because
      // sqlite3_backup_finish reports a failed step.
      sqlite3_backup_step(backup, -1);
      if (sqlite3_backup_finish(backup) != SQLITE_OK) Die("SQLite backup failed");
    }
    // Opens its own connections by the URI, so it can only start once the copy above is complete.
    SqliteServer sqlite_server;
    const int sqlite_port = Must(sqlite_server.Start(shared_uri), "SQLite server");

    const std::int64_t users = Users();
    // Called from many client threads at once, which works because it captures only a number and
    // keeps no state.
    auto query = [users](int client, std::int64_t i) {
      // The same ids for both servers: a hash of (client, i).
      std::uint64_t x = (static_cast<std::uint64_t>(client) << 40) ^ static_cast<std::uint64_t>(i);
      // Multiplication wraps at 64 bits, as unsigned arithmetic may, and the shifts mix high bits
      // into low ones. The remainder plus 1 gives an id in 1..users; client 0's request 0 hashes
      // to 0 and asks for user 1.
      x = (x ^ (x >> 31)) * 0x9E3779B97F4A7C15ULL;
      x ^= x >> 29;
      return fmt::format("SELECT * FROM users WHERE id = {}",
                         1 + static_cast<std::int64_t>(x % static_cast<std::uint64_t>(users)));
    };
    for (int threads : {1, 4, 32}) {
      Progress(fmt::format("8 server: {} clients", threads));
      LoadOptions options;
      options.threads = threads;
      options.seconds = config_.server_seconds;
      options.setup_query = fmt::format("USE {}", kDatabaseName);
      options.query = query;
      // Only the port differs between the two runs, so both servers get the same clients, setup
      // statement and request sequence.
      options.port = kelvane_server.bound_port();
      LoadResult k = Must(RunClients(options), "Kelvane server load");
      options.port = sqlite_port;
      LoadResult s = Must(RunClients(options), "SQLite server load");
      if (k.errors > 0 || s.errors > 0) {
        Die(fmt::format("server replies with errors: Kelvane {}, SQLite {}", k.errors, s.errors));
      }
      // The rates are divided the other way round for the ratio column, SQLite's over Kelvane's,
      // so that a value above 1 means Kelvane is slower, as in the rows built from times.
      const double k_rate = static_cast<double>(k.requests) / k.seconds;
      const double s_rate = static_cast<double>(s.requests) / s.seconds;
      report_.Add(
          {fmt::format("8 server: {} client{} over loopback, point selects", threads,
                       threads == 1 ? "" : "s"),
           FormatRate(k_rate), FormatRate(s_rate), FormatRatio(s_rate, k_rate), "",
           fmt::format("p50/p99 latency: Kelvane {} / {}, SQLite {} / {}; {} and {} replies",
                       FormatSeconds(Percentile(k.latencies, 50)),
                       FormatSeconds(Percentile(k.latencies, 99)),
                       FormatSeconds(Percentile(s.latencies, 50)),
                       FormatSeconds(Percentile(s.latencies, 99)), FormatCount(k.requests),
                       FormatCount(s.requests))});
    }
    // Ends the connection threads before keeper goes out of scope and the shared database with it.
    sqlite_server.Stop();
    const char stop = 's';
    if (::write(stop_pipe[1], &stop, 1) != 1) Die("could not stop the Kelvane server");
    // The serving thread refers to the local server and pipe, so it must end before either goes
    // away.
    serving.join();
    ::close(stop_pipe[0]);
    ::close(stop_pipe[1]);
  }

  // --- PostgreSQL ---

  // The benchmark's PostgreSQL cluster, started on first use with PostgreSQL's defaults (fsync
  // on, so that a synchronous commit is a flush), and a connection to its database `bench`.
  void StartPostgres() {
    // Each workload that needs PostgreSQL calls this first; after the first call it does nothing.
    if (postgres_ != nullptr) return;
    Progress("starting a PostgreSQL 15 cluster (fsync on)");
    postgres_ = Must(testing::PostgresCluster::Start(testing::ClusterSettings{}), "PostgreSQL");
    Must(postgres_->CreateDatabase(kDatabaseName), "PostgreSQL");
    postgres_conn_ = Must(postgres_->Connect(kDatabaseName), "PostgreSQL");
    // Where flushing costs nothing, the comparison with Kelvane's synced journal would favour
    // PostgreSQL, so the insert workloads append this note to their report rows.
    if (OnTmpfs(postgres_->root())) {
      postgres_note_ = "; WARNING: the PostgreSQL cluster is on tmpfs, where flushes are free";
    }
  }

  void PgExec(const std::string& sql) {
    const testing::PgResult result(PQexec(postgres_conn_.get(), sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    // Both success codes are accepted, so statements that return rows may be run here too; the
    // rows are thrown away.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      Die(fmt::format("PostgreSQL \"{}\": {}", sql, PQresultErrorMessage(result.get())));
    }
  }

  std::int64_t PgScalar(const std::string& sql) {
    const testing::PgResult result(PQexec(postgres_conn_.get(), sql.c_str()));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
      Die(fmt::format("PostgreSQL \"{}\": {}", sql, PQresultErrorMessage(result.get())));
    }
    // libpq hands the value over as text in this form of call, so it is parsed here. The status
    // and row count have been checked first.
    return std::stoll(PQgetvalue(result.get(), 0, 0));
  }

  // Fills in what the PostgreSQL loads share. Callers then add parameters and per-connection
  // setup, and the growing table replaces the time limit.
  PostgresLoadOptions PostgresLoad(int threads, std::string statement) {
    PostgresLoadOptions options;
    options.conninfo = postgres_->ConnectionInfo(kDatabaseName);
    options.threads = threads;
    options.seconds = config_.server_seconds;
    options.statement = std::move(statement);
    return options;
  }

  // The users as Kelvane holds them, copied into PostgreSQL (COPY), with the same primary key
  // and unique name.
  void CopyUsersIntoPostgres() {
    Progress("16 copying the users into PostgreSQL");
    // Plain CREATE TABLE: this is run once per cluster, and a second call would fail because the
    // table exists.
    PgExec(
        "CREATE TABLE users (id bigint PRIMARY KEY, name text NOT NULL UNIQUE, age bigint, "
        "score double precision, active boolean, city text)");
    PGconn* conn = postgres_conn_.get();
    {
      const testing::PgResult copy(
          PQexec(conn, "COPY users (id, name, age, score, active, city) FROM STDIN"));
      // From here on the connection accepts copy data and no ordinary commands until the copy has
      // been ended.
      if (PQresultStatus(copy.get()) != PGRES_COPY_IN) {
        Die(fmt::format("PostgreSQL COPY: {}", PQresultErrorMessage(copy.get())));
      }
    }
    {
      const storage::Table& users = kelvane_.table("users");
      // Held for the whole copy, so the rows sent are one consistent state of the table.
      std::shared_lock lock(users.mutex());
      std::vector<std::size_t> slots;
      for (const char* column : {"id", "name", "age", "score", "active", "city"}) {
        // The slots follow the column order of the COPY command, not the table's own layout,
        // because the text form identifies columns by position alone.
        slots.push_back(*users.FindSlot(column));
      }
      std::string chunk;
      auto send = [&] {
        if (PQputCopyData(conn, chunk.data(), static_cast<int>(chunk.size())) != 1) {
          Die(fmt::format("PostgreSQL COPY: {}", PQerrorMessage(conn)));
        }
        chunk.clear();
      };
      users.ForEachRowUnsafe([&](storage::RowId id) {
        for (std::size_t i = 0; i < slots.size(); ++i) {
          if (i > 0) chunk.push_back('\t');
          AppendCopyText(users.CellUnsafe(id, slots[i]), &chunk);
        }
        chunk.push_back('\n');
        // Rows are gathered into pieces of about 1 MiB, so the table is never held as one text. A
        // piece always ends on a whole row and may exceed the limit by that row.
        if (chunk.size() >= (1 << 20)) send();
      });
      // Sends the last, partly filled piece.
      if (!chunk.empty()) send();
    }
    if (PQputCopyEnd(conn, nullptr) != 1)
      Die(fmt::format("PostgreSQL COPY: {}", PQerrorMessage(conn)));
    // The results have to be read until libpq returns null; before that the connection takes no
    // further command. Errors in the copied data also surface here, not when the data is sent.
    while (PGresult* raw = PQgetResult(conn)) {
      const testing::PgResult done(raw);
      if (PQresultStatus(done.get()) != PGRES_COMMAND_OK) {
        Die(fmt::format("PostgreSQL COPY: {}", PQresultErrorMessage(done.get())));
      }
    }
    CheckSame("users copied into PostgreSQL", PgScalar("SELECT count(*) FROM users"),
              kelvane_.RowCount("users"));
    // Gives PostgreSQL's planner its statistics before it is measured on a table just filled in
    // bulk.
    PgExec("VACUUM ANALYZE users");
  }

  // --- Server workloads beside PostgreSQL ---

  // Single-row inserts with parameters over the server into a fresh journalled table, beside
  // PostgreSQL inserting through prepared statements into a table with a serial key.
  void ServerInserts() {
    StartPostgres();
    const std::string base = JoinPath(config_.dir, "server-insert");
    // Matches each journal mode with the PostgreSQL setting it is compared with. The target is
    // only printed beside the result; missing it does not stop the run.
    struct Pairing {
      storage::SyncMode sync;
      const char* synchronous_commit;
      double target;  // Kelvane's rate over PostgreSQL's, at 4 and 32 clients
    };
    const std::string statement = "INSERT INTO events (name, n) VALUES (?, ?)";
    // The client and request numbers together make each name different, and the same function
    // feeds both systems.
    auto params = [](int client, std::int64_t i) {
      return std::vector<value::Value>{value::Value(fmt::format("event {}-{}", client, i)),
                                       value::Value(i)};
    };
    for (const Pairing pairing : {Pairing{storage::SyncMode::kFull, "on", 1.5},
                                  Pairing{storage::SyncMode::kNormal, "off", 2.0}}) {
      const std::string mode_name(storage::SyncModeName(pairing.sync));
      for (const int threads : {1, 4, 32}) {
        Progress(
            fmt::format("12 server inserts: {} clients, Kelvane -sync {}", threads, mode_name));
        MakeOneTableDatabase(base, "durable", "events", kEventsMeta);
        // Declared outside the block, because the result is needed after the registry and its
        // directory are gone.
        LoadResult k;
        {
          storage::Registry registry(base, storage::DurabilityOptions{.sync = pairing.sync});
          {
            // The inner block stops the server and joins its threads before the rows are counted,
            // so no insert is still under way.
            InProcessServer server(&registry);
            LoadOptions options;
            options.port = server.port();
            options.threads = threads;
            options.seconds = config_.server_seconds;
            options.setup_query = "USE durable";
            options.query = [&statement](int, std::int64_t) { return statement; };
            options.params = params;
            k = Must(RunClients(options), "Kelvane server inserts");
          }
          engine::Engine engine(nullptr, &registry);
          Must(engine.Execute("USE durable"), "USE durable");
          // A client sends its next insert only after a reply, and the last one sent is waited for
          // too, so the rows must equal the replies exactly.
          CheckSame("events inserted over the Kelvane server",
                    KelvaneScalar(engine, "SELECT COUNT(*) FROM events"), k.requests);
        }
        Must(RemoveTree(base), "removing the server-insert database");

        Progress(fmt::format("12 server inserts: {} clients, PostgreSQL synchronous_commit={}",
                             threads, pairing.synchronous_commit));
        PgExec("DROP TABLE IF EXISTS events");
        PgExec("CREATE TABLE events (id serial PRIMARY KEY, name text NOT NULL, n bigint)");
        PostgresLoadOptions pg_options =
            PostgresLoad(threads, "INSERT INTO events (name, n) VALUES ($1, $2)");
        // Run once on each client's connection, since the setting belongs to a session.
        pg_options.setup = {fmt::format("SET synchronous_commit = {}", pairing.synchronous_commit)};
        pg_options.params = params;
        LoadResult p = Must(RunPostgresClients(pg_options), "PostgreSQL inserts");
        CheckSame("events inserted into PostgreSQL", PgScalar("SELECT count(*) FROM events"),
                  p.requests);
        PgExec("DROP TABLE events");

        const LoadSummary ks = Summarize("Kelvane server inserts", k);
        const LoadSummary ps = Summarize("PostgreSQL inserts", p);
        // A single client has no target, so its row is marked "reported".
        const std::string target =
            threads == 1 ? "reported"
                         : fmt::format("target: Kelvane ≥ {:.1f} × PostgreSQL", pairing.target);
        report_.Add(
            {fmt::format("12 server inserts: {} client{}, -sync {} (PostgreSQL "
                         "synchronous_commit={})",
                         threads, threads == 1 ? "" : "s", mode_name, pairing.synchronous_commit),
             FormatRate(ks.rate), "PostgreSQL: " + FormatRate(ps.rate),
             FormatRatio(ps.rate, ks.rate), "",
             fmt::format("Kelvane/PostgreSQL rate {:.2f} ({}); p50/p99 latency: Kelvane {} / {}, "
                         "PostgreSQL {} / {}; {} and {} rows inserted{}",
                         ks.rate / ps.rate, target, FormatSeconds(ks.p50), FormatSeconds(ks.p99),
                         FormatSeconds(ps.p50), FormatSeconds(ps.p99), FormatCount(ks.requests),
                         FormatCount(ps.requests), postgres_note_)});
      }
    }
  }

  // Clients inserting over the server into a table with a unique column and a primary key,
  // preloaded with a tenth of BENCH_ROWS rows, until it holds 4.8 times as many: the longest
  // single insert while the table (and its indexes) grow.
  void ServerGrowingTable() {
    StartPostgres();
    // A million users give 100,000 rows to begin with and 480,000 at the end; the floor of 100
    // covers the smallest runs.
    const std::int64_t preload = std::max<std::int64_t>(Users() / 10, 100);
    const std::int64_t target = preload * 48 / 10;
    const std::string base = JoinPath(config_.dir, "server-grow");
    const std::string statement = "INSERT INTO grow (name, n) VALUES (?, ?)";
    auto params = [](int client, std::int64_t i) {
      return std::vector<value::Value>{value::Value(fmt::format("grown {}-{}", client, i)),
                                       value::Value(i)};
    };
    for (const int threads : {4, 32}) {
      // Rounds up so that the clients together reach at least the target, and final_rows is the
      // exact result. With 100 preloaded, a target of 480 and 32 clients, each inserts 12, which
      // is 384 new rows and 484 in all.
      const std::int64_t per_client = (target - preload + threads - 1) / threads;
      const std::int64_t final_rows = preload + per_client * threads;

      Progress(fmt::format("15 growing table: {} clients, PostgreSQL", threads));
      PgExec("DROP TABLE IF EXISTS grow");
      PgExec("CREATE TABLE grow (id serial PRIMARY KEY, name text NOT NULL UNIQUE, n bigint)");
      PgExec(fmt::format(
          "INSERT INTO grow (name, n) SELECT 'preloaded ' || g, g FROM generate_series(1, {}) g",
          preload));
      PgExec("VACUUM ANALYZE grow");
      PostgresLoadOptions pg_options =
          PostgresLoad(threads, "INSERT INTO grow (name, n) VALUES ($1, $2)");
      // An hour is meant as no limit: the request count ends the run. If time ended it first, the
      // row check below would fail.
      pg_options.seconds = 3600;
      pg_options.max_requests = per_client;
      // PostgreSQL is measured once per client count in this mode, and that result stands beside
      // both of Kelvane's sync modes.
      pg_options.setup = {"SET synchronous_commit = off"};
      pg_options.params = params;
      LoadResult p = Must(RunPostgresClients(pg_options), "PostgreSQL growing table");
      CheckSame("rows of the grown PostgreSQL table", PgScalar("SELECT count(*) FROM grow"),
                final_rows);
      PgExec("DROP TABLE grow");
      const LoadSummary ps = Summarize("PostgreSQL growing table", p);

      for (const storage::SyncMode sync : {storage::SyncMode::kOff, storage::SyncMode::kNormal}) {
        const std::string mode_name(storage::SyncModeName(sync));
        Progress(fmt::format("15 growing table: {} clients, Kelvane -sync {}", threads, mode_name));
        MakeOneTableDatabase(base, "grow", "grow", kGrowMeta);
        LoadResult k;
        {
          storage::Registry registry(base, storage::DurabilityOptions{.sync = sync});
          engine::Engine engine(nullptr, &registry);
          Must(engine.Execute("USE grow"), "USE grow");
          std::vector<value::Value> row(2);
          // Goes through the engine with the server's own statement text, so the table and its
          // indexes grow by the same path as in the measured part. The names cannot collide with
          // the clients' "grown" names in the unique column.
          for (std::int64_t i = 1; i <= preload; ++i) {
            row[0] = value::Value(fmt::format("preloaded {}", i));
            row[1] = value::Value(i);
            Must(engine.Execute(statement, row), "preloading the grown table");
          }
          {
            // Shares the registry with the engine that did the preloading, so the clients continue
            // on the same table in memory.
            InProcessServer server(&registry);
            LoadOptions options;
            options.port = server.port();
            options.threads = threads;
            options.seconds = 3600;
            options.max_requests = per_client;
            options.setup_query = "USE grow";
            options.query = [&statement](int, std::int64_t) { return statement; };
            options.params = params;
            k = Must(RunClients(options), "Kelvane growing table");
          }
          // Counted after the server's block has ended, through the engine that preloaded the
          // rows.
          CheckSame("rows of the grown Kelvane table",
                    KelvaneScalar(engine, "SELECT COUNT(*) FROM grow"), final_rows);
        }
        Must(RemoveTree(base), "removing the server-grow database");
        // The longest insert is the figure of interest: growing a table or an index in one large
        // step would show there while hardly moving the median.
        const LoadSummary ks = Summarize("Kelvane growing table", k);
        report_.Add(
            {fmt::format("15 growing table over the server: {} clients, -sync {}, longest insert",
                         threads, mode_name),
             FormatSeconds(ks.longest), "PostgreSQL: " + FormatSeconds(ps.longest),
             FormatRatio(ks.longest, ps.longest), "",
             fmt::format("{} → {} rows; p99 Kelvane {}, PostgreSQL {}; p50 {}, {}; {} and {} "
                         "inserts/s; PostgreSQL synchronous_commit=off; target: longest ≤ 10 ms{}",
                         FormatCount(preload), FormatCount(final_rows), FormatSeconds(ks.p99),
                         FormatSeconds(ps.p99), FormatSeconds(ks.p50), FormatSeconds(ps.p50),
                         FormatRate(ks.rate), FormatRate(ps.rate), postgres_note_)});
      }
    }
  }

  // Point selects with a parameter over the server, beside PostgreSQL's prepared statement on
  // the same users, and the same over TLS beside the plain server.
  void ServerSelectsWithParameters() {
    StartPostgres();
    // Copies from Kelvane's tables in memory, not from the files, so PostgreSQL gets what the
    // server will be asked for.
    CopyUsersIntoPostgres();
    const std::string tls_dir = JoinPath(config_.dir, "tls");
    Must(RemoveTree(tls_dir), "removing an earlier certificate");
    Must(MakeDirectories(tls_dir), "certificate directory");
    const testing::CommandRun made = testing::RunCommand(
        "/usr/bin/openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
         "365", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
         "-keyout", "key.pem", "-out", "cert.pem"},
        tls_dir, std::chrono::seconds(60));
    if (!made.ok()) Die("openssl req failed: " + made.output);
    const std::string cert = JoinPath(tls_dir, "cert.pem");
    server::Access tls_access;
    tls_access.tls =
        Must(wire::TlsServerContext::Load(cert, JoinPath(tls_dir, "key.pem")), "TLS server");
    // The self-signed certificate is its own root, so the client context is made from the same
    // file the server presents.
    const std::shared_ptr<const wire::TlsClientContext> tls_client =
        Must(wire::TlsClientContext::Make(cert), "TLS client");

    InProcessServer plain(&kelvane_.registry());
    // Both servers work over the one registry, so the plain and the encrypted run read the same
    // tables.
    InProcessServer encrypted(&kelvane_.registry(), tls_access);
    const std::int64_t users = Users();
    auto params = [users](int client, std::int64_t i) {
      // The same ids on every side: a hash of (client, i), as in the server workload.
      std::uint64_t x = (static_cast<std::uint64_t>(client) << 40) ^ static_cast<std::uint64_t>(i);
      x = (x ^ (x >> 31)) * 0x9E3779B97F4A7C15ULL;
      x ^= x >> 29;
      return std::vector<value::Value>{
          value::Value(1 + static_cast<std::int64_t>(x % static_cast<std::uint64_t>(users)))};
    };
    for (const int threads : {4, 32}) {
      // Built anew in each round, so the plain run starts without the TLS context that the round
      // sets further down.
      LoadOptions options;
      options.threads = threads;
      options.seconds = config_.server_seconds;
      options.setup_query = fmt::format("USE {}", kDatabaseName);
      options.query = [](int, std::int64_t) {
        return std::string("SELECT * FROM users WHERE id = ?");
      };
      options.params = params;
      // Decoding each reply to count its rows is extra work for the client, done after the reply
      // was timed but before the next request. It lowers the rate, not the latency figures.
      options.count_rows = true;

      Progress(fmt::format("16 server selects with a parameter: {} clients, Kelvane", threads));
      options.port = plain.port();
      LoadResult k = Must(RunClients(options), "Kelvane server selects");
      Progress(
          fmt::format("16 server selects with a parameter: {} clients, Kelvane over TLS", threads));
      options.port = encrypted.port();
      // Switches the same options to TLS; the statement, parameters and thread count stay as in
      // the plain run.
      options.tls = tls_client;
      LoadResult t = Must(RunClients(options), "Kelvane TLS server selects");
      Progress(fmt::format("16 server selects with a parameter: {} clients, PostgreSQL", threads));
      PostgresLoadOptions pg_options = PostgresLoad(threads, "SELECT * FROM users WHERE id = $1");
      pg_options.params = params;
      LoadResult p = Must(RunPostgresClients(pg_options), "PostgreSQL selects");
      // Every id exists: each select returns exactly one row on every side.
      CheckSame("rows from Kelvane's server selects", k.rows, k.requests);
      // A missing user would give an empty reply, not an error, so only counting rows shows that
      // the selects really found something.
      CheckSame("rows from Kelvane's TLS server selects", t.rows, t.requests);
      CheckSame("rows from PostgreSQL's selects", p.rows, p.requests);

      const LoadSummary ks = Summarize("Kelvane server selects", k);
      const LoadSummary ts = Summarize("Kelvane TLS server selects", t);
      const LoadSummary ps = Summarize("PostgreSQL selects", p);
      const std::string clients = fmt::format("{} clients", threads);
      report_.Add(
          {fmt::format("16 server: {}, SELECT * FROM users WHERE id = ? (params)", clients),
           FormatRate(ks.rate), "PostgreSQL: " + FormatRate(ps.rate), FormatRatio(ps.rate, ks.rate),
           "",
           fmt::format("Kelvane/PostgreSQL rate {:.2f} (target ≥ 3); p50/p99 latency: Kelvane {} "
                       "/ {}, PostgreSQL {} / {}; PostgreSQL prepared once per connection",
                       ks.rate / ps.rate, FormatSeconds(ks.p50), FormatSeconds(ks.p99),
                       FormatSeconds(ps.p50), FormatSeconds(ps.p99))});
      // Sets TLS against the plain server with the rates as plain over TLS, so a ratio above 1 is
      // the cost of encryption.
      report_.Add({fmt::format("16 server over TLS: {}, the same selects", clients),
                   FormatRate(ts.rate), "plain: " + FormatRate(ks.rate),
                   FormatRatio(ks.rate, ts.rate), "",
                   fmt::format("TLS/plain rate {:.2f} (target ≥ 0.7); p50/p99 latency over TLS "
                               "{} / {}; peer column is Kelvane's plain server",
                               ts.rate / ks.rate, FormatSeconds(ts.p50), FormatSeconds(ts.p99))});
    }
    Must(RemoveTree(tls_dir), "removing the certificate");
  }

  // --- Recovery and checkpoints at full size ---

  // A copy of the generated database under `base`, for a registry of its own (one directory
  // is loaded by one registry at a time).
  void CopyGeneratedDatabase(const std::string& base) {
    Must(RemoveTree(base), "removing an earlier copy");
    Must(MakeDirectories(base), "copy base");
    std::error_code error;
    // Uses the error-code form, so a failed copy ends in the benchmark's own message instead of an
    // exception.
    std::filesystem::copy(db_path_, JoinPath(base, kDatabaseName),
                          std::filesystem::copy_options::recursive, error);
    if (error) Die(fmt::format("copying the generated database: {}", error.message()));
  }

  static std::int64_t JournalBytes(const std::string& directory) {
    std::int64_t bytes = 0;
    for (const std::uint64_t generation :
         Must(storage::ListJournalGenerations(directory), "journal files")) {
      bytes += FileSize(storage::JournalPath(directory, generation));
    }
    return bytes;
  }

  // USE of a copy of the database that has a full journal (about 64 MiB of updates and inserts
  // on users, left without a checkpoint as a killed process leaves it), beside the plain USE of
  // the same copy before the journal was written.
  void RecoveryUse() {
    const std::string base = JoinPath(config_.dir, "recovery");
    const std::string directory = JoinPath(base, kDatabaseName);
    Progress("13 recovery: copying the database");
    CopyGeneratedDatabase(base);
    // No checkpoint may start while the journal is written.
    const storage::DurabilityOptions durability{
        .sync = storage::SyncMode::kNormal,
        .journal_max_bytes = 4 * storage::kDefaultJournalMaxBytes};
    // The journal is filled to the default limit, a quarter of the one set above, which leaves
    // room for the overshoot before a checkpoint would be due.
    const auto journal_target = static_cast<std::int64_t>(storage::kDefaultJournalMaxBytes);

    std::int64_t users_before = 0;
    std::int64_t inserted = 0;
    std::int64_t records = 0;
    std::map<std::int64_t, double> scores;  // the last score written to each updated user
    double plain_seconds = 0;
    {
      storage::Registry registry(base, durability);
      engine::Engine engine(nullptr, &registry);
      Progress("13 recovery: plain USE");
      Stopwatch watch;
      Must(engine.Execute(fmt::format("USE {}", kDatabaseName)), "plain USE");
      plain_seconds = watch.Seconds();
      users_before = KelvaneScalar(engine, "SELECT COUNT(*) FROM users");

      Progress("13 recovery: writing the journal");
      std::mt19937_64 random(kWorkloadSeed);
      std::uniform_int_distribution<std::int64_t> ids(1, Users());
      std::vector<value::Value> update(2);
      std::vector<value::Value> insert(5);
      while (true) {
        // Listing files for each record would be slow, so the size is looked at every 4096
        // records, starting with the first turn when little or nothing is there. The journal may
        // pass the target by up to that many records.
        if (records % 4096 == 0 && JournalBytes(directory) >= journal_target) break;
        ++records;
        // Every tenth record is an insert and the others are updates: 100 records make 10 inserts
        // and 90 updates.
        if (records % 10 == 0) {
          insert[0] = value::Value(fmt::format("replayed{:08d}", records));
          insert[1] = value::Value(std::int64_t{30});
          insert[2] = value::Value(0.5);
          insert[3] = value::Value(true);
          insert[4] = value::Value(std::string("Oslo"));
          Must(engine.Execute(
                   "INSERT INTO users (name, age, score, active, city) VALUES (?, ?, ?, ?, ?)",
                   insert),
               "journalled insert");
          ++inserted;
        } else {
          const std::int64_t id = ids(random);
          // Built from the record number, so no two updates write the same score, and the quarter
          // is exact in binary: record 7 writes 7.25. A replay that skipped or reordered a user's
          // last update would therefore show.
          const double score = static_cast<double>(records) + 0.25;
          update[0] = value::Value(score);
          update[1] = value::Value(id);
          Must(engine.Execute("UPDATE users SET score = ? WHERE id = ?", update),
               "journalled update");
          // Overwrites the earlier entry, as a later update overwrites the row.
          scores[id] = score;
        }
      }
      // The registry goes without a save: its journal stays, as after a kill.
    }
    const std::int64_t journal_bytes = JournalBytes(directory);
    // Confirms what the test rests on: the registry's end left the journal in place, so the next
    // USE has something to replay.
    if (journal_bytes < journal_target) Die("the journal did not survive its registry");
    // A checkpoint would have moved part of the changes into the data files and made the replay
    // look shorter than it is.
    if (PathExists(JoinPath(directory, std::string(storage::kCheckpointFile)))) {
      Die("a checkpoint ran while the journal was written");
    }

    Progress("13 recovery: USE with the journal");
    double journal_seconds = 0;
    {
      // A new registry holds nothing in memory, so its USE has to read the files and then apply
      // the journal.
      storage::Registry registry(base, durability);
      engine::Engine engine(nullptr, &registry);
      Stopwatch watch;
      Must(engine.Execute(fmt::format("USE {}", kDatabaseName)), "USE with the journal");
      // Read before the checks, so verifying the replay adds nothing to the time.
      journal_seconds = watch.Seconds();
      CheckSame("users after replay", KelvaneScalar(engine, "SELECT COUNT(*) FROM users"),
                users_before + inserted);
      // The generated names begin with "user", so this pattern matches only rows that came out of
      // the journal.
      CheckSame("replayed inserts",
                KelvaneScalar(engine, "SELECT COUNT(*) FROM users WHERE name LIKE 'replayed%'"),
                inserted);
      // Every updated user holds the last score written to it.
      std::vector<value::Value> id(1);
      std::int64_t checked = 0;
      for (const auto& [user, score] : scores) {
        id[0] = value::Value(user);
        const query::Result row =
            Must(engine.Execute("SELECT score FROM users WHERE id = ?", id), "replayed update");
        // Compared for exact equality, which is right here because the scores are exactly
        // representable. The row and type tests come first, so that the cell can be read as a
        // float.
        if (!row.rows || row.rows->size() != 1 || !(*row.rows)[0][0].is_float() ||
            (*row.rows)[0][0].AsFloat() != score) {
          Die(fmt::format("user {} lost its replayed score {}", user, score));
        }
        ++checked;
      }
      if (checked == 0) Die("no update was journalled");
    }
    Must(RemoveTree(base), "removing the recovery copy");
    report_.Add({fmt::format("13 recovery: USE with a {} journal ({} records)",
                             FormatBytes(journal_bytes), FormatCount(records)),
                 FormatSeconds(journal_seconds), "plain USE: " + FormatSeconds(plain_seconds),
                 FormatRatio(journal_seconds, plain_seconds), "",
                 fmt::format("peer column is the USE of the same copy without a journal; "
                             "replay checked ({} inserts, {} users' last scores); target ≤ ×1.5",
                             FormatCount(inserted),
                             FormatCount(static_cast<std::int64_t>(scores.size())))});
  }

  // Writers on one journalled registry (-sync normal) while a checkpoint of the whole database
  // runs: the longest single write during it, beside the checkpoint's duration and the writes
  // outside it.
  void CheckpointStall() {
    constexpr int kWriters = 4;
    constexpr auto kMargin = std::chrono::seconds(1);  // writing before and after the checkpoint
    const std::string base = JoinPath(config_.dir, "checkpoint");
    Progress("14 checkpoint: copying the database");
    CopyGeneratedDatabase(base);
    using Clock = std::chrono::steady_clock;
    // One timed statement. Its start is kept as well as its length, because whether it overlapped
    // the checkpoint is decided only afterwards.
    struct Write {
      Clock::time_point start;
      double seconds;
    };
    Clock::time_point checkpoint_start;
    Clock::time_point checkpoint_end;
    // One list and one counter per writer, sized before the threads start, so the writers record
    // without a lock and do not wait for each other.
    std::vector<std::vector<Write>> writes(kWriters);
    std::vector<std::int64_t> inserts(kWriters, 0);
    std::int64_t users_before = 0;
    std::int64_t users_after = 0;
    {
      storage::Registry registry(
          base,
          storage::DurabilityOptions{.sync = storage::SyncMode::kNormal,
                                     .journal_max_bytes = 4 * storage::kDefaultJournalMaxBytes});
      engine::Engine reader(nullptr, &registry);
      Must(reader.Execute(fmt::format("USE {}", kDatabaseName)), "USE");
      // Taken before any writer starts, as the base for the final row check.
      users_before = KelvaneScalar(reader, "SELECT COUNT(*) FROM users");
      std::shared_ptr<storage::Database> database =
          Must(registry.Get(kDatabaseName), "the journalled database");
      if (database->durability == nullptr) Die("the database is not journalled");

      // The flag only tells the writers to finish, so relaxed loads are enough; joining the
      // threads is what makes their lists visible here.
      std::atomic<bool> stop = false;
      std::vector<std::thread> threads;
      for (int writer = 0; writer < kWriters; ++writer) {
        threads.emplace_back([&, writer] {
          // Each writer has an engine of its own over the common registry, like separate sessions
          // on one database.
          engine::Engine engine(nullptr, &registry);
          Must(engine.Execute(fmt::format("USE {}", kDatabaseName)), "writer USE");
          // Seeds 7 to 10 for the four writers, so that they do not all update the same users in
          // step.
          std::mt19937_64 random(kWorkloadSeed + static_cast<std::uint64_t>(writer));
          std::uniform_int_distribution<std::int64_t> ids(1, Users());
          std::vector<value::Value> update(2);
          std::vector<value::Value> insert(1);
          std::vector<Write>& mine = writes[static_cast<std::size_t>(writer)];
          for (std::int64_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            const Clock::time_point start = Clock::now();
            // Even turns update and odd turns insert, so both kinds of write meet the checkpoint.
            if (i % 2 == 0) {
              update[0] = value::Value(static_cast<double>(i) + 0.5);
              update[1] = value::Value(ids(random));
              Must(engine.Execute("UPDATE users SET score = ? WHERE id = ?", update),
                   "writer update");
            } else {
              // The writer and turn numbers make the name unique across threads, as the users
              // table requires.
              insert[0] = value::Value(fmt::format("stall{}-{}", writer, i));
              Must(engine.Execute("INSERT INTO users (name, age, city) VALUES (?, 40, 'Oslo')",
                                  insert),
                   "writer insert");
              ++inserts[static_cast<std::size_t>(writer)];
            }
            mine.push_back({start, std::chrono::duration<double>(Clock::now() - start).count()});
          }
        });
      }
      // Lets the writers run undisturbed first, which supplies the writes outside the checkpoint
      // to compare with.
      std::this_thread::sleep_for(kMargin);
      Progress("14 checkpoint: running it under 4 writers");
      checkpoint_start = Clock::now();
      Must(database->durability->Checkpoint(), "checkpoint");
      checkpoint_end = Clock::now();
      std::this_thread::sleep_for(kMargin);
      stop = true;
      for (std::thread& thread : threads) thread.join();
      // Counted after the joins, so no insert is missing, and before the registry is closed.
      users_after = KelvaneScalar(reader, "SELECT COUNT(*) FROM users");
    }
    Must(RemoveTree(base), "removing the checkpoint copy");

    std::int64_t inserted = 0;
    for (const std::int64_t n : inserts) inserted += n;
    // Shows that no insert acknowledged during the checkpoint was lost or applied twice in memory.
    CheckSame("users after the writers", users_after, users_before + inserted);
    std::vector<double> during;
    std::vector<double> outside;
    for (const std::vector<Write>& mine : writes) {
      for (const Write& write : mine) {
        // A write counts as during when any part of it overlaps the checkpoint. One that starts
        // 0.1 s before it and takes 0.3 s belongs there, since the checkpoint may be what held it
        // up.
        const auto end = write.start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(write.seconds));
        (write.start < checkpoint_end && end > checkpoint_start ? during : outside)
            .push_back(write.seconds);
      }
    }
    // Either list being empty would leave a percentile without samples and nothing to compare.
    if (during.empty() || outside.empty()) Die("no write ran during or outside the checkpoint");
    const double checkpoint_seconds =
        std::chrono::duration<double>(checkpoint_end - checkpoint_start).count();
    const std::size_t during_count = during.size();
    const std::size_t outside_count = outside.size();
    report_.Add({"14 checkpoint: longest single write during a checkpoint, 4 writers, -sync normal",
                 FormatSeconds(Percentile(during, 100)), "", "", "",
                 fmt::format("checkpoint {}; writes outside it: median {}, longest {}; {} writes "
                             "during, {} outside (updates and inserts on users); reported",
                             FormatSeconds(checkpoint_seconds), FormatSeconds(Median(outside)),
                             FormatSeconds(Percentile(outside, 100)),
                             FormatCount(static_cast<std::int64_t>(during_count)),
                             FormatCount(static_cast<std::int64_t>(outside_count)))});
  }

  // The constructor relies on this order of declaration: base_ is built from config_, db_path_
  // from base_, and the registry inside kelvane_ from base_.
  Config config_;
  std::string base_;
  std::string db_path_;
  Kelvane kelvane_;
  Connection sqlite_;
  GeneratedData generated_;
  std::mt19937_64 random_;
  Report report_;
  // Started by the first workload that measures PostgreSQL.
  std::unique_ptr<testing::PostgresCluster> postgres_;
  // Declared after the cluster, so that it is also destroyed first when Run has not already reset
  // both.
  testing::PgConnection postgres_conn_;
  std::string postgres_note_;  // a warning for the notes, when the cluster's flushes are free
};

}  // namespace
}  // namespace kelvane::bench

int main() {
  kelvane::bench::Bench bench(kelvane::bench::ReadConfig());
  bench.Run();
  // Failed steps and mismatched counts leave through Die with status 1, so reaching this line
  // means that the chosen workloads finished and agreed.
  return 0;
}
