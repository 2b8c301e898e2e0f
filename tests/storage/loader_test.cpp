/*
 * Checks how a database directory is read into memory: one meta.json for the database, and for
 * each table a sub-directory with its own meta.json and an optional data.json. The fixture writes
 * a small valid database to a temporary directory; a test then adds, replaces or removes files and
 * calls LoadDatabase or LoadTable. The tests cover the conversion of values to their column types,
 * the forms of input that are accepted, and the exact error texts, which name the table and row at
 * fault.
 */
#include "storage/loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/error_text.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/table_rows.h"

namespace kelvane::storage {
namespace {

using kelvane::testing::ScopedLogCapture;
using kelvane::testing::WriteFileOrDie;
using value::Value;
namespace fs = std::filesystem;

// last_insert_id is higher than the ids used in the rows, which shows that it is taken from here
// and not worked out from the data. The row_count of 99 matches no data in these tests, and
// loading succeeds regardless.
constexpr char kUsersMeta[] = R"({
  "name": "users",
  "columns": [
    {"name": "id", "type": "INT", "primary_key": true, "unique": true, "not_null": true,
     "auto_increment": true},
    {"name": "username", "type": "TEXT", "primary_key": false, "unique": true, "not_null": true},
    {"name": "age", "type": "INT", "primary_key": false, "unique": false, "not_null": false},
    {"name": "score", "type": "FLOAT", "primary_key": false, "unique": false, "not_null": false}
  ],
  "last_insert_id": 7,
  "row_count": 99
})";

// GoogleTest builds a new fixture for each test, so each one starts from its own temporary
// directory with the users table described but without a data.json.
class LoaderTest : public ::testing::Test {
 protected:
  LoaderTest() { StartDatabase("shop"); }

  // Points Db() at a new database directory holding meta.json and the users table's meta.json.
  void StartDatabase(const std::string& directory) {
    root_ = temp_.path() / directory;
    WriteFileOrDie(Db("meta.json"), R"({"name": "shop", "version": 1})");
    WriteFileOrDie(Db("users/meta.json"), kUsersMeta);
  }

  // Without an argument this gives the database directory itself, with no trailing separator, so
  // it can be compared with the path the loader reports.
  fs::path Db(const std::string& relative = "") const {
    return relative.empty() ? root_ : root_ / relative;
  }

  std::string LoadError() { return kelvane::testing::ErrorText(LoadDatabase(Db().string())); }

  kelvane::testing::TempDir temp_;
  // Set by StartDatabase(), which has to run before Db() gives a useful path.
  fs::path root_;
};

TEST_F(LoaderTest, LoadsTablesWithConvertedIntegers) {
  ScopedLogCapture logs;
  // Each value tests a conversion: the score 3 becomes a float because its column is FLOAT, and
  // the id 2.0 becomes an integer because its column is INT. note is in no column of the schema,
  // so it is kept as it comes, with its nested number read as a float.
  WriteFileOrDie(Db("users/data.json"),
                 R"([{"id": 1, "username": "ann", "age": 3, "score": 3, "note": [1, {"k": null}]},
                {"id": 2.0, "username": "bob", "age": 9007199254740993}])");
  auto database = LoadDatabase(Db().string());
  ASSERT_TRUE(database.has_value()) << database.error().message();
  EXPECT_EQ((*database)->name, "shop");
  EXPECT_EQ((*database)->path, Db().string());
  ASSERT_EQ((*database)->TableCount(), 1u);
  Table* users = (*database)->FindTable("users").get();
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(users->path(), Db("users").string());
  EXPECT_EQ(users->LastInsertId(), 7);
  EXPECT_FALSE(users->Dirty());
  // Loading builds no indexes, not even for the primary key; that is a separate step.
  EXPECT_FALSE(users->HasIndex("id"));
  ASSERT_EQ(users->schema().columns.size(), 4u);
  EXPECT_EQ(users->schema().columns[0], (Column{"id", "INT", true, true, true, true}));
  EXPECT_EQ(users->schema().columns[1], (Column{"username", "TEXT", false, true, true, false}));
  const auto rows = kelvane::testing::SelectAll(*users);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[0].Get("age"), Value(3));
  EXPECT_EQ(*rows[0].Get("score"), Value(3.0));
  EXPECT_EQ(*rows[0].Get("note"),
            Value(value::Array{Value(1.0), Value(value::Object{{"k", Value()}})}));
  EXPECT_EQ(*rows[1].Get("id"), Value(2));
  // A whole number in an INT column reads exactly, beyond 2^53 too.
  EXPECT_EQ(*rows[1].Get("age"), Value(std::int64_t{9007199254740993}));
  // A column missing from the row stays absent and is not filled with null.
  EXPECT_FALSE(rows[1].Contains("score"));

  const auto loaded = logs.EventsWithMessage("table loaded");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].attrs,
            (std::vector<std::pair<std::string, std::string>>{
                {"table", "users"}, {"rows", "#2"}, {"path", Db("users").string()}}));
  const auto done = logs.EventsWithMessage("Database loaded successfully");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].level, log::Level::kInfo);
  EXPECT_EQ(done[0].attrs, (std::vector<std::pair<std::string, std::string>>{
                               {"name", "shop"}, {"path", Db().string()}, {"table_count", "#1"}}));
}

TEST_F(LoaderTest, DataFileForms) {
  // A missing file, an empty array and a bare null all mean a table without rows. A null inside
  // the array still counts as a row, which passes here because username is not marked not-null.
  const struct {
    const char* name;
    std::optional<std::string> data;  // nullopt: no data.json
    std::size_t rows;
  } cases[] = {
      {"missing", std::nullopt, 0},
      {"empty array", "[]", 0},
      {"null", "null", 0},
      {"null element", R"([null, {"username": "a"}])", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileOrDie(Db("t/meta.json"),
                   R"({"name": "t", "columns": [{"name": "username", "type": "TEXT"}]})");
    // The cases share one directory, so the file of the previous case has to go first. Removing a
    // file that does not exist is no error.
    fs::remove(Db("t/data.json"));
    if (c.data.has_value()) WriteFileOrDie(Db("t/data.json"), *c.data);
    auto table = LoadTable(Db("t").string());
    ASSERT_TRUE(table.has_value()) << table.error().message();
    EXPECT_EQ(kelvane::testing::SelectAll(**table).size(), c.rows);
    // The meta of this table has no last_insert_id, which then defaults to 0.
    EXPECT_EQ((*table)->LastInsertId(), 0);
  }
}

TEST_F(LoaderTest, EmptyDataFileFailsTheDatabase) {
  WriteFileOrDie(Db("users/data.json"), "");
  const std::string error = LoadError();
  EXPECT_TRUE(error.starts_with("failed to load table users: ")) << error;
  // The reason after the prefix is not pinned down, but there has to be one. A file of no bytes
  // thus differs from a missing file, which is accepted.
  EXPECT_GT(error.size(), std::string("failed to load table users: ").size());
}

TEST_F(LoaderTest, TableNameComesFromItsMetaAndLaterDirectoryWins) {
  WriteFileOrDie(Db("users/data.json"), R"([{"id": 1, "username": "from users"}])");
  // Both directories claim the table name "users". Sub-directories have to be loaded in name order
  // for users_old to win every time, since std::filesystem leaves the order of directory entries
  // unspecified.
  WriteFileOrDie(Db("users_old/meta.json"), kUsersMeta);
  WriteFileOrDie(Db("users_old/data.json"), R"([{"id": 1, "username": "from users_old"}])");
  WriteFileOrDie(Db("archive/meta.json"), R"({"name": "archive_table"})");
  auto database = LoadDatabase(Db().string());
  ASSERT_TRUE(database.has_value()) << database.error().message();
  const std::vector<std::string> names = (*database)->TableNames();
  EXPECT_EQ(names, (std::vector<std::string>{"archive_table", "users"}));
  Table* users = (*database)->FindTable("users").get();
  EXPECT_EQ(users->path(), Db("users_old").string());
  EXPECT_EQ(*kelvane::testing::SelectAll(*users)[0].Get("username"), Value("from users_old"));
  // A meta without "columns" is accepted and gives an empty schema.
  EXPECT_TRUE((*database)->FindTable("archive_table")->schema().columns.empty());
}

TEST_F(LoaderTest, KeysMatchWhateverTheirLetterCase) {
  // Besides the letter case, this covers unknown keys: "extra" and the column's "unknown" are
  // skipped whatever their values.
  WriteFileOrDie(Db("meta.json"), R"({"NAME": "shop", "Version": 1, "extra": {"x": [1]}})");
  WriteFileOrDie(Db("users/meta.json"), R"({
    "Name": "users",
    "COLUMNS": [{"NAME": "id", "Type": "INT", "Primary_Key": true, "AUTO_INCREMENT": true,
                 "Not_Null": true, "unknown": 5}],
    "Last_Insert_ID": 12
  })");
  auto database = LoadDatabase(Db().string());
  ASSERT_TRUE(database.has_value()) << database.error().message();
  EXPECT_EQ((*database)->name, "shop");
  Table* users = (*database)->FindTable("users").get();
  ASSERT_NE(users, nullptr);
  // "unique" is left out of the meta and reads as false; being a primary key does not turn it on.
  EXPECT_EQ(users->schema().columns[0], (Column{"id", "INT", true, false, true, true}));
  EXPECT_EQ(users->LastInsertId(), 12);
}

TEST_F(LoaderTest, StrayTemporaryFilesAreIgnored) {
  WriteFileOrDie(Db("users/data.json"), R"([{"id": 1, "username": "kept"}])");
  // None of these temporary files would parse, so the load would fail if one were read. The one
  // beside the database's meta.json also shows that a plain file there is not taken for a table.
  WriteFileOrDie(Db("users/meta.json.tmp"), "{garbage");
  WriteFileOrDie(Db("users/data.json.tmp"), "");
  WriteFileOrDie(Db("meta.json.tmp"), "{garbage");
  auto database = LoadDatabase(Db().string());
  ASSERT_TRUE(database.has_value()) << database.error().message();
  EXPECT_EQ(*kelvane::testing::SelectAll(*(*database)->FindTable("users"))[0].Get("username"), Value("kept"));
}

TEST_F(LoaderTest, Failures) {
  struct Case {
    const char* name;
    // Changes made to a valid database, with paths relative to its directory.
    std::vector<std::pair<std::string, std::optional<std::string>>> files;  // nullopt: remove
    std::string error;  // exact text, or a prefix when it ends in "..."
  };
  // This has to be the directory StartDatabase("case") creates below, because some error texts
  // contain the full path.
  const std::string db = (temp_.path() / "case").string();
  // Rows are counted from 0, so the third row is reported as row 2. A null in an INT column is a
  // type mismatch even though age is nullable; only leaving the key out is allowed.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so it is read as a
  // float and refused with the same message as 25.5, although it is a whole number.
  const Case cases[] = {
      {"database meta missing",
       {{"meta.json", std::nullopt}},
       "failed to read database meta: open " + db + "/meta.json: no such file or directory"},
      {"database meta not JSON", {{"meta.json", "{"}}, "failed to parse database meta: ..."},
      {"version a fraction",
       {{"meta.json", R"({"name": "x", "version": 1.5})"}},
       "failed to parse database meta: ..."},
      {"sub-directory without meta",
       {{"empty/readme.txt", "x"}},
       "failed to load table empty: open " + db + "/empty/meta.json: no such file or directory"},
      {"last_insert_id a string",
       {{"users/meta.json", R"({"name": "users", "last_insert_id": "5"})"}},
       "failed to load table users: ..."},
      {"row of wrong type",
       {{"users/data.json",
         R"([{"id": 1, "username": "a"}, {"id": 2, "username": "b"},
             {"id": 3, "username": "c", "age": "abc"}])"}},
       "failed to load table users: data validation failed for row 2 in table users: constraint "
       "violation in users.age - (type_mismatch) - value=abc - expected integer, got string - at "
       "row 2"},
      {"fractional integer",
       {{"users/data.json", R"([{"id": 1, "username": "a", "age": 25.5}])"}},
       "failed to load table users: data validation failed for row 0 in table users: constraint "
       "violation in users.age - (type_mismatch) - value=25.5 - expected integer, got float with "
       "decimal: 25.5 - at row 0"},
      {"null value",
       {{"users/data.json", R"([{"id": 1, "username": "a", "age": null}])"}},
       "failed to load table users: data validation failed for row 0 in table users: constraint "
       "violation in users.age - (type_mismatch) - expected integer, got <nil> - at row 0"},
      {"missing not-null value",
       {{"users/data.json", R"([{"id": 1}])"}},
       "failed to load table users: data validation failed for row 0 in table users: constraint "
       "violation in users.username - (not_null) - missing required value - at row 0"},
      {"rows not an array",
       {{"users/data.json", R"({"id": 1})"}},
       "failed to load table users: ..."},
      {"integer beyond 64 bits",
       {{"users/data.json", R"([{"id": 1, "username": "a", "age": 9223372036854775808}])"}},
       "failed to load table users: data validation failed for row 0 in table users: constraint "
       "violation in users.age - (type_mismatch) - value=9.223372036854776e+18 - expected "
       "integer, got float with decimal: 9.223372036854776e+18 - at row 0"},
      {"integer in exponent form beyond 64 bits",
       {{"users/data.json", R"([{"id": 1, "username": "a", "age": 1e19}])"}},
       "failed to load table users: data validation failed for row 0 in table users: constraint "
       "violation in users.age - (type_mismatch) - value=1e+19 - expected integer, got float with "
       "decimal: 1e+19 - at row 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left from the previous case, such as a broken meta.json or an extra sub-directory,
    // would otherwise decide the result of this one.
    std::filesystem::remove_all(temp_.path() / "case");
    StartDatabase("case");
    for (const auto& [file, content] : c.files) {
      if (content.has_value()) {
        WriteFileOrDie(Db(file), *content);
      } else {
        fs::remove(Db(file));
      }
    }
    ScopedLogCapture logs;
    const std::string error = LoadError();
    if (c.error.ends_with("...")) {
      // Drops the three dots and compares the rest as a prefix, for errors whose ending is left
      // open.
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 3))) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    // A failed load must not report success in the log, whatever stage it reached.
    EXPECT_TRUE(logs.EventsWithMessage("Database loaded successfully").empty());
  }
}

}  // namespace
}  // namespace kelvane::storage
