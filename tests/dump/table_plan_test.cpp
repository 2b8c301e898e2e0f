/*
 * Plans the dump of small in-memory tables for PostgreSQL and SQLite and checks the column types,
 * constraints, identity, row counts and notes that result. Plan builds a table from columns and
 * rows, locks it and runs the planner; Describe turns planned columns into text lines that can be
 * compared as a whole. Notes are matched by substring, so the tests fix what a note says but not
 * its full wording.
 */
#include "dump/table_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <shared_mutex>
#include <string>
#include <vector>

#include "storage/column.h"
#include "storage/table.h"
#include "value/row.h"

namespace kelvane::dump {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The flags go by position: primary key, unique, not null, auto-increment. Col("id", "INT", true,
// false, false, true) is an auto-increment primary key without the other two.
storage::Column Col(std::string name, std::string type, bool primary_key = false,
                    bool unique = false, bool not_null = false, bool auto_increment = false) {
  return storage::Column{std::move(name), std::move(type), primary_key,
                         unique,          not_null,        auto_increment};
}

TablePlan Plan(std::vector<storage::Column> columns, std::vector<value::Row> rows, Dialect dialect,
               std::int64_t last_insert_id = 0) {
  storage::Table table("t", "", storage::TableSchema{"t", std::move(columns)}, std::move(rows),
                       last_insert_id);
  // PlanTableUnsafe runs with the table's mutex already held. The lock is declared after the
  // table, so it is released before the table is destroyed.
  std::shared_lock lock(table.mutex());
  return PlanTableUnsafe(table, dialect);
}

// Name, declared type and constraints of each planned column, in one comparable line.
std::vector<std::string> Describe(const TablePlan& plan) {
  // The words are added in a fixed order, which expected lines have to follow. postgres_time is
  // not among them and needs a check of its own.
  std::vector<std::string> lines;
  for (const ColumnPlan& column : plan.columns) {
    std::string line = column.name + " " + std::string(column.sql_type);
    if (column.identity) line += " identity";
    if (column.primary_key) line += " pk";
    if (column.unique) line += " unique";
    if (column.not_null) line += " not_null";
    lines.push_back(line);
  }
  return lines;
}

TEST(TablePlanTest, TheAutoIncrementColumnIsTheOnePrimaryKeyEvenWhenNotTheFirst) {
  for (const Dialect dialect : {Dialect::kPostgres, Dialect::kSqlite}) {
    // All three columns claim the primary key, but one table can have only one. The last id, 9,
    // differs from the stored 7, so taking the largest id from the rows would fail below.
    const TablePlan plan =
        Plan({Col("code", "TEXT", true, false, true), Col("id", "INT", true, true, true, true),
              Col("alt", "TEXT", true)},
             {value::Row{{"code", "a"}, {"id", 7}, {"alt", "x"}}}, dialect, 9);
    const std::string integer = dialect == Dialect::kPostgres ? "BIGINT" : "INTEGER";
    EXPECT_THAT(Describe(plan),
                ElementsAre("code TEXT unique not_null",
                            "id " + integer + " identity pk unique not_null", "alt TEXT unique"));
    EXPECT_EQ(plan.identity, 1u);
    EXPECT_EQ(plan.last_insert_id, 9);
    ASSERT_EQ(plan.notes.size(), 2u);
    EXPECT_THAT(plan.notes[0], HasSubstr("primary-key column code is declared UNIQUE"));
    EXPECT_THAT(plan.notes[1], HasSubstr("primary-key column alt is declared UNIQUE"));
  }
}

TEST(TablePlanTest, AnAutoIncrementColumnThatCannotBeAnIdentityStaysPlain) {
  // A FLOAT auto-increment column: no identity in either engine, but still the primary key.
  const TablePlan floats =
      Plan({Col("id", "FLOAT", true, false, false, true), Col("v", "TEXT")},
           {value::Row{{"id", 1.0}}, value::Row{{"id", 2.5}}}, Dialect::kSqlite, 4);
  EXPECT_THAT(Describe(floats), ElementsAre("id REAL pk", "v TEXT"));
  EXPECT_FALSE(floats.identity.has_value());
  ASSERT_EQ(floats.notes.size(), 1u);
  EXPECT_THAT(floats.notes[0], HasSubstr("auto-increment column id is FLOAT, not INT"));
  EXPECT_THAT(floats.notes[0], HasSubstr("stood at 4"));

  // A row without a value: neither identity nor primary key can hold it.
  const TablePlan gaps = Plan({Col("id", "INT", true, false, false, true)},
                              {value::Row{{"id", 1}}, value::Row{}}, Dialect::kPostgres, 1);
  // The second row has no id, and one such row is enough. UNIQUE still fits because PostgreSQL
  // lets a unique column hold NULLs.
  EXPECT_THAT(Describe(gaps), ElementsAre("id BIGINT unique"));
  EXPECT_FALSE(gaps.identity.has_value());
  ASSERT_EQ(gaps.notes.size(), 2u);
  EXPECT_THAT(gaps.notes[0], HasSubstr("has rows without a value: declared without identity"));
  EXPECT_THAT(gaps.notes[1], HasSubstr("which a primary key cannot have: declared UNIQUE"));
}

TEST(TablePlanTest, ANameListedTwiceIsDeclaredOnceWithAllItsFlags) {
  const TablePlan plan =
      Plan({Col("a", "INT", false, true), Col("b", "TEXT"), Col("a", "FLOAT", false, false, true)},
           {value::Row{{"a", 1}, {"b", "x"}}}, Dialect::kPostgres);
  // The first entry decides place and type, so INT gives BIGINT and the later FLOAT has no effect;
  // unique comes from the first entry, not_null from the second.
  EXPECT_THAT(Describe(plan), ElementsAre("a BIGINT unique not_null", "b TEXT"));
  ASSERT_EQ(plan.notes.size(), 1u);
  EXPECT_THAT(plan.notes[0], HasSubstr("column a appears 2 times"));
}

TEST(TablePlanTest, CountsRowsWithKeysBeyondTheSchemaAndTextsWithNul) {
  // The lengths are needed because a string built from a bare literal ends at its first NUL:
  // "x\0y" would become "x".
  const std::vector<value::Row> rows = {
      value::Row{{"a", std::string("x\0y", 3)}, {"extra", 1}},
      value::Row{{"a", "plain"}},
      value::Row{{"a", std::string("\0", 1)}, {"more", value::Value()}, {"other", "z"}},
  };
  const TablePlan postgres = Plan({Col("a", "TEXT")}, rows, Dialect::kPostgres);
  // Rows are counted, not keys: the third row has two stray keys but adds one, which with the
  // first row makes 2.
  EXPECT_THAT(postgres.notes,
              ElementsAre(HasSubstr("2 rows carried keys that are not columns of this table"),
                          HasSubstr("2 text values held NUL bytes")));
  // SQLite keeps NUL bytes.
  const TablePlan sqlite = Plan({Col("a", "TEXT")}, rows, Dialect::kSqlite);
  EXPECT_THAT(sqlite.notes, ElementsAre(HasSubstr("2 rows carried keys")));
  EXPECT_EQ(sqlite.row_count, 3u);
}

TEST(TablePlanTest, DateAndTimeKeepTheirTypeInPostgresOnlyWhenEveryValueFits) {
  const std::vector<storage::Column> columns = {Col("d_ok", "DATE"), Col("d_zero", "DATE"),
                                                Col("t_ok", "TIME"), Col("t_date", "TIME")};
  // The second row leaves out d_ok and t_ok, so a missing value does not cost a column its type.
  // One unfit value does: PostgreSQL's DATE has no year 0000, and a full timestamp is not a time
  // of day.
  const std::vector<value::Row> rows = {
      value::Row{{"d_ok", "2024-01-13"},
                 {"d_zero", "2024-01-13"},
                 {"t_ok", "9:05"},
                 {"t_date", "10:00:00"}},
      value::Row{{"d_zero", "0000-01-01"}, {"t_date", "2024-01-13T10:00:00Z"}},
  };
  const TablePlan postgres = Plan(columns, rows, Dialect::kPostgres);
  EXPECT_THAT(Describe(postgres),
              ElementsAre("d_ok DATE", "d_zero TEXT", "t_ok TIME", "t_date TEXT"));
  EXPECT_TRUE(postgres.columns[2].postgres_time);
  EXPECT_FALSE(postgres.columns[3].postgres_time);
  EXPECT_THAT(postgres.notes,
              ElementsAre(HasSubstr("DATE column d_zero"), HasSubstr("TIME column t_date")));

  const TablePlan sqlite = Plan(columns, rows, Dialect::kSqlite);
  EXPECT_THAT(Describe(sqlite),
              ElementsAre("d_ok TEXT", "d_zero TEXT", "t_ok TEXT", "t_date TEXT"));
  EXPECT_THAT(sqlite.notes, IsEmpty());
}

TEST(TablePlanTest, ATableWithoutColumnsIsLeftOutOfSqliteOnly) {
  const std::vector<value::Row> rows = {value::Row{}, value::Row{{"stray", 1}}};
  // SQLite cannot create a table without columns; PostgreSQL can, so there the rows still count.
  const TablePlan sqlite = Plan({}, rows, Dialect::kSqlite);
  EXPECT_TRUE(sqlite.left_out);
  EXPECT_THAT(sqlite.notes, ElementsAre(HasSubstr("left out with its 2 rows")));
  const TablePlan postgres = Plan({}, rows, Dialect::kPostgres);
  EXPECT_FALSE(postgres.left_out);
  EXPECT_EQ(postgres.row_count, 2u);
}

}  // namespace
}  // namespace kelvane::dump
