// The language beyond single comparisons, through the engine over the seeded database: what the
// differential check against SQLite cannot show (errors, labels and types, RETURNING, writes
// that race, index lookups under negation).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/seed_tree.h"
#include "app/seeding.h"
#include "engine/engine.h"
#include "query/access_path.h"
#include "storage/registry.h"
#include "testing/temp_dir.h"

namespace kelvane::engine {
namespace {

namespace fs = std::filesystem;

// Runs SQL text through an engine over a freshly seeded database and compares the rendered reply
// or the error text word for word. The fixture seeds a directory, opens a registry over it and
// hands that to an engine that has run USE main; NewEngine makes further engines over the same
// registry. Table turns a result into lines, header first, and ErrorOf returns the message of a
// statement that must fail. Expected counts and ids rest on the seeded contents, such as 20 users,
// so they change with the seed files.
class LanguageTest : public ::testing::Test {
 protected:
  // The directory is seeded before the registry is opened over it, and the registry must exist
  // before NewEngine takes its raw pointer. GoogleTest builds the fixture anew for each test, so
  // the first user a test inserts gets id 21 again.
  LanguageTest() : base_((dir_ / "databases").string()) {
    fs::create_directories(base_);
    const Status seeded = app::EnsureDatabaseSeeded(base_, app::SeedFiles(), "main");
    EXPECT_TRUE(seeded.has_value()) << seeded.error().message();
    registry_ = std::make_unique<storage::Registry>(base_);
    engine_ = NewEngine();
  }

  // The selected database belongs to the engine, not to the registry, so USE main has to run on
  // each new engine. The tables are shared, which the concurrent test depends on.
  std::unique_ptr<Engine> NewEngine() {
    auto engine = std::make_unique<Engine>(nullptr, registry_.get());
    EXPECT_TRUE(engine->Execute("USE main").has_value());
    return engine;
  }

  // If the statement succeeds, the failed check is recorded without ending the test, and the empty
  // string returned makes the caller's comparison fail as well. The streamed text is evaluated
  // only when the check fails, which is when result->message exists.
  std::string ErrorOf(std::string_view sql, const std::vector<value::Value>& params = {}) {
    auto result = engine_->Execute(sql, params);
    EXPECT_FALSE(result.has_value()) << sql << " succeeded: " << result->message;
    return result ? "" : result.error().message();
  }
  // The labels with their types ("COUNT(*) INT"), then each row's cells joined by "|".
  std::vector<std::string> Table(std::string_view sql,
                                 const std::vector<value::Value>& params = {}) {
    auto result = engine_->Execute(sql, params);
    EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
    std::vector<std::string> lines;
    // A statement that answers without rows, such as INSERT without RETURNING, gives no lines at
    // all, while a query that finds nothing still gives its header.
    if (!result || !result->rows) return lines;
    std::string header;
    for (const query::ColumnMetadata& column : *result->metadata) {
      header += (header.empty() ? "" : "|") + column.name + " " + column.type;
    }
    lines.push_back(header);
    for (std::size_t r = 0; r < result->rows->size(); ++r) {
      std::string line;
      for (const value::Cell& cell : (*result->rows)[r]) {
        if (!line.empty()) line += "|";
        line += cell.is_absent() ? "-" : value::FormatValue(cell.ToValue());
      }
      lines.push_back(line);
    }
    return lines;
  }

  // Members are built in this order and destroyed in reverse. base_ is computed from dir_, and
  // engine_ holds a raw pointer to the registry, so it has to go before registry_ does.
  testing::TempDir dir_;
  std::string base_;
  std::unique_ptr<storage::Registry> registry_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(LanguageTest, AggregatesLabelsAndTypes) {
  // The 20 seeded ages add up to 610, and 610 / 20 = 30.5: the average is FLOAT although the
  // column is INT.
  EXPECT_EQ(Table("SELECT COUNT(*), SUM(age), AVG(age), MIN(username), MAX(age) FROM users"),
            (std::vector<std::string>{
                "COUNT(*) INT|SUM(age) INT|AVG(age) FLOAT|MIN(username) TEXT|MAX(age) INT",
                "20|610|30.5|user1|40"}));
  EXPECT_EQ(Table("SELECT is_active, COUNT(*) AS n FROM users GROUP BY is_active HAVING "
                  "COUNT(*) > 1 ORDER BY n DESC"),
            (std::vector<std::string>{"is_active BOOL|n INT", "true|13", "false|7"}));
  // No rows: a count of 0, every other aggregate without a value (null in a reply).
  EXPECT_EQ(Table("SELECT COUNT(*), SUM(id) FROM users WHERE id > 1000"),
            (std::vector<std::string>{"COUNT(*) INT|SUM(id) INT", "0|-"}));
}

TEST_F(LanguageTest, Messages) {
  // The prefix tells which stage refused the statement: names and grouping fail in planning,
  // arithmetic in execution, once a row is evaluated. The two sums leave the 64-bit range by
  // exactly one: the largest value plus 1, and -9223372036854775807 - 2, where subtracting 1 would
  // still fit.
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"SELECT username, COUNT(*) FROM users",
       "planning error: column \"username\" must appear in the GROUP BY clause or be used in an "
       "aggregate function"},
      {"SELECT 9223372036854775807 + 1 FROM users WHERE id = 1",
       "execution error: integer out of range"},
      {"SELECT -9223372036854775807 - 2 FROM users WHERE id = 1",
       "execution error: integer out of range"},
      {"SELECT age / 0 FROM users WHERE id = 1", "execution error: division by zero"},
      {"SELECT age % 0 FROM users WHERE id = 1", "execution error: division by zero"},
      {"SELECT id, username FROM users JOIN orders ON users.id = orders.user_id",
       "planning error: ambiguous column name: id"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.sql), c.message) << c.sql;
}

TEST_F(LanguageTest, NegatedTestsAreNoIndexLookups) {
  // id and product_id have indexes; a negated test must not be answered from them.
  EXPECT_EQ(Table("SELECT COUNT(*) FROM users WHERE id NOT IN (1, 2)"),
            (std::vector<std::string>{"COUNT(*) INT", "18"}));
  // The equality sits inside NOT, so a lookup of id = 3 would fetch just the one row that has to
  // be left out.
  EXPECT_EQ(Table("SELECT COUNT(*) FROM users WHERE NOT (id = 3)"),
            (std::vector<std::string>{"COUNT(*) INT", "19"}));
  EXPECT_EQ(Table("SELECT COUNT(*) FROM users WHERE id NOT BETWEEN 2 AND 19"),
            (std::vector<std::string>{"COUNT(*) INT", "2"}));
  // The pattern has a fixed prefix, which a lookup could treat as a range. 11 of the 20 names
  // begin with user1, so 9 are left.
  EXPECT_EQ(Table("SELECT COUNT(*) FROM users WHERE username NOT LIKE 'user1%'"),
            (std::vector<std::string>{"COUNT(*) INT", "9"}));
  EXPECT_EQ(Table("SELECT id FROM users WHERE id IN (3, 1, 99) ORDER BY 1"),
            (std::vector<std::string>{"id INT", "1", "3"}));
}

TEST_F(LanguageTest, InsertsGoInWholeAndReturnTheirRows) {
  EXPECT_EQ(
      Table("INSERT INTO users (username, email, age, is_active) VALUES ('ann', "
            "'ann@x.org', 30, true), ('O''Brien', 'ob@x.org', -5, false) RETURNING id, "
            "username, age"),
      (std::vector<std::string>{"id INT|username TEXT|age INT", "21|ann|30", "22|O'Brien|-5"}));
  // The second row breaks a unique key: neither goes in.
  EXPECT_NE(ErrorOf("INSERT INTO users (username, email, age, is_active) VALUES ('cat', "
                    "'cat@x.org', 1, true), ('dog', 'ann@x.org', 2, true)")
                .find("(unique)"),
            std::string::npos);
  // 'cat' breaks no rule itself, so finding it would mean that the rows before the failing one had
  // stayed.
  EXPECT_EQ(Table("SELECT COUNT(*) FROM users WHERE username = 'cat'"),
            (std::vector<std::string>{"COUNT(*) INT", "0"}));
  // RETURNING shows the row after the update: -5 * 2 + 1 = -9.
  EXPECT_EQ(Table("UPDATE users SET age = age * 2 + 1 WHERE username = 'O''Brien' RETURNING age"),
            (std::vector<std::string>{"age INT", "-9"}));
}

TEST_F(LanguageTest, NullLeavesAColumnThatAllowsItWithoutAValue) {
  EXPECT_EQ(Table("INSERT INTO users (username, email, age, is_active) VALUES ('ann', "
                  "'ann@x.org', NULL, true) RETURNING age"),
            (std::vector<std::string>{"age INT", "-"}));
  EXPECT_EQ(ErrorOf("INSERT INTO users (username, email, age, is_active) VALUES ('bob', "
                    "'bob@x.org', 1, NULL)"),
            "execution error: constraint violation in users.is_active - (not_null) - missing "
            "required value");
  EXPECT_EQ(Table("UPDATE users SET age = NULL WHERE id = 1 RETURNING id"),
            (std::vector<std::string>{"id INT", "1"}));
  EXPECT_EQ(Table("SELECT id FROM users WHERE age IS NULL ORDER BY id"),
            (std::vector<std::string>{"id INT", "1", "21"}));
  // age = NULL is true for no row, not even for those without an age, so only the second half of
  // the OR selects: 21 users less the two without an age are 19.
  EXPECT_EQ(Table("SELECT COUNT(*), COUNT(age) FROM users WHERE age = NULL OR age IS NOT NULL"),
            (std::vector<std::string>{"COUNT(*) INT|COUNT(age) INT", "19|19"}));
}

// A condition on the FROM table rules its rows out before the first join of several; the rows
// must be those of the joins run in full, whatever kinds follow (a later RIGHT or FULL join keeps
// right rows whose partners the condition rules out).
TEST_F(LanguageTest, RowsRuledOutBeforeTheFirstOfSeveralJoinsChangeNoResult) {
  const char* const kinds[] = {"JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN"};
  for (const char* first : kinds) {
    for (const char* second : kinds) {
      // The IS NULL half makes the check strict. Take an order of user 5: joined in full, its
      // users.id is 5 and the row is filtered out. Were user 5 merely removed beforehand, a RIGHT
      // or FULL JOIN would keep the order with a NULL users.id, and the row would pass. Sorting by
      // all three columns lets the two runs be compared line by line.
      const std::string sql =
          std::string("SELECT users.id, orders.id, order_items.id FROM users ") + first +
          " orders ON users.id = orders.user_id " + second +
          " order_items ON orders.id = order_items.order_id WHERE users.id <= "
          "3 OR users.id IS NULL ORDER BY 3, 2, 1";
      SCOPED_TRACE(sql);
      const std::vector<std::string> pruned = Table(sql);
      // The switch is not tied to an engine, so it goes back on right after the plain run; left
      // off, the next round would compare two plain runs.
      query::SetAccessPathsEnabled(false);
      const std::vector<std::string> full = Table(sql);
      query::SetAccessPathsEnabled(true);
      EXPECT_EQ(pruned, full);
      // The header is one line, so more than one means at least one row: two empty results would
      // agree without testing anything.
      EXPECT_GT(full.size(), 1u);
    }
  }
}

TEST_F(LanguageTest, ParametersAreValuesNeverSql) {
  const std::string hostile = "x'); DELETE FROM users; --";
  const std::vector<value::Value> row = {value::Value(hostile), value::Value("h@x.org"),
                                         value::Value(-3), value::Value(true)};
  auto inserted = engine_->Execute(
      "INSERT INTO users (username, email, age, is_active) VALUES (?, ?, ?, ?) RETURNING id", row);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
  const std::vector<value::Value> name = {value::Value(hostile)};
  auto found = engine_->Execute("SELECT username, age FROM users WHERE username = ?", name);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_EQ(found->rows->size(), 1u);
  EXPECT_EQ((*found->rows)[0][0].ToValue(), value::Value(hostile));
  EXPECT_EQ(Table("SELECT COUNT(*) FROM users"), (std::vector<std::string>{"COUNT(*) INT", "21"}));

  const std::vector<value::Value> two = {value::Value(1), value::Value(2)};
  // The number of values must match the placeholders exactly, too many being refused like too few,
  // even for a statement with none. In the last case the number is right, but the text does not
  // fit the INT column.
  const struct {
    const char* sql;
    std::vector<value::Value> params;
    const char* message;
  } failures[] = {
      {"SELECT * FROM users WHERE id = ?",
       {},
       "parameter error: statement has 1 parameters, but the request sent 0"},
      {"SELECT * FROM users WHERE id = ?", two,
       "parameter error: statement has 1 parameters, but the request sent 2"},
      {"SELECT * FROM users", two,
       "parameter error: statement has 0 parameters, but the request sent 2"},
      {"UPDATE users SET age = ? WHERE id = 1",
       {value::Value("old")},
       "planning error: column 'age': cannot convert string to INT (got 'old')"},
  };
  for (const auto& f : failures) {
    auto result = engine_->Execute(f.sql, f.params);
    ASSERT_FALSE(result.has_value()) << f.sql;
    EXPECT_EQ(result.error().message(), f.message) << f.sql;
  }
  // Wherever a literal may stand: a list, a range, a limit, an expression.
  auto listed = engine_->Execute(
      "SELECT id * ? FROM users WHERE id IN (?, ?, ?) AND id BETWEEN ? AND ? ORDER BY 1 LIMIT ?",
      std::vector<value::Value>{value::Value(10), value::Value(1), value::Value(5), value::Value(7),
                                value::Value(2), value::Value(9), value::Value(1)});
  // Values go to the placeholders from left to right: 10 is the factor, 1, 5 and 7 the list, 2 and
  // 9 the range, 1 the limit. Of the listed ids 5 and 7 lie in the range, giving 50 and 70, and
  // the limit keeps the 50.
  ASSERT_TRUE(listed.has_value()) << listed.error().message();
  ASSERT_EQ(listed->rows->size(), 1u);
  EXPECT_EQ((*listed->rows)[0][0].ToValue(), value::Value(50));
}

// ORDER BY with LIMIT keeps only the best rows while it reads, and decides most rows by their
// keys alone: every LIMIT gives the first rows of the whole sorted result, ties in stored order.
TEST_F(LanguageTest, OrderByWithLimitIsThePrefixOfTheWholeOrder) {
  ASSERT_TRUE(engine_->Execute("CREATE TABLE t (id INT PRIMARY KEY, k INT, f FLOAT)").has_value());
  // Few distinct keys make many ties: 3 and 2 occur four times each, 1 three times and 0 once.
  // ORDER BY k LIMIT 3 therefore has to give ids 10, 1 and 4, leaving out id 8, which ties with
  // the last two but is stored later.
  const int keys[] = {3, 1, 3, 2, 1, 3, 2, 2, 1, 3, 0, 2};
  for (int i = 0; i < static_cast<int>(std::size(keys)); ++i) {
    const std::vector<value::Value> row = {value::Value(i), value::Value(keys[i]),
                                           value::Value(keys[i] * 0.5)};
    ASSERT_TRUE(engine_->Execute("INSERT INTO t VALUES (?, ?, ?)", row).has_value());
  }
  // A plain key in both directions, two keys, a computed key and a position. Position 2 is k in
  // each select list below, and f is a sort key that two of the lists do not return.
  for (const char* order : {"k", "k DESC", "f DESC, id DESC", "k * 2", "2 DESC"}) {
    for (const char* list : {"*", "id, k", "id + 0 AS n, k"}) {
      const std::string select = fmt::format("SELECT {} FROM t ORDER BY {}", list, order);
      const std::vector<std::string> whole = Table(select);
      ASSERT_EQ(whole.size(), std::size(keys) + 1) << select;
      for (std::size_t limit = 0; limit <= std::size(keys) + 1; ++limit) {
        for (std::size_t offset : {0, 2}) {
          std::vector<std::string> expected = {whole[0]};
          for (std::size_t r = 1 + offset; r < whole.size() && r < 1 + offset + limit; ++r) {
            expected.push_back(whole[r]);
          }
          EXPECT_EQ(Table(fmt::format("{} LIMIT {} OFFSET {}", select, limit, offset)), expected)
              << select << " LIMIT " << limit << " OFFSET " << offset;
        }
      }
    }
  }
}

// A statement with placeholders is kept parsed by its connection and bound anew each time: each
// run sees its own values, and the tables as they are then, whatever changed their schema.
TEST_F(LanguageTest, KeptStatementsTakeNewValuesAndNewSchemas) {
  using V = std::vector<value::Value>;
  using Lines = std::vector<std::string>;
  const char* insert = "INSERT INTO notes (id, body) VALUES (?, ?)";
  const char* select = "SELECT * FROM notes WHERE id >= ? ORDER BY id";
  ASSERT_TRUE(engine_->Execute("CREATE TABLE notes (id INT PRIMARY KEY, body TEXT)").has_value());
  EXPECT_EQ(engine_->kept_statements(), 0u);
  EXPECT_EQ(Table(insert, V{value::Value(1), value::Value("a")}), Lines{});
  EXPECT_EQ(engine_->kept_statements(), 1u);
  EXPECT_EQ(Table(insert, V{value::Value(2), value::Value("it's")}), Lines{});
  EXPECT_EQ(
      ErrorOf(insert, V{value::Value(2), value::Value("again")}),
      "execution error: constraint violation in notes.id - (unique) - value=2 - duplicate value");
  EXPECT_EQ(ErrorOf(insert, V{value::Value(3)}),
            "parameter error: statement has 2 parameters, but the request sent 1");
  EXPECT_EQ(Table(select, V{value::Value(2)}), (Lines{"id INT|body TEXT", "2|it's"}));
  EXPECT_EQ(Table(select, V{value::Value(1)}), (Lines{"id INT|body TEXT", "1|a", "2|it's"}));

  // The star has to be expanded again after the change: the kept SELECT now returns stars as well,
  // and the row written earlier has no value in it.
  ASSERT_TRUE(engine_->Execute("ALTER TABLE notes ADD COLUMN stars INT").has_value());
  EXPECT_EQ(Table(select, V{value::Value(2)}), (Lines{"id INT|body TEXT|stars INT", "2|it's|-"}));
  ASSERT_TRUE(engine_->Execute("ALTER TABLE notes DROP COLUMN body").has_value());
  EXPECT_EQ(ErrorOf(insert, V{value::Value(3), value::Value("b")}),
            "execution error: column not found: notes.body");
  ASSERT_TRUE(engine_->Execute("DROP TABLE notes").has_value());
  EXPECT_EQ(ErrorOf(select, V{value::Value(1)}), "planning error: table not found: notes");
  // The name comes back with id as TEXT and body as INT. Both kept statements must follow: 'k' >=
  // 'a' is decided as text, and the number 7 goes into body.
  ASSERT_TRUE(engine_->Execute("CREATE TABLE notes (id TEXT, body INT)").has_value());
  EXPECT_EQ(Table(insert, V{value::Value("k"), value::Value(7)}), Lines{});
  EXPECT_EQ(Table(select, V{value::Value("a")}), (Lines{"id TEXT|body INT", "k|7"}));
  // The two statements with placeholders, each kept once; none of the others.
  EXPECT_EQ(engine_->kept_statements(), 2u);
}

// Decrements from several connections at once: each is read and written under the table's
// lock, so none is lost.
TEST_F(LanguageTest, CharMakesTextsOfCodePoints) {
  // A label is the expression written out again, with CHAR in capitals and parentheses around the
  // inner sum, unless an alias replaces it. The codes become UTF-8: 233 takes two bytes, 128000 +
  // 512 = 128512 takes four, and no argument gives an empty text.
  EXPECT_EQ(Table("SELECT CHAR(72, 105), char(), CHAR(233) || CHAR(128000 + 512), "
                  "'a' || CHAR(10) || 'b' AS two_lines, CHAR(age) FROM users WHERE id = 1"),
            (std::vector<std::string>{"CHAR(72, 105) TEXT|CHAR() TEXT|CHAR(233) || CHAR((128000 "
                                      "+ 512)) TEXT|two_lines TEXT|CHAR(age) TEXT",
                                      "Hi||\xC3\xA9\xF0\x9F\x98\x80|a\nb|\x19"}));
  // A missing argument makes the text missing; the extremes of the range are characters.
  EXPECT_EQ(Table("SELECT CHAR(NULL), CHAR(65, NULL), CHAR(0) = CHAR(0), CHAR(1114111) FROM users "
                  "WHERE id = 1"),
            (std::vector<std::string>{"CHAR(null) TEXT|CHAR(65, null) TEXT|CHAR(0) = CHAR(0) "
                                      "BOOL|CHAR(1114111) TEXT",
                                      "-|-|true|\xF4\x8F\xBF\xBF"}));
  // Rows written with it hold exactly those bytes, a NUL included.
  EXPECT_EQ(Table("INSERT INTO products (name, price, in_stock) VALUES ('x' || CHAR(0, 13, 10) "
                  "|| 'y', 1.5, true) RETURNING name"),
            (std::vector<std::string>{"name TEXT", std::string("x\0\r\ny", 5)}));
  EXPECT_EQ(Table("SELECT id FROM products WHERE name = 'x' || CHAR(0, 13, 10) || 'y'"),
            (std::vector<std::string>{"id INT", "21"}));

  // Values are judged in execution, while a star, DISTINCT or an unknown function is refused in
  // planning. 1114112 is one past the last code point. 55296 is the first surrogate, which is no
  // character although it lies inside the stated range. 65.0 is refused because it is a float,
  // whole or not.
  const struct {
    const char* sql;
    const char* message;
  } errors[] = {
      {"SELECT CHAR(-1) FROM users",
       "execution error: CHAR takes code points: integers from 0 to 1114111, got -1"},
      {"SELECT CHAR(1114112) FROM users",
       "execution error: CHAR takes code points: integers from 0 to 1114111, got 1114112"},
      {"SELECT CHAR(55296) FROM users",
       "execution error: CHAR takes code points: integers from 0 to 1114111, got 55296"},
      {"SELECT CHAR('a') FROM users",
       "execution error: CHAR takes code points: integers from 0 to 1114111, got string"},
      {"SELECT CHAR(65.0) FROM users",
       "execution error: CHAR takes code points: integers from 0 to 1114111, got float64"},
      {"SELECT CHAR(*) FROM users",
       "planning error: CHAR takes code points: integers from 0 to 1114111"},
      {"SELECT CHAR(DISTINCT age) FROM users",
       "planning error: CHAR takes code points: integers from 0 to 1114111"},
      {"SELECT CHR(65) FROM users", "planning error: unknown function: CHR"},
  };
  for (const auto& e : errors) EXPECT_EQ(ErrorOf(e.sql), e.message) << e.sql;
}

TEST_F(LanguageTest, QuotedNamesNameTablesAndColumnsExactly) {
  // Inside a quoted name two double quotes stand for one, so the third column is called a"b. First
  // Name and first_name are two different columns.
  for (const char* sql : {
           "CREATE TABLE \"Odd Names\" (\"select\" INT PRIMARY KEY AUTO_INCREMENT, "
           "\"First Name\" TEXT, \"a\"\"b\" INT, first_name TEXT)",
           "INSERT INTO \"Odd Names\" (\"First Name\", \"a\"\"b\", first_name) VALUES ('Ann', 1, "
           "'lower'), ('it''s', 2, NULL)",
       }) {
    EXPECT_TRUE(engine_->Execute(sql).has_value()) << sql;
  }
  // ORDER BY with a quoted name must sort by that column: read as a constant text, it would give
  // no reason for row 2 to come before row 1.
  EXPECT_EQ(
      Table("SELECT \"select\", \"First Name\", o.\"a\"\"b\", first_name FROM \"Odd Names\" o "
            "WHERE \"a\"\"b\" >= 1 ORDER BY \"select\" DESC"),
      (std::vector<std::string>{"select INT|First Name TEXT|o.a\"b INT|first_name TEXT",
                                "2|it's|2|-", "1|Ann|1|lower"}));
  EXPECT_EQ(Table("DESCRIBE \"Odd Names\""),
            (std::vector<std::string>{
                "column TEXT|type TEXT|primary_key BOOL|unique BOOL|not_null BOOL|auto_increment "
                "BOOL",
                "select|INT|true|true|true|true", "First Name|TEXT|false|false|false|false",
                "a\"b|INT|false|false|false|false", "first_name|TEXT|false|false|false|false"}));
  // Bare names are folded in the select list; quoted ones are not.
  EXPECT_EQ(Table("SELECT FIRST_NAME, \"FIRST_NAME\" FROM \"Odd Names\" WHERE \"select\" = 1"),
            (std::vector<std::string>{"first_name TEXT|FIRST_NAME TEXT", "lower|-"}));
  EXPECT_EQ(ErrorOf("SELECT * FROM \"odd names\""), "planning error: table not found: odd names");
}

// Four threads run 20 updates each on one row, and each update reads quantity before writing it. A
// lost one would leave more than 85 - 80 = 5.
TEST_F(LanguageTest, ConcurrentDecrementsLoseNone) {
  constexpr int kThreads = 4;
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      std::unique_ptr<Engine> engine = NewEngine();
      for (int i = 0; i < kEach; ++i) {
        auto result =
            engine->Execute("UPDATE inventory SET quantity = quantity - 1 WHERE product_id = 7");
        EXPECT_TRUE(result.has_value() && result->message == "UPDATE 1");
      }
    });
  }
  // The total is final only once all threads are done, and a std::thread destroyed before it is
  // joined ends the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Table("SELECT quantity FROM inventory WHERE product_id = 7"),
            (std::vector<std::string>{"quantity INT", std::to_string(85 - kThreads * kEach)}));
}

}  // namespace
}  // namespace kelvane::engine
