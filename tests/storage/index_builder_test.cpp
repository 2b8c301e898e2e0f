/*
 * Checks which columns of a table get an index, how index keys are written, and what is left when
 * a build fails. The tests fill in-memory tables, run BuildIndexes or BuildDatabaseIndexes, then
 * read the result through SnapshotIndexes, which maps a column to its keys and the positions of
 * the rows holding them. A key carries its kind, so int64:5 and float64:5 would be different
 * entries. Where log events matter, the capture is created before the build so that it sees them.
 */
#include "storage/index_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/constraint_error.h"
#include "storage_test_util.h"
#include "testing/error_text.h"
#include "testing/log_capture.h"
#include "testing/table_rows.h"

namespace kelvane::storage {
namespace {

using kelvane::testing::ErrorText;
using kelvane::testing::ScopedLogCapture;
using testing::SnapshotIndexes;
using value::Row;
using value::Value;

// The four flags are primary key, unique, not null and auto-increment, in that order. id is a
// primary key without the unique flag, nick is unique but may be absent, and age has no flag at
// all, so a test can tell which flags lead to an index.
TableSchema Schema() {
  return TableSchema{"users",
                     {{"id", "INT", true, false, false, true},
                      {"username", "TEXT", false, true, true, false},
                      {"nick", "TEXT", false, true, false, false},
                      {"age", "INT", false, false, false, false}}};
}

TEST(BuildIndexesTest, IndexesPrimaryKeyAndUniqueColumnsOnly) {
  ScopedLogCapture logs;
  Table table("users", "/p", Schema(),
              {Row{{"id", 1}, {"username", "a"}, {"age", 3}},
               Row{{"id", 2}, {"username", "b"}, {"nick", "bee"}, {"age", 3}}},
              0);
  ASSERT_TRUE(BuildIndexes(table).has_value());
  const auto snapshot = SnapshotIndexes(table);
  using Entries = std::vector<std::pair<std::string, std::vector<std::size_t>>>;
  EXPECT_EQ(snapshot.size(), 3u);
  EXPECT_EQ(snapshot.at("id"), (Entries{{"int64:1", {0}}, {"int64:2", {1}}}));
  // Row 0 has no nick, which a nullable unique column allows. Such a row is left out of the index
  // instead of being filed under a null key.
  EXPECT_EQ(snapshot.at("nick"), (Entries{{"string:bee", {1}}}));
  EXPECT_TRUE(table.HasIndex("username"));
  EXPECT_FALSE(table.HasIndex("age"));

  const auto built = logs.EventsWithMessage("index built");
  ASSERT_EQ(built.size(), 3u);
  EXPECT_EQ(built[0].level, log::Level::kDebug);
  // Events follow column order, so the third one is nick. Its count is 1 although the table has
  // two rows, because only row 1 has a value.
  EXPECT_EQ(built[2].attrs,
            (std::vector<std::pair<std::string, std::string>>{{"table", "users"},
                                                              {"column", "nick"},
                                                              {"unique_values", "#1"},
                                                              {"unique_constraint", "true"}}));
}

TEST(BuildIndexesTest, TableWithoutKeysLogsNothing) {
  ScopedLogCapture logs;
  // Only the not-null flag is set, so the equal values in the two rows break no rule.
  Table table("t", "/p", TableSchema{"t", {{"a", "INT", false, false, true, false}}},
              {Row{{"a", 1}}, Row{{"a", 1}}}, 0);
  ASSERT_TRUE(BuildIndexes(table).has_value());
  EXPECT_TRUE(SnapshotIndexes(table).empty());
  EXPECT_TRUE(logs.Events().empty());
}

TEST(BuildIndexesTest, Failures) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    const char* error;
    // Positions of the rows sharing a key; empty in the cases that check only the error text.
    std::vector<std::size_t> rows_involved;
    std::size_t indexes_left;  // indexes completed before the failing column
  };
  // Columns are built in schema order, so a failure in username leaves the finished id index and a
  // failure in id leaves none. An auto-increment value loses its fraction before it is compared:
  // 1.25 becomes 1 and collides with the 1 in the next row, and the message shows the converted
  // value.
  const Case cases[] = {
      {"not-null unique column lacks a value",
       {Row{{"id", 1}, {"username", "a"}}, Row{{"id", 2}}, Row{{"id", 3}}},
       "constraint violation in users.username - (not_null) - missing required value - at row 1",
       {},
       1},
      {"duplicate text",
       {Row{{"id", 1}, {"username", "ann"}}, Row{{"id", 2}, {"username", "bo"}},
        Row{{"id", 3}, {"username", "ann"}}},
       "constraint violation in users.username - (unique) - value=ann - duplicate value",
       {0, 2},
       1},
      {"duplicate key after dropping the fraction",
       {Row{{"id", 1.25}, {"username", "a"}}, Row{{"id", 1}, {"username", "b"}}},
       "constraint violation in users.id - (unique) - value=1 - duplicate value",
       {0, 1},
       0},
      {"text auto-increment value",
       {Row{{"id", 1}, {"username", "a"}}, Row{{"id", "two"}, {"username", "b"}}},
       "invalid auto-increment value in id row 1: two (want integer)",
       {},
       0},
      {"null auto-increment value",
       {Row{{"id", Value()}, {"username", "a"}}},
       "invalid auto-increment value in id row 0: <nil> (want integer)",
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table("users", "/p", Schema(), c.rows, 0);
    const Status status = BuildIndexes(table);
    EXPECT_EQ(ErrorText(status), c.error);
    // An unexpected success has already failed the text comparison above; this test keeps error()
    // from being called on it.
    if (!status.has_value() && !c.rows_involved.empty()) {
      const ConstraintError* record = status.error().Detail<ConstraintError>();
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->rows, c.rows_involved);
      // A duplicate concerns several rows, so they are listed in rows and the single row_index
      // stays at -1.
      EXPECT_EQ(record->row_index, -1);
    }
    EXPECT_EQ(SnapshotIndexes(table).size(), c.indexes_left);
  }
}

TEST(BuildIndexesTest, AutoIncrementFloatKeysBecomeIntegersOtherColumnsKeepTheirKind) {
  TableSchema schema{
      "t", {{"id", "INT", true, false, false, true}, {"code", "FLOAT", false, true, false, false}}};
  Table table("t", "/p", schema, {Row{{"id", 7.9}, {"code", 5.0}}}, 0);
  ASSERT_TRUE(BuildIndexes(table).has_value());
  const auto snapshot = SnapshotIndexes(table);
  using Entries = std::vector<std::pair<std::string, std::vector<std::size_t>>>;
  // The fraction is cut off, not rounded: 7.9 gives 7. The code column is not auto-increment, so
  // its 5.0 remains a float64 key.
  EXPECT_EQ(snapshot.at("id"), (Entries{{"int64:7", {0}}}));
  EXPECT_EQ(snapshot.at("code"), (Entries{{"float64:5", {0}}}));
  // The stored value itself is untouched.
  EXPECT_EQ(*kelvane::testing::SelectAll(table)[0].Get("id"), Value(7.9));
}

TEST(BuildIndexesTest, WarnsWhenKeysOfDifferentKindsMeet) {
  ScopedLogCapture logs;
  Table table("t", "/p", TableSchema{"t", {{"k", "TEXT", false, true, false, false}}},
              {Row{{"k", "a"}}, Row{{"k", 5}}, Row{{"k", "c"}}}, 0);
  ASSERT_TRUE(BuildIndexes(table).has_value());
  const auto warnings = logs.EventsWithMessage("type inconsistency in column");
  // The number of warnings is left open, since row 2 changes back from int64 to string. Only the
  // first, raised at row 1, is pinned down.
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings[0].level, log::Level::kWarn);
  EXPECT_EQ(
      warnings[0].attrs,
      (std::vector<std::pair<std::string, std::string>>{
          {"column", "k"}, {"previous_type", "string"}, {"new_type", "int64"}, {"row", "#1"}}));
  const auto built = logs.EventsWithMessage("index built");
  ASSERT_EQ(built.size(), 1u);
  // Mixed kinds cause a warning but no failure, and all three values are indexed.
  EXPECT_EQ(built[0].Attr("unique_values"), "#3");
}

TEST(BuildDatabaseIndexesTest, PrefixesTheFailingTableName) {
  Database database;
  database.PutTable(std::make_unique<Table>(
      "a_good", "/p", Schema(), std::vector<Row>{Row{{"id", 1}, {"username", "x"}}}, 0));
  database.PutTable(std::make_unique<Table>(
      "users", "/p", Schema(),
      std::vector<Row>{Row{{"id", 1}, {"username", "x"}}, Row{{"id", 2}, {"username", "x"}}}, 0));
  const Status status = BuildDatabaseIndexes(database);
  EXPECT_EQ(ErrorText(status),
            "failed to build indexes for table users: constraint violation in users.username - "
            "(unique) - value=x - duplicate value");
  ASSERT_FALSE(status.has_value());
  // Adding the table name to the message must keep the detail, so that a caller can still reach
  // the ConstraintError through the outer error.
  EXPECT_NE(status.error().Detail<ConstraintError>(), nullptr);
  EXPECT_TRUE(database.FindTable("a_good")->HasIndex("id"));
}

}  // namespace
}  // namespace kelvane::storage
