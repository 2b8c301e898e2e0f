// The PostgreSQL half of engine_table.h.

#include <fmt/format.h>
#include <libpq-fe.h>

#include <cstdlib>

#include "dump_load/engine_table.h"
#include "dump_load/postgres_cluster.h"

namespace kelvane::testing {

namespace {

// Type OIDs of the values read back.
constexpr Oid kBoolOid = 16;
// Only bool, int8 and float8 are parsed into their own kinds. A value of another type, int4 and
// numeric included, reaches ReadValue's default case and comes back as text.
constexpr Oid kInt8Oid = 20;
constexpr Oid kFloat8Oid = 701;

// Runs `sql` with text parameters; fails unless it returns rows.
Expected<PgResult> Query(PGconn* conn, const std::string& sql,
                         const std::vector<std::string>& params = {}) {
  std::vector<const char*> values;
  for (const std::string& param : params) values.push_back(param.c_str());
  // The pointers in `values` borrow the buffers of `params`, which outlives this blocking call.
  // With no types given the server infers them, and the final 0 asks for results in text form,
  // which ReadValue parses.
  PgResult result(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 0));
  // A SELECT that matches no row still has this status, so an empty result counts as success.
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    return Failf("{}: {}", sql, PQresultErrorMessage(result.get()));
  }
  return result;
}

// An SQL null reads as an empty string here, so a caller that must tell the two apart asks
// PQgetisnull first, as ReadValue does.
std::string Text(const PGresult* result, int row, int column) {
  return std::string(PQgetvalue(result, row, column), PQgetlength(result, row, column));
}

EngineValue ReadValue(const PGresult* result, int row, int column) {
  EngineValue v;
  if (PQgetisnull(result, row, column)) return v;
  const std::string text = Text(result, row, column);
  switch (PQftype(result, column)) {
    case kBoolOid:
      v.kind = EngineValue::Kind::kBool;
      v.flag = text == "t";
      break;
    case kInt8Oid:
      v.kind = EngineValue::Kind::kInt;
      v.integer = std::strtoll(text.c_str(), nullptr, 10);
      break;
    case kFloat8Oid:
      // PostgreSQL writes the shortest digits that read back exactly.
      v.kind = EngineValue::Kind::kFloat;
      v.number = std::strtod(text.c_str(), nullptr);
      break;
    default:
      // Text, and dates and times in their ISO text form.
      v.kind = EngineValue::Kind::kText;
      v.text = text;
      break;
  }
  return v;
}

}  // namespace

Expected<std::vector<std::string>> PostgresTableNames(PGconn* conn) {
  Expected<PgResult> result =
      Query(conn, "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename");
  if (!result) return Fail(std::move(result.error()));
  std::vector<std::string> names;
  for (int i = 0; i < PQntuples(result->get()); ++i) names.push_back(Text(result->get(), i, 0));
  return names;
}

// Reads in separate statements the columns, the unique indexes, the identity's sequence and the
// rows, so the table must not change meanwhile. An unknown name gives no columns and no error at
// first; the SELECT at the end is what fails.
Expected<EngineTable> ReadPostgresTable(PGconn* conn, const std::string& name) {
  EngineTable table;
  // quote_ident keeps capitals and spaces in the name from being folded or split. System columns
  // such as ctid have negative numbers, and dropped columns keep their pg_attribute row, so both
  // are filtered out.
  Expected<PgResult> columns = Query(
      conn,
      "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, a.attidentity <> '' "
      "FROM pg_attribute a WHERE a.attrelid = to_regclass(quote_ident($1)) AND a.attnum > 0 "
      "AND NOT a.attisdropped ORDER BY a.attnum",
      {name});
  if (!columns) return Fail(std::move(columns.error()));
  std::string identity;
  for (int i = 0; i < PQntuples(columns->get()); ++i) {
    EngineColumn column;
    column.name = Text(columns->get(), i, 0);
    column.type = Text(columns->get(), i, 1);
    column.not_null = Text(columns->get(), i, 2) == "t";
    column.identity = Text(columns->get(), i, 3) == "t";
    if (column.identity) identity = column.name;
    table.columns.push_back(std::move(column));
  }

  // indnatts = 1 leaves out composite indexes, whose columns are not unique on their own. An index
  // on an expression has 0 in indkey and so joins no column.
  Expected<PgResult> indexes =
      Query(conn,
            "SELECT a.attname, i.indisprimary FROM pg_index i JOIN pg_attribute a "
            "ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0] "
            "WHERE i.indrelid = to_regclass(quote_ident($1)) AND i.indisunique AND i.indnatts = 1",
            {name});
  if (!indexes) return Fail(std::move(indexes.error()));
  // There is one row per index, so a column with both a primary key and a separate unique index is
  // visited twice and gets both flags.
  for (int i = 0; i < PQntuples(indexes->get()); ++i) {
    for (EngineColumn& column : table.columns) {
      if (column.name != Text(indexes->get(), i, 0)) continue;
      (Text(indexes->get(), i, 1) == "t" ? column.primary_key : column.unique) = true;
    }
  }

  if (!identity.empty()) {
    // The state of the sequence behind the identity, read without taking a number.
    Expected<PgResult> sequence =
        Query(conn, "SELECT pg_get_serial_sequence(quote_ident($1), $2)", {name, identity});
    if (!sequence) return Fail(std::move(sequence.error()));
    // The function returns the name already qualified and quoted, so it can be pasted into the
    // FROM clause below as well as cast to regclass.
    const std::string sequence_name = Text(sequence->get(), 0, 0);
    Expected<PgResult> state =
        Query(conn,
              "SELECT last_value, is_called, (SELECT seqmax FROM pg_sequence WHERE seqrelid "
              "= $1::regclass) FROM " +
                  sequence_name,
              {sequence_name});
    if (!state) return Fail(std::move(state.error()));
    const std::int64_t last = std::strtoll(PQgetvalue(state->get(), 0, 0), nullptr, 10);
    const bool called = Text(state->get(), 0, 1) == "t";
    const std::int64_t max = std::strtoll(PQgetvalue(state->get(), 0, 2), nullptr, 10);
    // Before the first call last_value is itself the next number: 50 and not called gives 50,
    // while 50 and called gives 51. A called sequence at its maximum leaves next_id empty. This
    // counts on steps of one.
    if (!called) {
      table.next_id = last;
    } else if (last < max) {
      table.next_id = last + 1;
    }
  }

  // An identifier cannot be a query parameter, so it is quoted here. libpq allocates the buffer,
  // which is copied into `select` before being freed.
  char* quoted = PQescapeIdentifier(conn, name.data(), name.size());
  const std::string select = "SELECT * FROM " + std::string(quoted) + " ORDER BY ctid";
  PQfreemem(quoted);
  Expected<PgResult> rows = Query(conn, select);
  if (!rows) return Fail(std::move(rows.error()));
  for (int r = 0; r < PQntuples(rows->get()); ++r) {
    std::vector<EngineValue> values;
    // SELECT * returns the columns in attnum order without dropped ones, so index c here matches
    // table.columns[c].
    for (int c = 0; c < PQnfields(rows->get()); ++c) values.push_back(ReadValue(rows->get(), r, c));
    table.rows.push_back(std::move(values));
  }
  return table;
}

}  // namespace kelvane::testing
