/*
 * Checks ExecuteJoin on small in-memory tables: which rows each join kind yields and in what
 * order, how a missing side is padded, when the WHERE condition is applied, what is logged and how
 * the table locks are taken. The tests of rows call JoinOrDie, which runs Join and turns its
 * result into rows keyed by label; Pairs or Rendered then make strings of them, so one comparison
 * covers both content and order. Tests of errors and log text call Join itself. One lock test
 * swaps the default logger to look into a running join, and the last one runs SQL on several
 * threads against a deadline.
 */
#include "query/join.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "query/predicate.h"
#include "query_test_util.h"
#include "row_model.h"
#include "testing/error_text.h"
#include "testing/log_capture.h"
#include "testing/table_rows.h"

namespace kelvane::query {
namespace {

using kelvane::testing::ErrorText;
using kelvane::testing::LoggedEvent;
using kelvane::testing::ScopedLogCapture;
using storage::Table;
using testing::CombineRows;
using testing::JoinedRow;
using testing::MakeTable;
using testing::Plain;
using testing::QueryEvents;
using testing::Render;
using value::Row;
using value::Value;

// Join rows reduced to "<l.n>|<r.m>", a missing key printed as "?".
std::vector<std::string> Pairs(const std::vector<JoinedRow>& rows) {
  // Padding is a key that is present and holds null, so Get finds it and it prints as "<nil>"; a
  // key the row lacks gives a null pointer and prints as "?". Keeping the two apart lets an
  // expectation tell a padded side from a lost column.
  std::vector<std::string> pairs;
  for (const JoinedRow& row : rows) {
    const Value* left = row.Get("l.n");
    const Value* right = row.Get("r.m");
    pairs.push_back((left ? value::FormatValue(*left) : "?") + "|" +
                    (right ? value::FormatValue(*right) : "?"));
  }
  return pairs;
}

// Keeps the order of the rows, so comparing two results compares their order as well. Within a row
// the expected strings list the keys sorted, whatever order the projection names them in.
std::vector<std::string> Rendered(const std::vector<JoinedRow>& rows) {
  std::vector<std::string> rendered;
  for (const JoinedRow& row : rows) rendered.push_back(Render(row.data));
  return rendered;
}

// The labels the executor gives a join's result: the output names of the select list, or for
// whole rows every "<table>.<column>" of the left schema and then of the right one.
std::vector<std::string> Labels(const Table& left, const Table& right,
                                const Projection* projection) {
  std::vector<std::string> labels;
  // A projection with select_all set is treated like no projection: its column list is ignored and
  // the labels come from the schemas.
  if (projection != nullptr && !projection->select_all) {
    for (const ColumnRef& ref : projection->columns) labels.push_back(ref.OutputName());
    return labels;
  }
  // In a self join both pointers are the same table, so every label comes twice, once for each
  // side.
  for (const Table* table : {&left, &right}) {
    for (const storage::Column& column : table->schema().columns) {
      labels.push_back(table->name() + "." + column.name);
    }
  }
  return labels;
}

// Takes pointers rather than references so that the validation tests can pass null tables, and
// hands the Expected back unopened so that they can read the error.
Expected<ResultRows> Join(const Table* left, const Table* right, std::string_view lc,
                          std::string_view rc, JoinType type, const Condition* condition,
                          const Projection* projection) {
  // Labels dereferences both tables, so it may run only when neither is null. With a null table
  // the label list stays empty and ExecuteJoin is still called, because its own error for that
  // case is what the test wants.
  const std::vector<std::string> labels = left != nullptr && right != nullptr
                                              ? Labels(*left, *right, projection)
                                              : std::vector<std::string>{};
  return ExecuteJoin(left, right, lc, rc, type, condition, projection, labels);
}

// The joined rows, each as the map from key to value that the result shows.
std::vector<JoinedRow> JoinOrDie(const Table& left, const Table& right, std::string_view lc,
                                 std::string_view rc, JoinType type,
                                 const Condition* condition = nullptr,
                                 const Projection* projection = nullptr) {
  Expected<ResultRows> rows = Join(&left, &right, lc, rc, type, condition, projection);
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a vector. A failed join is reported here and then yields no rows, so a
  // caller that compares two results should also check that they are not empty.
  EXPECT_TRUE(rows.has_value()) << ErrorText(rows);
  if (!rows) return {};
  Result result;
  // Worked out from the same arguments as in Join, so these column names line up with the labels
  // the rows were built for.
  result.columns = Labels(left, right, projection);
  result.rows = *std::move(rows);
  std::vector<JoinedRow> joined;
  for (Row& row : RowsOf(result)) joined.push_back(JoinedRow{std::move(row)});
  return joined;
}

// The WHERE condition `condition`.
Condition Where(std::string_view condition) {
  sql::Statement statement = testing::ParseOrDie("SELECT * FROM t WHERE " + std::string(condition));
  const auto& select = std::get<sql::SelectStatement>(statement);
  // The Condition outlives the parsed statement, which is destroyed when this function returns, so
  // it must not point into the statement's expression tree.
  Expected<Condition> built = BuildCondition(&*select.where);
  EXPECT_TRUE(built.has_value()) << ErrorText(built);
  // On failure the test is already marked as failed; the default Condition only lets it run on to
  // its end.
  return built ? *std::move(built) : Condition();
}

// Duplicates on both sides, rows without the join key on both sides, values of no partner.
// `extra` is a column of r's schema that no row holds. No indexes.
class JoinKindsTest : public ::testing::Test {
 protected:
  // Key 1 is held by l0 and l2 and by r0 and r2, which makes four pairs; key 2 is held by l1 and
  // r3, which makes the fifth. Keys 5, 3 and 7 occur on one side only, and l3 and r5 have no k at
  // all.
  std::unique_ptr<Table> l_ = MakeTable("l", {Plain("k", "INT"), Plain("n", "TEXT")},
                                        {
                                            {{"k", 1}, {"n", "l0"}},
                                            {{"k", 2}, {"n", "l1"}},
                                            {{"k", 1}, {"n", "l2"}},
                                            {{"n", "l3"}},
                                            {{"k", 5}, {"n", "l4"}},
                                        });
  std::unique_ptr<Table> r_ =
      MakeTable("r", {Plain("k", "INT"), Plain("m", "TEXT"), Plain("extra", "TEXT")},
                {
                    {{"k", 1}, {"m", "r0"}},
                    {{"k", 3}, {"m", "r1"}},
                    {{"k", 1}, {"m", "r2"}},
                    {{"k", 2}, {"m", "r3"}},
                    {{"k", 7}, {"m", "r4"}},
                    {{"m", "r5"}},
                });
  // The empty tables have the names and schemas of the filled ones, so labels and padding stay the
  // same and only the rows are gone.
  std::unique_ptr<Table> empty_l_ = MakeTable("l", {Plain("k", "INT"), Plain("n", "TEXT")}, {});
  std::unique_ptr<Table> empty_r_ =
      MakeTable("r", {Plain("k", "INT"), Plain("m", "TEXT"), Plain("extra", "TEXT")}, {});
};

// Matched pairs come first, in left row order and, within one left row, in right row order: l0
// gives r0 and r2, l1 gives r3, l2 gives r0 and r2 again. After them come the unmatched left rows
// and then the unmatched right rows, each in table order. Rows without the key match nothing, not
// even each other, so l3 and r5 are padded separately.
TEST_F(JoinKindsTest, RowsAndOrderOfEachKind) {
  const std::vector<std::string> inner = {"l0|r0", "l0|r2", "l1|r3", "l2|r0", "l2|r2"};
  // Works on a copy of the matched pairs, so each outer kind is the inner result plus its own
  // tail.
  auto with = [&](std::vector<std::string> tail) {
    std::vector<std::string> all = inner;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const struct {
    JoinType type;
    std::vector<std::string> pairs;
  } cases[] = {
      {JoinType::kInner, inner},
      {JoinType::kLeft, with({"l3|<nil>", "l4|<nil>"})},
      {JoinType::kRight, with({"<nil>|r1", "<nil>|r4", "<nil>|r5"})},
      {JoinType::kFull, with({"l3|<nil>", "l4|<nil>", "<nil>|r1", "<nil>|r4", "<nil>|r5"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pairs(JoinOrDie(*l_, *r_, "k", "k", c.type)), c.pairs) << String(c.type);
  }
}

TEST_F(JoinKindsTest, PaddingCoversEverySchemaColumnOfTheMissingSide) {
  const std::vector<JoinedRow> rows = JoinOrDie(*l_, *r_, "k", "k", JoinType::kFull);
  // Five matched pairs, two unmatched left rows and three unmatched right rows. The indexes below
  // depend on this: 0 to 4 are pairs, 5 and 6 are l3 and l4, and 7 to 9 are r1, r4 and r5.
  ASSERT_EQ(rows.size(), 10u);
  // A matched pair is not padded, so r.extra, which r0 does not hold, is absent instead of null.
  EXPECT_EQ(Render(rows[0].data), "{l.k=1, l.n=l0, r.k=1, r.m=r0}");
  // The present side keeps exactly its own keys; the padded side has a null for each schema
  // column, including one no stored row holds.
  EXPECT_EQ(Render(rows[5].data), "{l.n=l3, r.extra=<nil>, r.k=<nil>, r.m=<nil>}");
  // r5 has no k, so there is no r.k here, while both columns of l are filled with null.
  EXPECT_EQ(Render(rows[9].data), "{l.k=<nil>, l.n=<nil>, r.m=r5}");
}

// With one side empty, an outer join that keeps the other side returns each of its rows padded,
// and the other kinds return nothing. The padding has to come from the schema here, since the
// empty table has no row to take column names from.
TEST_F(JoinKindsTest, EmptyTables) {
  const struct {
    const Table* left;
    const Table* right;
    JoinType type;
    std::vector<std::string> pairs;
  } cases[] = {
      {l_.get(), empty_r_.get(), JoinType::kInner, {}},
      {l_.get(), empty_r_.get(), JoinType::kRight, {}},
      {l_.get(),
       empty_r_.get(),
       JoinType::kLeft,
       {"l0|<nil>", "l1|<nil>", "l2|<nil>", "l3|<nil>", "l4|<nil>"}},
      {l_.get(),
       empty_r_.get(),
       JoinType::kFull,
       {"l0|<nil>", "l1|<nil>", "l2|<nil>", "l3|<nil>", "l4|<nil>"}},
      {empty_l_.get(), r_.get(), JoinType::kInner, {}},
      {empty_l_.get(), r_.get(), JoinType::kLeft, {}},
      {empty_l_.get(),
       r_.get(),
       JoinType::kRight,
       {"<nil>|r0", "<nil>|r1", "<nil>|r2", "<nil>|r3", "<nil>|r4", "<nil>|r5"}},
      {empty_l_.get(), empty_r_.get(), JoinType::kFull, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pairs(JoinOrDie(*c.left, *c.right, "k", "k", c.type)), c.pairs)
        << String(c.type) << " left rows " << kelvane::testing::SelectAll(*c.left).size();
  }
}

TEST_F(JoinKindsTest, MatchesAreMarkedBeforeThePredicate) {
  // l0 and l2 match only r0/r2; refusing those pairings drops them entirely instead of padding
  // them, and likewise r0 and r2 on the right.
  const Condition not_k1 = Where("l.k != 1");
  const struct {
    JoinType type;
    std::vector<std::string> pairs;
  } cases[] = {
      {JoinType::kInner, {"l1|r3"}},
      {JoinType::kLeft, {"l1|r3", "l4|<nil>"}},
      {JoinType::kRight, {"l1|r3", "<nil>|r1", "<nil>|r4", "<nil>|r5"}},
      {JoinType::kFull, {"l1|r3", "l4|<nil>", "<nil>|r1", "<nil>|r4", "<nil>|r5"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pairs(JoinOrDie(*l_, *r_, "k", "k", c.type, &not_k1)), c.pairs) << String(c.type);
  }
  // l3 lacks the key: its padded row has no l.k, so "l.k != 1" is false for it (a missing key);
  // l4's padded row holds l.k = 5.
}

TEST_F(JoinKindsTest, PredicateOnThePaddedSide) {
  // None of the five matched pairs contains r1 or l4, so both surviving rows are padded ones. Each
  // passes through one half of the OR while the other half reads a null, which shows that the
  // condition is tested on the padded row and not on the bare stored one.
  const Condition right_named = Where("r.m = 'r1' OR l.n = 'l4'");
  EXPECT_EQ(Pairs(JoinOrDie(*l_, *r_, "k", "k", JoinType::kFull, &right_named)),
            (std::vector<std::string>{"l4|<nil>", "<nil>|r1"}));
}

TEST_F(JoinKindsTest, KeysOfDifferentKindsNeverMatch) {
  // Both columns are declared INT, so the type check passes and the stored values decide. The text
  // "1" and the float 1.0 match neither l0 nor l2, whose k is the integer 1; only the integer 2
  // finds its partner l1.
  const std::unique_ptr<Table> texts = MakeTable(
      "r", {Plain("k", "INT"), Plain("m", "TEXT")},
      {{{"k", "1"}, {"m", "text"}}, {{"k", 1.0}, {"m", "float"}}, {{"k", 2}, {"m", "int"}}});
  EXPECT_EQ(Pairs(JoinOrDie(*l_, *texts, "k", "k", JoinType::kInner)),
            (std::vector<std::string>{"l1|int"}));
}

TEST_F(JoinKindsTest, ProjectionPicksColumnsOfBothSides) {
  // The three refs are a right column, a bare name and a left column. The bare one appears under
  // its own name "n", the others under "<table>.<column>". For l3 the key l.k stays absent,
  // because the left side is present and is not padded, whereas r.m is null.
  const Projection projection{.columns = {{"r", "m"}, {"", "n"}, {"l", "k"}}, .select_all = false};
  const std::vector<JoinedRow> rows =
      JoinOrDie(*l_, *r_, "k", "k", JoinType::kLeft, nullptr, &projection);
  EXPECT_EQ(Rendered(rows), (std::vector<std::string>{
                                "{l.k=1, n=l0, r.m=r0}",
                                "{l.k=1, n=l0, r.m=r2}",
                                "{l.k=2, n=l1, r.m=r3}",
                                "{l.k=1, n=l2, r.m=r0}",
                                "{l.k=1, n=l2, r.m=r2}",
                                "{n=l3, r.m=<nil>}",
                                "{l.k=5, n=l4, r.m=<nil>}",
                            }));
}

// Rows for checking that projecting during the join equals projecting whole joined rows: table
// names whose keys sort either way or share a prefix, dotted column names, keys outside the
// schema, and missing keys.
std::unique_ptr<Table> OddTable(const std::string& name, std::mt19937& random) {
  static const char* const kKeys[] = {"k", "x", "b.x", "y", "zz", "b"};
  std::vector<Row> rows;
  for (int i = 0; i < 6; ++i) {
    Row row;
    // Join keys come from 0, 1 and 2, so six rows a side are bound to repeat some of them and give
    // several matches.
    row.Set("k", Value(static_cast<int>(random() % 3)));
    for (const char* key : kKeys) {
      // "k" is in this list too, so about two rows in three have a text such as "l:k0" set after
      // the integer. The text contains the table's name, so texts of differently named tables
      // never match, but in the self join each one matches its own row.
      if (random() % 3 != 0) row.Set(key, Value(name + ":" + key + std::to_string(i)));
    }
    // Leaves some rows without a join key, so that the full join has rows to pad.
    if (random() % 4 == 0) row.Erase("k");
    rows.push_back(std::move(row));
  }
  return MakeTable(name, {Plain("k", "INT"), Plain("x", "TEXT"), Plain("b.x", "TEXT")},
                   std::move(rows));
}

// The expected rows come from joining whole rows and then projecting each with ModelProjectJoined;
// the join given the projection must produce the same strings in the same order. Hard cases are
// names that run together: "a.b.x" is column b.x of table a and also column x of table a.b, so a
// ref has to resolve the same way on both paths.
TEST(JoinProjectionTest, ProjectingDuringTheJoinEqualsProjectingWholeRows) {
  static const char* const kNames[][2] = {{"l", "r"},   {"r", "l"},  {"a", "a.b"},
                                          {"a.b", "a"}, {"a", "ab"}, {"t", "t"}};
  static const char* const kColumns[] = {"k", "x", "b.x", "y", "x.y", "nosuch", "b", "a.b"};
  // The fixed seed gives the same tables and projections in each run, so a failure can be
  // repeated.
  std::mt19937 random(7);
  const Condition always;
  for (const auto& names : kNames) {
    const std::unique_ptr<Table> left = OddTable(names[0], random);
    // Compares the text of the names, not the pointers. For the pair "t", "t" no second table is
    // made and the left one serves as both sides, which makes it a true self join.
    const std::unique_ptr<Table> right_owned =
        std::string(names[0]) == names[1] ? nullptr : OddTable(names[1], random);
    const Table& right = right_owned ? *right_owned : *left;
    // Besides the bare name and the two tables' own names there are qualifiers that may name
    // neither table, so refs that find nothing are covered as well.
    const std::string qualifiers[] = {"", names[0], names[1], "a", "b", "zz"};
    for (int round = 0; round < 40; ++round) {
      Projection projection;
      for (unsigned i = 0, n = 1 + random() % 4; i < n; ++i) {
        // The braces fix the order of the two random() calls from left to right, which an ordinary
        // argument list would not, so the seed gives the same refs on every compiler.
        projection.columns.push_back(ColumnRef{qualifiers[random() % 6], kColumns[random() % 8]});
      }
      for (JoinType type : {JoinType::kInner, JoinType::kFull}) {
        const std::vector<JoinedRow> whole = JoinOrDie(*left, right, "k", "k", type);
        std::vector<std::string> expected;
        for (const JoinedRow& row : whole) {
          expected.push_back(Render(testing::ModelProjectJoined(row, projection).data));
        }
        EXPECT_EQ(Rendered(JoinOrDie(*left, right, "k", "k", type, nullptr, &projection)), expected)
            << names[0] << " with " << names[1];
        // Repeats the check with a default Condition, which has to let every row through. The
        // result must not depend on whether the join has a condition to test before it projects.
        EXPECT_EQ(Rendered(JoinOrDie(*left, right, "k", "k", type, &always, &projection)), expected)
            << names[0] << " with " << names[1];
      }
    }
  }
}

TEST(JoinRowsTest, CombineRows) {
  const Row left{{"id", 1}, {"name", "a"}};
  // total is present but null, and the combined row must keep it as a key.
  const Row right{{"id", 2}, {"total", Value()}};
  EXPECT_EQ(Render(CombineRows(left, right, "users", "orders").data),
            "{orders.id=2, orders.total=<nil>, users.id=1, users.name=a}");
  // The same table on both sides: the right row's values replace the left row's.
  EXPECT_EQ(Render(CombineRows(left, right, "t", "t").data), "{t.id=2, t.name=a, t.total=<nil>}");
}

class ShopJoinTest : public ::testing::Test {
 protected:
  // Declared before the two references because members are initialized in this order and both
  // refer to tables that db_ owns.
  std::unique_ptr<storage::Database> db_ = testing::ShopDatabase();
  const Table& users_ = *db_->FindTable("users");
  const Table& orders_ = *db_->FindTable("orders");
};

// Several cases hold two errors at once to fix the order of the checks: the left table before the
// right, then the left column before the right one. Column names are case-sensitive, so "ID" is
// not found. The type check goes by the declared types and wants them equal: INT does not join
// with FLOAT, although both are numbers.
TEST_F(ShopJoinTest, ValidationMessages) {
  const struct {
    const Table* left;
    const Table* right;
    const char* left_column;
    const char* right_column;
    const char* message;
  } cases[] = {
      {nullptr, &orders_, "id", "id", "left table is nil"},
      {nullptr, nullptr, "id", "id", "left table is nil"},
      {&users_, nullptr, "id", "id", "right table is nil"},
      {&users_, &orders_, "user_id", "nosuch", "column 'user_id' not found in table 'users'"},
      {&users_, &orders_, "id", "nosuch", "column 'nosuch' not found in table 'orders'"},
      {&users_, &orders_, "ID", "id", "column 'ID' not found in table 'users'"},
      {&users_, &orders_, "id", "total",
       "cannot join incompatible types: users.id (INT) with orders.total (FLOAT)"},
      {&users_, &orders_, "code", "code",
       "cannot join incompatible types: users.code (INT) with orders.code (TEXT)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorText(Join(c.left, c.right, c.left_column, c.right_column, JoinType::kInner,
                             nullptr, nullptr)),
              c.message)
        << c.message;
  }
}

// The arguments are valid apart from the kind, so the join gets past validation and logs the
// warning for the unindexed orders.user_id. It then fails before any "Starting" event, which
// leaves exactly one event in the log.
TEST_F(ShopJoinTest, UnknownKindFailsAfterValidation) {
  ScopedLogCapture recorder;
  EXPECT_EQ(ErrorText(Join(&users_, &orders_, "id", "user_id", static_cast<JoinType>(4), nullptr,
                           nullptr)),
            "unknown JOIN type: UNKNOWN JOIN");
  const std::vector<LoggedEvent> events = QueryEvents(recorder);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Joining on non-indexed column (consider adding index)");
}

TEST(JoinTypeTest, Names) {
  EXPECT_EQ(String(JoinType::kInner), "INNER JOIN");
  EXPECT_EQ(String(JoinType::kLeft), "LEFT JOIN");
  EXPECT_EQ(String(JoinType::kRight), "RIGHT JOIN");
  EXPECT_EQ(String(JoinType::kFull), "FULL OUTER JOIN");
  // Values outside the four kinds, above or below, get a name as well; the error for an unknown
  // join kind is built with it.
  EXPECT_EQ(String(static_cast<JoinType>(4)), "UNKNOWN JOIN");
  EXPECT_EQ(String(static_cast<JoinType>(-1)), "UNKNOWN JOIN");
}

// The counts follow from the data: four users and six orders with four matches on users.id =
// orders.user_id, which leaves two users and two orders unmatched. A full join thus has 4 + 2 + 2
// = 8 rows. The right join with a condition returns 2 rows yet reports unmatched_right=2: two
// matched pairs pass, and the unmatched orders are counted although their padded rows are refused.
TEST_F(ShopJoinTest, LogEventsOfEachKind) {
  const std::string warning = "Joining on non-indexed column (consider adding index)";
  const Condition expensive = Where("orders.total > 100");
  const struct {
    const Table* left;
    const Table* right;
    const char* left_column;
    const char* right_column;
    JoinType type;
    const Condition* predicate;
    std::vector<std::string> events;  // "LEVEL message [attrs]"
  } cases[] = {
      {&users_,
       &orders_,
       "id",
       "user_id",
       JoinType::kInner,
       nullptr,
       {"WARN " + warning + " [table=orders column=user_id remedy=CREATE INDEX orders_user_id ON orders (user_id)]",
        "DEBUG Starting INNER JOIN [left_table=users right_table=orders left_column=id "
        "right_column=user_id]",
        "INFO INNER JOIN completed [left_table=users right_table=orders result_rows=#4 "
        "filtered_by_predicate=#0]"}},
      {&users_,
       &orders_,
       "id",
       "user_id",
       JoinType::kInner,
       &expensive,
       {"WARN " + warning + " [table=orders column=user_id remedy=CREATE INDEX orders_user_id ON orders (user_id)]",
        "DEBUG Starting INNER JOIN [left_table=users right_table=orders left_column=id "
        "right_column=user_id]",
        "INFO INNER JOIN completed [left_table=users right_table=orders result_rows=#2 "
        "filtered_by_predicate=#2]"}},
      {&orders_,
       &users_,
       "user_id",
       "id",
       JoinType::kInner,
       nullptr,
       {"WARN " + warning + " [table=orders column=user_id remedy=CREATE INDEX orders_user_id ON orders (user_id)]",
        "DEBUG Starting INNER JOIN [left_table=orders right_table=users left_column=user_id "
        "right_column=id]",
        "DEBUG Reusing existing index [column=id]",
        "INFO INNER JOIN completed [left_table=orders right_table=users result_rows=#4 "
        "filtered_by_predicate=#0]"}},
      {&orders_,
       &users_,
       "user_id",
       "id",
       JoinType::kLeft,
       nullptr,
       {"WARN " + warning + " [table=orders column=user_id remedy=CREATE INDEX orders_user_id ON orders (user_id)]",
        "DEBUG Starting LEFT JOIN [left_table=orders right_table=users]",
        "INFO LEFT JOIN completed [result_rows=#6 unmatched_left=#2]"}},
      {&users_,
       &orders_,
       "id",
       "user_id",
       JoinType::kRight,
       &expensive,
       {"WARN " + warning + " [table=orders column=user_id remedy=CREATE INDEX orders_user_id ON orders (user_id)]",
        "DEBUG Starting RIGHT JOIN [left_table=users right_table=orders]",
        "INFO RIGHT JOIN completed [result_rows=#2 unmatched_right=#2]"}},
      {&users_,
       &orders_,
       "id",
       "user_id",
       JoinType::kFull,
       nullptr,
       {"WARN " + warning + " [table=orders column=user_id remedy=CREATE INDEX orders_user_id ON orders (user_id)]",
        "DEBUG Starting FULL OUTER JOIN [left_table=users right_table=orders]",
        "INFO FULL OUTER JOIN completed [result_rows=#8 unmatched_left=#2 unmatched_right=#2]"}},
      // Both sides unindexed: one warning each, left first. Both indexed: none.
      {&orders_, &users_, "total", "age", JoinType::kInner, nullptr, {}},
      {&users_,
       &orders_,
       "id",
       "id",
       JoinType::kLeft,
       nullptr,
       {"DEBUG Starting LEFT JOIN [left_table=users right_table=orders]",
        "INFO LEFT JOIN completed [result_rows=#4 unmatched_left=#4]"}},
      {&orders_,
       &users_,
       "user_id",
       "age",
       JoinType::kFull,
       nullptr,
       {"WARN " + warning + " [table=orders column=user_id remedy=CREATE INDEX orders_user_id ON orders (user_id)]",
        "WARN " + warning + " [table=users column=age remedy=CREATE INDEX users_age ON users (age)]",
        "DEBUG Starting FULL OUTER JOIN [left_table=orders right_table=users]",
        "INFO FULL OUTER JOIN completed [result_rows=#10 unmatched_left=#6 "
        "unmatched_right=#4]"}},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that its events are compared without those of the case
    // before.
    ScopedLogCapture recorder;
    const Expected<ResultRows> rows =
        Join(c.left, c.right, c.left_column, c.right_column, c.type, c.predicate, nullptr);
    std::vector<std::string> events;
    for (const LoggedEvent& event : QueryEvents(recorder)) {
      events.push_back(std::string(log::LevelName(event.level)) + " " + event.message + " [" +
                       event.AttrsText() + "]");
    }
    // An empty list marks the case that has to fail; each join that succeeds logs at least its
    // start and its completion.
    if (c.events.empty()) {
      // Column types differ (FLOAT, INT): validation fails before any event but none is owed.
      EXPECT_FALSE(rows.has_value());
      EXPECT_TRUE(events.empty());
      continue;
    }
    EXPECT_TRUE(rows.has_value()) << ErrorText(rows);
    EXPECT_EQ(events, c.events) << String(c.type);
  }
}

TEST_F(ShopJoinTest, ReusedIndexGivesTheSameRowsAsABuiltMap) {
  // The same users without any index.
  const std::unique_ptr<Table> unindexed = MakeTable(
      "users",
      {Plain("id", "INT"), Plain("username", "TEXT"), Plain("age", "INT"), Plain("code", "INT")},
      kelvane::testing::SelectAll(users_));
  for (JoinType type : {JoinType::kInner, JoinType::kLeft, JoinType::kRight, JoinType::kFull}) {
    ScopedLogCapture recorder;
    const std::vector<std::string> reused =
        Rendered(JoinOrDie(orders_, users_, "user_id", "id", type));
    const std::vector<std::string> built =
        Rendered(JoinOrDie(orders_, *unindexed, "user_id", "id", type));
    EXPECT_EQ(reused, built) << String(type);
    // JoinOrDie returns no rows when a join fails, so without this check two empty results would
    // pass as equal.
    EXPECT_FALSE(reused.empty());
  }
}

TEST_F(ShopJoinTest, LeftJoinWithWhereOnTheRightSide) {
  // alice's cheap orders fail the condition; carol and dave have no order, and their padded
  // rows' null total fails it too, so they are in no row at all.
  const Condition expensive = Where("orders.total > 100");
  const Projection projection{.columns = {{"users", "username"}, {"orders", "total"}},
                              .select_all = false};
  // The rows keep the order of the left table. Only alice's order of 200 and bob's of 150 are
  // above 100.
  EXPECT_EQ(Rendered(JoinOrDie(users_, orders_, "id", "user_id", JoinType::kLeft, &expensive,
                               &projection)),
            (std::vector<std::string>{"{orders.total=200, users.username=alice}",
                                      "{orders.total=150, users.username=bob}"}));
}

TEST(SelfJoinTest, EachKeyHoldsTheRightRowsValue) {
  // Only the first row holds `only`, which is not in the schema, so the output shows which side a
  // value came from. Joined as left with row b it keeps only=x, because b has nothing to replace
  // it with, but v becomes b. Joined as right with b on the left it brings only=x and v=a.
  const std::unique_ptr<Table> t = MakeTable(
      "t", {Plain("g", "INT"), Plain("v", "TEXT")},
      {{{"g", 1}, {"v", "a"}, {"only", "x"}}, {{"g", 1}, {"v", "b"}}, {{"g", 2}, {"v", "c"}}});
  // Each row has a g and so matches at least itself; nothing is left to pad, and the full join
  // equals the inner one.
  for (JoinType type : {JoinType::kInner, JoinType::kFull}) {
    EXPECT_EQ(Rendered(JoinOrDie(*t, *t, "g", "g", type)), (std::vector<std::string>{
                                                               "{t.g=1, t.only=x, t.v=a}",
                                                               "{t.g=1, t.only=x, t.v=b}",
                                                               "{t.g=1, t.only=x, t.v=a}",
                                                               "{t.g=1, t.v=b}",
                                                               "{t.g=2, t.v=c}",
                                                           }))
        << String(type);
  }
}

// Runs `probe` on every record logged at the start of a join, while the join holds its locks.
class ProbingHandler final : public log::Handler {
 public:
  explicit ProbingHandler(std::function<void()> probe) : probe_(std::move(probe)) {}
  // The start of a join is logged at DEBUG level, so every level has to be enabled for the record
  // to reach Handle.
  bool Enabled(log::Level) const override { return true; }
  Status Handle(const log::Record& record) override {
    if (record.message.starts_with("Starting ")) probe_();
    return Ok();
  }

 private:
  std::function<void()> probe_;
};

TEST(SelfJoinTest, TakesTheReadLockOnce) {
  // A second read hold by the joining thread could wait forever behind a queued writer. The
  // start of a join is logged with the join's locks held: giving back one read hold there must
  // leave the table free for a writer. (The lock is handled directly here only to count the
  // holds.)
  const std::unique_ptr<Table> t = MakeTable("t", {Plain("g", "INT")}, {{{"g", 1}}, {{"g", 1}}});
  bool free_after_one_release = false;
  // Keeps the old logger so that it can be put back. The probe refers to t and the flag by
  // reference, so it must not stay installed once this test returns.
  const std::shared_ptr<const log::Logger> previous = log::Default();
  log::SetDefault(std::make_shared<const log::Logger>(std::make_shared<ProbingHandler>([&] {
    // Gives back the single hold the join should have. If the join had taken the lock twice, one
    // hold would remain, try_lock would fail and the flag would stay false.
    t->mutex().unlock_shared();
    if (t->mutex().try_lock()) {
      free_after_one_release = true;
      t->mutex().unlock();
    }
    // Takes the hold again, since the join goes on reading the table and later releases the lock
    // itself.
    t->mutex().lock_shared();
  })));
  for (JoinType type : {JoinType::kInner, JoinType::kLeft, JoinType::kRight, JoinType::kFull}) {
    // Cleared for each kind, so that a success of the previous join cannot count for this one.
    free_after_one_release = false;
    EXPECT_EQ(JoinOrDie(*t, *t, "g", "g", type).size(), 4u) << String(type);
    EXPECT_TRUE(free_after_one_release) << String(type);
  }
  log::SetDefault(previous);
  // Afterwards nothing is held at all.
  EXPECT_TRUE(t->mutex().try_lock());
  t->mutex().unlock();
}

}  // namespace
}  // namespace kelvane::query

namespace kelvane::query {
namespace {

TEST(JoinLockTest, JoinsInOppositeDirectionsBesideWritersNeverDeadlock) {
  // Each join holds one table's read lock while it takes the other's; with writers queued on
  // both (they take precedence over new readers), joins taking the two locks in opposite orders
  // would each wait for the other forever. The work runs on threads of its own so that a hang
  // fails the test at a deadline instead of stopping it.
  std::shared_ptr<storage::Database> db = testing::ShopDatabase();
  constexpr int kRounds = 3000;
  // Shared by the worker threads and the waiting loop, hence atomic.
  std::atomic<int> finished{0};
  std::atomic<int> failures{0};
  auto loop = [&](std::function<std::string(int)> statement) {
    // `statement` is captured by value because the parameter is gone once `loop` returns, while
    // the thread runs on. The database and the counters are captured by reference and stay alive
    // until the threads have been joined.
    return std::thread([&, statement] {
      for (int i = 0; i < kRounds; ++i) {
        // Failures are only counted here and checked once at the end, so one failing statement
        // does not stop the load on the locks.
        if (!testing::RunStatement(*db, statement(i)).has_value()) ++failures;
      }
      // Counts threads, not rounds: it rises once, after all 3000 statements of a thread.
      ++finished;
    });
  };
  std::vector<std::thread> threads;
  threads.push_back(loop([](int) {
    return std::string("SELECT * FROM users JOIN orders ON users.id = orders.user_id");
  }));
  // The same join with its tables swapped. Together with the first thread it would produce the
  // opposite lock orders if the locks were taken in the order written.
  threads.push_back(loop([](int) {
    return std::string("SELECT * FROM orders JOIN users ON orders.user_id = users.id");
  }));
  // One writer for each table keeps write requests coming on both locks. The ids run from 1000 to
  // 3999, so no two inserts of this loop share one, and user_id cycles through 0 to 4.
  threads.push_back(loop([](int i) {
    return "INSERT INTO orders (id, user_id, total) VALUES (" + std::to_string(1000 + i) + ", " +
           std::to_string(i % 5) + ", 1.5)";
  }));
  threads.push_back(loop([](int i) {
    return "INSERT INTO users (id, username, age) VALUES (" + std::to_string(1000 + i) + ", 'u" +
           std::to_string(i) + "', 20)";
  }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  // Polls every 20 ms instead of joining, because join has no time limit and would hang along with
  // a blocked thread.
  while (finished.load() < static_cast<int>(threads.size()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (finished.load() < static_cast<int>(threads.size())) {
    ADD_FAILURE() << "joins and writers still blocked after three minutes: a deadlock";
    std::fprintf(stderr, "deadlock: ending the test process\n");
    // Blocked threads cannot be joined, and destroying a std::thread that is still joinable calls
    // std::terminate. _Exit ends the process without running destructors; the line above goes to
    // stderr, which is not fully buffered, so it is not lost.
    std::_Exit(1);
  }
  // All threads have finished their loops by now, so these joins return promptly, and only after
  // them is the failure count final.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace kelvane::query
