// A thin RAII layer over libsqlite3 for the benchmark: connections, statements, running a
// statement text to the end, and loading a table from a data file's JSON text.
//
// A Connection and its Statements belong to one thread at a time.

#ifndef KELVANE_BENCH_SQLITE_H_
#define KELVANE_BENCH_SQLITE_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvane::bench {

// The largest JSON text handed to json_each at once. SQLite's parser builds a node array of a
// size proportional to the text in one allocation, which fails ("out of memory") for texts near
// 1 GB; pieces of this size parse comfortably.
inline constexpr std::size_t kJsonPieceBytes = 256u << 20;

// One prepared statement; finalized when destroyed.
class Statement {
 public:
  Statement() = default;
  // Prepares `sql` (its first statement) on `db`. Fails with SQLite's message.
  static Expected<Statement> Prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&&) = default;
  Statement& operator=(Statement&&) = default;

  Status BindInt(int index, std::int64_t value);
  Status BindDouble(int index, double value);
  // Binds text that must stay alive and unchanged until the statement is reset or destroyed.
  Status BindStaticText(int index, std::string_view text);

  // Steps through every result row, reading every column of every row as an application would,
  // and resets the statement (keeping the bindings). Returns the number of rows. Fails with
  // SQLite's message, after resetting.
  Expected<std::int64_t> RunToEnd();

  sqlite3_stmt* get() const { return stmt_.get(); }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
  };
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

class Connection {
 public:
  Connection() = default;
  // Opens `uri` (a file name, ":memory:" or a "file:" URI) with the SQLITE_OPEN_* `flags`.
  static Expected<Connection> Open(const std::string& uri, int flags);

  Connection(Connection&&) = default;
  Connection& operator=(Connection&&) = default;

  // Runs one or more statements that return no rows we look at.
  Status Exec(const std::string& sql);

  // Prepares `sql` afresh, runs it to the end and finalizes it; returns the result rows.
  Expected<std::int64_t> Run(std::string_view sql);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t Changes() const;

  // Fills `table` from `json`, the text of a data file (an array of row objects), through
  // json_each and ->>, one INSERT ... SELECT per piece, in one transaction. The text goes to
  // SQLite whole when it is at most `piece_bytes` long, otherwise split between rows into
  // arrays of about that size; *pieces receives how many. `columns` lists the table's columns,
  // comma-separated.
  Status LoadJson(std::string_view table, std::string_view columns, const std::string& json,
                  int* pieces, std::size_t piece_bytes = kJsonPieceBytes);

  sqlite3* get() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

// Bytes of memory that SQLite holds now, and the most it held since the last reset (which this
// call performs when `reset_peak`).
std::int64_t SqliteMemoryUsed();
std::int64_t SqliteMemoryPeak(bool reset_peak);

}  // namespace kelvane::bench

#endif  // KELVANE_BENCH_SQLITE_H_
