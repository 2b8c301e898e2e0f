/*
 * Checks how Plan turns parsed SQL into plan nodes for the tables of the shop database, without
 * running any of them. PlanText parses and plans a text and returns the node or the error; PlanAs
 * goes on to demand a certain node type and unpacks it. The first tests deal with refusals and
 * with which of several errors is reported. The later ones look into the select, insert, update
 * and delete nodes, and try their predicates on hand-made rows.
 */
#include "query/planner.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "query/bound_statement.h"
#include "query_test_util.h"
#include "row_model.h"
#include "testing/error_text.h"

namespace kelvane::query {
namespace {

using kelvane::testing::ErrorText;
using testing::ParseOrDie;
using value::Row;
using value::Value;

class PlannerTest : public ::testing::Test {
 protected:
  Expected<PlanNode> PlanText(std::string_view text) { return Plan(ParseOrDie(text), *db_); }

  template <typename Node>
  Node PlanAs(std::string_view text) {
    // Reports a planning error and a node of the wrong type as test failures, then returns a
    // default node, so the caller's own checks run on it instead of std::get throwing.
    Expected<PlanNode> node = PlanText(text);
    EXPECT_TRUE(node.has_value()) << text << ": " << ErrorText(node);
    if (!node || !std::holds_alternative<Node>(*node)) {
      ADD_FAILURE() << text << " planned as another node kind";
      return Node{};
    }
    // The type was checked above, so std::get cannot throw; moving takes the node out of the local
    // result without a copy.
    return std::get<Node>(std::move(*node));
  }

  std::unique_ptr<storage::Database> db_ = testing::ShopDatabase();
};

// Many statements hold more than one error, and the expected message shows which check comes
// first. For a select: the first table, the WHERE predicate, each join in turn, then ambiguous
// names in the select list. Within a join: the right table exists, ON is a comparison, its
// operator is =, the left side is an identifier, then the right side. So "1 < 2" is refused for
// its operator and "1 = 2" for its left side.
TEST_F(PlannerTest, MessagesInTheirOrder) {
  // An insert checks the table, then the number of values, then the values one by one: ('x',
  // other) reports the failed conversion of 'x' and never gets to `other`. An update converts its
  // SET values before it builds the WHERE predicate, so a bad age hides the bad `flag`. The third
  // case also shows that "username = other" builds as a predicate, since otherwise its error would
  // come before that of the join.
  const struct {
    const char* statement;
    const char* message;
  } cases[] = {
      {"SELECT * FROM nosuch WHERE x", "table not found: nosuch"},
      {"SELECT * FROM Users", "table not found: Users"},
      // The WHERE predicate is built before any join is looked at.
      {"SELECT * FROM users JOIN orders ON id < user_id WHERE username = other",
       "JOIN ON condition must use = operator"},
      {"SELECT * FROM users JOIN nosuch ON a < b WHERE flag",
       "unsupported expression type in WHERE clause: Identifier"},
      {"SELECT * FROM users JOIN nosuch ON a < b", "right table not found: nosuch"},
      {"SELECT * FROM users JOIN orders ON users.id = orders.user_id AND orders.total > 5",
       "JOIN ON condition must be a comparison expression"},
      {"SELECT * FROM users JOIN orders ON users.id = 1 OR 2 = 3",
       "JOIN ON condition must be a comparison expression"},
      {"SELECT * FROM users JOIN orders ON users.id < orders.user_id",
       "JOIN ON condition must use = operator"},
      {"SELECT * FROM users JOIN orders ON 1 < 2", "JOIN ON condition must use = operator"},
      {"SELECT * FROM users JOIN orders ON 1 = orders.user_id",
       "left side of JOIN condition must be an identifier"},
      {"SELECT * FROM users JOIN orders ON 1 = 2",
       "left side of JOIN condition must be an identifier"},
      {"SELECT * FROM users JOIN orders ON users.id = 1",
       "right side of JOIN condition must be an identifier"},
      // Joins are checked in the order written.
      {"SELECT * FROM users JOIN orders ON id = user_id LEFT JOIN nosuch ON a = b",
       "right table not found: nosuch"},
      {"SELECT * FROM users JOIN orders ON id = user_id JOIN users ON a <> b",
       "JOIN ON condition must use = operator"},
      // In the select list of a join, a bare name both tables have is ambiguous; join errors
      // come first, and WHERE keeps reading bare names as it always has.
      {"SELECT id, username FROM users JOIN orders ON users.id = orders.user_id",
       "ambiguous column name: id"},
      {"SELECT username, code FROM users LEFT JOIN orders ON id = user_id WHERE id = 1",
       "ambiguous column name: code"},
      {"SELECT id FROM orders JOIN orders ON orders.id = orders.user_id",
       "ambiguous column name: id"},
      {"SELECT id FROM users JOIN nosuch ON a = b", "right table not found: nosuch"},
      {"INSERT INTO nosuch (a) VALUES (other)", "table not found: nosuch"},
      // Without a column list the values go to every column in schema order.
      {"INSERT INTO users VALUES (1, 'a')", "column count (4) does not match value count (2)"},
      {"INSERT INTO users (id) VALUES (1, other)",
       "column count (1) does not match value count (2)"},
      {"INSERT INTO users (id, username) VALUES (1, other)", "only literals supported in VALUES"},
      {"INSERT INTO users (id, username) VALUES (a = 1, 'x')", "only literals supported in VALUES"},
      {"INSERT INTO users (age, username) VALUES ('x', other)",
       "column 'age': cannot convert string to INT (got 'x')"},
      {"INSERT INTO users (id, age) VALUES (1, 2.5)", "column 'age': expected INT, got FLOAT"},
      {"UPDATE nosuch SET age = 'x' WHERE flag", "table not found: nosuch"},
      {"UPDATE users SET age = 'x' WHERE flag",
       "column 'age': cannot convert string to INT (got 'x')"},
      {"UPDATE users SET age = 1 WHERE age = 1 AND id",
       "failed to build right predicate: "
       "unsupported expression type in WHERE clause: Identifier"},
      {"DELETE FROM nosuch WHERE flag", "table not found: nosuch"},
      {"DELETE FROM users WHERE age = 1 AND flag",
       "failed to build right predicate: unsupported expression type in WHERE clause: "
       "Identifier"},
      {"USE main", "unsupported statement type: UseDatabaseStatement"},
      {"CREATE DATABASE x", "unsupported statement type: CreateDatabaseStatement"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(PlanText(c.statement)), c.message) << c.statement;
  }
}

// Both tables have an id, yet none of these is refused: qualified names are clear, ON and WHERE
// may use a bare id, and without a join there is no second table. The name `nosuch`, which neither
// table has, is not an error for the planner either.
TEST_F(PlannerTest, NamesOfOneSideOrQualifiedAreNotAmbiguous) {
  for (const char* statement : {
           "SELECT users.id, orders.id, username, total FROM users JOIN orders ON id = user_id",
           "SELECT * FROM users JOIN orders ON id = user_id",
           "SELECT username, nosuch FROM users FULL JOIN orders ON id = user_id WHERE id = 1",
           "SELECT id, code FROM users",
       }) {
    EXPECT_TRUE(PlanText(statement).has_value()) << statement;
  }
}

TEST_F(PlannerTest, UnknownJoinKeywordIsRefused) {
  // The statement is put together by hand to give the planner a join keyword of its own choosing.
  // Everything else about the join is in order: orders exists and ON compares two identifiers with
  // =, so only the keyword can be refused.
  sql::SelectStatement select;
  select.items.push_back(sql::SelectItem{std::nullopt, ""});
  select.from.name = sql::Identifier{"users", "users", ""};
  select.joins.push_back(
      sql::JoinClause{"CROSS", sql::Identifier{"orders", "orders", ""},
                      sql::Expression::Binary(sql::Identifier{"id", "id", ""}, "=",
                                              sql::Identifier{"user_id", "user_id", ""}),
                      ""});
  EXPECT_EQ(ErrorText(Plan(sql::Statement(std::move(select)), *db_)),
            "unsupported JOIN type: CROSS");
}

TEST_F(PlannerTest, SelectNodes) {
  const SelectNode plain = PlanAs<SelectNode>("SELECT * FROM users");
  EXPECT_EQ(plain.table_name, "users");
  // A select without WHERE has an empty predicate, unlike an update or delete, which gets one that
  // holds for every row.
  EXPECT_FALSE(plain.predicate);
  ASSERT_NE(plain.bound, nullptr);
  // With * the labels are the schema's columns in their order, without the table name.
  EXPECT_EQ(plain.bound->list->labels(),
            (std::vector<std::string>{"id", "username", "age", "code"}));
  EXPECT_TRUE(plain.joins.empty());

  const SelectNode listed =
      PlanAs<SelectNode>("SELECT users.username, id, nosuch.x FROM users WHERE age > 26");
  ASSERT_TRUE(listed.predicate);
  EXPECT_TRUE(testing::Holds(listed.predicate, Row{{"age", 30}}));
  EXPECT_FALSE(testing::Holds(listed.predicate, Row{{"age", 25}}));
  // Labels repeat the names as written, qualifier included.
  EXPECT_EQ(listed.bound->list->labels(),
            (std::vector<std::string>{"users.username", "id", "nosuch.x"}));
  // nosuch.x matches no column and still gets a type, TEXT, so the list of types is as long as the
  // list of labels.
  EXPECT_EQ(listed.bound->list->types(), (std::vector<std::string>{"TEXT", "INT", "TEXT"}));
}

// Only the column name of each ON side reaches the node. The names a, b, c and d are in neither
// table and x and y are no tables, but planning succeeds: columns that do not exist are reported
// by ExecuteJoin. The sides are never swapped, so "orders.user_id = users.id" keeps user_id on the
// left even though orders is the table being joined.
TEST_F(PlannerTest, JoinNodesKeepTheWrittenSidesWithoutQualifiers) {
  const SelectNode node = PlanAs<SelectNode>(
      "SELECT * FROM users JOIN orders ON users.id = orders.user_id "
      "LEFT JOIN orders ON orders.user_id = users.id RIGHT JOIN orders ON a = b "
      "FULL OUTER JOIN users ON x.c = y.d");
  // ASSERT stops the test here if the count is wrong, since the loop below runs over node.joins
  // and would otherwise read past the end of `expected`.
  ASSERT_EQ(node.joins.size(), 4u);
  const struct {
    const char* table;
    JoinType type;
    const char* left;
    const char* right;
  } expected[] = {
      {"orders", JoinType::kInner, "id", "user_id"},
      // The qualifier names the joined table and the one before it alike: taken as written.
      {"orders", JoinType::kLeft, "user_id", "id"},
      {"orders", JoinType::kRight, "a", "b"},
      {"users", JoinType::kFull, "c", "d"},
  };
  for (std::size_t i = 0; i < node.joins.size(); ++i) {
    EXPECT_EQ(node.joins[i].target_table, expected[i].table) << i;
    EXPECT_EQ(node.joins[i].join_type, expected[i].type) << i;
    EXPECT_EQ(node.joins[i].left_on_column, expected[i].left) << i;
    EXPECT_EQ(node.joins[i].right_on_column, expected[i].right) << i;
  }
}

TEST_F(PlannerTest, InsertConvertsKnownColumnsOnly) {
  // id is listed first with 1 and last with 2, so the row holds 2 and has four keys for five
  // listed columns. `extra` is not in the schema of orders and has no type to convert to.
  const InsertNode node = PlanAs<InsertNode>(
      "INSERT INTO orders (id, total, extra, user_id, id) VALUES (1, 5, 'x', 3, 2)");
  EXPECT_EQ(node.table_name, "orders");
  // An integer for a FLOAT column becomes a float; an unknown column keeps the literal as it
  // is; a column listed twice keeps its last value.
  EXPECT_EQ(node.rows.at(0), (Row{{"id", 2}, {"total", 5.0}, {"extra", "x"}, {"user_id", 3}}));
  // Checks the kind of the value by itself, so the test does not rest on how Row equality treats 5
  // and 5.0.
  EXPECT_TRUE(node.rows.at(0).Get("total")->is_float());

  // A qualifier on a listed column is ignored.
  const InsertNode qualified = PlanAs<InsertNode>("INSERT INTO orders (orders.total) VALUES (7)");
  EXPECT_EQ(qualified.rows.at(0), (Row{{"total", 7.0}}));
}

TEST_F(PlannerTest, UpdateAndDeleteWithoutWhereMatchEveryRow) {
  const UpdateNode update = PlanAs<UpdateNode>("UPDATE orders SET total = 5, note = 'n'");
  EXPECT_EQ(update.table_name, "orders");
  // SET follows the rule of INSERT: the integer 5 becomes 5.0 for the FLOAT column, and the
  // unknown column `note` keeps its literal.
  EXPECT_EQ(update.updates, (Row{{"total", 5.0}, {"note", "n"}}));
  ASSERT_TRUE(update.predicate);
  // An empty row is the strictest probe: a predicate that looked at any column would find the key
  // missing.
  EXPECT_TRUE(testing::Holds(update.predicate, Row{}));
  EXPECT_TRUE(testing::Holds(update.predicate, Row{{"total", 1.0}}));

  // The filtered statements are tried on one row that passes and one that does not, which shows
  // that the match-all predicate is used only where WHERE is left out.
  const UpdateNode filtered = PlanAs<UpdateNode>("UPDATE orders SET total = 1 WHERE id = 10");
  EXPECT_TRUE(testing::Holds(filtered.predicate, Row{{"id", 10}}));
  EXPECT_FALSE(testing::Holds(filtered.predicate, Row{{"id", 11}}));

  const DeleteNode remove = PlanAs<DeleteNode>("DELETE FROM users");
  EXPECT_EQ(remove.table_name, "users");
  ASSERT_TRUE(remove.predicate);
  EXPECT_TRUE(testing::Holds(remove.predicate, Row{}));

  const DeleteNode filtered_delete = PlanAs<DeleteNode>("DELETE FROM users WHERE id != 1");
  EXPECT_FALSE(testing::Holds(filtered_delete.predicate, Row{{"id", 1}}));
  EXPECT_TRUE(testing::Holds(filtered_delete.predicate, Row{{"id", 2}}));
}

}  // namespace
}  // namespace kelvane::query
