#include "query/projection.h"

#include <gtest/gtest.h>

#include <vector>

#include "query_test_util.h"

namespace kelvane::query {
namespace {

using testing::Render;
using value::Row;
using value::Value;

Projection Columns(std::vector<ColumnRef> columns) {
  return Projection{.columns = std::move(columns), .select_all = false};
}

TEST(ProjectionTest, OutputNames) {
  EXPECT_EQ((ColumnRef{"", "id", ""}).OutputName(), "id");
  EXPECT_EQ((ColumnRef{"users", "id", ""}).OutputName(), "users.id");
  EXPECT_EQ((ColumnRef{"users", "id", "uid"}).OutputName(), "uid");
  EXPECT_EQ((ColumnRef{"", "id", "uid"}).OutputName(), "uid");
}

TEST(ProjectionTest, SingleTableRows) {
  const Row row{{"id", 1}, {"username", "alice"}, {"age", Value()}};
  const struct {
    const char* name;
    Projection projection;
    Row expected;
  } cases[] = {
      {"all columns", NewProjection(), row},
      {"missing column is absent, not null", Columns({{"", "username", ""}, {"", "nosuch", ""}}),
       Row{{"username", "alice"}}},
      {"present null is kept", Columns({{"", "age", ""}}), Row{{"age", Value()}}},
      {"own qualifier keeps the qualified name", Columns({{"users", "username", ""}}),
       Row{{"users.username", "alice"}}},
      {"another table's qualifier selects nothing", Columns({{"orders", "id", ""}}), Row{}},
      {"qualifiers are case-sensitive", Columns({{"Users", "id", ""}}), Row{}},
      {"alias names the output", Columns({{"users", "id", "key"}, {"", "username", "who"}}),
       Row{{"key", 1}, {"who", "alice"}}},
      {"the later of two equal output names wins",
       Columns({{"", "id", "x"}, {"", "username", "x"}}), Row{{"x", "alice"}}},
      {"an unfound later reference leaves the earlier value",
       Columns({{"", "id", "x"}, {"", "nosuch", "x"}}), Row{{"x", 1}}},
      {"a column selected twice", Columns({{"", "id", ""}, {"users", "id", ""}, {"", "id", ""}}),
       Row{{"id", 1}, {"users.id", 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(ProjectRow(row, &c.projection, "users")), Render(c.expected)) << c.name;
  }
  EXPECT_EQ(ProjectRow(row, nullptr, "users"), row);
}

TEST(ProjectionTest, JoinedRows) {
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
      {"unqualified name found by suffix, stored bare", Columns({{"", "username", ""}}),
       Row{{"username", "alice"}}},
      {"qualified name stays qualified", Columns({{"users", "username", ""}}),
       Row{{"users.username", "alice"}}},
      {"suffix must follow a dot", Columns({{"", "serid", ""}}), Row{}},
      {"present null is taken", Columns({{"orders", "total", ""}, {"", "total", ""}}),
       Row{{"orders.total", Value()}, {"total", Value()}}},
      {"qualifier naming neither table does not fall back", Columns({{"other", "username", ""}}),
       Row{}},
      {"qualifier names the other table's key only", Columns({{"orders", "username", ""}}), Row{}},
      {"alias", Columns({{"orders", "id", "oid"}, {"", "user_id", "uid"}}),
       Row{{"oid", 10}, {"uid", 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(ProjectJoinedRow(row, &c.projection).data), Render(c.expected)) << c.name;
  }
  EXPECT_EQ(ProjectJoinedRow(row, nullptr), row);
  const Projection all = NewProjection();
  EXPECT_EQ(ProjectJoinedRow(row, &all), row);

  // Both tables have `id`: either table's value may be taken, never anything else.
  const Projection id = Columns({{"", "id", ""}});
  const JoinedRow projected = ProjectJoinedRow(row, &id);
  const Value* taken = projected.Get("id");
  ASSERT_NE(taken, nullptr);
  EXPECT_TRUE(*taken == Value(1) || *taken == Value(10));
}

TEST(ProjectionTest, JoinedRowNamedExactlyByAnUnqualifiedColumn) {
  // A key equal to the bare name is found by the lookup itself.
  const JoinedRow row{Row{{"id", 5}, {"t.id", 6}}};
  const Projection id = Columns({{"", "id", ""}});
  EXPECT_EQ(ProjectJoinedRow(row, &id).data, (Row{{"id", 5}}));
}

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
