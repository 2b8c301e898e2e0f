// Random statements run against this engine and against SQLite over the same rows, their results
// compared. The statements keep to what the two answer alike; the differences we document stay
// out of the generator:
// - a null held in a row (found in a file under a key beyond the schema) compares as a value of
//   its own here, as stored nulls always have (`c != 'x'` holds for it, and so does NOT
//   (c = 'x')), and so do the columns of the side an outer join pads. The rows hold no such null
//   (a statement's NULL leaves its column without a value, which both treat as SQL's null), and
//   the conditions over an outer join use neither NOT nor `!=`;
// - integer division or remainder by zero is an error here and null in SQLite (such statements
//   are skipped when this engine refuses them);
// - LIKE is case-sensitive here (SQLite runs with case_sensitive_like on);
// - `||` takes texts only here, so it is only generated between texts;
// - without ORDER BY the row order is not compared, and LIMIT is only generated after an ORDER
//   BY that ends in a unique key;
// - CHAR, quoted names and set sequences have a test of their own, with its own list.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "storage/registry.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;

// A number in one form for both engines: integers and floats by value.
std::string NumberText(double number) {
  if (number == 0) number = 0;  // no "-0"
  return fmt::format("{:.9g}", number);
}

class SqliteDatabase {
 public:
  SqliteDatabase() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    db_.reset(db);
    EXPECT_TRUE(Run("PRAGMA case_sensitive_like = ON").has_value());
  }

  // The rows of `sql`, each cell as NumberText, 's:' and the text, or "NULL"; or the error.
  Expected<Rows> Run(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      return Fail(sqlite3_errmsg(db_.get()));
    }
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
    Rows rows;
    while (true) {
      const int step = sqlite3_step(raw);
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) return Fail(sqlite3_errmsg(db_.get()));
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(raw); ++i) {
        switch (sqlite3_column_type(raw, i)) {
          case SQLITE_NULL:
            row.push_back("NULL");
            break;
          case SQLITE_INTEGER:
            row.push_back(NumberText(static_cast<double>(sqlite3_column_int64(raw, i))));
            break;
          case SQLITE_FLOAT:
            row.push_back(NumberText(sqlite3_column_double(raw, i)));
            break;
          default:
            row.push_back("s:" +
                          std::string(reinterpret_cast<const char*>(sqlite3_column_text(raw, i))));
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// The rows of a result in the form SqliteDatabase::Run gives.
Rows CellTexts(const query::Result& result) {
  Rows rows;
  if (!result.rows) return rows;
  for (std::size_t r = 0; r < result.rows->size(); ++r) {
    std::vector<std::string> row;
    for (const value::Cell& cell : (*result.rows)[r]) {
      const value::Value v = cell.is_absent() ? value::Value::Null() : cell.ToValue();
      if (v.is_null()) {
        row.push_back("NULL");
      } else if (v.is_int()) {
        row.push_back(NumberText(static_cast<double>(v.AsInt())));
      } else if (v.is_float()) {
        row.push_back(NumberText(v.AsFloat()));
      } else if (v.is_string()) {
        row.push_back("s:" + v.AsString());
      } else {
        row.push_back("other:" + value::FormatValue(v));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string Render(const Rows& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (const auto& cell : row) text += cell + " | ";
    text += "\n";
  }
  return text;
}

// Writes random statements over two tables:
//   t (id INT PRIMARY KEY, a INT, b INT, c TEXT, f FLOAT)
//   u (id INT PRIMARY KEY, t_id INT, v INT, s TEXT)
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  int Int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Int(0, static_cast<int>(items.size()) - 1))];
  }

  std::string IntLiteral() { return std::to_string(Int(-6, 6)); }
  std::string TextLiteral() {
    static const std::vector<std::string> texts = {"'ab'", "'abc'",      "'b%'", "'x_y'",
                                                   "''",   "'O''Brien'", "'zz'", "'Ab'"};
    return Pick(texts);
  }
  std::string FloatLiteral() {
    static const std::vector<std::string> floats = {"-1.5", "0.25", "2.0", "3.75", "-0.5"};
    return Pick(floats);
  }

  // The inserts of the rows of both tables.
  std::vector<std::string> Inserts() {
    std::vector<std::string> inserts;
    for (int id = 1; id <= 40; ++id) {
      std::vector<std::string> names = {"id"};
      std::vector<std::string> values = {std::to_string(id)};
      auto add = [&](const char* name, std::string value) {
        if (Chance(15)) return;  // no value: null to SQLite
        names.push_back(name);
        values.push_back(std::move(value));
      };
      add("a", IntLiteral());
      add("b", IntLiteral());
      add("c", TextLiteral());
      add("f", FloatLiteral());
      inserts.push_back(Insert("t", names, values));
    }
    for (int id = 1; id <= 30; ++id) {
      std::vector<std::string> names = {"id", "t_id", "v"};
      std::vector<std::string> values = {std::to_string(id), std::to_string(Int(1, 45)),
                                         IntLiteral()};
      if (Chance(80)) {
        names.push_back("s");
        values.push_back(TextLiteral());
      }
      inserts.push_back(Insert("u", names, values));
    }
    return inserts;
  }

  // An integer expression over t (qualified names when `qualify`).
  std::string IntExpression(bool qualify, int depth = 0) {
    const std::string p = qualify ? "t." : "";
    switch (depth > 1 ? Int(0, 1) : Int(0, 4)) {
      case 0:
        return p + Pick(std::vector<std::string>{"a", "b", "id"});
      case 1:
        return IntLiteral();
      case 2:
        return "(" + IntExpression(qualify, depth + 1) + " " +
               Pick(std::vector<std::string>{"+", "-", "*", "/", "%"}) + " " +
               IntExpression(qualify, depth + 1) + ")";
      case 3:
        return "-" + p + "a";
      default:
        return "(" + p + "a + " + p + "b)";
    }
  }

  // A condition over t; with `positive`, one that uses neither NOT nor `!=`.
  std::string Condition(bool qualify, bool positive = false, int depth = 0) {
    const std::string p = qualify ? "t." : "";
    const int kind = depth > 2 ? Int(0, 6) : Int(0, 9);
    const std::string no = positive ? "" : "NOT ";
    const std::vector<std::string> comparisons =
        positive ? std::vector<std::string>{"=", "<", "<=", ">", ">="}
                 : std::vector<std::string>{"=", "!=", "<>", "<", "<=", ">", ">="};
    switch (kind) {
      case 0:
      case 1:
        return IntExpression(qualify) + " " + Pick(comparisons) + " " + IntExpression(qualify);
      case 2:
        return p + "c " + Pick(comparisons) + " " + TextLiteral();
      case 3:
        return p + Pick(std::vector<std::string>{"a", "c", "f"}) +
               (Chance(50) ? " IS NULL" : " IS NOT NULL");
      case 4: {
        std::string list = IntLiteral();
        for (int i = Int(0, 3); i > 0; --i) list += ", " + IntLiteral();
        return p + "a " + (Chance(30) ? no : "") + "IN (" + list + ")";
      }
      case 5:
        return p + "b " + (Chance(30) ? no : "") + "BETWEEN " + IntLiteral() + " AND " +
               IntLiteral();
      case 6:
        return p + "c " + (Chance(30) ? no : "") + "LIKE " +
               Pick(std::vector<std::string>{"'a%'", "'%b%'", "'_b'", "'x\\_%'", "'%'", "''",
                                             "'O%'"});
      case 7:
        if (!positive) return "NOT (" + Condition(qualify, positive, depth + 1) + ")";
        [[fallthrough]];
      case 8:
        return "(" + Condition(qualify, positive, depth + 1) + " AND " +
               Condition(qualify, positive, depth + 1) + ")";
      default:
        return "(" + Condition(qualify, positive, depth + 1) + " OR " +
               Condition(qualify, positive, depth + 1) + ")";
    }
  }

  // A SELECT and whether its row order is to be compared.
  std::pair<std::string, bool> Select() {
    switch (Int(0, 3)) {
      case 0:
        return PlainSelect();
      case 1:
        return GroupedSelect();
      case 2:
        return JoinSelect();
      default:
        return {"SELECT " + std::string(Chance(50) ? "DISTINCT " : "") +
                    Pick(std::vector<std::string>{"a", "c", "a, b", "c || 'x'", "b * 2"}) +
                    " FROM t WHERE " + Condition(false),
                false};
    }
  }

  // An UPDATE or DELETE of t.
  std::string Write() {
    if (Chance(30)) return "DELETE FROM t WHERE " + Condition(false);
    // Each change with the columns it reads, so that only the NULLs written make one.
    const std::vector<std::pair<std::string, std::string>> sets = {
        {"a = a + 1", "a IS NOT NULL"},    {"c = NULL", "id % 7 = 3"},
        {"f = NULL", "id % 5 = 1"},        {"b = a * 2 - b", "a IS NOT NULL AND b IS NOT NULL"},
        {"c = c || 'q'", "c IS NOT NULL"}, {"f = f * 2", "f IS NOT NULL"},
        {"b = -b", "b IS NOT NULL"}};
    const auto& [set, guard] = Pick(sets);
    return "UPDATE t SET " + set + " WHERE " + guard + " AND (" + Condition(false) + ")";
  }

 private:
  static std::string Insert(const std::string& table, const std::vector<std::string>& names,
                            const std::vector<std::string>& values) {
    std::string sql = "INSERT INTO " + table + " (";
    for (std::size_t i = 0; i < names.size(); ++i) sql += (i ? ", " : "") + names[i];
    sql += ") VALUES (";
    for (std::size_t i = 0; i < values.size(); ++i) sql += (i ? ", " : "") + values[i];
    return sql + ")";
  }

  std::pair<std::string, bool> PlainSelect() {
    std::string sql = "SELECT id, " + IntExpression(false) + ", c, f FROM t";
    if (Chance(80)) sql += " WHERE " + Condition(false);
    if (!Chance(60)) return {sql, false};
    sql += " ORDER BY " +
           Pick(std::vector<std::string>{"a", "c DESC", "f", "b DESC, a", "2", "a + b"}) + ", id" +
           (Chance(50) ? " DESC" : "");
    if (Chance(50)) {
      sql += " LIMIT " + std::to_string(Int(0, 12));
      if (Chance(50)) sql += " OFFSET " + std::to_string(Int(0, 10));
    }
    return {sql, true};
  }

  std::pair<std::string, bool> GroupedSelect() {
    const std::string key = Pick(std::vector<std::string>{"a", "b", "c"});
    std::string sql = "SELECT " + key + ", COUNT(*), COUNT(f), " +
                      Pick(std::vector<std::string>{"SUM(b)", "MIN(c)", "MAX(a)", "AVG(b)",
                                                    "COUNT(DISTINCT b)", "SUM(f)", "MIN(f)"}) +
                      " FROM t";
    if (Chance(60)) sql += " WHERE " + Condition(false);
    sql += " GROUP BY " + key;
    if (Chance(40)) sql += " HAVING COUNT(*) > " + std::to_string(Int(0, 3));
    if (Chance(30))
      return {"SELECT COUNT(*), SUM(a), MAX(c), MIN(b) FROM t WHERE " + Condition(false), false};
    return {sql, false};
  }

  std::pair<std::string, bool> JoinSelect() {
    const std::string kind = Pick(
        std::vector<std::string>{"JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN", "INNER JOIN"});
    const bool outer = kind != "JOIN" && kind != "INNER JOIN";
    const std::string on = Chance(50) ? "t.id = u.t_id" : "u.t_id = t.id";
    std::string sql = "SELECT t.id, u.id, t.a, u.v, u.s FROM t " + kind + " u ON " + on;
    if (Chance(40)) {
      // A third table: u again under an alias, joined on a column that is no key.
      const std::string third = Pick(std::vector<std::string>{"JOIN", "LEFT JOIN"});
      sql = "SELECT t.id, u.id, w.id, t.b, w.v FROM t " + kind + " u ON " + on + " " + third +
            " u AS w ON " + (Chance(50) ? "w.v = t.b" : "t.b = w.v");
      const bool padded = outer || third != "JOIN";
      if (Chance(60)) sql += " WHERE " + Condition(true, padded);
      return {sql, false};
    }
    if (Chance(60)) sql += " WHERE " + Condition(true, outer);
    return {sql, false};
  }

  std::mt19937 random_;
};

class SqliteDifferentialTest : public ::testing::TestWithParam<unsigned> {
 protected:
  SqliteDifferentialTest() : registry_((dir_ / "databases").string()) {
    fs::create_directories(dir_ / "databases");
    EXPECT_TRUE(registry_.Create("d").has_value());
    engine_ = std::make_unique<engine::Engine>(nullptr, &registry_);
    EXPECT_TRUE(engine_->Execute("USE d").has_value());
    for (const char* create : {"CREATE TABLE t (id INT PRIMARY KEY, a INT, b INT, c TEXT, f FLOAT)",
                               "CREATE TABLE u (id INT PRIMARY KEY, t_id INT, v INT, s TEXT)"}) {
      Both(create);
    }
  }

  // Runs a statement that both must carry out.
  void Both(const std::string& sql) {
    auto ours = engine_->Execute(sql);
    EXPECT_TRUE(ours.has_value()) << sql << ": " << ours.error().message();
    auto theirs = sqlite_.Run(sql);
    EXPECT_TRUE(theirs.has_value()) << sql << ": " << theirs.error().message();
  }

  // Compares the answers of both to `sql`; returns false when the statement is left out.
  bool Compare(const std::string& sql, bool ordered) {
    auto ours = engine_->Execute(sql);
    if (!ours && ours.error().message().find("by zero") != std::string::npos) return false;
    EXPECT_TRUE(ours.has_value()) << sql << ": " << ours.error().message();
    auto theirs = sqlite_.Run(sql);
    EXPECT_TRUE(theirs.has_value()) << sql << ": " << theirs.error().message();
    if (!ours || !theirs) return true;
    Rows mine = CellTexts(*ours);
    Rows expected = *theirs;
    if (!ordered) {
      std::ranges::sort(mine);
      std::ranges::sort(expected);
    }
    EXPECT_EQ(Render(mine), Render(expected)) << sql;
    return true;
  }

  testing::TempDir dir_;
  storage::Registry registry_;
  std::unique_ptr<engine::Engine> engine_;
  SqliteDatabase sqlite_;
};

TEST_P(SqliteDifferentialTest, SelectsAndWritesAgree) {
  Generator generate(GetParam());
  // Odd seeds run over secondary indexes, kept through every insert and write after them, so
  // that lookups and joins through them meet the same answers as scans.
  if (GetParam() % 2 == 1) {
    for (const char* create : {"CREATE INDEX t_a ON t (a)", "CREATE INDEX t_c ON t (c)",
                               "CREATE INDEX u_t_id ON u (t_id)"}) {
      Both(create);
    }
  }
  for (const std::string& insert : generate.Inserts()) Both(insert);
  int compared = 0;
  for (int round = 0; round < 300 && !HasFailure(); ++round) {
    const auto [sql, ordered] = generate.Select();
    compared += Compare(sql, ordered);
    if (round % 10 == 9) {
      const std::string write = generate.Write();
      auto ours = engine_->Execute(write);
      if (!ours && ours.error().message().find("by zero") != std::string::npos) continue;
      EXPECT_TRUE(ours.has_value()) << write << ": " << ours.error().message();
      auto theirs = sqlite_.Run(write);
      EXPECT_TRUE(theirs.has_value()) << write;
      Compare("SELECT id, a, b, c, f FROM t ORDER BY id", true);
    }
  }
  // Most statements are compared, not skipped.
  EXPECT_GT(compared, 200);
}

// CHAR, quoted names and a sequence set by hand, against SQLite's char(), its quoted names and
// its sqlite_sequence. Kept out of the generator: CHAR(0) (SQLite's text API ends a text at a NUL
// byte), code points SQLite takes and this engine refuses (negative, surrogates, beyond 0x10FFFF,
// non-integers), and a sequence below the largest id (SQLite then continues after the id, this
// engine after the sequence). Names differ in more than letter case, which SQLite ignores.
TEST_P(SqliteDifferentialTest, CharQuotedNamesAndSetSequencesAgree) {
  std::mt19937 random(GetParam());
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const std::vector<int> code_points = {9,    10,    13,    32,    65,    127,    233,    2047,
                                        2048, 55295, 57344, 65535, 65536, 128512, 1114111};
  const auto text = [&]() {
    std::string sql;
    const int pieces = pick(1, 4);
    for (int i = 0; i < pieces; ++i) {
      if (i > 0) sql += " || ";
      switch (pick(0, 2)) {
        case 0:
          sql += Generator(static_cast<unsigned>(pick(0, 1000))).TextLiteral();
          break;
        case 1: {
          sql += "CHAR(";
          const int count = pick(0, 3);
          for (int c = 0; c < count; ++c) {
            if (c > 0) sql += ", ";
            sql += std::to_string(code_points[static_cast<std::size_t>(
                pick(0, static_cast<int>(code_points.size()) - 1))]);
          }
          sql += ")";
          break;
        }
        default:
          sql += "char(" + std::to_string(pick(32, 126)) + ")";
      }
    }
    return sql;
  };
  const std::string table = "\"Odd \"\"T\"\"\"";
  Both("CREATE TABLE " + table +
       " (\"Key\" INTEGER PRIMARY KEY AUTOINCREMENT, \"first name\" TEXT, \"select\" INT)");
  const std::string all =
      "SELECT \"Key\", \"first name\", \"select\" FROM " + table + " ORDER BY \"Key\"";
  std::int64_t largest_id = 0;
  int compared = 0;
  for (int round = 0; round < 60 && !HasFailure(); ++round) {
    switch (pick(0, 4)) {
      case 0:
      case 1: {
        std::string sql = "INSERT INTO " + table + " (\"first name\", \"select\") VALUES (" +
                          text() + ", " + std::to_string(pick(-3, 3)) + ")";
        for (int more = pick(0, 2); more > 0; --more) {
          sql += ", (" + text() + ", " + std::to_string(pick(-3, 3)) + ")";
        }
        Both(sql);
        break;
      }
      case 2: {
        // At or above the largest id, where both hand out the next number alike.
        auto largest = engine_->Execute("SELECT MAX(\"Key\") FROM " + table);
        ASSERT_TRUE(largest.has_value());
        const value::Cell& cell = (*largest->rows)[0][0];
        largest_id = cell.is_int() ? cell.AsInt() : 0;
        const std::int64_t next = largest_id + 1 + pick(0, 20);
        auto ours =
            engine_->Execute("ALTER TABLE " + table + " AUTO_INCREMENT = " + std::to_string(next));
        EXPECT_TRUE(ours.has_value()) << ours.error().message();
        // Before the first insert SQLite has no row for the table to update.
        for (const std::string& sql :
             {std::string("DELETE FROM sqlite_sequence WHERE name = 'Odd \"T\"'"),
              "INSERT INTO sqlite_sequence (name, seq) VALUES ('Odd \"T\"', " +
                  std::to_string(next - 1) + ")"}) {
          auto theirs = sqlite_.Run(sql);
          EXPECT_TRUE(theirs.has_value()) << sql << ": " << theirs.error().message();
        }
        break;
      }
      case 3:
        compared += Compare("SELECT \"select\" AS \"S\", " + text() + " || \"first name\" FROM " +
                                table + " WHERE \"first name\" >= " + text() + " ORDER BY \"Key\"",
                            true);
        break;
      default:
        compared += Compare("SELECT CHAR(" + std::to_string(pick(65, 90)) + ", \"select\" + 66), " +
                                "\"Key\" FROM " + table + " WHERE \"select\" >= 0 ORDER BY 2",
                            true);
    }
    compared += Compare(all, true);
  }
  EXPECT_GT(compared, 60);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SqliteDifferentialTest, ::testing::Range(1u, 41u));

}  // namespace
}  // namespace kelvane
