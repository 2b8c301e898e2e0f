/*
 * Runs SQL on SQLite for the benchmark and turns failing result codes into errors that carry
 * SQLite's message. A statement is prepared, bound and stepped to its end, and the numbers and
 * text it yields are added to one file-wide sum. Bulk loading cuts a long JSON text into smaller
 * arrays and feeds them to a single reused INSERT, so each piece must be bound, run and reset
 * before the next one is built.
 */
#include "bench/sqlite.h"

#include <fmt/format.h>

#include <functional>
#include <vector>

namespace kelvane::bench {
namespace {

// The message belongs to the connection's latest failed call, so build the error before making
// another call on `db`.
Error SqliteError(sqlite3* db, std::string_view what) {
  return Error(fmt::format("sqlite {}: {}", what, db != nullptr ? sqlite3_errmsg(db) : "no db"));
}

// Reads every column of the current row the way a client would, so that a lazy column never
// goes untouched; the sum keeps the reads from being optimised away.
std::int64_t TouchRow(sqlite3_stmt* stmt) {
  std::int64_t sum = 0;
  const int columns = sqlite3_column_count(stmt);
  for (int i = 0; i < columns; ++i) {
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER:
        sum += sqlite3_column_int64(stmt, i);
        break;
      case SQLITE_FLOAT:
        sum += static_cast<std::int64_t>(sqlite3_column_double(stmt, i));
        break;
      case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        // The bytes are counted after the text is fetched, since fetching may convert the value.
        // Empty text adds 0: its first byte is the terminator.
        sum += sqlite3_column_bytes(stmt, i) + (text != nullptr ? text[0] : 0);
        break;
      }
      default:
        break;
    }
  }
  return sum;
}

// Volatile, so the compiler must carry out the store and therefore the column reads that feed it.
volatile std::int64_t g_touched = 0;

// Hands the text of a JSON array of objects, laid out one member per line as data files are,
// to `consume` as arrays of whole elements of at most about `limit` bytes each, one at a time.
Status ForEachPiece(const std::string& json, std::size_t limit,
                    const std::function<Status(std::string_view)>& consume) {
  if (json.size() <= limit) return consume(json);
  // Elements are separated by "},\n  {" at the first level of indentation.
  constexpr std::string_view kBetween = "\n  },\n  {";
  // A long text without any "{" skips the loop, and `consume` is never called.
  std::size_t start = json.find('{');
  std::string piece;
  while (start != std::string::npos) {
    std::size_t end = std::string::npos;
    if (json.size() - start > limit) {
      // Takes the last row boundary within the limit. The search can also hit the boundary just
      // before `start`, or none; then one row exceeds the limit and the piece runs on to the next
      // boundary. A match cannot lie inside a string, because JSON strings hold no raw newlines.
      end = json.rfind(kBetween, start + limit);
      if (end == std::string::npos || end <= start) end = json.find(kBetween, start + limit);
    }
    piece.assign("[\n  ");
    if (end == std::string::npos) {
      piece.append(json, start);  // through the closing bracket
      return consume(piece);
    }
    piece.append(json, start, end + 4 - start);  // through "\n  }"
    piece.append("\n]");
    if (Status consumed = consume(piece); !consumed) return consumed;
    // The separator is 9 characters long, so with a boundary at 16 the piece ends after the "}" at
    // 19 and the next starts at the "{" at 24.
    start = end + kBetween.size() - 1;  // at the next "{"
  }
  return Ok();
}

}  // namespace

Expected<Statement> Statement::Prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(raw);
    return Fail(SqliteError(db, fmt::format("prepare \"{}\"", sql)));
  }
  Statement statement;
  statement.stmt_.reset(raw);
  return statement;
}

Status Statement::BindInt(int index, std::int64_t value) {
  if (sqlite3_bind_int64(get(), index, value) != SQLITE_OK) {
    return Fail(SqliteError(sqlite3_db_handle(get()), "bind"));
  }
  return Ok();
}

Status Statement::BindDouble(int index, double value) {
  if (sqlite3_bind_double(get(), index, value) != SQLITE_OK) {
    return Fail(SqliteError(sqlite3_db_handle(get()), "bind"));
  }
  return Ok();
}

Status Statement::BindStaticText(int index, std::string_view text) {
  if (sqlite3_bind_text64(get(), index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    return Fail(SqliteError(sqlite3_db_handle(get()), "bind"));
  }
  return Ok();
}

Expected<std::int64_t> Statement::RunToEnd() {
  std::int64_t rows = 0;
  std::int64_t touched = 0;
  int rc;
  while ((rc = sqlite3_step(get())) == SQLITE_ROW) {
    ++rows;
    touched += TouchRow(get());
  }
  g_touched = g_touched + touched;
  if (rc != SQLITE_DONE) {
    // The message is copied out before the reset, which is itself a call on the connection.
    Error error = SqliteError(sqlite3_db_handle(get()), "step");
    sqlite3_reset(get());
    return Fail(std::move(error));
  }
  sqlite3_reset(get());
  return rows;
}

Expected<Connection> Connection::Open(const std::string& uri, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &raw, flags, nullptr);
  Connection connection;
  // SQLite usually hands back a handle even when opening fails. Owning it before the check lets
  // the message be read and still closes it on return.
  connection.db_.reset(raw);
  if (rc != SQLITE_OK) return Fail(SqliteError(raw, fmt::format("open {}", uri)));
  return connection;
}

Status Connection::Exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : "unknown error";
    // SQLite allocated the message, so it is copied first and released with SQLite's own function.
    sqlite3_free(message);
    return Failf("sqlite exec \"{}\": {}", sql, text);
  }
  return Ok();
}

Expected<std::int64_t> Connection::Run(std::string_view sql) {
  Expected<Statement> statement = Statement::Prepare(get(), sql);
  if (!statement) return Fail(std::move(statement.error()));
  return statement->RunToEnd();
}

std::int64_t Connection::Changes() const { return sqlite3_changes64(get()); }

// Columns "id, name" become "value ->> 'id', value ->> 'name'", so each column is filled from the
// member of the same name.
Status Connection::LoadJson(std::string_view table, std::string_view columns,
                            const std::string& json, int* pieces, std::size_t piece_bytes) {
  std::string select_list;
  std::string_view rest = columns;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view column = rest.substr(0, comma);
    while (column.starts_with(' ')) column.remove_prefix(1);
    if (!select_list.empty()) select_list += ", ";
    select_list += fmt::format("value ->> '{}'", column);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  // Prepared before BEGIN, so a bad table or column name fails with no transaction open.
  Expected<Statement> insert = Statement::Prepare(
      get(),
      fmt::format("INSERT INTO {} ({}) SELECT {} FROM json_each(?1)", table, columns, select_list));
  if (!insert) return Fail(std::move(insert.error()));

  *pieces = 0;
  if (Status begun = Exec("BEGIN"); !begun) return begun;
  Status loaded = ForEachPiece(json, piece_bytes, [&](std::string_view text) -> Status {
    ++*pieces;
    // The bound text is a view of a buffer that the next piece overwrites. That works because
    // RunToEnd resets the statement before this callback returns.
    if (Status bound = insert->BindStaticText(1, text); !bound) return bound;
    Expected<std::int64_t> ran = insert->RunToEnd();
    if (!ran) return Fail(std::move(ran.error()));
    return Ok();
  });
  if (!loaded) return loaded;
  return Exec("COMMIT");
}

std::int64_t SqliteMemoryUsed() { return sqlite3_memory_used(); }

// The value returned is the peak from before the reset.
std::int64_t SqliteMemoryPeak(bool reset_peak) { return sqlite3_memory_highwater(reset_peak); }

}  // namespace kelvane::bench
