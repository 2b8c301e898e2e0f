// Table statements through the engine: their results and messages, the files they leave, and
// what a restart then loads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/seed_tree.h"
#include "app/seeding.h"
#include "engine/engine.h"
#include "storage/metadata.h"
#include "storage/registry.h"
#include "testing/temp_dir.h"

namespace kelvane::engine {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TableStatementsTest : public ::testing::Test {
 protected:
  TableStatementsTest() : base_((dir_ / "databases").string()) {
    fs::create_directories(base_);
    const Status seeded = app::EnsureDatabaseSeeded(base_, app::SeedFiles(), "main");
    EXPECT_TRUE(seeded.has_value()) << seeded.error().message();
    registry_ = std::make_unique<storage::Registry>(base_);
    engine_ = std::make_unique<Engine>(nullptr, registry_.get());
    EXPECT_EQ(Message("USE main"), "Switched to database 'main'");
  }

  std::string Message(std::string_view sql) {
    auto result = engine_->Execute(sql);
    EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
    return result ? result->message : "";
  }
  std::string ErrorOf(std::string_view sql) {
    auto result = engine_->Execute(sql);
    EXPECT_FALSE(result.has_value()) << sql << " succeeded: " << result->message;
    return result ? "" : result.error().message();
  }
  // The rows of a query, each rendered as its cells joined by "|" ("-" for a missing value).
  std::vector<std::string> Rows(std::string_view sql) {
    auto result = engine_->Execute(sql);
    EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
    std::vector<std::string> rows;
    if (!result || !result->rows) return rows;
    for (std::size_t r = 0; r < result->rows->size(); ++r) {
      std::string line;
      for (const value::Cell& cell : (*result->rows)[r]) {
        if (!line.empty()) line += "|";
        line += cell.is_absent() ? "-" : value::FormatValue(cell.ToValue());
      }
      rows.push_back(line);
    }
    return rows;
  }
  // Saves everything and starts over, as a restart of the program would.
  void Restart() {
    ASSERT_TRUE(registry_->SaveAll());
    engine_.reset();
    registry_ = std::make_unique<storage::Registry>(base_);
    engine_ = std::make_unique<Engine>(nullptr, registry_.get());
    ASSERT_EQ(Message("USE main"), "Switched to database 'main'");
  }
  fs::path TableDir(std::string_view table) const { return fs::path(base_) / "main" / table; }

  testing::TempDir dir_;
  std::string base_;
  std::unique_ptr<storage::Registry> registry_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(TableStatementsTest, CreateTableWritesItsMetaAndTheDatabaseList) {
  EXPECT_EQ(Message("CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, body "
                    "VARCHAR(200) NOT NULL, score DOUBLE PRECISION, done BOOLEAN, due DATE, "
                    "tag TEXT UNIQUE)"),
            "Table 'notes' created");
  // The file the writer would write for this table, and no data file.
  const std::string meta_text = ReadFile(TableDir("notes") / "meta.json");
  auto meta = storage::DecodeTableMeta(meta_text);
  ASSERT_TRUE(meta.has_value()) << meta.error().message();
  EXPECT_EQ(*meta, (storage::TableMeta{"notes",
                                       {{"id", "INT", true, true, true, true},
                                        {"body", "TEXT", false, false, true, false},
                                        {"score", "FLOAT", false, false, false, false},
                                        {"done", "BOOL", false, false, false, false},
                                        {"due", "DATE", false, false, false, false},
                                        {"tag", "TEXT", false, true, false, false}},
                                       0,
                                       0}));
  EXPECT_EQ(meta_text, storage::EncodeTableMeta(*meta));
  EXPECT_FALSE(fs::exists(TableDir("notes") / "data.json"));
  auto database = storage::DecodeDatabaseMeta(ReadFile(fs::path(base_) / "main" / "meta.json"));
  ASSERT_TRUE(database.has_value());
  EXPECT_NE(std::ranges::find(database->tables, "notes"), database->tables.end());

  // The new table takes rows at once, and keeps them over a restart.
  EXPECT_EQ(Message("INSERT INTO notes (body, tag) VALUES ('first', 'a'), ('second', 'b')"),
            "INSERT 2");
  EXPECT_NE(ErrorOf("INSERT INTO notes (body, tag) VALUES ('third', 'a')").find("(unique)"),
            std::string::npos);
  Restart();
  EXPECT_EQ(Rows("SELECT id, body, tag FROM notes"),
            (std::vector<std::string>{"1|first|a", "2|second|b"}));
  // The sequence went on from the file: 3 was spent by the insert refused above.
  EXPECT_EQ(Message("INSERT INTO notes (body) VALUES ('third')"), "INSERT 1");
  EXPECT_EQ(Rows("SELECT id FROM notes WHERE body = 'third'"), (std::vector<std::string>{"4"}));
}

TEST_F(TableStatementsTest, Messages) {
  ASSERT_EQ(Message("CREATE TABLE t (id INT PRIMARY KEY, name TEXT)"), "Table 't' created");
  ASSERT_EQ(Message("INSERT INTO t (id, name) VALUES (1, 'a')"), "INSERT 1");
  const struct {
    const char* sql;
    const char* message;
  } failures[] = {
      {"CREATE TABLE t (x INT)", "table 't' already exists"},
      {"CREATE TABLE users (x INT)", "table 'users' already exists"},
      {"CREATE TABLE u (a INT, b TEXT, a FLOAT)", "duplicate column name: a"},
      {"CREATE TABLE u (a INT PRIMARY KEY, b INT PRIMARY KEY)",
       "table 'u' has more than one primary key"},
      {"CREATE TABLE u (a TEXT PRIMARY KEY AUTO_INCREMENT)",
       "AUTO_INCREMENT needs an INT PRIMARY KEY column: a"},
      {"CREATE TABLE u (a INT AUTO_INCREMENT)",
       "AUTO_INCREMENT needs an INT PRIMARY KEY column: a"},
      {"CREATE TABLE u (a BLOB)", "parse error: unknown column type: BLOB"},
      {"DROP TABLE nosuch", "table not found: nosuch"},
      {"ALTER TABLE nosuch ADD COLUMN a INT", "table not found: nosuch"},
      {"ALTER TABLE t ADD COLUMN name TEXT", "duplicate column name: name"},
      {"ALTER TABLE t ADD COLUMN c INT NOT NULL",
       "cannot add NOT NULL column c to table 't': it has rows"},
      {"ALTER TABLE t ADD COLUMN c INT PRIMARY KEY", "table 't' has more than one primary key"},
      {"ALTER TABLE t DROP COLUMN id", "cannot drop PRIMARY KEY column: id"},
      {"ALTER TABLE t DROP COLUMN nosuch", "no such column: nosuch"},
      {"ALTER TABLE t RENAME TO users", "table 'users' already exists"},
      {"DESCRIBE nosuch", "table not found: nosuch"},
  };
  for (const auto& f : failures) EXPECT_EQ(ErrorOf(f.sql), f.message) << f.sql;
  EXPECT_EQ(Message("CREATE TABLE IF NOT EXISTS t (x INT)"), "Table 't' already exists");
  EXPECT_EQ(Message("DROP TABLE IF EXISTS nosuch"), "Table 'nosuch' does not exist");
  // Nothing above changed the table.
  EXPECT_EQ(Rows("DESCRIBE t"), (std::vector<std::string>{"id|INT|true|true|true|false",
                                                          "name|TEXT|false|false|false|false"}));
  Engine unselected(nullptr, registry_.get());
  EXPECT_EQ(unselected.Execute("CREATE TABLE x (a INT)").error().message(),
            "no database selected. Use 'USE <database_name>' to select one");
}

TEST_F(TableStatementsTest, AlterKeepsTheRowsInMemoryAndOnDisk) {
  ASSERT_EQ(Message("CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, a TEXT, b INT)"),
            "Table 't' created");
  ASSERT_EQ(Message("INSERT INTO t (a, b) VALUES ('x', 1), ('y', 2), ('z', 3)"), "INSERT 3");
  ASSERT_EQ(Message("DELETE FROM t WHERE b = 2"), "DELETE 1");

  EXPECT_EQ(Message("ALTER TABLE t ADD COLUMN c TEXT UNIQUE"), "Column 'c' added to table 't'");
  EXPECT_EQ(Message("UPDATE t SET c = a || '!' WHERE b = 3"), "UPDATE 1");
  EXPECT_EQ(Message("ALTER TABLE t DROP COLUMN b"), "Column 'b' dropped from table 't'");
  EXPECT_EQ(Rows("DESCRIBE t"), (std::vector<std::string>{"id|INT|true|true|true|true",
                                                          "a|TEXT|false|false|false|false",
                                                          "c|TEXT|false|true|false|false"}));
  // The data file no longer holds the dropped column's values.
  EXPECT_EQ(ReadFile(TableDir("t") / "data.json").find("\"b\""), std::string::npos);

  EXPECT_EQ(Message("ALTER TABLE t RENAME TO renamed"), "Table renamed from 't' to 'renamed'");
  EXPECT_FALSE(fs::exists(TableDir("t")));
  EXPECT_EQ(ErrorOf("SELECT * FROM t"), "planning error: table not found: t");
  auto meta = storage::DecodeTableMeta(ReadFile(TableDir("renamed") / "meta.json"));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->name, "renamed");
  EXPECT_EQ(meta->last_insert_id, 3);

  const std::vector<std::string> expected = {"1|x|-", "3|z|z!"};
  EXPECT_EQ(Rows("SELECT * FROM renamed"), expected);
  Restart();
  EXPECT_EQ(Rows("SELECT * FROM renamed"), expected);
  EXPECT_EQ(Message("INSERT INTO renamed (a) VALUES ('w')"), "INSERT 1");
  EXPECT_EQ(Rows("SELECT id FROM renamed WHERE a = 'w'"), (std::vector<std::string>{"4"}));
  EXPECT_NE(ErrorOf("INSERT INTO renamed (a, c) VALUES ('v', 'z!')").find("(unique)"),
            std::string::npos);

  EXPECT_EQ(Message("DROP TABLE renamed"), "Table 'renamed' dropped");
  EXPECT_FALSE(fs::exists(TableDir("renamed")));
  Restart();
  EXPECT_EQ(ErrorOf("SELECT * FROM renamed"), "planning error: table not found: renamed");
}

TEST_F(TableStatementsTest, AWriteToADroppedOrReplacedTableFailsInsteadOfVanishing) {
  ASSERT_EQ(Message("CREATE TABLE t (id INT PRIMARY KEY, a TEXT)"), "Table 't' created");
  for (const char* change : {"ALTER TABLE t ADD COLUMN b INT", "DROP TABLE t"}) {
    SCOPED_TRACE(change);
    // A statement that found the table before the change still holds it.
    const std::shared_ptr<storage::Table> held = engine_->database()->FindTable("t");
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(engine_->Execute(change).has_value());
    const Status inserted = held->Insert(value::Row{{"id", 1}, {"a", "lost"}});
    ASSERT_FALSE(inserted.has_value());
    EXPECT_EQ(inserted.error().message(),
              "table t was changed by a table statement; run the statement again");
  }
}

TEST_F(TableStatementsTest, ShowAndDescribeAnswerWithRows) {
  ASSERT_EQ(Message("CREATE DATABASE other"), "Database 'other' created");
  EXPECT_EQ(Rows("SHOW DATABASES"), (std::vector<std::string>{"main", "other"}));
  EXPECT_EQ(Rows("SHOW TABLES"), (std::vector<std::string>{"inventory", "logs", "order_items",
                                                           "orders", "products", "users"}));
  auto described = engine_->Execute("DESCRIBE users");
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(*described->columns,
            (std::vector<std::string>{"column", "type", "primary_key", "unique", "not_null",
                                      "auto_increment"}));
  EXPECT_EQ(Rows("DESCRIBE users").front(), "id|INT|true|true|true|true");
  Engine unselected(nullptr, registry_.get());
  EXPECT_TRUE(unselected.Execute("SHOW DATABASES").has_value());
  EXPECT_EQ(unselected.Execute("SHOW TABLES").error().message(),
            "no database selected. Use 'USE <database_name>' to select one");
}

}  // namespace
}  // namespace kelvane::engine
