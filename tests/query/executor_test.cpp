/*
 * Runs SQL statements against a small shop database and checks what comes back: column labels,
 * types, row contents and order, messages, counts and errors. Most statements travel as text
 * through RunStatement; the missing-table test instead builds plan nodes by hand and gives them
 * straight to Execute. GoogleTest makes a new fixture for each test, so writes never reach another
 * test, but within one test they accumulate and the order of statements matters. Expected rows are
 * compared as rendered text, in sequence, so a change in scan or join order fails here too.
 */
#include "query/executor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "query_test_util.h"
#include "storage/constraint_error.h"
#include "testing/error_text.h"
#include "testing/small_stack.h"

namespace kelvane::query {
namespace {

using kelvane::testing::ErrorText;
using testing::Plain;
using testing::Render;
using testing::RunStatement;
using value::Row;

// The database is built by the member initialiser of `db_`, so it already exists when SetUp adds a
// table without rows to it. That table shows that a SELECT still labels and types its columns with
// nothing to return, and that a DELETE then reports 0.
class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::AddTable(*db_,
                      testing::MakeTable("empty", {testing::Key("id"), Plain("at", "DATE")}, {}));
  }

  // A failing statement is recorded with its text and error, but the test carries on with a
  // default Result. Callers must therefore check an optional member, as with ASSERT_TRUE on
  // `rows`, before they read through it.
  Result RunOrDie(std::string_view text) {
    Expected<Result> result = RunStatement(*db_, text);
    EXPECT_TRUE(result.has_value()) << text << ": " << ErrorText(result);
    return result ? std::move(*result) : Result{};
  }

  std::unique_ptr<storage::Database> db_ = testing::ShopDatabase();
};

// Absent metadata gives an empty list, so a caller sees an ordinary mismatch instead of a read
// through an empty optional. The vector from value_or is a temporary that the range-for keeps
// alive for the whole loop.
std::vector<std::string> Types(const Result& result) {
  std::vector<std::string> types;
  for (const ColumnMetadata& m : result.metadata.value_or(std::vector<ColumnMetadata>{})) {
    types.push_back(m.type);
  }
  return types;
}

std::vector<std::string> MetadataNames(const Result& result) {
  std::vector<std::string> names;
  for (const ColumnMetadata& m : result.metadata.value_or(std::vector<ColumnMetadata>{})) {
    names.push_back(m.name);
  }
  return names;
}

TEST_F(ExecutorTest, SelectLabelsTypesRowsAndMessage) {
  const struct {
    const char* statement;
    std::vector<std::string> columns;
    std::vector<std::string> types;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT * FROM users WHERE id < 3",
       {"id", "username", "age", "code"},
       {"INT", "TEXT", "INT", "INT"},
       {"{age=30, code=7, id=1, username=alice}", "{age=25, id=2, username=bob}"}},
      {"SELECT * FROM users WHERE id = 2",
       {"id", "username", "age", "code"},
       {"INT", "TEXT", "INT", "INT"},
       {"{age=25, id=2, username=bob}"}},
      {"SELECT * FROM empty", {"id", "at"}, {"INT", "DATE"}, {}},
      {"SELECT * FROM users WHERE age > 100",
       {"id", "username", "age", "code"},
       {"INT", "TEXT", "INT", "INT"},
       {}},
      // A name no schema column has is typed TEXT and absent from every row.
      {"SELECT age, nosuch FROM users WHERE age > 26",
       {"age", "nosuch"},
       {"INT", "TEXT"},
       {"{age=30}", "{age=35}"}},
      {"SELECT users.username FROM users WHERE id = 1",
       {"users.username"},
       {"TEXT"},
       {"{users.username=alice}"}},
      // Another table's qualifier: typed from this table's column, but no value.
      {"SELECT orders.id FROM users WHERE id < 3", {"orders.id"}, {"INT"}, {"{}", "{}"}},
      {"SELECT * FROM users JOIN orders ON id = user_id WHERE orders.id > 11",
       {"users.id", "users.username", "users.age", "users.code", "orders.id", "orders.user_id",
        "orders.total", "orders.code"},
       {"INT", "TEXT", "INT", "INT", "INT", "INT", "FLOAT", "TEXT"},
       {"{orders.id=12, orders.total=200, orders.user_id=1, users.age=30, users.code=7, "
        "users.id=1, users.username=alice}",
        "{orders.id=15, orders.total=75, orders.user_id=1, users.age=30, users.code=7, "
        "users.id=1, users.username=alice}"}},
      // Unqualified names take the type of the one schema that has them.
      {"SELECT username, users.id, orders.id, users.code, orders.code, other.total, nosuch "
       "FROM users JOIN orders ON id = user_id WHERE orders.total > 100",
       {"username", "users.id", "orders.id", "users.code", "orders.code", "other.total", "nosuch"},
       {"TEXT", "INT", "INT", "INT", "TEXT", "FLOAT", "TEXT"},
       {"{orders.id=12, username=alice, users.code=7, users.id=1}",
        "{orders.id=11, username=bob, users.id=2}"}},
      // Joined rows hold qualified keys only.
      {"SELECT username FROM users JOIN orders ON id = user_id WHERE total > 5",
       {"username"},
       {"TEXT"},
       {}},
      {"SELECT username, total FROM users RIGHT JOIN orders ON id = user_id WHERE orders.id > 12",
       {"username", "total"},
       {"TEXT", "FLOAT"},
       {"{total=75, username=alice}", "{total=20, username=<nil>}", "{total=5, username=<nil>}"}},
  };
  // Row order is part of each expectation. In the RIGHT JOIN case order 15 (total 75) comes first
  // because it matches a user; orders 13 and 14, which match none, follow with username as <nil>.
  for (const auto& c : cases) {
    const Result result = RunOrDie(c.statement);
    // Wrapping the expected list in an optional keeps absent columns distinct from an empty list.
    EXPECT_EQ(result.columns, std::optional(c.columns)) << c.statement;
    EXPECT_EQ(MetadataNames(result), c.columns) << c.statement;
    EXPECT_EQ(Types(result), c.types) << c.statement;
    // Stops the test before RowsOf reads the rows. An empty result must still hold a row list:
    // absent rows are what a write returns.
    ASSERT_TRUE(result.rows.has_value()) << c.statement;
    EXPECT_EQ(Render(RowsOf(result)), c.rows) << c.statement;
    EXPECT_EQ(result.message, "Returned " + std::to_string(c.rows.size()) + " rows") << c.statement;
    EXPECT_EQ(result.rows_affected, 0) << c.statement;
    EXPECT_EQ(result.error, "") << c.statement;
  }
}

// The left name of ON is looked up in the left table and the sides are not swapped to make it fit,
// so `user_id = id` fails although `id = user_id` works. INT against FLOAT is refused as a join,
// even though both are numbers.
TEST_F(ExecutorTest, Messages) {
  const struct {
    const char* statement;
    const char* message;
  } cases[] = {
      {"SELECT * FROM users JOIN orders ON user_id = id",
       "JOIN execution failed: column 'user_id' not found in table 'users'"},
      {"SELECT * FROM users JOIN orders ON id = total",
       "JOIN execution failed: cannot join incompatible types: users.id (INT) with orders.total "
       "(FLOAT)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(RunStatement(*db_, c.statement)), c.message);
}

// One SelectNode is changed step by step: without a join the error names the table plainly, with a
// join it says which side is missing. Once the left table becomes `users`, the failure moves to
// the right one.
TEST_F(ExecutorTest, TablesMissingAtExecution) {
  SelectNode select;
  select.table_name = "nosuch";
  EXPECT_EQ(ErrorText(Execute(PlanNode(select), *db_)), "table not found: nosuch");
  select.joins.push_back(JoinNode{"orders", JoinType::kInner, "id", "user_id"});
  EXPECT_EQ(ErrorText(Execute(PlanNode(select), *db_)), "left table not found: nosuch");
  select.table_name = "users";
  select.joins[0].target_table = "gone";
  EXPECT_EQ(ErrorText(Execute(PlanNode(select), *db_)), "right table not found: gone");

  const Predicate all = Predicate::MatchAll();
  EXPECT_EQ(ErrorText(Execute(InsertNode{"nosuch", {Row{{"id", 1}}}}, *db_)),
            "table not found: nosuch");
  EXPECT_EQ(ErrorText(Execute(UpdateNode{"nosuch", all, Row{{"id", 1}}}, *db_)),
            "table not found: nosuch");
  EXPECT_EQ(ErrorText(Execute(DeleteNode{"nosuch", all}, *db_)), "table not found: nosuch");
}

// The cases share one database and run in order. The first UPDATE counts 3 because it meets ages
// 30 and 35 and the 41 just inserted. An INSERT gives its count in the message only and leaves
// rows_affected at 0.
TEST_F(ExecutorTest, WritesReportTheirCounts) {
  const struct {
    const char* statement;
    const char* message;
    std::int64_t rows_affected;
  } cases[] = {
      {"INSERT INTO users (id, username, age) VALUES (5, 'erin', 41)", "INSERT 1", 0},
      {"UPDATE users SET age = 50 WHERE age > 29", "UPDATE 3", 3},
      {"UPDATE users SET age = 1 WHERE age > 100", "UPDATE 0", 0},
      {"DELETE FROM orders WHERE total < 60", "DELETE 3", 3},
      {"DELETE FROM orders WHERE total < 0", "DELETE 0", 0},
      {"DELETE FROM empty", "DELETE 0", 0},
  };
  for (const auto& c : cases) {
    const Result result = RunOrDie(c.statement);
    EXPECT_EQ(result.message, c.message) << c.statement;
    EXPECT_EQ(result.rows_affected, c.rows_affected) << c.statement;
    EXPECT_FALSE(result.columns.has_value()) << c.statement;
    EXPECT_FALSE(result.metadata.has_value()) << c.statement;
    EXPECT_FALSE(result.rows.has_value()) << c.statement;
  }
  EXPECT_EQ(Render(RowsOf(RunOrDie("SELECT username, age FROM users WHERE age > 40"))),
            (std::vector<std::string>{"{age=50, username=alice}", "{age=50, username=carol}",
                                      "{age=50, username=erin}"}));
  // Orders 10 to 15 make six rows, and the DELETE of totals under 60 took three.
  EXPECT_EQ(RunOrDie("SELECT * FROM orders").message, "Returned 3 rows");
}

// The storage error must arrive with its typed detail intact, so callers can read the constraint
// or column from it, and with a message equal to the detail's own text.
TEST_F(ExecutorTest, TableStoreErrorsComeBackUnchanged) {
  const Expected<Result> duplicate =
      RunStatement(*db_, "INSERT INTO users (id, username) VALUES (1, 'again')");
  ASSERT_FALSE(duplicate.has_value());
  const auto* constraint = duplicate.error().Detail<storage::ConstraintError>();
  ASSERT_NE(constraint, nullptr);
  EXPECT_EQ(duplicate.error().message(), constraint->Text());
  EXPECT_EQ(constraint->constraint, "unique");

  const Expected<Result> unknown = RunStatement(*db_, "UPDATE users SET nosuch = 1 WHERE id = 1");
  ASSERT_FALSE(unknown.has_value());
  const auto* missing = unknown.error().Detail<storage::ColumnNotFoundError>();
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(unknown.error().message(), missing->Text());
  EXPECT_EQ(missing->column_name, "nosuch");
}

// Planning and executing a long condition reads the tree without recursing over it.
TEST_F(ExecutorTest, LongConditionsOnTheStatementPath) {
  constexpr int kTerms = 20000;
  std::string select = "SELECT id FROM orders WHERE id = 0";
  std::string remove = "DELETE FROM orders WHERE id > 0";
  // i % 14 cycles through 0 to 13, so the OR chain selects ids up to 13 and the AND chain comes
  // down to id > 13.
  for (int i = 1; i < kTerms; ++i) {
    select += " OR id = " + std::to_string(i % 14);
    remove += " AND id > " + std::to_string(i % 14);
  }
  std::optional<Expected<Result>> selected;
  std::optional<Expected<Result>> removed;
  // 256 KiB shared among 20000 terms is about 13 bytes each, too little for a stack frame per
  // term, so recursion over the condition would overflow.
  kelvane::testing::RunOnSmallStack(256 * 1024, [&] {
    selected = RunStatement(*db_, select);
    removed = RunStatement(*db_, remove);
  });
  // The outer optional tells that the lambda stored a result, the inner check that the statement
  // succeeded.
  ASSERT_TRUE(selected.has_value() && selected->has_value());
  EXPECT_EQ(Render(RowsOf(**selected)),
            (std::vector<std::string>{"{id=10}", "{id=11}", "{id=12}", "{id=13}"}));
  ASSERT_TRUE(removed.has_value() && removed->has_value());
  EXPECT_EQ((*removed)->message, "DELETE 2");  // orders 14 and 15 are above 13
}

TEST_F(ExecutorTest, ResultRowsAreNotSharedWithTheTable) {
  Result before = RunOrDie("SELECT * FROM users WHERE id = 1");
  // Order 10 belongs to alice, the user renamed below, so the joined row would show the new name
  // if it shared storage with the table.
  Result joined = RunOrDie("SELECT * FROM users JOIN orders ON id = user_id WHERE orders.id = 10");
  ASSERT_EQ(before.rows->size(), 1u);
  ASSERT_EQ(joined.rows->size(), 1u);

  // A later update leaves earlier results as they were...
  RunOrDie("UPDATE users SET username = 'changed' WHERE id = 1");
  EXPECT_EQ(Render(RowAt(before, 0)), "{age=30, code=7, id=1, username=alice}");
  EXPECT_EQ(RowAt(joined, 0).Get("users.username")->AsString(), "alice");

  // ...and the table holds the new value.
  EXPECT_EQ(Render(RowsOf(RunOrDie("SELECT age, username FROM users WHERE id = 1"))),
            (std::vector<std::string>{"{age=30, username=changed}"}));
}

}  // namespace
}  // namespace kelvane::query
