// Dumps of the seeded `main`, of random databases and of hand-made hard cases, written by the
// real program and loaded into SQLite (libsqlite3, in process) and PostgreSQL 15 (a cluster of
// this test program's own, through psql as a user would), then read back and compared with the
// database as Kelvane loads it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/seed_tree.h"
#include "base/file_io.h"
#include "dump/dialect.h"
#include "dump_load/carried_over.h"
#include "dump_load/engine_table.h"
#include "dump_load/postgres_cluster.h"
#include "dump_load/random_database.h"
#include "e2e/program.h"
#include "storage/loader.h"
#include "storage/writer.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using dump::Dialect;
using ::testing::ElementsAreArray;
using testing::EngineTable;
using ::testing::HasSubstr;
using testing::ProgramRun;
using testing::TempDir;
namespace fs = std::filesystem;

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

// A working directory with databases/ in it.
class DumpLoadTest : public ::testing::Test {
 protected:
  std::string base() const { return (dir_ / "databases").string(); }

  // The script that `kelvane -dump name -dialect ...` writes; fails the test when it fails.
  std::string Dump(const std::string& name, Dialect dialect) {
    const ProgramRun run =
        testing::RunKelvane({"-dump", name, "-dialect", std::string(dump::DialectName(dialect))},
                            dir_.path(), std::nullopt, std::chrono::seconds(240));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return run.out;
  }

  std::unique_ptr<storage::Database> LoadAsKelvane(const std::string& name) {
    Expected<std::unique_ptr<storage::Database>> database =
        storage::LoadDatabase(JoinPath(base(), name));
    EXPECT_TRUE(database.has_value()) << database.error().message();
    return database ? std::move(*database) : nullptr;
  }

  // The tables that the engine should hold: all, less those without columns in SQLite.
  static std::vector<std::string> ExpectedTables(const storage::Database& database,
                                                 Dialect dialect) {
    std::vector<std::string> names;
    for (const std::shared_ptr<storage::Table>& table : database.Tables()) {
      if (dialect == Dialect::kSqlite && table->schema().columns.empty()) continue;
      names.push_back(table->name());
    }
    return names;
  }

  // Dumps `name` for SQLite, loads the script into a new in-memory database and compares.
  // Returns the loaded database for further checks.
  SqliteDb LoadIntoSqlite(const std::string& name) {
    const std::string script = Dump(name, Dialect::kSqlite);
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    SqliteDb db(raw);
    char* message = nullptr;
    const int loaded = sqlite3_exec(db.get(), script.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(loaded, SQLITE_OK) << (message != nullptr ? message : "");
    sqlite3_free(message);
    if (loaded != SQLITE_OK) return db;

    const std::unique_ptr<storage::Database> kelvane = LoadAsKelvane(name);
    if (kelvane == nullptr) return db;
    Expected<std::vector<std::string>> tables = testing::SqliteTableNames(db.get());
    EXPECT_TRUE(tables.has_value()) << tables.error().message();
    EXPECT_THAT(*tables,
                ::testing::UnorderedElementsAreArray(ExpectedTables(*kelvane, Dialect::kSqlite)));
    for (const std::string& table : *tables) {
      Expected<EngineTable> read = testing::ReadSqliteTable(db.get(), table);
      EXPECT_TRUE(read.has_value()) << read.error().message();
      if (read) testing::ExpectCarriedOver(*kelvane->FindTable(table), *read, Dialect::kSqlite);
    }
    return db;
  }

  // Dumps `name` for PostgreSQL, loads it with psql into a new database of the cluster and
  // compares. Returns a connection to that database, or null when loading failed.
  testing::PgConnection LoadIntoPostgres(const std::string& name) {
    testing::PostgresCluster* cluster = testing::SharedCluster();
    if (cluster == nullptr) return nullptr;
    static int databases = 0;
    const std::string target = "load" + std::to_string(++databases);
    const Status created = cluster->CreateDatabase(target);
    EXPECT_TRUE(created.has_value()) << created.error().message();
    const std::string script_path = (dir_ / (target + ".sql")).string();
    testing::WriteFileOrDie(script_path, Dump(name, Dialect::kPostgres));
    const Status loaded = cluster->RunScript(target, script_path);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
    if (!loaded) return nullptr;

    Expected<testing::PgConnection> conn = cluster->Connect(target);
    EXPECT_TRUE(conn.has_value()) << conn.error().message();
    if (!conn) return nullptr;
    const std::unique_ptr<storage::Database> kelvane = LoadAsKelvane(name);
    if (kelvane == nullptr) return nullptr;
    Expected<std::vector<std::string>> tables = testing::PostgresTableNames(conn->get());
    EXPECT_TRUE(tables.has_value()) << tables.error().message();
    EXPECT_THAT(*tables,
                ::testing::UnorderedElementsAreArray(ExpectedTables(*kelvane, Dialect::kPostgres)));
    for (const std::string& table : *tables) {
      Expected<EngineTable> read = testing::ReadPostgresTable(conn->get(), table);
      EXPECT_TRUE(read.has_value()) << read.error().message();
      if (read) testing::ExpectCarriedOver(*kelvane->FindTable(table), *read, Dialect::kPostgres);
    }
    return std::move(*conn);
  }

  TempDir dir_;
};

TEST_F(DumpLoadTest, TheSeededMainDatabase) {
  for (const app::SeedFile& file : app::SeedFiles()) {
    testing::WriteFileOrDie(dir_ / "databases" / file.path, file.content);
  }
  LoadIntoSqlite("main");
  LoadIntoPostgres("main");
}

TEST_F(DumpLoadTest, RandomDatabases) {
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string name = "random" + std::to_string(seed);
    const Status written = testing::WriteRandomDatabase(base(), name, seed);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    LoadIntoSqlite(name);
    LoadIntoPostgres(name);
  }
}

storage::Column AutoKey(std::string name, std::string type = "INT") {
  return storage::Column{std::move(name), std::move(type), true, false, false, true};
}

// Adds a table whose directory is named after its place, since table names need not make
// directory names.
void AddTable(storage::Database& database, std::string name, std::vector<storage::Column> columns,
              std::vector<value::Row> rows, std::int64_t last_insert_id) {
  const std::string path = JoinPath(database.path, "t" + std::to_string(database.TableCount()));
  ASSERT_TRUE(MakeDirectories(path).has_value());
  database.PutTable(std::make_unique<storage::Table>(
                                    name, path, storage::TableSchema{name, std::move(columns)},
                                    std::move(rows), last_insert_id));
}

// Runs `sql` on SQLite and returns the one integer it selects, or the error text.
std::string SqliteScalar(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    return sqlite3_errmsg(db);
  }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
  const int step = sqlite3_step(statement.get());
  if (step == SQLITE_DONE) return std::to_string(sqlite3_last_insert_rowid(db));
  if (step != SQLITE_ROW) return sqlite3_errmsg(db);
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)),
                     sqlite3_column_bytes(statement.get(), 0));
}

// Runs `sql` on PostgreSQL and returns the first value it returns, or the error text.
std::string PostgresScalar(PGconn* conn, const std::string& sql) {
  const testing::PgResult result(PQexec(conn, sql.c_str()));
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    return PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
  }
  return std::string(PQgetvalue(result.get(), 0, 0), PQgetlength(result.get(), 0, 0));
}

TEST_F(DumpLoadTest, HardCases) {
  storage::Database database;
  database.name = "edge";
  database.path = JoinPath(base(), "edge");
  // The auto-increment column is not the first primary key.
  AddTable(database, "Order",
           {{"code", "TEXT", true, false, true}, AutoKey("id"), {"note", "TEXT"}},
           {value::Row{{"code", "a"}, {"id", 7}}, value::Row{{"code", "b"}, {"id", 8}}}, 9);
  // An auto-increment column of FLOAT: no identity in either engine.
  AddTable(database, "floaty", {AutoKey("id", "FLOAT")},
           {value::Row{{"id", 1.0}}, value::Row{{"id", 2.5}}}, 4);
  // Sequences: ahead of the rows, at zero on an empty table, at the largest integer, and behind
  // ids stored by hand.
  AddTable(database, "counter", {AutoKey("id"), {"note", "TEXT"}},
           {value::Row{{"id", 1}}, value::Row{{"id", 2}}, value::Row{{"id", 3}}}, 41);
  AddTable(database, "empty_seq", {AutoKey("id"), {"note", "TEXT"}}, {}, 0);
  AddTable(database, "maxed", {AutoKey("id"), {"note", "TEXT"}},
           {value::Row{{"id", std::numeric_limits<std::int64_t>::max()}}},
           std::numeric_limits<std::int64_t>::max());
  AddTable(database, "ahead", {AutoKey("id"), {"note", "TEXT"}},
           {value::Row{{"id", 10}}, value::Row{{"id", 5}}}, 3);
  // A key column that a row leaves empty, and a name listed twice; the table's name tries the
  // comments that carry it with a backslash and a line break.
  AddTable(database, "gaps \\ and\nbreaks",
           {{"k", "TEXT", true}, {"n", "INT", false, true}, {"n", "INT", false, false, true}},
           {value::Row{{"k", "x"}, {"n", 1}}, value::Row{{"n", 2}}}, 0);
  AddTable(database, "nocols", {}, {value::Row{}, value::Row{{"stray", 1}}, value::Row{}}, 0);
  AddTable(database, "times",
           {{"d_ok", "DATE"}, {"d_zero", "DATE"}, {"t_ok", "TIME"}, {"t_mixed", "TIME"}},
           {value::Row{{"d_ok", "0001-01-01"},
                       {"d_zero", "0000-02-29"},
                       {"t_ok", "9:05"},
                       {"t_mixed", "23:59:59.250"}},
            value::Row{{"d_ok", "9999-12-31"},
                       {"d_zero", "2024-02-29"},
                       {"t_ok", "23:59:59,5"},
                       {"t_mixed", "2024-01-13T10:00:00Z"}},
            value::Row{{"t_ok", "00:00:00.000001"}, {"t_mixed", "2024-01-13"}}},
           0);
  AddTable(database, "texts", {{"n", "INT"}, {"t", "TEXT"}},
           {value::Row{{"n", 1}, {"t", "placeholder"}},
            value::Row{{"n", 2}, {"t", std::string("a\0b", 3)}},
            value::Row{{"n", 3}, {"t", std::string("\0\0", 2)}},
            value::Row{{"n", 4}, {"t", "'quoted'\n\"double\"\r\n\\x00 ; -- /*"}}},
           0);
  ASSERT_TRUE(storage::SaveDatabase(&database).has_value());
  // Bytes that are not UTF-8, as a hand-edited file may hold; the writer would have repaired
  // them.
  const fs::path texts = fs::path(database.FindTable("texts")->path()) / "data.json";
  std::string content = testing::ReadFileOrEmpty(texts);
  content.replace(content.find("placeholder"), 11, "bad\xC3(\xFF");
  testing::WriteFileOrDie(texts, content);

  const SqliteDb lite = LoadIntoSqlite("edge");
  ASSERT_NE(lite, nullptr);
  const testing::PgConnection pg = LoadIntoPostgres("edge");
  ASSERT_NE(pg, nullptr);

  // Texts: invalid bytes repaired in both; NUL kept by SQLite, U+FFFD in PostgreSQL.
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string repaired = "bad" + fffd + "(" + fffd;
  EXPECT_EQ(SqliteScalar(lite.get(), "SELECT t FROM texts WHERE n = 1"), repaired);
  EXPECT_EQ(PostgresScalar(pg.get(), "SELECT t FROM texts WHERE n = 1"), repaired);
  EXPECT_EQ(SqliteScalar(lite.get(), "SELECT t FROM texts WHERE n = 2"), std::string("a\0b", 3));
  EXPECT_EQ(PostgresScalar(pg.get(), "SELECT t FROM texts WHERE n = 2"), "a" + fffd + "b");
  EXPECT_EQ(SqliteScalar(lite.get(), "SELECT hex(t) FROM texts WHERE n = 3"), "0000");

  // DATE and TIME keep their type in PostgreSQL where every value fits.
  Expected<EngineTable> times = testing::ReadPostgresTable(pg.get(), "times");
  ASSERT_TRUE(times.has_value()) << times.error().message();
  std::vector<std::string> types;
  for (const testing::EngineColumn& column : times->columns) types.push_back(column.type);
  EXPECT_THAT(types, ElementsAreArray({"date", "text", "time without time zone", "text"}));
  EXPECT_EQ(PostgresScalar(pg.get(), "SELECT string_agg(t_ok::text, ' ' ORDER BY t_ok) FROM times"),
            "00:00:00.000001 09:05:00 23:59:59.5");

  // The next auto-increment number, taken by a real insert in each engine.
  const struct {
    std::string table;
    std::string sqlite;
    std::string postgres;
  } inserts[] = {
      {"counter", "42", "42"},
      {"empty_seq", "1", "1"},
      {"ahead", "11", "4"},
      {"maxed", "database or disk is full",
       "nextval: reached maximum value of sequence \"maxed_id_seq\" (9223372036854775807)"},
  };
  for (const auto& insert : inserts) {
    EXPECT_EQ(SqliteScalar(lite.get(), "INSERT INTO " + insert.table + " (note) VALUES ('new')"),
              insert.sqlite)
        << insert.table;
    EXPECT_EQ(PostgresScalar(pg.get(),
                             "INSERT INTO " + insert.table + " (note) VALUES ('new') RETURNING id"),
              insert.postgres)
        << insert.table;
  }
  // A table without columns keeps its rows in PostgreSQL.
  EXPECT_EQ(PostgresScalar(pg.get(), "SELECT count(*) FROM nocols"), "3");
}

TEST_F(DumpLoadTest, EveryKeywordOfBothEnginesAsAColumnName) {
  testing::PostgresCluster* cluster = testing::SharedCluster();
  ASSERT_NE(cluster, nullptr);
  Expected<testing::PgConnection> conn = cluster->Connect("postgres");
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  const testing::PgResult words(PQexec(conn->get(), "SELECT word FROM pg_get_keywords()"));
  ASSERT_EQ(PQresultStatus(words.get()), PGRES_TUPLES_OK);
  std::vector<storage::Column> postgres_words;
  value::Row postgres_row;
  for (int i = 0; i < PQntuples(words.get()); ++i) {
    const std::string word = PQgetvalue(words.get(), i, 0);
    postgres_words.push_back({word, "TEXT"});
    postgres_row.Set(word, value::Value(word));
  }
  ASSERT_GT(postgres_words.size(), 400u);
  std::vector<storage::Column> sqlite_words;
  value::Row sqlite_row;
  for (int i = 0; i < sqlite3_keyword_count(); ++i) {
    const char* name = nullptr;
    int length = 0;
    ASSERT_EQ(sqlite3_keyword_name(i, &name, &length), SQLITE_OK);
    std::string word(name, static_cast<std::size_t>(length));
    // Upper case in SQLite's list; both cases must survive.
    if (i % 2 == 0) {
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    sqlite_words.push_back({word, "TEXT"});
    sqlite_row.Set(word, value::Value(word));
  }

  storage::Database database;
  database.name = "words";
  database.path = JoinPath(base(), "words");
  AddTable(database, "select", postgres_words, {postgres_row}, 0);
  AddTable(database, "TABLE", sqlite_words, {sqlite_row}, 0);
  ASSERT_TRUE(storage::SaveDatabase(&database).has_value());
  LoadIntoSqlite("words");
  LoadIntoPostgres("words");
}

}  // namespace
}  // namespace kelvane
