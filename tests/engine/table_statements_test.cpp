// Table statements through the engine: their results and messages, the files they leave, and
// what a restart then loads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/seed_tree.h"
#include "app/seeding.h"
#include "engine/engine.h"
#include "query/access_path.h"
#include "storage/metadata.h"
#include "storage/registry.h"
#include "testing/temp_dir.h"

namespace kelvane::engine {
namespace {

namespace fs = std::filesystem;

// Runs table and index statements against a seeded database and checks three places: the reply,
// the files under the database directory, and what a new registry loads from those files. Message,
// ErrorOf and Rows each run one statement on engine_ and reduce the result to text; ReadFile and
// TableDir give the tests the raw files, which the storage decoders then read. Restart saves
// through the registry and replaces both registry and engine, so the checks after it rest on what
// is on disk. A new engine has no database selected until it runs USE.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The members are declared in the order they depend on each other, so they are destroyed engine
// first and directory last.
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

  // A failure is recorded without stopping the test, and the empty string returned then fails the
  // caller's comparison too.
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
    // A reply without rows, as after a plain INSERT, and a query that finds nothing both give an
    // empty list here, because the column names are left out.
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
    // Fatal checks compile only in a function returning void, and they leave just this function,
    // not the test calling it. Saving comes first, since whatever is only in memory is lost with
    // the old registry.
    ASSERT_TRUE(registry_->SaveAll());
    // The old engine points to the old registry, so it goes before the registry is replaced.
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
  // The written types are reduced to the stored ones: INTEGER to INT, VARCHAR(200) to TEXT with
  // its length dropped, DOUBLE PRECISION to FLOAT, BOOLEAN to BOOL. The four flags are primary
  // key, unique, not null and auto-increment, in the order DESCRIBE shows them; PRIMARY KEY sets
  // the next two as well.
  EXPECT_EQ(*meta, (storage::TableMeta{"notes",
                                       {{"id", "INT", true, true, true, true},
                                        {"body", "TEXT", false, false, true, false},
                                        {"score", "FLOAT", false, false, false, false},
                                        {"done", "BOOL", false, false, false, false},
                                        {"due", "DATE", false, false, false, false},
                                        {"tag", "TEXT", false, true, false, false}},
                                       0,
                                       0,
                                       {}}));
  // Decoding and encoding again must give the very same text, so the file holds nothing the
  // decoder passed over.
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
  // The row is needed below: the refusal to add a NOT NULL column rests on the table having rows.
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
  // IF NOT EXISTS and IF EXISTS turn the error into an ordinary reply. The columns given are
  // ignored for a table that exists: t does not get x, as the DESCRIBE below shows.
  EXPECT_EQ(Message("CREATE TABLE IF NOT EXISTS t (x INT)"), "Table 't' already exists");
  EXPECT_EQ(Message("DROP TABLE IF EXISTS nosuch"), "Table 'nosuch' does not exist");
  // Nothing above changed the table.
  EXPECT_EQ(Rows("DESCRIBE t"), (std::vector<std::string>{"id|INT|true|true|true|false",
                                                          "name|TEXT|false|false|false|false"}));
  // This engine shares the registry but has run no USE, and the selection is kept per engine.
  Engine unselected(nullptr, registry_.get());
  EXPECT_EQ(unselected.Execute("CREATE TABLE x (a INT)").error().message(),
            "no database selected. Use 'USE <database_name>' to select one");
}

TEST_F(TableStatementsTest, AlterKeepsTheRowsInMemoryAndOnDisk) {
  ASSERT_EQ(Message("CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, a TEXT, b INT)"),
            "Table 't' created");
  ASSERT_EQ(Message("INSERT INTO t (a, b) VALUES ('x', 1), ('y', 2), ('z', 3)"), "INSERT 3");
  ASSERT_EQ(Message("DELETE FROM t WHERE b = 2"), "DELETE 1");

  // UNIQUE is accepted although both remaining rows get no value in c: missing values do not count
  // as duplicates.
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
  // The sequence moves with the table: 3 was the last id given, so the insert after the restart
  // gets 4.
  EXPECT_EQ(meta->last_insert_id, 3);

  const std::vector<std::string> expected = {"1|x|-", "3|z|z!"};
  EXPECT_EQ(Rows("SELECT * FROM renamed"), expected);
  Restart();
  EXPECT_EQ(Rows("SELECT * FROM renamed"), expected);
  EXPECT_EQ(Message("INSERT INTO renamed (a) VALUES ('w')"), "INSERT 1");
  EXPECT_EQ(Rows("SELECT id FROM renamed WHERE a = 'w'"), (std::vector<std::string>{"4"}));
  // Id 3 already holds 'z!' in c, so the unique rule added by ALTER has come through the drop of
  // b, the rename and the restart.
  EXPECT_NE(ErrorOf("INSERT INTO renamed (a, c) VALUES ('v', 'z!')").find("(unique)"),
            std::string::npos);

  EXPECT_EQ(Message("DROP TABLE renamed"), "Table 'renamed' dropped");
  EXPECT_FALSE(fs::exists(TableDir("renamed")));
  // The save inside Restart must not write the dropped table back.
  Restart();
  EXPECT_EQ(ErrorOf("SELECT * FROM renamed"), "planning error: table not found: renamed");
}

TEST_F(TableStatementsTest, AWriteToADroppedOrReplacedTableFailsInsteadOfVanishing) {
  ASSERT_EQ(Message("CREATE TABLE t (id INT PRIMARY KEY, a TEXT)"), "Table 't' created");
  // The rounds build on each other: after ADD COLUMN the name t leads to the changed table, and
  // the second round takes hold of that one and drops it.
  for (const char* change : {"ALTER TABLE t ADD COLUMN b INT", "DROP TABLE t"}) {
    SCOPED_TRACE(change);
    // A statement that found the table before the change still holds it.
    const std::shared_ptr<storage::Table> held = engine_->database()->FindTable("t");
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(engine_->Execute(change).has_value());
    // The insert goes to the held object directly, past the engine, as it would from a statement
    // that looked the table up before the change. The shared_ptr keeps the object alive, so
    // without the refusal the row would go into a table the database no longer reads from.
    const Status inserted = held->Insert(value::Row{{"id", 1}, {"a", "lost"}});
    ASSERT_FALSE(inserted.has_value());
    EXPECT_EQ(inserted.error().message(),
              "table t was changed by a table statement; run the statement again");
  }
}

TEST_F(TableStatementsTest, IndexStatementsAnswerAndKeepTheirDefinitionInMetaJson) {
  ASSERT_EQ(Message("CREATE TABLE t (id INT PRIMARY KEY, g INT, name TEXT)"), "Table 't' created");
  ASSERT_EQ(Message("INSERT INTO t VALUES (1, 10, 'a'), (2, 20, 'b'), (3, 10, 'c')"), "INSERT 3");

  EXPECT_EQ(Message("CREATE INDEX t_g ON t (g)"), "Index 't_g' created");
  const struct {
    const char* sql;
    const char* message;
  } failures[] = {
      {"CREATE INDEX t_g ON t (name)", "index 't_g' already exists"},
      // Index names are the database's, not the table's.
      {"CREATE INDEX t_g ON users (age)", "index 't_g' already exists"},
      {"CREATE INDEX x ON nosuch (g)", "table not found: nosuch"},
      {"CREATE INDEX x ON t (nosuch)", "no such column: nosuch"},
      {"DROP INDEX nosuch", "index not found: nosuch"},
      {"CREATE INDEX x ON t g", "parse error: expected (, got g"},
  };
  for (const auto& f : failures) EXPECT_EQ(ErrorOf(f.sql), f.message) << f.sql;
  // The name alone decides: the statement asks for column name, but t_g stays on g, which the
  // check of meta.json below confirms.
  EXPECT_EQ(Message("CREATE INDEX IF NOT EXISTS t_g ON t (name)"), "Index 't_g' already exists");
  EXPECT_EQ(Message("DROP INDEX IF EXISTS nosuch"), "Index 'nosuch' does not exist");

  auto meta = storage::DecodeTableMeta(ReadFile(TableDir("t") / "meta.json"));
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->indexes, (std::vector<storage::IndexMeta>{{"t_g", "g"}}));
  EXPECT_EQ(Rows("SELECT id FROM t WHERE g = 10"), (std::vector<std::string>{"1", "3"}));

  // A restart builds the index again from meta.json; renaming the table keeps it.
  Restart();
  // The refusal is the proof that the index was loaded: a name unknown to the database could be
  // created.
  EXPECT_EQ(ErrorOf("CREATE INDEX t_g ON t (g)"), "index 't_g' already exists");
  EXPECT_EQ(Message("ALTER TABLE t RENAME TO r"), "Table renamed from 't' to 'r'");
  // The ids come in stored order, not in the order of the list, where 20 stands first.
  EXPECT_EQ(Rows("SELECT id FROM r WHERE g IN (20, 10)"),
            (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(Message("ALTER TABLE r RENAME TO t"), "Table renamed from 'r' to 't'");

  // Dropping the index leaves meta.json without the member, as tables without indexes have it.
  EXPECT_EQ(Message("DROP INDEX t_g"), "Index 't_g' dropped");
  EXPECT_EQ(ReadFile(TableDir("t") / "meta.json").find("indexes"), std::string::npos);
  EXPECT_EQ(ErrorOf("DROP INDEX t_g"), "index not found: t_g");

  // An index goes with its column.
  EXPECT_EQ(Message("CREATE INDEX t_name ON t (name)"), "Index 't_name' created");
  EXPECT_EQ(Message("ALTER TABLE t DROP COLUMN name"), "Column 'name' dropped from table 't'");
  meta = storage::DecodeTableMeta(ReadFile(TableDir("t") / "meta.json"));
  ASSERT_TRUE(meta.has_value());
  EXPECT_TRUE(meta->indexes.empty());
  // The name can be used again, now on another column, so dropping the column freed it in the
  // database as well as in the file.
  EXPECT_EQ(Message("CREATE INDEX t_name ON t (g)"), "Index 't_name' created");
}

TEST_F(TableStatementsTest, AutoIncrementSetsTheNextNumberInMemoryAndInMetaJsonAtOnce) {
  // Reads the file and not the table in memory, so each use checks that the statement has already
  // written it. A file that cannot be decoded gives -999, which matches none of the expected
  // numbers.
  const auto last_insert_id_on_disk = [&](std::string_view table) -> std::int64_t {
    auto meta = storage::DecodeTableMeta(ReadFile(TableDir(table) / "meta.json"));
    EXPECT_TRUE(meta.has_value());
    return meta ? meta->last_insert_id : -999;
  };
  ASSERT_EQ(last_insert_id_on_disk("products"), 20);
  // Ids 19 and 20 become free here; inserts further down take them again.
  ASSERT_EQ(Message("DELETE FROM products WHERE id > 18"), "DELETE 2");
  EXPECT_EQ(Message("ALTER TABLE products AUTO_INCREMENT = 100"),
            "AUTO_INCREMENT of table 'products' set to 100");
  // The file keeps the last number given, not the next one: 100 is stored as 99.
  EXPECT_EQ(last_insert_id_on_disk("products"), 99);
  EXPECT_EQ(Rows("INSERT INTO products (name, price, in_stock) VALUES ('a', 1.0, true) "
                 "RETURNING id"),
            (std::vector<std::string>{"100"}));
  // n - 1 is the sequence exactly, below the ids there are too: the next number drawn then
  // meets the key it repeats, as any insert would, and stays spent.
  EXPECT_EQ(Message("ALTER TABLE products AUTO_INCREMENT = 5"),
            "AUTO_INCREMENT of table 'products' set to 5");
  EXPECT_EQ(last_insert_id_on_disk("products"), 4);
  EXPECT_NE(ErrorOf("INSERT INTO products (name, price, in_stock) VALUES ('b', 1.0, true)")
                .find("(unique) - value=5 - duplicate value"),
            std::string::npos);
  // The refused insert left the sequence at 5, and a written id has to be greater than that: 5
  // fails here by the auto_increment rule instead of the unique one. 19 below passes, is free
  // since the delete above, and moves the sequence to 19, so the insert after the restart draws
  // 20.
  EXPECT_NE(ErrorOf("INSERT INTO products (id, name, price, in_stock) VALUES (5, 'b', 1.0, true)")
                .find("(auto_increment) - value=5 - provided value is not greater than current "
                      "sequence"),
            std::string::npos);
  EXPECT_EQ(Rows("INSERT INTO products (id, name, price, in_stock) VALUES (19, 'c', 1.0, true) "
                 "RETURNING id"),
            (std::vector<std::string>{"19"}));
  // A table without an auto-increment column keeps a sequence too, as its meta.json can.
  EXPECT_EQ(Message("CREATE TABLE plain (a INT)"), "Table 'plain' created");
  // The number is one past the largest signed 64-bit value and still valid, because what is stored
  // is n - 1, that largest value itself.
  EXPECT_EQ(Message("ALTER TABLE plain AUTO_INCREMENT = 9223372036854775808"),
            "AUTO_INCREMENT of table 'plain' set to 9223372036854775808");
  EXPECT_EQ(last_insert_id_on_disk("plain"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ErrorOf("ALTER TABLE nosuch AUTO_INCREMENT = 1"), "table not found: nosuch");

  Restart();
  EXPECT_EQ(Rows("INSERT INTO products (name, price, in_stock) VALUES ('d', 1.0, true) "
                 "RETURNING id"),
            (std::vector<std::string>{"20"}));
  EXPECT_EQ(last_insert_id_on_disk("plain"), std::numeric_limits<std::int64_t>::max());
}

TEST_F(TableStatementsTest, AnIndexLeftInMetaJsonForAColumnThatIsGoneIsDropped) {
  ASSERT_EQ(Message("CREATE TABLE t (id INT PRIMARY KEY, g INT)"), "Table 't' created");
  ASSERT_EQ(Message("CREATE INDEX t_g ON t (g)"), "Index 't_g' created");
  ASSERT_TRUE(registry_->SaveAll());
  // Both are dropped before the edit, so that neither the tables in memory nor a later save can
  // stand in for the changed file.
  engine_.reset();
  registry_.reset();
  // A hand edit renames the column under the index.
  std::string text = ReadFile(TableDir("t") / "meta.json");
  // The text sought is 11 characters long, and the search depends on the writer putting one space
  // after the colon. The index goes on naming g, a column that no longer exists.
  text.replace(text.find("\"name\": \"g\""), 11, "\"name\": \"h\"");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the registry opens it.
  std::ofstream(TableDir("t") / "meta.json") << text;
  registry_ = std::make_unique<storage::Registry>(base_);
  engine_ = std::make_unique<Engine>(nullptr, registry_.get());
  ASSERT_EQ(Message("USE main"), "Switched to database 'main'");
  EXPECT_EQ(ErrorOf("DROP INDEX t_g"), "index not found: t_g");
  EXPECT_EQ(Message("INSERT INTO t (id, h) VALUES (1, 2)"), "INSERT 1");
}

// The rows every lookup form finds through a created index, after a long run of random writes
// (updates of the indexed column, deletes enough to compact the table, inserts, a restart), must
// be the rows a scan finds; and a join through the index the rows of the join without it.
TEST_F(TableStatementsTest, CreatedIndexesFindWhatAScanFinds) {
  ASSERT_EQ(Message("CREATE TABLE t (id INT PRIMARY KEY, g INT, s TEXT)"), "Table 't' created");
  ASSERT_EQ(Message("CREATE INDEX t_g ON t (g)"), "Index 't_g' created");
  ASSERT_EQ(Message("CREATE INDEX t_s ON t (s)"), "Index 't_s' created");
  std::mt19937 random(7);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  // One draw in seven on average is NULL, the others are 1 to 6: few enough values for a lookup to
  // find several rows.
  auto value_of_g = [&]() -> std::string {
    const int v = pick(0, 6);
    return v == 0 ? "NULL" : std::to_string(v);
  };
  int next_id = 1;
  for (int step = 0; step < 400; ++step) {
    std::string sql;
    switch (pick(0, 3)) {
      case 0:
      case 1:
        // Ids only go up and are not used again after a delete, so no insert meets the primary key
        // and each statement must succeed.
        sql = "INSERT INTO t VALUES (" + std::to_string(next_id++) + ", " + value_of_g() + ", 's" +
              std::to_string(pick(0, 4)) + "')";
        break;
      case 2:
        sql = "UPDATE t SET g = " + value_of_g() + " WHERE g = " + std::to_string(pick(1, 6)) +
              " AND id > " + std::to_string(pick(0, next_id));
        break;
      default:
        sql = "DELETE FROM t WHERE id < " + std::to_string(pick(0, next_id)) + " AND s = 's" +
              std::to_string(pick(0, 4)) + "'";
        break;
    }
    ASSERT_TRUE(engine_->Execute(sql).has_value()) << sql;
    // About half the writes run on the indexes as created, the rest on those built again from the
    // saved files.
    if (step == 200) Restart();
  }
  // The forms cover one value, a list with a value that never occurs (9), an OR and an AND over
  // both indexed columns, an INT column against 2.0, and joins that look up u.g.
  const std::vector<std::string> queries = {
      "SELECT * FROM t WHERE g = 3",
      "SELECT * FROM t WHERE g IN (1, 5, 9)",
      "SELECT id FROM t WHERE s = 's2' OR g = 4",
      "SELECT id FROM t WHERE g = 2 AND s = 's1'",
      "SELECT id FROM t WHERE g = 2.0",
      "SELECT t.id, u.id FROM t JOIN t AS u ON t.id = u.g",
      "SELECT t.id, u.id FROM t LEFT JOIN t AS u ON t.id = u.g WHERE t.id < 30",
  };
  std::vector<std::vector<std::string>> indexed;
  for (const std::string& sql : queries) indexed.push_back(Rows(sql));
  // The comparison would also hold if both runs found nothing, so at least the first query must
  // find rows.
  EXPECT_FALSE(indexed[0].empty());
  // Lookups are switched off and the indexes dropped, so the second run has to scan. The queries
  // have no ORDER BY and the lines are compared in order: a lookup must also give its rows in the
  // order of the scan. The switch is not tied to an engine, so it goes back on at the end for
  // whatever runs next.
  query::SetAccessPathsEnabled(false);
  ASSERT_EQ(Message("DROP INDEX t_g"), "Index 't_g' dropped");
  ASSERT_EQ(Message("DROP INDEX t_s"), "Index 't_s' dropped");
  for (std::size_t i = 0; i < queries.size(); ++i)
    EXPECT_EQ(Rows(queries[i]), indexed[i]) << queries[i];
  query::SetAccessPathsEnabled(true);
}

// A statement's NULL is a missing value, the only form a row file has for it: the database must
// load again after a save, with the same rows.
TEST_F(TableStatementsTest, NullsWrittenByStatementsSurviveASaveAndALoad) {
  ASSERT_EQ(Message("CREATE TABLE n (id INT PRIMARY KEY, g INT, s TEXT, f FLOAT, b BOOL)"),
            "Table 'n' created");
  ASSERT_EQ(Message("INSERT INTO n VALUES (1, NULL, NULL, NULL, NULL), (2, 5, 'x', 1.5, true)"),
            "INSERT 2");
  // g * NULL is NULL whatever g holds, so the 5 goes as well; f and b are not named and keep their
  // values.
  ASSERT_EQ(Message("UPDATE n SET s = NULL, g = g * NULL WHERE id = 2"), "UPDATE 1");
  const std::vector<std::string> expected = {"1|-|-|-|-", "2|-|-|1.5|true"};
  EXPECT_EQ(Rows("SELECT * FROM n"), expected);
  Restart();
  EXPECT_EQ(Rows("SELECT * FROM n"), expected);
  EXPECT_EQ(Rows("SELECT id FROM n WHERE g IS NULL AND s IS NULL"),
            (std::vector<std::string>{"1", "2"}));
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
  // SHOW DATABASES needs no selection, while SHOW TABLES asks about the selected database and is
  // refused without one.
  EXPECT_TRUE(unselected.Execute("SHOW DATABASES").has_value());
  EXPECT_EQ(unselected.Execute("SHOW TABLES").error().message(),
            "no database selected. Use 'USE <database_name>' to select one");
}

}  // namespace
}  // namespace kelvane::engine
