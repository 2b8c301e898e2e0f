#include "storage/writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "storage/loader.h"
#include "storage_test_util.h"

namespace kelvane::storage {
namespace {

using testing::LogRecorder;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using value::Row;
using value::Value;
namespace fs = std::filesystem;

std::string ErrorText(const Status& status) {
  return status.has_value() ? "<ok>" : status.error().message();
}

TableSchema ItemsSchema() {
  return TableSchema{
      "items",
      {{"id", "INT", true, true, true, true}, {"label", "TEXT", false, false, false, false}}};
}

// The names of every file below `root`, relative, sorted.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(SaveTableTest, EmptyTableWritesOnlyNameAndColumns) {
  TempDir temp;
  fs::create_directories(temp.path() / "items");
  Table table("items", temp.Sub("items"), ItemsSchema(), {}, 0);
  ASSERT_EQ(ErrorText(SaveTable(&table)), "<ok>");
  EXPECT_EQ(ReadFile(temp.path() / "items/meta.json"),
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
  EXPECT_EQ(ReadFile(temp.path() / "items/data.json"), "[]");
  EXPECT_EQ(FilesBelow(temp.path()),
            (std::vector<std::string>{"items/data.json", "items/meta.json"}));
}

TEST(SaveTableTest, RowsInKeyOrderWithExactValueForms) {
  TempDir temp;
  fs::create_directories(temp.path() / "items");
  Table table("items", temp.Sub("items"), ItemsSchema(),
              {Row{{"label", "<b> & \u2028"}, {"id", 1}, {"w", 42.0}, {"z", 0.0000001}},
               Row{{"id", 2}, {"flag", false}, {"n", Value()}}},
              20);
  ASSERT_EQ(ErrorText(table.Insert(Row{{"label", "x"}})), "<ok>");
  LogRecorder logs;
  ASSERT_EQ(ErrorText(SaveTable(&table)), "<ok>");
  EXPECT_EQ(ReadFile(temp.path() / "items/data.json"),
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
  const std::string meta = ReadFile(temp.path() / "items/meta.json");
  EXPECT_TRUE(meta.ends_with("  ],\n  \"last_insert_id\": 21,\n  \"row_count\": 3\n}")) << meta;
  const auto saved = logs.WithMessage("Table saved successfully");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].attrs,
            (std::vector<std::pair<std::string, std::string>>{{"table", "items"},
                                                              {"path", temp.Sub("items")},
                                                              {"last_insert_id", "21"},
                                                              {"row_count", "3"}}));

  // After every row is gone the sequence stays and the count is left out.
  table.Delete([](const Row&) { return true; });
  ASSERT_EQ(ErrorText(SaveTable(&table)), "<ok>");
  EXPECT_TRUE(
      ReadFile(temp.path() / "items/meta.json").ends_with("  ],\n  \"last_insert_id\": 21\n}"));
  EXPECT_EQ(ReadFile(temp.path() / "items/data.json"), "[]");
}

TEST(SaveTableTest, MissingTableOrPath) {
  EXPECT_EQ(ErrorText(SaveTable(nullptr)), "cannot save table: nil or missing path");
  Table no_path("items", "", ItemsSchema(), {}, 0);
  EXPECT_EQ(ErrorText(SaveTable(&no_path)), "cannot save table: nil or missing path");
  EXPECT_EQ(ErrorText(SaveDatabase(nullptr)), "cannot save nil database");
}

TEST(SaveTableTest, UnwritableFloatStopsBeforeAnyFile) {
  TempDir temp;
  fs::create_directories(temp.path() / "items");
  Table table("items", temp.Sub("items"), ItemsSchema(),
              {Row{{"id", 1}, {"w", std::numeric_limits<double>::quiet_NaN()}}}, 1);
  EXPECT_EQ(ErrorText(SaveTable(&table)),
            "failed to marshal rows for items: json: unsupported value: NaN");
  EXPECT_TRUE(FilesBelow(temp.path()).empty());
}

TEST(SaveTableTest, LeftoverTemporaryFileIsOverwrittenAndMovedIntoPlace) {
  TempDir temp;
  WriteFile(temp.path() / "items/data.json.tmp", "stale stale stale stale");
  Table table("items", temp.Sub("items"), ItemsSchema(), {Row{{"id", 1}}}, 1);
  ASSERT_EQ(ErrorText(SaveTable(&table)), "<ok>");
  EXPECT_EQ(ReadFile(temp.path() / "items/data.json"), "[\n  {\n    \"id\": 1\n  }\n]");
  EXPECT_FALSE(fs::exists(temp.path() / "items/data.json.tmp"));
}

TEST(SaveTableTest, RenameFailureNamesTheFile) {
  TempDir temp;
  // A directory where data.json should go cannot be replaced by a file.
  fs::create_directories(temp.path() / "items/data.json/inside");
  Table table("items", temp.Sub("items"), ItemsSchema(), {}, 0);
  const std::string text = ErrorText(SaveTable(&table));
  EXPECT_TRUE(text.starts_with("failed to rename temp \u2192 data.json for table items: rename " +
                               temp.Sub("items/data.json.tmp") + " " + temp.Sub("items/data.json") +
                               ": "))
      << text;
  // meta.json was already replaced; the temporary file of the failed rename stays.
  EXPECT_TRUE(fs::exists(temp.path() / "items/meta.json"));
  EXPECT_TRUE(fs::exists(temp.path() / "items/data.json.tmp"));
}

TEST(SaveDatabaseTest, ListsTablesByTheirOwnNamesAndLogs) {
  TempDir temp;
  WriteFile(temp.path() / "shop/meta.json", R"({"name": "shop", "version": 1})");
  WriteFile(temp.path() / "shop/users_old/meta.json",
            R"({"name": "users", "columns": [{"name": "n", "type": "TEXT"}]})");
  WriteFile(temp.path() / "shop/b/meta.json", R"({"name": "b"})");
  auto database = LoadDatabase(temp.Sub("shop"));
  ASSERT_TRUE(database.has_value()) << database.error().message();
  LogRecorder logs;
  ASSERT_EQ(ErrorText(SaveDatabase(database->get())), "<ok>");
  EXPECT_EQ(ReadFile(temp.path() / "shop/meta.json"),
            "{\n  \"name\": \"shop\",\n  \"version\": 1,\n  \"tables\": [\n    \"b\",\n    "
            "\"users\"\n  ]\n}");
  EXPECT_EQ(ReadFile(temp.path() / "shop/users_old/data.json"), "[]");
  EXPECT_FALSE(fs::exists(temp.path() / "shop/users"));
  const auto saved = logs.WithMessage("Database saved successfully");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].attrs,
            (std::vector<std::pair<std::string, std::string>>{
                {"name", "shop"}, {"path", temp.Sub("shop")}, {"table_count", "2"}}));
  EXPECT_EQ(logs.WithMessage("Table saved successfully").size(), 2u);
}

TEST(SaveDatabaseTest, WithoutTablesTheListIsLeftOut) {
  TempDir temp;
  WriteFile(temp.path() / "shop/meta.json", R"({"name": "shop", "version": 7, "tables": ["x"]})");
  auto database = LoadDatabase(temp.Sub("shop"));
  ASSERT_TRUE(database.has_value());
  ASSERT_EQ(ErrorText(SaveDatabase(database->get())), "<ok>");
  EXPECT_EQ(ReadFile(temp.path() / "shop/meta.json"),
            "{\n  \"name\": \"shop\",\n  \"version\": 1\n}");
}

TEST(SaveDatabaseTest, VanishedTableDirectoryStopsTheSave) {
  TempDir temp;
  const std::string meta = R"({"name": "shop", "version": 1})";
  WriteFile(temp.path() / "shop/meta.json", meta);
  WriteFile(temp.path() / "shop/users/meta.json", R"({"name": "users"})");
  auto database = LoadDatabase(temp.Sub("shop"));
  ASSERT_TRUE(database.has_value());
  fs::remove_all(temp.path() / "shop/users");
  LogRecorder logs;
  const std::string inner = "failed to write temp file meta.json for table users: open " +
                            temp.Sub("shop/users/meta.json.tmp") + ": no such file or directory";
  EXPECT_EQ(ErrorText(SaveDatabase(database->get())), "failed to save table users: " + inner);
  const auto failed = logs.WithMessage("failed to save table during database save");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::kError);
  EXPECT_EQ(failed[0].attrs, (std::vector<std::pair<std::string, std::string>>{{"table", "users"},
                                                                               {"error", inner}}));
  EXPECT_EQ(ReadFile(temp.path() / "shop/meta.json"), meta);
  EXPECT_TRUE(logs.WithMessage("Database saved successfully").empty());
}

TEST(SaveDatabaseTest, SeedDatabaseRoundTripsByteForByte) {
  const fs::path seed = fs::path(KELVANE_SOURCE_DIR) / "seed/main";
  TempDir temp;
  fs::copy(seed, temp.path() / "main", fs::copy_options::recursive);
  const std::vector<std::string> files = FilesBelow(temp.path() / "main");
  ASSERT_EQ(files.size(), 13u);

  auto database = LoadDatabase(temp.Sub("main"));
  ASSERT_TRUE(database.has_value()) << database.error().message();
  EXPECT_EQ((*database)->tables.size(), 6u);
  ASSERT_EQ(ErrorText(SaveDatabase(database->get())), "<ok>");

  EXPECT_EQ(FilesBelow(temp.path() / "main"), files);
  for (const std::string& file : files) {
    EXPECT_EQ(ReadFile(temp.path() / "main" / file), ReadFile(seed / file)) << file;
  }
}

}  // namespace
}  // namespace kelvane::storage
