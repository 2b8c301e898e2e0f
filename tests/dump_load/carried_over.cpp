/*
 * Compares a table held by Kelvane with the same table read back from SQLite or PostgreSQL and
 * reports differences as test failures. ExpectCarriedOver merges columns that share a name, then
 * checks types and constraints, the identity with its next number, and last the rows, all under
 * one shared lock. ExpectedValue first converts each cell to the form the engine should return, so
 * that SameValue can compare exactly. A mismatch in column count or names ends the check early,
 * because later steps pair columns by position.
 */
#include "dump_load/carried_over.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <shared_mutex>

#include "value/cell.h"

namespace kelvane::testing {

namespace {

using storage::RowId;

// What Kelvane knows of one distinct column name.
struct KelvaneColumn {
  std::string name;
  std::size_t slot = 0;
  std::string type;  // the first column's of that name
  // The two flags are merged because a Kelvane table may have several primary-key columns and an
  // engine table only one; the others come back as UNIQUE.
  bool key_or_unique = false;
  bool not_null = false;
  bool primary_key = false;
};

std::vector<KelvaneColumn> DistinctColumns(const storage::Table& table) {
  std::vector<KelvaneColumn> columns;
  const auto& schema = table.schema().columns;
  for (std::size_t i = 0; i < schema.size(); ++i) {
    const storage::Column& column = schema[i];
    auto it = std::find_if(columns.begin(), columns.end(),
                           [&](const KelvaneColumn& c) { return c.name == column.name; });
    if (it == columns.end()) {
      KelvaneColumn added;
      added.name = column.name;
      added.slot = table.slot_of_column(i);
      added.type = column.type;
      // The insertion may reallocate the vector and invalidate old iterators, so `it` takes the
      // returned one before the flags are merged through it.
      it = columns.insert(columns.end(), std::move(added));
    }
    it->key_or_unique |= column.primary_key || column.unique;
    it->not_null |= column.not_null;
    it->primary_key |= column.primary_key;
  }
  return columns;
}

// DATE and TIME accept two answers in PostgreSQL because the choice depends on the stored values,
// which this function does not see.
bool TypeAsMapped(const std::string& kelvane, const std::string& engine, dump::Dialect dialect) {
  if (dialect == dump::Dialect::kSqlite) {
    if (kelvane == "INT" || kelvane == "BOOL") return engine == "INTEGER";
    if (kelvane == "FLOAT") return engine == "REAL";
    return engine == "TEXT";
  }
  if (kelvane == "INT") return engine == "bigint";
  if (kelvane == "FLOAT") return engine == "double precision";
  if (kelvane == "BOOL") return engine == "boolean";
  if (kelvane == "DATE") return engine == "date" || engine == "text";
  if (kelvane == "TIME") return engine == "time without time zone" || engine == "text";
  return engine == "text";
}

std::string ReplaceNul(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\0') {
      out.append("\xEF\xBF\xBD");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

EngineValue ExpectedValue(const value::Cell& cell, const std::string& engine_type,
                          dump::Dialect dialect) {
  const bool postgres = dialect == dump::Dialect::kPostgres;
  EngineValue v;
  switch (cell.kind()) {
    case value::CellKind::kInt:
      v.kind = EngineValue::Kind::kInt;
      v.integer = cell.AsInt();
      break;
    case value::CellKind::kFloat:
      v.kind = EngineValue::Kind::kFloat;
      // -0.0 also compares equal to 0, so for SQLite the next statement turns it into +0.0.
      // Without that, the bitwise test in SameValue would report a difference.
      v.number = cell.AsFloat();
      // SQLite keeps no negative zero in a REAL column.
      if (!postgres && v.number == 0) v.number = 0.0;
      break;
    case value::CellKind::kBool:
      // SQLite has no boolean type, so TRUE is expected as integer 1. Both fields are filled, and
      // the kind decides which one SameValue reads.
      v.kind = postgres ? EngineValue::Kind::kBool : EngineValue::Kind::kInt;
      v.flag = cell.AsBool();
      v.integer = cell.AsBool() ? 1 : 0;
      break;
    case value::CellKind::kText:
      v.kind = EngineValue::Kind::kText;
      v.text = postgres ? ReplaceNul(cell.AsText()) : std::string(cell.AsText());
      // The engine's type decides, not Kelvane's: "9:05" is expected as "09:05:00" from a real
      // TIME column but unchanged from one that fell back to text.
      if (postgres && engine_type == "time without time zone") v.text = PostgresTimeText(v.text);
      break;
    default:
      break;
  }
  return v;
}

std::string Describe(const EngineValue& v) {
  switch (v.kind) {
    case EngineValue::Kind::kNull:
      return "NULL";
    case EngineValue::Kind::kInt:
      return "int " + std::to_string(v.integer);
    case EngineValue::Kind::kFloat: {
      char buffer[40];
      // Seventeen significant digits tell any two different finite doubles apart, in failure
      // messages and in the sort key built by DescribeRow.
      std::snprintf(buffer, sizeof(buffer), "float %.17g", v.number);
      return buffer;
    }
    case EngineValue::Kind::kText:
      return "text '" + v.text + "'";
    case EngineValue::Kind::kBool:
      return v.flag ? "bool true" : "bool false";
    case EngineValue::Kind::kBlob:
      return "blob of " + std::to_string(v.text.size()) + " bytes";
  }
  return "?";
}

// A row's values in one text, for ordering rows by content.
std::string DescribeRow(const std::vector<EngineValue>& row) {
  std::string text;
  for (const EngineValue& v : row) {
    text += Describe(v);
    // The bits of a float, so that values printing alike still order apart.
    if (v.kind == EngineValue::Kind::kFloat) text += std::to_string(std::signbit(v.number));
    text.push_back('\x1f');
  }
  return text;
}

bool SameValue(const EngineValue& a, const EngineValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case EngineValue::Kind::kNull:
      return true;
    case EngineValue::Kind::kInt:
      return a.integer == b.integer;
    // Comparing bytes also lets a NaN match a NaN with the same bits, which == would refuse.
    case EngineValue::Kind::kFloat:
      // To the bit, the sign of zero included.
      return std::memcmp(&a.number, &b.number, sizeof(double)) == 0;
    case EngineValue::Kind::kText:
    case EngineValue::Kind::kBlob:
      return a.text == b.text;
    case EngineValue::Kind::kBool:
      return a.flag == b.flag;
  }
  return false;
}

}  // namespace

// Needs hours, a colon and two minute digits; std::stoi throws when no number leads. "9:05" gives
// "09:05", then ":00" is added. "23:59:59,5" gives "23:59:59", and the leftover ",5" loses its
// separator and returns as ".5". A fraction of "250" shrinks to "25", and one of only zeros
// disappears with its point.
std::string PostgresTimeText(const std::string& text) {
  const std::size_t colon = text.find(':');
  const int hours = std::stoi(text.substr(0, colon));
  std::string rest = text.substr(colon + 1);  // MM[:SS[.f]]
  std::string out = (hours < 10 ? "0" : "") + std::to_string(hours) + ":" + rest.substr(0, 2);
  rest.erase(0, 2);
  if (rest.empty()) return out + ":00";
  out += rest.substr(0, 3);
  rest.erase(0, 3);
  if (rest.empty()) return out;
  std::string fraction = rest.substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fraction.empty() ? out : out + "." + fraction;
}

void ExpectCarriedOver(const storage::Table& table, const EngineTable& engine,
                       dump::Dialect dialect) {
  SCOPED_TRACE("table " + table.name() + " in " + std::string(dump::EngineName(dialect)));
  std::shared_lock lock(table.mutex());
  const std::vector<KelvaneColumn> columns = DistinctColumns(table);

  // ASSERT leaves the function on failure, which keeps the loops below from indexing
  // engine.columns past its end.
  ASSERT_EQ(engine.columns.size(), columns.size());
  const EngineColumn* engine_key = nullptr;
  const EngineColumn* engine_identity = nullptr;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const KelvaneColumn& kelvane = columns[i];
    const EngineColumn& mapped = engine.columns[i];
    SCOPED_TRACE("column " + kelvane.name);
    ASSERT_EQ(mapped.name, kelvane.name);
    EXPECT_TRUE(TypeAsMapped(kelvane.type, mapped.type, dialect)) << mapped.type;
    EXPECT_EQ(mapped.unique || mapped.primary_key, kelvane.key_or_unique);
    if (kelvane.not_null) {
      EXPECT_TRUE(mapped.not_null);
    }
    // An engine may add NOT NULL on its own, but only a key or an identity explains a column that
    // Kelvane does not declare so.
    if (mapped.not_null) {
      EXPECT_TRUE(kelvane.not_null || mapped.primary_key || mapped.identity);
    }
    if (mapped.primary_key) {
      EXPECT_TRUE(kelvane.primary_key);
      EXPECT_EQ(engine_key, nullptr) << "a second primary key";
      engine_key = &mapped;
    }
    if (mapped.identity) engine_identity = &mapped;
  }

  // The identity: Kelvane's auto-increment column when it is an INT that every row fills.
  const storage::Column* auto_column = table.schema().GetAutoIncrementColumn();
  std::optional<std::size_t> auto_slot;
  bool identity_expected = false;
  if (auto_column != nullptr) {
    auto_slot = *table.FindSlot(auto_column->name);
    identity_expected = auto_column->type == "INT";
    // One row without a value rules the identity out. A table with no rows never runs this check,
    // so an INT column there still expects one.
    table.ForEachRowUnsafe([&](RowId id) {
      if (table.CellUnsafe(id, *auto_slot).is_absent()) identity_expected = false;
    });
  }
  ASSERT_EQ(engine_identity != nullptr, identity_expected);
  if (identity_expected) {
    EXPECT_EQ(engine_identity->name, auto_column->name);
    EXPECT_EQ(engine_key, engine_identity);
    std::int64_t after = table.LastInsertIdUnsafe();
    // With ids 10 and 5 stored and a last id of 3, SQLite goes on from 10 and gives 11, while
    // PostgreSQL follows the sequence alone and gives 4.
    if (dialect == dump::Dialect::kSqlite) {
      table.ForEachRowUnsafe(
          [&](RowId id) { after = std::max(after, table.CellUnsafe(id, *auto_slot).AsInt()); });
    }
    // Adding 1 to the largest integer would be signed overflow, so that case is expected as no
    // next number.
    const std::optional<std::int64_t> next =
        after == std::numeric_limits<std::int64_t>::max() ? std::nullopt : std::optional(after + 1);
    EXPECT_EQ(engine.next_id, next);
  }

  // Rows in stored order; in SQLite a rowid key orders them by itself. PostgreSQL keeps no
  // order (a new row may go to any page with room), so there the rows are compared as a set.
  std::vector<RowId> order;
  table.ForEachRowUnsafe([&](RowId id) { order.push_back(id); });
  // An INTEGER primary key is SQLite's rowid, so rows stored as 10, 5 are expected as 5, 10.
  if (dialect == dump::Dialect::kSqlite && engine_key != nullptr && engine_key->type == "INTEGER") {
    const std::size_t slot = *table.FindSlot(engine_key->name);
    std::stable_sort(order.begin(), order.end(), [&](RowId a, RowId b) {
      return table.CellUnsafe(a, slot).AsInt() < table.CellUnsafe(b, slot).AsInt();
    });
  }
  std::vector<std::vector<EngineValue>> expected;
  for (const RowId id : order) {
    std::vector<EngineValue>& row = expected.emplace_back();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      row.push_back(
          ExpectedValue(table.CellUnsafe(id, columns[i].slot), engine.columns[i].type, dialect));
    }
  }
  std::vector<std::vector<EngineValue>> found = engine.rows;
  if (dialect == dump::Dialect::kPostgres) {
    // The order has no meaning of its own ("int 10" sorts before "int 9"). Sorting both sides by
    // the same rule is what lines up equal rows.
    const auto by_content = [](const std::vector<EngineValue>& a,
                               const std::vector<EngineValue>& b) {
      return DescribeRow(a) < DescribeRow(b);
    };
    std::sort(expected.begin(), expected.end(), by_content);
    std::sort(found.begin(), found.end(), by_content);
  }
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t r = 0; r < expected.size(); ++r) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // Stops at the first difference, since one missing or extra row can shift all later ones.
      // For PostgreSQL, r counts rows in sorted order, not stored order.
      if (!SameValue(found[r][i], expected[r][i])) {
        ADD_FAILURE() << "row " << r << ", column " << columns[i].name << ": expected "
                      << Describe(expected[r][i]) << ", found " << Describe(found[r][i]);
        return;
      }
    }
  }
}

}  // namespace kelvane::testing
