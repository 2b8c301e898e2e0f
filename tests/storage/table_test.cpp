/*
 * Drives in-memory tables through inserts, updates and deletes, and checks stored rows, error
 * texts, the auto-increment sequence, the dirty flag and the indexes. MakeUsers supplies a users
 * table with built indexes to many of the tests. Consistency is judged by comparing
 * SnapshotIndexes with RebuiltIndexes, a full build over the same rows, so an entry left behind or
 * not added shows as a difference. A refused statement must leave rows and indexes as they were,
 * though it may still have spent sequence numbers. RecordingSink shows what a change sink
 * receives, and the last test runs writers and readers together.
 */
#include "storage/table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/constraint_error.h"
#include "storage/index_builder.h"
#include "storage/row_validation.h"
#include "storage_test_util.h"
#include "testing/error_text.h"
#include "testing/table_rows.h"

namespace kelvane::storage {
namespace {

using kelvane::testing::ErrorText;
using testing::RebuiltIndexes;
using testing::SnapshotIndexes;
using value::Row;
using value::Value;

// The flags after each type are primary key, unique, not null and auto-increment. The order of the
// columns matters too: later tests address cells by slot, where id is slot 0 and username is slot
// 1.
TableSchema UsersSchema() {
  return TableSchema{"users",
                     {
                         {"id", "INT", true, false, true, true},
                         {"username", "TEXT", false, true, true, false},
                         {"email", "EMAIL", false, true, false, false},
                         {"age", "INT", false, false, false, false},
                         {"score", "FLOAT", false, false, false, false},
                         {"is_active", "BOOL", false, false, true, false},
                         {"born", "DATE", false, false, false, false},
                     }};
}

// A users table holding `rows` with its indexes built.
std::unique_ptr<Table> MakeUsers(std::vector<Row> rows, std::int64_t last_insert_id) {
  // The sequence start is passed apart from the rows, so a test can put it ahead of the stored
  // ids, such as 20 with the single id 1, or behind them, such as 1 with ids up to 3.
  auto table = std::make_unique<Table>("users", "/nowhere/users", UsersSchema(), std::move(rows),
                                       last_insert_id);
  const Status built = BuildIndexes(*table);
  EXPECT_TRUE(built.has_value()) << built.error().message();
  return table;
}

// Fills exactly the three not-null columns; email, age, score and born stay absent, which the
// schema allows.
Row User(std::int64_t id, const std::string& name) {
  return Row{{"id", id}, {"username", name}, {"is_active", true}};
}

// The expected sequence tells how far an insert got. Every case starts at 20: a refusal that
// leaves 20 came before a number was taken, and one that leaves 21 came after. Keys beyond the
// schema are checked first, then the id, then the remaining columns.
TEST(TableInsertTest, ChecksInOrderWithExactTexts) {
  struct Case {
    const char* name;
    Row row;
    const char* error;  // nullptr: accepted
    std::int64_t last_insert_id_after;
  };
  // Without an id, so a case built on base draws 21 from the sequence unless it adds its own.
  const Row base{{"username", "zed"}, {"is_active", true}};
  // Works on a copy of base, and an extra entry replaces the one of the same key: username ann
  // takes the place of zed and so meets the stored row.
  auto with = [&](std::initializer_list<Row::Entry> extra) {
    Row row = base;
    for (const auto& [k, v] : extra) row.Set(k, v);
    return row;
  };
  // A given id must be above 20 and becomes the new sequence value, as 25 does. The auto-increment
  // column accepts the whole float 30.0, whereas the plain INT column age refuses 4.0; Insert does
  // not convert it as ValidateRow would.
  const Case cases[] = {
      {"generated id", base, nullptr, 21},
      {"given id above sequence", with({{"id", 25}}), nullptr, 25},
      {"integral float id", with({{"id", 30.0}}), nullptr, 30},
      {"id below sequence", with({{"id", 5}}),
       "constraint violation in users.id - (auto_increment) - value=5 - provided value is not "
       "greater than current sequence",
       20},
      {"id equal to sequence", with({{"id", 20.0}}),
       "constraint violation in users.id - (auto_increment) - value=20 - provided value is not "
       "greater than current sequence",
       20},
      {"fractional id", with({{"id", 25.5}}),
       "constraint violation in users.id - (auto_increment) - value=25.5 - auto-increment column "
       "must be integer",
       20},
      {"text id", with({{"id", "7"}}),
       "constraint violation in users.id - (auto_increment) - value=7 - auto-increment column "
       "must be integer",
       20},
      {"null id", with({{"id", Value()}}),
       "constraint violation in users.id - (auto_increment) - auto-increment column must be "
       "integer",
       20},
      {"id beyond int64", with({{"id", 1e19}}),
       "constraint violation in users.id - (auto_increment) - value=1e+19 - auto-increment "
       "column must be integer",
       20},
      // From here on the generated number is spent although the insert fails.
      {"missing not-null", Row{{"username", "zed"}},
       "constraint violation in users.is_active - (not_null) - missing required value", 21},
      {"text for INT", with({{"age", "abc"}}), "column age: expected INT, got string", 21},
      {"float for INT", with({{"age", 4.0}}), "column age: expected INT, got float64", 21},
      {"int for FLOAT", with({{"score", 5}}), "column score: expected FLOAT, got int64", 21},
      {"int for BOOL", with({{"is_active", 1}}), "column is_active: expected BOOL, got int64", 21},
      {"null for TEXT", with({{"username", Value()}}), "column username: expected TEXT, got <nil>",
       21},
      {"DATE not checked here", with({{"born", 12}}), nullptr, 21},
      {"email outside the stored pattern", with({{"email", "ann smith@example.com"}}),
       "constraint violation in users.email - (invalid_email) - value=ann smith@example.com - "
       "invalid email format",
       21},
      {"email with one-letter final label", with({{"email", "ann@example.c"}}),
       "constraint violation in users.email - (invalid_email) - value=ann@example.c - invalid "
       "email format",
       21},
      {"good email", with({{"email", "ann.b+x@mail.example.com"}}), nullptr, 21},
      {"duplicate username", with({{"username", "ann"}}),
       "constraint violation in users.username - (unique) - value=ann - duplicate value", 21},
      {"type error wins over duplicate", with({{"username", "ann"}, {"age", "x"}}),
       "column age: expected INT, got string", 21},
      // A key beyond the schema is refused before the sequence moves, as UPDATE refuses it.
      {"key beyond the schema", with({{"nickname", "z"}}), "column not found: users.nickname", 20},
      {"key beyond the schema before a bad id", with({{"nickname", "z"}, {"id", 5}}),
       "column not found: users.nickname", 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new table, because even a refused insert can move the sequence. The one
    // stored row, id 1 and ann, is what the duplicate cases collide with.
    auto table = MakeUsers({User(1, "ann")}, 20);
    const Status status = table->Insert(c.row);
    if (c.error == nullptr) {
      ASSERT_TRUE(status.has_value()) << status.error().message();
      // Stops on a wrong count, since the next line indexes the second row.
      ASSERT_EQ(kelvane::testing::SelectAll(*table).size(), 2u);
      const Row stored = kelvane::testing::SelectAll(*table)[1];
      // An accepted insert leaves the sequence at its own id, generated (21) or given (25, 30), so
      // one expected number serves both checks.
      EXPECT_EQ(*stored.Get("id"), Value(c.last_insert_id_after));
      for (const auto& [key, v] : c.row) {
        // The id is compared above and may differ in kind from the input, as with 30.0.
        if (key == "id") continue;
        EXPECT_EQ(*stored.Get(key), v) << key;
      }
      EXPECT_TRUE(table->Dirty());
    } else {
      EXPECT_EQ(ErrorText(status), c.error);
      EXPECT_EQ(kelvane::testing::SelectAll(*table).size(), 1u);
      // Spending a number does not make the table dirty: a refused insert that moves the sequence
      // from 20 to 21 still leaves the flag clear.
      EXPECT_FALSE(table->Dirty());
      EXPECT_EQ(SnapshotIndexes(*table), RebuiltIndexes(*table));
    }
    EXPECT_EQ(table->LastInsertId(), c.last_insert_id_after);
  }
}

TEST(TableInsertTest, ConstraintErrorsCarryTheirRecord) {
  auto table = MakeUsers({User(1, "ann")}, 1);
  const Status status = table->Insert(Row{{"username", "ann"}, {"is_active", false}});
  ASSERT_FALSE(status.has_value());
  const ConstraintError* record = status.error().Detail<ConstraintError>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->table, "users");
  EXPECT_EQ(record->column, "username");
  EXPECT_EQ(record->constraint, "unique");
  // An insert has no row number to report, so the record holds -1 and the message carries no "at
  // row" part, unlike the errors of ValidateRow.
  EXPECT_EQ(record->row_index, -1);
  EXPECT_EQ(record->value, Value("ann"));
  // A plain type error carries no record.
  const Status type_error = table->Insert(Row{{"username", 3}, {"is_active", false}});
  ASSERT_FALSE(type_error.has_value());
  EXPECT_EQ(type_error.error().Detail<ConstraintError>(), nullptr);
}

TEST(TableInsertTest, PrimaryKeyPresenceIsCheckedBeforeNotNull) {
  // code is the primary key but is not flagged not null, so only the primary key rule can refuse a
  // row without it. label is flagged not null, which lets one empty row break both rules.
  Table items("items", "/nowhere/items",
              TableSchema{"items",
                          {{"code", "TEXT", true, false, false, false},
                           {"label", "TEXT", false, false, true, false}}},
              {}, 0);
  ASSERT_TRUE(BuildIndexes(items).has_value());
  // Both columns are missing, and the primary key is the one reported.
  EXPECT_EQ(ErrorText(items.Insert(Row{})),
            "constraint violation in items.code - (primary_key) - primary key value required");
  EXPECT_EQ(ErrorText(items.Insert(Row{{"code", "a"}})),
            "constraint violation in items.label - (not_null) - missing required value");
  // A present null counts as given; the type check then refuses it.
  EXPECT_EQ(ErrorText(items.Insert(Row{{"code", Value()}, {"label", "x"}})),
            "column code: expected TEXT, got <nil>");
  // No column is auto-increment, so there is no number to spend and the refused inserts leave the
  // sequence at 0.
  EXPECT_EQ(items.LastInsertId(), 0);
}

TEST(TableInsertTest, StoredIntegerFromDiskCollidesWithLiteral) {
  // Rows as read from a data file hold floats; validation makes the INT ones integers.
  TableSchema schema{"codes", {{"n", "INT", false, true, false, false}}};
  std::vector<Row> rows{Row{{"n", 3.0}}};
  // Changes rows[0] in place from 3.0 to the integer 3, so it has to run before the rows are moved
  // into the table.
  ASSERT_TRUE(ValidateRow("codes", schema, rows[0], 0).has_value());
  Table table("codes", "/nowhere", schema, std::move(rows), 0);
  ASSERT_TRUE(BuildIndexes(table).has_value());
  EXPECT_EQ(ErrorText(table.Insert(Row{{"n", 3}})),
            "constraint violation in codes.n - (unique) - value=3 - duplicate value");
  // A neighbouring value goes in, so the refusal above came from the key 3 and not from inserting
  // as such.
  EXPECT_TRUE(table.Insert(Row{{"n", 4}}).has_value());
}

// The same row gets through at the third try because each refusal spends its number. From sequence
// 1 it draws 2 and then 3, both held by stored rows, and then 4, which is free. If a refusal gave
// the number back, the insert would draw 2 forever.
TEST(TableInsertTest, SequenceBelowStoredIdsAdvancesThroughCollisions) {
  auto table = MakeUsers({User(1, "a"), User(2, "b"), User(3, "c")}, 1);
  const Row row{{"username", "new"}, {"is_active", true}};
  EXPECT_EQ(ErrorText(table->Insert(row)),
            "constraint violation in users.id - (unique) - value=2 - duplicate value");
  EXPECT_EQ(ErrorText(table->Insert(row)),
            "constraint violation in users.id - (unique) - value=3 - duplicate value");
  ASSERT_TRUE(table->Insert(row).has_value());
  EXPECT_EQ(*kelvane::testing::SelectAll(*table).back().Get("id"), Value(4));
  EXPECT_EQ(table->LastInsertId(), 4);
}

TEST(TableInsertTest, ExhaustedSequenceRefusesInsteadOfWrapping) {
  auto table = MakeUsers({}, 0);
  // Any id above the sequence is accepted, so a single insert can take it from 0 to the largest
  // int64.
  ASSERT_TRUE(table
                  ->Insert(Row{{"id", std::numeric_limits<std::int64_t>::max()},
                               {"username", "a"},
                               {"is_active", true}})
                  .has_value());
  // The next number would be one past the int64 range. The insert is refused before a number
  // exists, so the text names no value.
  EXPECT_EQ(ErrorText(table->Insert(Row{{"username", "b"}, {"is_active", true}})),
            "constraint violation in users.id - (auto_increment) - auto-increment sequence "
            "exhausted");
  EXPECT_EQ(table->LastInsertId(), std::numeric_limits<std::int64_t>::max());
}

TEST(TableInsertTest, CallerRowIsNotChangedAndStoredRowIsACopy) {
  auto table = MakeUsers({}, 0);
  Row row{{"username", "a"}, {"is_active", true}};
  const Row before = row;
  ASSERT_TRUE(table->Insert(row).has_value());
  // The stored row gains a generated id; the caller's row must not.
  EXPECT_EQ(row, before);
  // Changing the caller's row afterwards shows that the table does not share it.
  row.Set("username", "changed");
  EXPECT_EQ(*kelvane::testing::SelectAll(*table)[0].Get("username"), Value("a"));
}

TEST(TableSelectTest, SelectKeepsStoredOrderAndCanMatchNothing) {
  auto table = MakeUsers({User(1, "a"), User(2, "b"), User(3, "c")}, 3);
  // Picks ids 1 and 3, so the result must skip the middle row and still keep the order in which
  // the rows are stored.
  const auto odd =
      kelvane::testing::Select(*table, [](const Row& r) { return r.Get("id")->AsInt() % 2 == 1; });
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(*odd[0].Get("username"), Value("a"));
  EXPECT_EQ(*odd[1].Get("username"), Value("c"));
  EXPECT_TRUE(kelvane::testing::Select(*table, [](const Row&) { return false; }).empty());
}

TEST(TableUpdateTest, ChangesMatchingRowsAndMovesTheirIndexEntries) {
  auto table = MakeUsers({User(1, "a"), User(2, "b"), User(3, "c")}, 3);
  // Taken before the update and kept, both to compare the untouched rows and to show that rows
  // already handed out do not change.
  const auto before = kelvane::testing::SelectAll(*table);
  auto count = kelvane::testing::UpdateWhere(
      *table, [](const Row& r) { return r.Get("id")->AsInt() == 2; },
      Row{{"username", "bee"}, {"age", 40}});
  ASSERT_TRUE(count.has_value()) << count.error().message();
  EXPECT_EQ(*count, 1);
  const auto after = kelvane::testing::SelectAll(*table);
  EXPECT_EQ(*after[1].Get("username"), Value("bee"));
  EXPECT_EQ(*after[1].Get("age"), Value(40));
  // The row handed out earlier is a copy and did not change under its reader.
  EXPECT_EQ(*before[1].Get("username"), Value("b"));
  EXPECT_EQ(before[0], after[0]);
  EXPECT_EQ(before[2], after[2]);
  // The username entry has to move from b to bee while the entries of the other rows stay; a stale
  // b would differ from the rebuilt indexes.
  EXPECT_EQ(SnapshotIndexes(*table), RebuiltIndexes(*table));
  EXPECT_TRUE(table->Dirty());
  // The old value is free again.
  EXPECT_TRUE(table->Insert(Row{{"username", "b"}, {"is_active", true}}).has_value());
}

// Each refusal is checked against copies of the rows and indexes taken before the statement.
// Comparing with a rebuild alone would not do, since rows and indexes changed together would still
// agree.
TEST(TableUpdateTest, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    kelvane::testing::RowPredicate predicate;
    Row updates;
    const char* error;
  };
  // The returned lambda outlives the call, so it holds id by value.
  auto id_is = [](std::int64_t id) {
    return [id](const Row& r) { return r.Get("id")->AsInt() == id; };
  };
  auto all = [](const Row&) { return true; };
  // In the first case age is a valid column, yet it must not be applied once bogus is refused. In
  // the third no stored row holds same; the three changed rows collide with each other, so the
  // check has to cover the new keys of the statement as well as the stored ones.
  const Case cases[] = {
      {"unknown column", id_is(1), Row{{"age", 3}, {"bogus", 1}}, "column not found: users.bogus"},
      {"value of another row", id_is(1), Row{{"username", "b"}},
       "constraint violation in users.username - (unique) - value=b - duplicate value"},
      {"several rows set to one value", all, Row{{"username", "same"}},
       "constraint violation in users.username - (unique) - value=same - duplicate value"},
      {"primary key of another row", id_is(3), Row{{"id", 1}},
       "constraint violation in users.id - (unique) - value=1 - duplicate value"},
      {"email outside the stored pattern", id_is(2), Row{{"email", "b@x.y"}},
       "constraint violation in users.email - (invalid_email) - value=b@x.y - invalid email "
       "format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = MakeUsers({User(1, "a"), User(2, "b"), User(3, "c")}, 3);
    const auto before = kelvane::testing::SelectAll(*table);
    const auto indexes_before = SnapshotIndexes(*table);
    auto count = kelvane::testing::UpdateWhere(*table, c.predicate, c.updates);
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error().message(), c.error);
    EXPECT_EQ(kelvane::testing::SelectAll(*table), before);
    EXPECT_EQ(SnapshotIndexes(*table), indexes_before);
    EXPECT_FALSE(table->Dirty());
  }
}

TEST(TableUpdateTest, AcceptedEdgeCases) {
  auto table = MakeUsers({User(1, "a"), User(2, "b")}, 2);
  // A row keeping its own unique value is no collision.
  auto same = kelvane::testing::UpdateWhere(
      *table, [](const Row& r) { return r.Get("id")->AsInt() == 1; }, Row{{"username", "a"}});
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_EQ(*same, 1);
  // Setting the auto-increment column leaves the sequence alone.
  auto moved = kelvane::testing::UpdateWhere(
      *table, [](const Row& r) { return r.Get("id")->AsInt() == 2; }, Row{{"id", 9}});
  ASSERT_TRUE(moved.has_value());
  // The sequence stays at 2 although id 9 is now stored. Inserts would go on from 3, unlike after
  // an insert with a given id, which moves the sequence.
  EXPECT_EQ(table->LastInsertId(), 2);
  EXPECT_EQ(SnapshotIndexes(*table), RebuiltIndexes(*table));
  // Several rows may share a value in a column without an index.
  auto shared = kelvane::testing::UpdateWhere(
      *table, [](const Row&) { return true; }, Row{{"age", 7}});
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(*shared, 2);
}

TEST(TableUpdateTest, FloatAutoIncrementValuesAreKeyedAsTheIndexBuilderKeysThem) {
  // The builder keys this column's floats by their whole part, so two rows holding 2 and 2.5
  // would make the next load fail with a duplicate value.
  Table table("t", "/nowhere/t", TableSchema{"t", {{"id", "FLOAT", true, false, true, true}}},
              {Row{{"id", 1.0}}, Row{{"id", 2.0}}}, 2);
  ASSERT_TRUE(BuildIndexes(table).has_value());
  auto id_is = [](double id) {
    return [id](const Row& r) { return r.Get("id")->AsFloat() == id; };
  };
  // Row 1.0 is moved onto the key of row 2.0. The value 2.5 differs from 2.0 as a number but has
  // the whole part 2, so it counts as the same key; the message still shows the value as given.
  const struct {
    double value;
    const char* error;
  } refused[] = {
      {2.0, "constraint violation in t.id - (unique) - value=2 - duplicate value"},
      {2.5, "constraint violation in t.id - (unique) - value=2.5 - duplicate value"},
  };
  for (const auto& c : refused) {
    auto count = kelvane::testing::UpdateWhere(table, id_is(1.0), Row{{"id", c.value}});
    ASSERT_FALSE(count.has_value()) << c.value;
    EXPECT_EQ(count.error().message(), c.error);
  }
  // This moves the first row from key 1 to key 7. Below, 7.5 is therefore refused, its whole part
  // being 7, and 1.0 is accepted.
  ASSERT_TRUE(kelvane::testing::UpdateWhere(table, id_is(1.0), Row{{"id", 7.0}}).has_value());
  EXPECT_EQ(SnapshotIndexes(table), RebuiltIndexes(table));
  // The moved row's old key is free again and its new one is taken.
  EXPECT_FALSE(kelvane::testing::UpdateWhere(table, id_is(2.0), Row{{"id", 7.5}}).has_value());
  EXPECT_TRUE(kelvane::testing::UpdateWhere(table, id_is(2.0), Row{{"id", 1.0}}).has_value());
}

// An unknown column is an error only once a row matches: the same kind of update is refused in
// RefusalsChangeNothing, while here it succeeds with a count of 0.
TEST(TableUpdateTest, NoMatchingRowChangesNothingEvenWithUnknownColumns) {
  auto table = MakeUsers({User(1, "a")}, 1);
  auto count = kelvane::testing::UpdateWhere(
      *table, [](const Row&) { return false; }, Row{{"bogus", 1}});
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0);
  EXPECT_FALSE(table->Dirty());
}

TEST(TableDeleteTest, RemapsIndexPositions) {
  auto table = MakeUsers({User(1, "a"), User(2, "b"), User(3, "c"), User(4, "d")}, 4);
  // Removes ids 1 and 3, the first and third of four rows, so both survivors change their place.
  const std::int64_t removed = kelvane::testing::DeleteWhere(
      *table, [](const Row& r) { return r.Get("id")->AsInt() % 2 == 1; });
  EXPECT_EQ(removed, 2);
  const auto rows = kelvane::testing::SelectAll(*table);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(*rows[0].Get("id"), Value(2));
  EXPECT_EQ(*rows[1].Get("id"), Value(4));
  const auto snapshot = SnapshotIndexes(*table);
  EXPECT_EQ(snapshot, RebuiltIndexes(*table));
  // Positions are places among the live rows: b goes from 1 to 0 and d from 3 to 1. The key text
  // starts with its type name, which keeps a text key apart from a number that prints alike.
  EXPECT_EQ(snapshot.at("username"), (std::vector<std::pair<std::string, std::vector<std::size_t>>>{
                                         {"string:b", {0}}, {"string:d", {1}}}));
  EXPECT_TRUE(table->Dirty());
  // Deleting does not lower the sequence, so the insert below gets 5 although ids 1 and 3 are
  // free.
  EXPECT_EQ(table->LastInsertId(), 4);
  // A deleted value can be inserted again, and deleted numbers are not handed out again.
  ASSERT_TRUE(table->Insert(Row{{"username", "a"}, {"is_active", true}}).has_value());
  EXPECT_EQ(*kelvane::testing::SelectAll(*table).back().Get("id"), Value(5));
}

TEST(TableDeleteTest, NoMatchChangesNothing) {
  auto table = MakeUsers({User(1, "a")}, 1);
  EXPECT_EQ(kelvane::testing::DeleteWhere(*table, [](const Row&) { return false; }), 0);
  EXPECT_FALSE(table->Dirty());
  EXPECT_EQ(kelvane::testing::SelectAll(*table).size(), 1u);
}

TEST(TableInsertTest, SeveralRowsGoInAllOrNone) {
  // The sequence starts at 3 and each case has two rows, so 5 means that both drew a number, even
  // when the statement was then refused. With an unknown column it stays at 3: the keys of all
  // rows are checked before the first number is drawn, although only the second row is at fault.
  const struct {
    const char* name;
    std::vector<Row> rows;
    const char* error;  // nullptr: accepted
    std::int64_t last_insert_id_after;
  } cases[] = {
      {"two new rows", {User(0, "x"), User(0, "y")}, nullptr, 5},
      {"a key two new rows share",
       {Row{{"username", "x"}, {"is_active", true}}, Row{{"username", "x"}, {"is_active", true}}},
       "constraint violation in users.username - (unique) - value=x - duplicate value",
       5},
      {"a key the table holds",
       {Row{{"username", "x"}, {"is_active", true}}, Row{{"username", "a"}, {"is_active", true}}},
       "constraint violation in users.username - (unique) - value=a - duplicate value",
       5},
      {"a bad last row",
       {Row{{"username", "x"}, {"is_active", true}}, Row{{"username", "y"}}},
       "constraint violation in users.is_active - (not_null) - missing required value",
       5},
      {"an unknown column spends no number",
       {Row{{"username", "x"}, {"is_active", true}}, Row{{"nosuch", 1}}},
       "column not found: users.nosuch",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = MakeUsers({User(1, "a"), User(2, "b"), User(3, "c")}, 3);
    std::vector<Row> rows = c.rows;
    // User sets id 0, which would be refused as not above the sequence of 3. Without it the id is
    // generated; the rows written out in the cases have none to erase.
    for (Row& row : rows) row.Erase("id");
    const Status status = table->Insert(rows);
    if (c.error == nullptr) {
      ASSERT_TRUE(status.has_value()) << ErrorText(status);
      EXPECT_EQ(kelvane::testing::SelectAll(*table).size(), 5u);
    } else {
      EXPECT_EQ(ErrorText(status), c.error);
      EXPECT_EQ(kelvane::testing::SelectAll(*table).size(), 3u);
      EXPECT_FALSE(table->Dirty());
    }
    // A refused statement spends the numbers of the rows it got to, as a single row does.
    EXPECT_EQ(table->LastInsertId(), c.last_insert_id_after);
    // After a refusal this shows that the first row's keys did not stay in an index when the
    // second row failed.
    EXPECT_EQ(SnapshotIndexes(*table), RebuiltIndexes(*table));
  }
}

// Records every change it is shown, and refuses them all when told to.
class RecordingSink final : public ChangeSink {
 public:
  // Renders a change as the kind and row ids, the slot names, the cells and the sequence value,
  // parted by bars. The receipt is the number of records so far, so each accepted change gets a
  // different one.
  Expected<ChangeReceipt> Record(const Table& table, const TableChange& change) override {
    std::string text = change.kind == TableChange::Kind::kInsert   ? "insert"
                       : change.kind == TableChange::Kind::kUpdate ? "update"
                                                                   : "delete";
    for (const RowId id : change.rows) text += " " + std::to_string(id);
    text += " |";
    for (const std::size_t slot : change.slots) text += " " + table.slot_name(slot);
    text += " |";
    for (const value::Cell& cell : change.cells) {
      text += " ";
      // An absent cell still prints a dash, so the cells line up one to one with the slot names
      // before them.
      if (cell.is_absent()) {
        text += "-";
      } else {
        value::AppendCell(&text, cell);
      }
    }
    text += " | " + std::to_string(change.last_insert_id);
    // Stored before the refusal below, so a refusing sink also shows what it was offered.
    records.push_back(text);
    if (refuse) return Fail("journal refused");
    return records.size();
  }

  std::vector<std::string> records;
  bool refuse = false;
};

// Both runs expect the same records. That holds because the sink is asked before the table
// changes, and because the refused insert spends its number just as an accepted one does.
TEST(TableChangeTest, SinkSeesEachChangeBeforeItIsMadeAndCanRefuseIt) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    auto table = MakeUsers({User(1, "a"), User(2, "b")}, 2);
    RecordingSink sink;
    sink.refuse = refuse;
    std::vector<RowId> shown;
    // The callback collects the row ids of changes that go through; a change the sink refuses must
    // not reach it.
    const WriteHooks hooks{&sink, [&](const Table&, RowId id) { shown.push_back(id); }, false};
    const auto before = kelvane::testing::SelectAll(*table);

    const Status inserted =
        table->Insert(std::vector<Row>{Row{{"username", "c"}, {"is_active", false}}}, hooks);
    const auto by_name = [](const char* name) {
      return [name](const Row& r) { return r.Get("username")->AsString() == name; };
    };
    const Expected<std::int64_t> updated =
        table->Update(kelvane::testing::Where(by_name("a")), Row{{"age", 7}}, hooks);
    const Expected<std::int64_t> deleted =
        table->Delete(kelvane::testing::Where(by_name("b")), hooks);

    // Row ids count from 0, so the third row is row 2 while its generated id column holds 3. An
    // insert lists every slot, an update only the slots it sets, and a delete neither slots nor
    // cells. The closing 3 is the sequence after the insert, which the other two leave alone.
    EXPECT_EQ(sink.records,
              (std::vector<std::string>{
                  "insert 2 | id username email age score is_active born | 3 c - - - false - | 3",
                  "update 0 | age | 7 | 3",
                  "delete 1 | | | 3",
              }));
    if (refuse) {
      EXPECT_EQ(ErrorText(inserted), "journal refused");
      EXPECT_EQ(ErrorText(updated), "journal refused");
      EXPECT_EQ(ErrorText(deleted), "journal refused");
      EXPECT_EQ(kelvane::testing::SelectAll(*table), before);
      EXPECT_TRUE(shown.empty());
      // The number the refused insert drew stays spent.
      EXPECT_EQ(table->LastInsertId(), 3);
    } else {
      EXPECT_TRUE(inserted.has_value());
      EXPECT_EQ(updated.value(), 1);
      EXPECT_EQ(deleted.value(), 1);
      // One id for each change in order: inserted row 2, updated row 0, deleted row 1.
      EXPECT_EQ(shown, (std::vector<RowId>{2, 0, 1}));
    }
    EXPECT_EQ(SnapshotIndexes(*table), RebuiltIndexes(*table));
  }
}

TEST(TableUpdateTest, EachRowMayGetItsOwnValues) {
  // Keys computed per row: shifting every key by one, or swapping two, repeats none.
  auto table = MakeUsers({User(1, "a"), User(2, "b"), User(3, "c")}, 3);
  const std::string id = "id";
  auto all = [](const Table& t, std::vector<RowId>* m) {
    t.ForEachRowUnsafe([&](RowId r) { m->push_back(r); });
  };
  // Returns a function that computes the new key of one row. cells has one place for each column
  // named in the call, here just id, and the old value is read from the table at slot 0.
  auto plus = [](std::int64_t n) {
    return [n](const Table& t, RowId r, std::span<value::Cell> cells) {
      cells[0] = value::Cell::Int(t.CellUnsafe(r, 0).AsInt() + n);
      return Status(Ok());
    };
  };
  // Ids 1, 2, 3 become 2, 3, 4. Row 0 takes the 2 that row 1 still holds, so uniqueness has to be
  // judged on the state after the whole statement; a check row by row against the stored keys
  // would refuse it.
  auto shifted = table->Update(all, std::span(&id, 1), plus(1));
  ASSERT_TRUE(shifted.has_value()) << ErrorText(shifted);
  EXPECT_EQ(*shifted, 3);
  const std::string name = "username";
  auto swapped = table->Update(
      [](const Table&, std::vector<RowId>* m) {
        *m = {0, 1};
      },
      std::span(&name, 1),
      [](const Table& t, RowId r, std::span<value::Cell> cells) {
        // Each row reads the other's username, so both must see the values from before the
        // statement. If the first write were already visible, both rows would end up with the same
        // name.
        cells[0] = t.CellUnsafe(r == 0 ? 1 : 0, 1);
        return Status(Ok());
      });
  ASSERT_TRUE(swapped.has_value()) << ErrorText(swapped);
  EXPECT_EQ(kelvane::testing::Render(kelvane::testing::SelectAll(*table)),
            (std::vector<std::string>{"{id=2, is_active=true, username=b}",
                                      "{id=3, is_active=true, username=a}",
                                      "{id=4, is_active=true, username=c}"}));
  EXPECT_EQ(SnapshotIndexes(*table), RebuiltIndexes(*table));
  // Two rows meeting on one key, or one meeting a row left alone, is refused whole.
  const auto before = kelvane::testing::SelectAll(*table);
  // All three rows get one key that no stored row has, so the collision lies wholly within the
  // statement.
  auto meet = table->Update(all, std::span(&name, 1),
                            [](const Table&, RowId, std::span<value::Cell> cells) {
                              cells[0] = value::Cell::Text("same");
                              return Status(Ok());
                            });
  EXPECT_EQ(ErrorText(meet),
            "constraint violation in users.username - (unique) - value=same - duplicate value");
  // Only row 0 changes: its id is 2 after the shift, and adding 1 gives 3, which row 1 keeps. The
  // same function passed above because there row 1 moved on too.
  auto onto_other = table->Update([](const Table&, std::vector<RowId>* m) { *m = {0}; },
                                  std::span(&id, 1), plus(1));
  EXPECT_EQ(ErrorText(onto_other),
            "constraint violation in users.id - (unique) - value=3 - duplicate value");
  auto refused =
      table->Update(all, std::span(&id, 1), [](const Table&, RowId r, std::span<value::Cell>) {
        // Fails at the third row after two were accepted. The error comes back unchanged, and the
        // accepted rows must not have been written.
        return r == 2 ? Status(Fail("no")) : Status(Ok());
      });
  EXPECT_EQ(ErrorText(refused), "no");
  EXPECT_EQ(kelvane::testing::SelectAll(*table), before);
  EXPECT_EQ(SnapshotIndexes(*table), RebuiltIndexes(*table));
}

// Four writers insert, rename and delete while two readers copy the whole table. The writers
// ignore their results, since refusals are expected; what counts is the state once all have
// finished.
TEST(TableConcurrencyTest, ReadersAndWritersLeaveIndexesConsistent) {
  auto table = MakeUsers({}, 0);
  constexpr int kWriters = 4;
  constexpr int kRounds = 300;
  std::atomic<bool> failed_read{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value because the loop changes it while the thread runs. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        // Writer and round make the name distinct, for example u2_17, so the update below looks
        // for the row this round inserted. That row may already be gone, as any writer's delete
        // can take it.
        const std::string name = "u" + std::to_string(w) + "_" + std::to_string(i);
        (void)table->Insert(Row{{"username", name}, {"is_active", true}});
        // Collide on purpose now and then: refused updates must leave no trace.
        (void)kelvane::testing::UpdateWhere(
            *table, [&](const Row& r) { return r.Get("username")->AsString() == name; },
            Row{{"username", i % 7 == 0 ? std::string("u0_0") : name + "x"}, {"age", i}});
        // Deletes by id modulo 5, whoever inserted the row, so writers also remove each other's
        // rows.
        if (i % 3 == 0) {
          (void)kelvane::testing::DeleteWhere(
              *table, [w, i](const Row& r) { return r.Get("id")->AsInt() % 5 == (w + i) % 5; });
        }
      }
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        for (const Row& row : kelvane::testing::SelectAll(*table)) {
          // Every stored row has an id and a username, so one lacking either would have been seen
          // half written. The flag is atomic because both readers may set it.
          if (row.Get("id") == nullptr || row.Get("username") == nullptr) failed_read = true;
        }
      }
    });
  }
  // All threads must end before the checks: the indexes and their rebuild are read one after the
  // other and would differ if a writer ran in between.
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(failed_read);
  EXPECT_EQ(SnapshotIndexes(*table), RebuiltIndexes(*table));
  // 4 writers times 300 rounds give 1200 numbers. Refused inserts count as well, for instance when
  // u0_0 is already taken by a rename, because the number is spent before the unique check.
  EXPECT_EQ(table->LastInsertId(), kWriters * kRounds);
}

}  // namespace
}  // namespace kelvane::storage
