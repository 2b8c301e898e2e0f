/*
 * Checks which columns a Projection takes from a row and under which names they come out. Columns
 * builds the projections, and ProjectRow and ProjectJoined bind them to tables made from the given
 * row. Results are mostly compared as rendered text, so a mismatch shows the whole row.
 * Single-table and joined rows are tested apart because they treat unqualified names differently.
 */
#include "query/projection.h"

#include <gtest/gtest.h>

#include <vector>

#include "query/bound_name.h"
#include "query_test_util.h"
#include "row_model.h"

namespace kelvane::query {
namespace {

using testing::JoinedRow;
using testing::ProjectJoined;
using testing::ProjectRow;
using testing::Render;
using value::Row;
using value::Value;

// With select_all false, only the listed columns are taken, and an empty list selects nothing.
Projection Columns(std::vector<ColumnRef> columns) {
  return Projection{.columns = std::move(columns), .select_all = false};
}

TEST(ProjectionTest, OutputNames) {
  EXPECT_EQ((ColumnRef{"", "id"}).OutputName(), "id");
  EXPECT_EQ((ColumnRef{"users", "id"}).OutputName(), "users.id");
}

TEST(ProjectionTest, SingleTableRows) {
  const Row row{{"id", 1}, {"username", "alice"}, {"age", Value()}};
  const struct {
    const char* name;
    Projection projection;
    Row expected;
  } cases[] = {
      {"all columns", NewProjection(), row},
      {"missing column is absent, not null", Columns({{"", "username"}, {"", "nosuch"}}),
       Row{{"username", "alice"}}},
      {"present null is kept", Columns({{"", "age"}}), Row{{"age", Value()}}},
      {"own qualifier keeps the qualified name", Columns({{"users", "username"}}),
       Row{{"users.username", "alice"}}},
      {"another table's qualifier selects nothing", Columns({{"orders", "id"}}), Row{}},
      {"qualifiers are case-sensitive", Columns({{"Users", "id"}}), Row{}},
      {"a column selected twice", Columns({{"", "id"}, {"users", "id"}, {"", "id"}}),
       Row{{"id", 1}, {"users.id", 1}}},
  };
  // The last argument is the table's name, and it decides which qualifiers match: "users.id" is
  // found, while "orders.id" and "Users.id" yield an empty row. Unlike in a WHERE condition, a
  // foreign qualifier does not fall back to the bare column.
  for (const auto& c : cases) {
    EXPECT_EQ(Render(ProjectRow(row, c.projection, "users")), Render(c.expected)) << c.name;
  }
  // Compares the values themselves, where the rendered check above compares only their text.
  EXPECT_EQ(ProjectRow(row, NewProjection(), "users"), row);
}

TEST(ProjectionTest, JoinedRows) {
  // Every key needs a dot, since ProjectJoined splits the row into its two tables at that point.
  const JoinedRow row{Row{{"users.id", 1},
                          {"users.userid", 100},
                          {"users.username", "alice"},
                          {"orders.id", 10},
                          {"orders.total", Value()},
                          {"orders.user_id", 1}}};
  const struct {
    const char* name;
    Projection projection;
    Row expected;
  } cases[] = {
      {"unqualified name found by suffix, stored bare", Columns({{"", "username"}}),
       Row{{"username", "alice"}}},
      {"qualified name stays qualified", Columns({{"users", "username"}}),
       Row{{"users.username", "alice"}}},
      {"suffix must follow a dot", Columns({{"", "serid"}}), Row{}},
      {"present null is taken", Columns({{"orders", "total"}, {"", "total"}}),
       Row{{"orders.total", Value()}, {"total", Value()}}},
      {"qualifier naming neither table does not fall back", Columns({{"other", "username"}}),
       Row{}},
      {"qualifier names the other table's key only", Columns({{"orders", "username"}}), Row{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(ProjectJoined(row, c.projection)), Render(c.expected)) << c.name;
  }
  EXPECT_EQ(ProjectJoined(row, NewProjection()), row.data);

  // Both tables have `id`: either table's value may be taken, never anything else. (Statements
  // never get here: the planner refuses such a name as ambiguous.)
  const Projection id = Columns({{"", "id"}});
  const Row projected = ProjectJoined(row, id);
  const Value* taken = projected.Get("id");
  // The pointer is dereferenced below, so a missing column has to end the test here.
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(*taken == Value(1) || *taken == Value(10));
}

// The key must equal the column or end in a dot followed by it. "users.userid" ends in "id" but
// has an "r" before it, and "d" is shorter than the column. The column may itself contain a dot,
// as "b.id" does.
TEST(ProjectionTest, SuffixRule) {
  EXPECT_TRUE(KeyHasColumnSuffix("users.id", "id"));
  EXPECT_TRUE(KeyHasColumnSuffix("id", "id"));
  EXPECT_TRUE(KeyHasColumnSuffix("a.b.id", "b.id"));
  EXPECT_FALSE(KeyHasColumnSuffix("users.userid", "id"));
  EXPECT_FALSE(KeyHasColumnSuffix(".id", "xid"));
  EXPECT_FALSE(KeyHasColumnSuffix("d", "id"));
}

}  // namespace
}  // namespace kelvane::query
