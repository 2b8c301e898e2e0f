/*
 * Turns a table's schema and stored cells into the declarations a dump writes, with a note for
 * what changes on the way. The steps build on each other: columns are merged by slot first, then
 * typed, then the identity is chosen, and only then the primary key, which the identity takes when
 * there is one. Several choices depend on the data and not on the schema alone, so the cells are
 * scanned, some columns more than once. The table's lock must stay held until the rows are
 * written, or a new cell could break what the plan promised.
 */
#include "dump/table_plan.h"

#include <fmt/format.h>

#include <limits>

#include "dump/identifier.h"
#include "dump/sql_type.h"
#include "value/cell.h"
#include "value/column_type.h"
#include "value/quote.h"
#include "value/type_rules.h"

namespace kelvane::dump {

namespace {

using storage::RowId;
using storage::Table;

// The caller's phrases may carry a verb, so that it agrees with the number: 1 gives "1 row
// carried", 0 and 2 give "0 rows carried" and "2 rows carried".
std::string Count(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Calls f(cell) for the cell of every live row in `slot` until f returns false; returns whether
// every call returned true.
template <typename F>
bool AllLiveCellsUnsafe(const Table& table, std::size_t slot, F f)
    ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
  const storage::CellColumn& cells = table.ColumnUnsafe(slot);
  // Row ids can have gaps, so liveness is tested before f sees the cell. A table without live rows
  // returns true, which lets the columns of an empty table keep their types and identity.
  for (RowId id = 0; id < table.RowIdLimitUnsafe(); ++id) {
    if (table.IsLiveUnsafe(id) && !f(cells[id])) return false;
  }
  return true;
}

bool FillsEveryRowUnsafe(const Table& table, std::size_t slot)
    ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
  return AllLiveCellsUnsafe(table, slot, [](const value::Cell& cell) { return !cell.is_absent(); });
}

// Whether every value of a DATE or TIME column in `slot` fits PostgreSQL's type.
bool FitsPostgresTypeUnsafe(const Table& table, std::size_t slot, std::string_view type)
    ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
  const bool date = type == value::kTypeDate;
  return AllLiveCellsUnsafe(table, slot, [&](const value::Cell& cell) {
    // A missing value fits either type. One misfit decides for the whole column: "9:05" passes, as
    // it can be written "09:05:00", but a single time with seven fraction digits makes the answer
    // false.
    if (cell.is_absent()) return true;
    if (!cell.is_text()) return false;
    return date ? FitsPostgresDate(cell.AsText()) : PostgresTimeOfDay(cell.AsText()).has_value();
  });
}

// Whether every value of the TIME column in `slot` is a time of day, as a statement writes one.
bool HoldsTimesOfDayUnsafe(const Table& table, std::size_t slot)
    ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
  return AllLiveCellsUnsafe(table, slot, [](const value::Cell& cell) {
    return cell.is_absent() || (cell.is_text() && FitsKelvaneTime(cell.AsText()));
  });
}

std::size_t CountRowsWithExtrasUnsafe(const Table& table)
    ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
  // Spares tables without extra slots the walk over all rows.
  if (!table.has_extra_slots()) return 0;
  std::size_t count = 0;
  table.ForEachRowUnsafe([&](RowId id) ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
    for (std::size_t slot = 0; slot < table.slot_count(); ++slot) {
      if (table.is_extra_slot(slot) && !table.CellUnsafe(id, slot).is_absent()) {
        ++count;
        // Leaves only the callback for this row, so a row with three extra keys counts once.
        return;
      }
    }
  });
  return count;
}

// Counts values, not NUL bytes: a text holding three NULs adds one. The callback returns true even
// on a hit, because false would end the scan of that column.
std::size_t CountTextsWithNulUnsafe(const Table& table, const std::vector<ColumnPlan>& columns)
    ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
  std::size_t count = 0;
  for (const ColumnPlan& column : columns) {
    AllLiveCellsUnsafe(table, column.slot, [&](const value::Cell& cell) {
      if (cell.is_text() && cell.AsText().find('\0') != std::string_view::npos) ++count;
      return true;
    });
  }
  return count;
}

}  // namespace

TablePlan PlanTableUnsafe(const Table& table, Dialect dialect) {
  TablePlan plan;
  plan.last_insert_id = table.LastInsertIdUnsafe();
  plan.row_count = table.RowCountUnsafe();
  const std::vector<storage::Column>& schema = table.schema().columns;

  // One declared column per slot, in schema order of the name's first appearance.
  std::vector<std::optional<std::size_t>> column_of_slot(table.slot_count());
  std::vector<std::string_view> types;  // the Kelvane type of each declared column
  // Runs parallel to plan.columns, as `types` does: an entry is added to all three together, so
  // one index serves them.
  std::vector<std::size_t> appearances;
  for (std::size_t i = 0; i < schema.size(); ++i) {
    const storage::Column& column = schema[i];
    const std::size_t slot = table.slot_of_column(i);
    // A repeated name shares its slot with the first one. For the schema id, name, id the third
    // entry finds index 0, adds its flags to that column and raises its count to 2; the name and
    // type stay those of the first.
    if (const std::optional<std::size_t> seen = column_of_slot[slot]) {
      ColumnPlan& first = plan.columns[*seen];
      first.primary_key |= column.primary_key;
      first.unique |= column.unique;
      first.not_null |= column.not_null;
      ++appearances[*seen];
      continue;
    }
    // Must come before emplace_back, while the size still equals the index the new column will
    // get.
    column_of_slot[slot] = plan.columns.size();
    ColumnPlan& declared = plan.columns.emplace_back();
    declared.name = column.name;
    declared.slot = slot;
    declared.primary_key = column.primary_key;
    declared.unique = column.unique;
    declared.not_null = column.not_null;
    types.push_back(column.type.name());
    appearances.push_back(1);
  }
  for (std::size_t i = 0; i < plan.columns.size(); ++i) {
    if (appearances[i] > 1) {
      plan.notes.push_back(
          fmt::format("column {} appears {} times in the schema; it is declared once.",
                      QuoteIdentifier(plan.columns[i].name), appearances[i]));
    }
  }

  // PostgreSQL allows a table without columns, so it goes on from here. For the others the plan
  // ends early, and the note's row count is what remains of the table's rows.
  if (plan.columns.empty() && dialect != Dialect::kPostgres) {
    plan.left_out = true;
    plan.notes.push_back(
        fmt::format("this table has no columns, which {} cannot hold: left out with its {}.",
                    dialect == Dialect::kSqlite ? "SQLite" : "CREATE TABLE",
                    Count(plan.row_count, "row", "rows")));
    return plan;
  }

  for (std::size_t i = 0; i < plan.columns.size(); ++i) {
    ColumnPlan& column = plan.columns[i];
    const std::string_view type = types[i];
    if (dialect == Dialect::kKelvane) {
      const value::TypeId id = value::ResolveType(type);
      // Only a TIME column can turn this false; SqlType gives TEXT for a kOther type whatever the
      // value is.
      bool fits = true;
      if (id == value::TypeId::kOther) {
        plan.notes.push_back(
            fmt::format("column {} has type {}, which no statement declares: declared TEXT.",
                        QuoteIdentifier(column.name, dialect), value::Quote(type)));
      } else if (id == value::TypeId::kTime) {
        fits = HoldsTimesOfDayUnsafe(table, column.slot);
        if (!fits) {
          plan.notes.push_back(fmt::format(
              "TIME column {} holds values that are not times of day, which no statement writes "
              "into a TIME column: declared TEXT.",
              QuoteIdentifier(column.name, dialect)));
        }
      }
      column.sql_type = SqlType(type, dialect, fits);
      continue;
    }
    // False is harmless where no fit is needed, because SqlType looks at it only for PostgreSQL
    // types that need one.
    bool fits = false;
    if (dialect == Dialect::kPostgres &&
        value::RulesOf(value::ResolveType(type)).postgres_type_needs_fit) {
      fits = FitsPostgresTypeUnsafe(table, column.slot, type);
      if (!fits) {
        plan.notes.push_back(fmt::format(
            "{} column {} holds values that PostgreSQL's {} cannot take exactly: declared TEXT.",
            type, QuoteIdentifier(column.name), type));
      }
      // Set only when the column keeps its TIME type; one that fell back to TEXT keeps the flag
      // off.
      column.postgres_time = fits && type == value::kTypeTime;
    }
    column.sql_type = SqlType(type, dialect, fits);
  }

  if (const storage::Column* auto_column = table.schema().GetAutoIncrementColumn()) {
    // The pointer's offset in the schema gives a schema index, which differs from the plan's index
    // once a name repeats. In the schema a, a, id the column id has schema index 2, and its slot
    // leads to plan index 1.
    const std::size_t index = *column_of_slot[table.slot_of_column(
        static_cast<std::size_t>(auto_column - table.schema().columns.data()))];
    ColumnPlan& column = plan.columns[index];
    // The tests run from cheap to costly, the type before any scan of cells. The type is that of
    // the name's first appearance, the one being declared.
    if (types[index] != value::kTypeInt) {
      plan.notes.push_back(fmt::format(
          "auto-increment column {} is {}, not INT: declared without identity; its sequence "
          "stood at {}.",
          QuoteIdentifier(column.name), types[index], plan.last_insert_id));
    } else if (!FillsEveryRowUnsafe(table, column.slot)) {
      plan.notes.push_back(fmt::format(
          "auto-increment column {} has rows without a value: declared without identity; its "
          "sequence stood at {}.",
          QuoteIdentifier(column.name), plan.last_insert_id));
    } else if (dialect == Dialect::kKelvane &&
               !AllLiveCellsUnsafe(table, column.slot, [](const value::Cell& cell) {
                 return !cell.is_int() || cell.AsInt() != std::numeric_limits<std::int64_t>::min();
               })) {
      // An explicit id must lie above the sequence, and none lies below this one.
      plan.notes.push_back(fmt::format(
          "auto-increment column {} holds {}, which no insert can give it: declared without "
          "AUTO_INCREMENT.",
          QuoteIdentifier(column.name, dialect), std::numeric_limits<std::int64_t>::min()));
    } else {
      column.identity = true;
      plan.identity = index;
    }
  }

  // The declared primary key's index in plan.columns, or kNoKey.
  constexpr std::size_t kNoKey = static_cast<std::size_t>(-1);
  // With an identity the search below does not run at all; otherwise it stops at the first flagged
  // column.
  std::size_t key = plan.identity.value_or(kNoKey);
  for (std::size_t i = 0; key == kNoKey && i < plan.columns.size(); ++i) {
    if (plan.columns[i].primary_key) key = i;
  }
  // An identity is skipped because it was chosen only after its cells were found in every row.
  if (key != kNoKey && !plan.columns[key].identity &&
      !FillsEveryRowUnsafe(table, plan.columns[key].slot)) {
    plan.notes.push_back(fmt::format(
        "primary-key column {} has rows without a value, which a primary key cannot have: "
        "declared UNIQUE.",
        QuoteIdentifier(plan.columns[key].name)));
    // Clearing the flag here keeps the loop below from adding a second note for this column. The
    // search is not repeated: with keys a and b, where a has a gap, both end up UNIQUE and the
    // table has no primary key.
    plan.columns[key].primary_key = false;
    plan.columns[key].unique = true;
    key = kNoKey;
  }
  for (std::size_t i = 0; i < plan.columns.size(); ++i) {
    ColumnPlan& column = plan.columns[i];
    // kNoKey is the largest size_t and matches no index, so without a key each column still
    // flagged is turned into UNIQUE.
    if (key == i) {
      column.primary_key = true;
      continue;
    }
    if (!column.primary_key) continue;
    plan.notes.push_back(
        fmt::format("primary-key column {} is declared UNIQUE: a SQL table has one primary key.",
                    QuoteIdentifier(column.name)));
    column.primary_key = false;
    column.unique = true;
  }

  if (const std::size_t rows = CountRowsWithExtrasUnsafe(table); rows > 0) {
    plan.notes.push_back(
        fmt::format("{} keys that are not columns of this table; those keys are left out.",
                    Count(rows, "row carried", "rows carried")));
  }
  // Limited to PostgreSQL since only there does a NUL change on its way out. Extra slots are not
  // in plan.columns, so their texts are not counted.
  if (dialect == Dialect::kPostgres) {
    if (const std::size_t texts = CountTextsWithNulUnsafe(table, plan.columns); texts > 0) {
      plan.notes.push_back(fmt::format(
          "{} NUL bytes, which PostgreSQL text cannot hold; each NUL is written as U+FFFD.",
          Count(texts, "text value held", "text values held")));
    }
  }
  return plan;
}

}  // namespace kelvane::dump
