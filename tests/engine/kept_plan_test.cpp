// Statements kept by their shape or text, with their plans, against the same statements each run
// by an engine of its own, which keeps nothing from one statement to the next: every reply and
// every error must be the same, whatever the values (of every kind, wrong ones included) and
// whatever changed the tables meanwhile (this connection, another one, or a USE of another
// database with a table of the same name).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "storage/registry.h"
#include "testing/temp_dir.h"
#include "wire/reply.h"

namespace kelvane::engine {
namespace {

namespace fs = std::filesystem;

// One side of the comparison: a registry over a directory of its own.
struct Side {
  explicit Side(const fs::path& root) : base((root / "databases").string()) {
    fs::create_directories(base);
    registry = std::make_unique<storage::Registry>(base);
  }
  std::string base;
  std::unique_ptr<storage::Registry> registry;
};

// The reply's exact text, or the error.
std::string Outcome(const Expected<query::Result>& result) {
  if (!result) return "error: " + result.error().message();
  Expected<std::string> reply = wire::EncodeReply(*result);
  return reply ? *reply : "unencodable: " + reply.error().message();
}

// Literals of each kind, and of the wrong kinds, as a statement would hold them.
class Values {
 public:
  explicit Values(unsigned seed) : random_(seed) {}

  std::string Int() {
    static const std::vector<std::string> odd = {
        "007", "2.5", "2.0", "'12'", "'abc'", "1e3", "-3", "NULL", "true", "99999999999999999999"};
    return Chance(5) ? Pick(odd) : std::to_string(Below(30));
  }
  std::string Float() {
    static const std::vector<std::string> odd = {"7", "'1.5'", "NULL", "-0.5", "1e308"};
    return Chance(5) ? Pick(odd) : fmt::format("{}.{}", Below(100), Below(10));
  }
  std::string Text() {
    static const std::vector<std::string> odd = {"12", "''", "'O''Brien'", "NULL", "'a%'"};
    return Chance(4) ? Pick(odd) : fmt::format("'n{}'", Below(40));
  }
  std::string Bool() {
    static const std::vector<std::string> all = {"true", "false", "1", "'yes'", "NULL"};
    return Pick(all);
  }
  std::string Count() {
    return Chance(6) ? Pick(std::vector<std::string>{"-1", "'2'", "1.5"})
                     : std::to_string(Below(6));
  }
  value::Value Param() {
    switch (Below(5)) {
      case 0:
        return value::Value(static_cast<std::int64_t>(Below(30)));
      case 1:
        return value::Value(fmt::format("n{}", Below(40)));
      case 2:
        return value::Value(2.5);
      case 3:
        return value::Value();
      default:
        return value::Value(true);
    }
  }

  std::size_t Below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  bool Chance(std::size_t one_in) { return Below(one_in) == 0; }
  const std::string& Pick(const std::vector<std::string>& options) {
    return options[Below(options.size())];
  }

 private:
  std::mt19937 random_;
};

// A statement of one of the shapes, with fresh values.
std::string DataStatement(Values& v) {
  switch (v.Below(18)) {
    case 0:
      return fmt::format("SELECT * FROM t WHERE id = {}", v.Int());
    case 1:
      return fmt::format(
          "SELECT name, age FROM t WHERE age > {} AND score < {} ORDER BY id LIMIT {}", v.Int(),
          v.Float(), v.Count());
    case 2:
      return fmt::format("SELECT * FROM t WHERE name = {} OR age = {}", v.Text(), v.Int());
    case 3:
      return fmt::format("SELECT id FROM t WHERE id IN ({}, {}) ORDER BY id", v.Int(), v.Int());
    case 4:
      return fmt::format(
          "SELECT * FROM t WHERE age BETWEEN {} AND {} ORDER BY age DESC, id LIMIT {} OFFSET {}",
          v.Int(), v.Int(), v.Count(), v.Count());
    case 5:
      return fmt::format("SELECT age, COUNT(*) FROM t WHERE age >= {} GROUP BY age ORDER BY {}",
                         v.Int(), v.Chance(2) ? "1" : "2");
    case 6:
      return fmt::format("SELECT name, {} FROM t WHERE id = {}", v.Int(), v.Int());
    case 7:
      return fmt::format(
          "INSERT INTO t (name, age, score, ok) VALUES ({}, {}, {}, true), ({}, {}, {}, false)",
          v.Text(), v.Int(), v.Float(), v.Text(), v.Int(), v.Float());
    case 8:
      return fmt::format("INSERT INTO t VALUES ({}, {}, {}, {}, {})", v.Int(), v.Text(), v.Int(),
                         v.Float(), v.Bool());
    case 9:
      return fmt::format("UPDATE t SET age = {}, score = {} WHERE id = {}", v.Int(), v.Float(),
                         v.Int());
    case 10:
      return fmt::format("UPDATE t SET age = age + {} WHERE name = {}", v.Int(), v.Text());
    case 11:
      return fmt::format("DELETE FROM t WHERE id = {} OR name = {}", v.Int(), v.Text());
    case 12:
      return fmt::format("SELECT * FROM t WHERE score > {} AND ok = {} ORDER BY id", v.Float(),
                         v.Bool());
    case 13:
      return fmt::format("UPDATE t SET name = {} WHERE age < {} RETURNING id, name", v.Text(),
                         v.Int());
    case 15:
      return fmt::format("SELECT \"name\", age AS \"as\" FROM t WHERE \"id\" = {}", v.Int());
    case 16:
      return fmt::format("SELECT id FROM t WHERE name = 'n' || CHAR({}) ORDER BY id", v.Int());
    case 17:
      // NOT over OR, a literal written first, a qualified name: kept tests take new targets.
      return fmt::format(
          "SELECT id FROM t WHERE NOT (age < {} OR {} >= id) AND t.score <> {} "
          "ORDER BY id",
          v.Int(), v.Int(), v.Float());
    default:
      return fmt::format("SELECT COUNT(*) FROM t WHERE name LIKE {}", v.Text());
  }
}

// A statement that changes what the tables are.
std::string SchemaStatement(Values& v) {
  static const std::vector<std::string> statements = {
      "ALTER TABLE t ADD COLUMN extra INT",
      "ALTER TABLE t DROP COLUMN extra",
      "CREATE INDEX t_age ON t (age)",
      "DROP INDEX t_age",
      "ALTER TABLE t RENAME TO u",
      "ALTER TABLE u RENAME TO t",
      "DROP TABLE t",
      "CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, name TEXT UNIQUE, age INT, score "
      "FLOAT, ok BOOL)",
      "CREATE TABLE t (id INT PRIMARY KEY, name TEXT, age TEXT, score INT, ok TEXT)",
  };
  return v.Pick(statements);
}

const std::vector<std::string> kSetUp = {
    "CREATE DATABASE d",
    "CREATE DATABASE e",
    "USE e",
    "CREATE TABLE t (id TEXT, name INT, age TEXT, score TEXT, ok INT)",
    "USE d",
    "CREATE TABLE t (id INT PRIMARY KEY AUTO_INCREMENT, name TEXT UNIQUE, age INT, score FLOAT, "
    "ok BOOL)",
};

TEST(KeptPlanTest, KeptStatementsAnswerAsFreshOnes) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    testing::TempDir dir;
    Side kept(dir.path() / "kept");
    Side fresh(dir.path() / "fresh");
    Engine engine(nullptr, kept.registry.get());
    Engine other(nullptr, kept.registry.get());
    // The fresh side runs each statement through a new engine on the database that its
    // connection (this one, or the other) has selected so far.
    std::shared_ptr<storage::Database> fresh_db;
    std::shared_ptr<storage::Database> fresh_other_db;
    auto run_fresh = [&](std::string_view sql, std::span<const value::Value> params = {},
                         std::shared_ptr<storage::Database>* selected = nullptr) {
      if (selected == nullptr) selected = &fresh_db;
      Engine once(*selected, fresh.registry.get());
      Expected<query::Result> result = once.Execute(sql, params);
      *selected = once.database();
      return Outcome(result);
    };
    for (const std::string& sql : kSetUp) {
      ASSERT_EQ(Outcome(engine.Execute(sql)), run_fresh(sql)) << sql;
    }
    ASSERT_EQ(Outcome(other.Execute("USE d")), run_fresh("USE d", {}, &fresh_other_db));

    Values v(seed);
    for (int step = 0; step < 1500; ++step) {
      std::string sql;
      std::string got;
      std::string want;
      const std::size_t what = v.Below(100);
      if (what < 3) {
        // Another connection changes the tables under this one.
        sql = SchemaStatement(v);
        got = Outcome(other.Execute(sql));
        want = run_fresh(sql, {}, &fresh_other_db);
      } else if (what < 5) {
        sql = what == 3 ? SchemaStatement(v) : (v.Chance(2) ? "USE e" : "USE d");
        got = Outcome(engine.Execute(sql));
        want = run_fresh(sql);
      } else if (what < 15) {
        sql = v.Chance(2) ? "SELECT * FROM t WHERE id = ? ORDER BY id"
                          : "UPDATE t SET age = ? WHERE name = ? RETURNING *";
        const std::vector<value::Value> params =
            sql.starts_with("SELECT") ? std::vector{v.Param()} : std::vector{v.Param(), v.Param()};
        got = Outcome(engine.Execute(sql, params));
        want = run_fresh(sql, params);
      } else {
        sql = DataStatement(v);
        got = Outcome(engine.Execute(sql));
        want = run_fresh(sql);
      }
      ASSERT_EQ(got, want) << "step " << step << ": " << sql;
    }
    // The shapes were kept, so the comparison above went through kept statements and plans.
    EXPECT_GT(engine.kept_shapes(), 10u);
  }
}

}  // namespace
}  // namespace kelvane::engine
