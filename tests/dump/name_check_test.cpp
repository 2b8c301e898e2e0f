/*
 * Checks which table and column names CheckNames accepts for a dialect, and the exact message when
 * it refuses. Each case builds a small in-memory database in which all tables share one column
 * list, then checks it for a single dialect. Many name sets come back under another dialect,
 * because a clash in one engine can be harmless in the next.
 */
#include "dump/name_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/database.h"

namespace kelvane::dump {
namespace {

// A database of tables with the given names, each with the given column names.
std::unique_ptr<storage::Database> MakeDatabase(const std::vector<std::string>& tables,
                                                const std::vector<std::string>& columns) {
  auto database = std::make_unique<storage::Database>();
  database->name = "db";
  for (const std::string& name : tables) {
    // Tables get no rows and each column is TEXT, so the names are what varies between cases.
    storage::TableSchema schema{name, {}};
    // Names are added as given, with no check for duplicates, so the list a, a reaches CheckNames
    // as two columns of the same name.
    for (const std::string& column : columns) schema.columns.push_back({column, "TEXT"});
    database->PutTable(
        std::make_unique<storage::Table>(name, "", schema, std::vector<value::Row>{}, 0));
  }
  return database;
}

TEST(NameCheckTest, RefusesNamesTheEngineWouldNotKeepApartOrNotTake) {
  // Both names are 64 bytes long and differ only in the last one, so cutting them to 63 bytes
  // makes them equal.
  const std::string long_a = std::string(63, 'a') + "x";
  const std::string long_b = std::string(63, 'a') + "y";
  // 62 ASCII bytes and a two-byte letter: cut at 62, before the letter.
  const std::string cut_a = std::string(62, 'b') + "é1";
  // The two-byte letter fills bytes 63 and 64, so a cut at 63 would split it. Dropping it whole
  // leaves the same 62 letters in both names, and the differing digits 1 and 2 are lost as well.
  const std::string cut_b = std::string(62, 'b') + "é2";
  // Letter case counts differently by rule. The sqlite_ prefix is matched in any case, so SQLite_x
  // is refused, while system columns are matched exactly, so XMIN passes where xmin does not. For
  // PostgreSQL and SQLite, messages quote only names that need it; for Kelvane they quote each
  // name and escape unprintable bytes.
  const struct {
    std::vector<std::string> tables;
    std::vector<std::string> columns;
    Dialect dialect;
    std::string error;  // empty: accepted
  } cases[] = {
      {{"users", "Users"},
       {"id"},
       Dialect::kSqlite,
       "tables \"Users\" and users differ only in letter case, which SQLite does not tell apart"},
      {{"users", "Users"}, {"id"}, Dialect::kPostgres, ""},
      {{"t"},
       {"Name", "name"},
       Dialect::kSqlite,
       "table t: columns \"Name\" and name differ only in letter case, which SQLite does not tell "
       "apart"},
      {{"t"}, {"Name", "name"}, Dialect::kPostgres, ""},
      // Only ASCII letters fold in SQLite.
      {{"é", "É"}, {"id"}, Dialect::kSqlite, ""},
      {{"sqlite_stat"},
       {"id"},
       Dialect::kSqlite,
       "table sqlite_stat: SQLite keeps names beginning with sqlite_ for itself"},
      {{"SQLite_x"},
       {"id"},
       Dialect::kSqlite,
       "table \"SQLite_x\": SQLite keeps names beginning with sqlite_ for itself"},
      {{"sqlite_stat", "sqlitex"}, {"id"}, Dialect::kPostgres, ""},
      {{long_a, long_b},
       {"id"},
       Dialect::kPostgres,
       "tables " + long_a + " and " + long_b +
           " are the same in their first 63 bytes, all that PostgreSQL keeps"},
      {{long_a, long_b}, {"id"}, Dialect::kSqlite, ""},
      {{"t"},
       {cut_a, cut_b},
       Dialect::kPostgres,
       "table t: columns \"" + cut_a + "\" and \"" + cut_b +
           "\" are the same in their first 63 bytes, all that PostgreSQL keeps"},
      {{"t"},
       {"id", "xmin"},
       Dialect::kPostgres,
       "table t: column xmin has the name of a PostgreSQL system column"},
      {{"t"},
       {"ctid"},
       Dialect::kPostgres,
       "table t: column ctid has the name of a PostgreSQL system column"},
      {{"t"}, {"XMIN", "oid"}, Dialect::kPostgres, ""},
      {{"t"}, {"xmin"}, Dialect::kSqlite, ""},
      // A name listed twice is one column, declared once.
      {{"t"}, {"a", "a"}, Dialect::kSqlite, ""},
      // Kelvane keeps letter case apart and takes any name a quoted name can hold.
      {{"users", "Users", "sqlite_x", "a \"b\"", long_a, long_b},
       {"Name", "name", "xmin", "it's", "日付"},
       Dialect::kKelvane,
       ""},
      {{"t"},
       {"two\nlines"},
       Dialect::kKelvane,
       "table \"t\": column \"two\\nlines\" holds a control character or bytes that are not "
       "UTF-8, which no statement can name"},
      {{"bad\xFF"},
       {"id"},
       Dialect::kKelvane,
       "table \"bad\\xff\" holds a control character or bytes that are not UTF-8, which no "
       "statement can name"},
      {{"a/b"}, {"id"}, Dialect::kKelvane, "table \"a/b\" has a name that no directory can have"},
      {{"t"},
       {""},
       Dialect::kKelvane,
       "table \"t\": column \"\" holds a control character or bytes that are not UTF-8, which no "
       "statement can name"},
  };
  for (const auto& c : cases) {
    // The temporary database lives until the end of this full expression, so the reference stays
    // valid for the whole CheckNames call.
    const Status checked = CheckNames(*MakeDatabase(c.tables, c.columns), c.dialect);
    if (c.error.empty()) {
      // The streamed message is evaluated only if the expectation fails, so error() is not read on
      // an accepted case.
      EXPECT_TRUE(checked.has_value()) << checked.error().message();
    } else {
      // Must be an ASSERT: going on after a wrongly accepted name would read error() from a status
      // that holds none.
      ASSERT_FALSE(checked.has_value()) << c.error;
      EXPECT_EQ(checked.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace kelvane::dump
