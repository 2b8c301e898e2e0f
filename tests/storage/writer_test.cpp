/*
 * Pins down the exact bytes, file names, error texts and log events that saving a table or a whole
 * database produces. Table tests construct a Table directly over a directory in a TempDir, while
 * database tests write a small directory tree, read it with LoadDatabase and save the result back.
 * Outcomes go through ErrorText, so success compares as "<ok>" and a failure as its message. Log
 * events are seen only while a ScopedLogCapture lives, so tests that check them create the guard
 * after their setup and before the save.
 */
#include "storage/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "storage/loader.h"
#include "storage/row_file.h"
#include "testing/error_text.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/table_rows.h"

namespace kelvane::storage {
namespace {

using kelvane::testing::ErrorText;
using kelvane::testing::ReadFileOrEmpty;
using kelvane::testing::ScopedLogCapture;
using kelvane::testing::TempDir;
using kelvane::testing::WriteFileOrDie;
using value::Row;
using value::Value;
namespace fs = std::filesystem;

// The two columns are opposites: id sets all four flags and label sets none, so one saved
// meta.json shows how both set and clear flags are written.
TableSchema ItemsSchema() {
  return TableSchema{
      "items",
      {{"id", "INT", true, true, true, true}, {"label", "TEXT", false, false, false, false}}};
}

// The names of every file below `root`, relative, sorted.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Directories are skipped, so an empty table directory does not appear in the result.
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  // Directory iteration has no specified order; without the sort, comparing against a fixed list
  // would depend on the file system.
  std::sort(files.begin(), files.end());
  return files;
}

// With no rows and a last id of 0, neither last_insert_id nor row_count is written. A clear
// auto_increment is left out for label, while the other three flags are written even when false.
// The file ends at the closing brace, without a newline.
TEST(SaveTableTest, EmptyTableWritesOnlyNameAndColumns) {
  TempDir temp;
  // The table directory has to exist before the save, because the temporary files are opened
  // inside it.
  fs::create_directories(temp.path() / "items");
  Table table("items", (temp / "items").string(), ItemsSchema(), {}, 0);
  ASSERT_EQ(ErrorText(SaveTable(&table)), "<ok>");
  EXPECT_EQ(ReadFileOrEmpty(temp.path() / "items/meta.json"),
            "{\n"
            "  \"name\": \"items\",\n"
            "  \"columns\": [\n"
            "    {\n"
            "      \"name\": \"id\",\n"
            "      \"type\": \"INT\",\n"
            "      \"primary_key\": true,\n"
            "      \"unique\": true,\n"
            "      \"not_null\": true,\n"
            "      \"auto_increment\": true\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"label\",\n"
            "      \"type\": \"TEXT\",\n"
            "      \"primary_key\": false,\n"
            "      \"unique\": false,\n"
            "      \"not_null\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(ReadFileOrEmpty(temp.path() / "items/data.json"), "[]");
  // The full listing also shows that no .tmp file stays behind.
  EXPECT_EQ(FilesBelow(temp.path()),
            (std::vector<std::string>{"items/data.json", "items/meta.json"}));
}

TEST(SaveTableTest, RowsInKeyOrderWithExactValueForms) {
  TempDir temp;
  fs::create_directories(temp.path() / "items");
  Table table("items", (temp / "items").string(), ItemsSchema(),
              {Row{{"label", "<b> & \u2028"}, {"id", 1}, {"w", 42.0}, {"z", 0.0000001}},
               Row{{"id", 2}, {"flag", false}, {"n", value::Value()}}},
              20);
  // The row brings no id, so it takes the next one in the sequence: the table was built with 20 as
  // its last id, so this row gets 21.
  ASSERT_EQ(ErrorText(table.Insert(Row{{"label", "x"}})), "<ok>");
  ScopedLogCapture logs;
  ASSERT_EQ(ErrorText(SaveTable(&table)), "<ok>");
  EXPECT_EQ(ReadFileOrEmpty(temp.path() / "items/data.json"),
            "[\n"
            "  {\n"
            "    \"id\": 1,\n"
            "    \"label\": \"\\u003cb\\u003e \\u0026 \\u2028\",\n"
            "    \"w\": 42,\n"
            "    \"z\": 1e-7\n"
            "  },\n"
            "  {\n"
            "    \"flag\": false,\n"
            "    \"id\": 2,\n"
            "    \"n\": null\n"
            "  },\n"
            "  {\n"
            "    \"id\": 21,\n"
            "    \"label\": \"x\"\n"
            "  }\n"
            "]");
  const std::string meta = ReadFileOrEmpty(temp.path() / "items/meta.json");
  // Only the tail is compared, since the column list is already pinned by the empty-table test.
  // The last id (21) and the count (3) differ here, so one cannot stand in for the other.
  EXPECT_TRUE(meta.ends_with("  ],\n  \"last_insert_id\": 21,\n  \"row_count\": 3\n}")) << meta;
  const auto saved = logs.EventsWithMessage("Table saved successfully");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].attrs,
            (std::vector<std::pair<std::string, std::string>>{{"table", "items"},
                                                              {"path", (temp / "items").string()},
                                                              {"last_insert_id", "#21"},
                                                              {"row_count", "#3"}}));

  // After every row is gone the sequence stays and the count is left out.
  kelvane::testing::DeleteWhere(table, [](const Row&) { return true; });
  ASSERT_EQ(ErrorText(SaveTable(&table)), "<ok>");
  EXPECT_TRUE(ReadFileOrEmpty(temp.path() / "items/meta.json")
                  .ends_with("  ],\n  \"last_insert_id\": 21\n}"));
  EXPECT_EQ(ReadFileOrEmpty(temp.path() / "items/data.json"), "[]");
}

// A null table and a table with an empty path share one message; a null database has its own.
TEST(SaveTableTest, MissingTableOrPath) {
  EXPECT_EQ(ErrorText(SaveTable(nullptr)), "cannot save table: nil or missing path");
  Table no_path("items", "", ItemsSchema(), {}, 0);
  EXPECT_EQ(ErrorText(SaveTable(&no_path)), "cannot save table: nil or missing path");
  EXPECT_EQ(ErrorText(SaveDatabase(nullptr)), "cannot save nil database");
}

// NaN has no JSON form, so encoding the rows fails. Rows are encoded before any file is opened,
// which is why not even meta.json exists afterwards.
TEST(SaveTableTest, UnwritableFloatStopsBeforeAnyFile) {
  TempDir temp;
  fs::create_directories(temp.path() / "items");
  Table table("items", (temp / "items").string(), ItemsSchema(),
              {Row{{"id", 1}, {"w", std::numeric_limits<double>::quiet_NaN()}}}, 1);
  EXPECT_EQ(ErrorText(SaveTable(&table)),
            "failed to marshal rows for items: json: unsupported value: NaN");
  EXPECT_TRUE(FilesBelow(temp.path()).empty());
}

// A .tmp file left by an interrupted save must neither block the next save nor leak its text into
// the result.
TEST(SaveTableTest, LeftoverTemporaryFileIsOverwrittenAndMovedIntoPlace) {
  TempDir temp;
  WriteFileOrDie(temp.path() / "items/data.json.tmp", "stale stale stale stale");
  Table table("items", (temp / "items").string(), ItemsSchema(), {Row{{"id", 1}}}, 1);
  ASSERT_EQ(ErrorText(SaveTable(&table)), "<ok>");
  EXPECT_EQ(ReadFileOrEmpty(temp.path() / "items/data.json"), "[\n  {\n    \"id\": 1\n  }\n]");
  // The temporary file is renamed rather than copied, so its name is gone after a successful save.
  EXPECT_FALSE(fs::exists(temp.path() / "items/data.json.tmp"));
}

TEST(SaveTableTest, RenameFailureNamesTheFile) {
  TempDir temp;
  // A directory where data.json should go cannot be replaced by a file.
  fs::create_directories(temp.path() / "items/data.json/inside");
  Table table("items", (temp / "items").string(), ItemsSchema(), {}, 0);
  const std::string text = ErrorText(SaveTable(&table));
  // Only the start is compared, because the text after the last colon is the system's own reason
  // for the failed rename.
  EXPECT_TRUE(text.starts_with("failed to rename temp \u2192 data.json for table items: rename " +
                               (temp / "items/data.json.tmp").string() + " " +
                               (temp / "items/data.json").string() + ": "))
      << text;
  // meta.json was already replaced; the temporary file of the failed rename is removed.
  EXPECT_TRUE(fs::exists(temp.path() / "items/meta.json"));
  EXPECT_FALSE(fs::exists(temp.path() / "items/data.json.tmp"));
}

// The directory users_old holds a table named users. The database's list uses the table name,
// while the table's files go back to the directory it was loaded from. The list is sorted by name:
// b, then users.
TEST(SaveDatabaseTest, ListsTablesByTheirOwnNamesAndLogs) {
  TempDir temp;
  WriteFileOrDie(temp.path() / "shop/meta.json", R"({"name": "shop", "version": 1})");
  WriteFileOrDie(temp.path() / "shop/users_old/meta.json",
                 R"({"name": "users", "columns": [{"name": "n", "type": "TEXT"}]})");
  WriteFileOrDie(temp.path() / "shop/b/meta.json", R"({"name": "b"})");
  auto database = LoadDatabase((temp / "shop").string());
  ASSERT_TRUE(database.has_value()) << database.error().message();
  ScopedLogCapture logs;
  ASSERT_EQ(ErrorText(SaveDatabase(database->get())), "<ok>");
  EXPECT_EQ(ReadFileOrEmpty(temp.path() / "shop/meta.json"),
            "{\n  \"name\": \"shop\",\n  \"version\": 1,\n  \"tables\": [\n    \"b\",\n    "
            "\"users\"\n  ]\n}");
  // This table was loaded without a data.json; saving it creates one that holds an empty array.
  EXPECT_EQ(ReadFileOrEmpty(temp.path() / "shop/users_old/data.json"), "[]");
  // Saving under the table name instead of the loaded path would have created this directory.
  EXPECT_FALSE(fs::exists(temp.path() / "shop/users"));
  const auto saved = logs.EventsWithMessage("Database saved successfully");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].attrs,
            (std::vector<std::pair<std::string, std::string>>{
                {"name", "shop"}, {"path", (temp / "shop").string()}, {"table_count", "#2"}}));
  EXPECT_EQ(logs.EventsWithMessage("Table saved successfully").size(), 2u);
}

// The stored version 7 and the list ["x"] are not carried over. The save writes version 1 and
// lists the tables the database holds, here none, so the key disappears.
TEST(SaveDatabaseTest, WithoutTablesTheListIsLeftOut) {
  TempDir temp;
  WriteFileOrDie(temp.path() / "shop/meta.json",
                 R"({"name": "shop", "version": 7, "tables": ["x"]})");
  auto database = LoadDatabase((temp / "shop").string());
  ASSERT_TRUE(database.has_value());
  ASSERT_EQ(ErrorText(SaveDatabase(database->get())), "<ok>");
  EXPECT_EQ(ReadFileOrEmpty(temp.path() / "shop/meta.json"),
            "{\n  \"name\": \"shop\",\n  \"version\": 1\n}");
}

TEST(SaveDatabaseTest, VanishedTableDirectoryStopsTheSave) {
  TempDir temp;
  const std::string meta = R"({"name": "shop", "version": 1})";
  WriteFileOrDie(temp.path() / "shop/meta.json", meta);
  WriteFileOrDie(temp.path() / "shop/users/meta.json", R"({"name": "users"})");
  auto database = LoadDatabase((temp / "shop").string());
  ASSERT_TRUE(database.has_value());
  // Removed only after loading, so the table in memory still points to a directory that is gone.
  fs::remove_all(temp.path() / "shop/users");
  ScopedLogCapture logs;
  // meta.json is the first file a table save opens, so the error names it and not data.json.
  const std::string inner = "failed to write temp file meta.json for table users: open " +
                            (temp / "shop/users/meta.json.tmp").string() +
                            ": no such file or directory";
  // The returned error wraps the table's own message in a prefix, while the log event carries the
  // inner message alone and names the table in a separate attribute.
  EXPECT_EQ(ErrorText(SaveDatabase(database->get())), "failed to save table users: " + inner);
  const auto failed = logs.EventsWithMessage("failed to save table during database save");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::kError);
  EXPECT_EQ(failed[0].attrs, (std::vector<std::pair<std::string, std::string>>{{"table", "users"},
                                                                               {"error", inner}}));
  // The database's own meta.json keeps its old bytes when a table fails.
  EXPECT_EQ(ReadFileOrEmpty(temp.path() / "shop/meta.json"), meta);
  EXPECT_TRUE(logs.EventsWithMessage("Database saved successfully").empty());
}

// Tables b and d fail while a and c succeed, so a failure falls both before and after a successful
// save. The returned error starts with the first failure, and the log holds one event for each.
TEST(SaveDatabaseTest, EveryTableIsSavedWhenOneFailsAndEveryFailureIsReported) {
  TempDir temp;
  const std::string meta = R"({"name": "shop", "version": 1})";
  WriteFileOrDie(temp.path() / "shop/meta.json", meta);
  for (const char* name : {"a", "b", "c", "d"}) {
    WriteFileOrDie(
        temp.path() / "shop" / name / "meta.json",
        std::string(R"({"name": ")") + name + R"(", "columns": [{"name": "n", "type": "INT"}]})");
  }
  auto database = LoadDatabase((temp / "shop").string());
  ASSERT_TRUE(database.has_value()) << database.error().message();
  // The new row gives a and c content that was not on disk before, so finding it there proves they
  // were really saved.
  for (const std::shared_ptr<Table>& table : (*database)->Tables()) {
    ASSERT_TRUE(table->Insert(Row{{"n", 7}}).has_value());
  }
  fs::remove_all(temp.path() / "shop/b");
  fs::remove_all(temp.path() / "shop/d");

  ScopedLogCapture logs;
  const std::string text = ErrorText(SaveDatabase(database->get()));
  EXPECT_TRUE(
      text.starts_with("failed to save table b: failed to write temp file meta.json for "
                       "table b: open "))
      << text;
  const auto failed = logs.EventsWithMessage("failed to save table during database save");
  // Events come in table name order, b before d here and a before c below, even though the save
  // goes on past the failure of b.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0].Attr("table"), "b");
  EXPECT_EQ(failed[1].Attr("table"), "d");
  const auto saved = logs.EventsWithMessage("Table saved successfully");
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].Attr("table"), "a");
  EXPECT_EQ(saved[1].Attr("table"), "c");
  // The tables that could be written hold their new row; nothing is left half-written.
  for (const char* name : {"a", "c"}) {
    EXPECT_EQ(ReadFileOrEmpty(temp.path() / "shop" / name / "data.json"),
              "[\n  {\n    \"n\": 7\n  }\n]")
        << name;
  }
  // Neither a .tmp file nor any file under b or d may appear, so a failed save does not bring back
  // the removed directories.
  EXPECT_EQ(FilesBelow(temp.path() / "shop"),
            (std::vector<std::string>{"a/data.json", "a/meta.json", "c/data.json", "c/meta.json",
                                      "meta.json"}));
  EXPECT_EQ(ReadFileOrEmpty(temp.path() / "shop/meta.json"), meta);
}

TEST(SaveTableTest, LargeTablesAreWrittenInBlocksWithTheSameBytes) {
  // Enough rows for several formatting blocks, with deleted rows between them.
  TempDir temp;
  fs::create_directories(temp.path() / "items");
  std::vector<Row> rows;
  for (int i = 1; i <= 100000; ++i) {
    // Labels alternate between text that needs escaping and numbers: row 3 gets the quoted text,
    // row 1 gets 0.5 and row 2 gets 1.
    rows.push_back(Row{{"id", i}, {"label", i % 3 == 0 ? Value("x\"<y>") : Value(i * 0.5)}});
  }
  Table table("items", (temp / "items").string(), ItemsSchema(), rows, 100000);
  // Drops every seventh id, 14285 of the 100000, leaving 85715 rows with gaps spread over the
  // whole table.
  kelvane::testing::DeleteWhere(table, [](const Row& row) { return row.Get("id")->AsInt() % 7 == 0; });
  // The same condition is applied to the plain vector, which then serves as the reference for what
  // the table should still hold.
  std::erase_if(rows, [](const Row& row) { return row.Get("id")->AsInt() % 7 == 0; });
  ASSERT_EQ(ErrorText(SaveTable(&table)), "<ok>");
  // Encoding the remaining rows in one call gives the bytes that the saved file has to match.
  Expected<std::string> expected = EncodeRows(rows);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(ReadFileOrEmpty(temp.path() / "items/data.json"), *expected);
}

TEST(SaveDatabaseTest, SeedDatabaseRoundTripsByteForByte) {
  const fs::path seed = fs::path(KELVANE_SOURCE_DIR) / "seed/main";
  TempDir temp;
  // Works on a copy, so saving does not touch the seed directory in the source tree.
  fs::copy(seed, temp.path() / "main", fs::copy_options::recursive);
  const std::vector<std::string> files = FilesBelow(temp.path() / "main");
  // The exact count keeps the loop below from passing on an empty list. It fits the 6 tables with
  // two files each, plus the database's meta.json.
  ASSERT_EQ(files.size(), 13u);

  auto database = LoadDatabase((temp / "main").string());
  ASSERT_TRUE(database.has_value()) << database.error().message();
  EXPECT_EQ((*database)->TableCount(), 6u);
  ASSERT_EQ(ErrorText(SaveDatabase(database->get())), "<ok>");

  // The listing was taken before loading, so this catches both files that the save added and files
  // that it lost.
  EXPECT_EQ(FilesBelow(temp.path() / "main"), files);
  for (const std::string& file : files) {
    EXPECT_EQ(ReadFileOrEmpty(temp.path() / "main" / file), ReadFileOrEmpty(seed / file)) << file;
  }
}

}  // namespace
}  // namespace kelvane::storage
