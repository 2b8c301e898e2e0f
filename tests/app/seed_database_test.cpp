// The sample database compiled into the program, checked through the real loader: the schema,
// the counters and the properties of the rows that the documentation and the example queries
// rely on. A hand edit of seed/main that breaks one of them fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/seed_tree.h"
#include "app/seeding.h"
#include "storage/index_builder.h"
#include "storage/loader.h"
#include "storage/writer.h"
#include "testing/temp_dir.h"
#include "testing/table_rows.h"

namespace kelvane::app {
namespace {

using kelvane::testing::ReadFileOrEmpty;
using kelvane::testing::TempDir;

// The tables below fill this by position, and unique and not_null are both bool, so swapping the
// two still compiles and changes what is expected.
struct ColumnSpec {
  std::string name;
  std::string type;
  bool unique;
  bool not_null;
};

// The field rows serves twice, as the expected row count and as the expected last insert id, which
// works because the ids run from 1 without gaps.
struct TableSpec {
  std::string name;
  std::vector<ColumnSpec> columns;  // after the id column
  int rows;
};

// Tables are looked up by name, so their order here is free; the columns of a table are compared
// as a list, so their order is not.
const std::vector<TableSpec> kTables = {
    {"users",
     {{"username", "TEXT", true, true},
      {"email", "TEXT", true, true},
      {"age", "INT", false, false},
      {"is_active", "BOOL", false, true}},
     20},
    {"products",
     {{"name", "TEXT", true, true},
      {"price", "FLOAT", false, true},
      {"in_stock", "BOOL", false, true}},
     20},
    {"inventory",
     {{"product_id", "INT", true, true},
      {"quantity", "INT", false, true},
      {"location", "TEXT", false, true}},
     20},
    {"orders",
     {{"user_id", "INT", false, true},
      {"total", "FLOAT", false, true},
      {"status", "TEXT", false, true}},
     20},
    {"order_items",
     {{"order_id", "INT", false, true},
      {"product_id", "INT", false, true},
      {"quantity", "INT", false, true},
      {"price", "FLOAT", false, true}},
     45},
    {"logs",
     {{"user_id", "INT", false, false},
      {"action", "TEXT", false, true},
      {"timestamp", "TEXT", false, true}},
     20},
};

// A number whether it was stored as an integer or a float.
double Number(const value::Row& row, std::string_view column) {
  // A missing column reads as -1, a value none of the tests expects.
  const value::Value* v = row.Get(column);
  if (v == nullptr) return -1;
  // Whatever is not an integer goes to AsFloat, so ask only for numeric columns.
  return v->is_int() ? static_cast<double>(v->AsInt()) : v->AsFloat();
}

std::string Text(const value::Row& row, std::string_view column) {
  const value::Value* v = row.Get(column);
  // A missing column or another type reads as empty text, which no expected value equals.
  return v != nullptr && v->is_string() ? v->AsString() : "";
}

// A missing column, a null and a stored false all give false here; that each row has its full
// number of values and no nulls is checked in SchemasCountersAndIds.
bool Flag(const value::Row& row, std::string_view column) {
  const value::Value* v = row.Get(column);
  return v != nullptr && v->is_bool() && v->AsBool();
}

// GoogleTest builds a new fixture for each test, so each one seeds, loads and indexes its own copy
// and cannot see changes made by another. A fatal failure in SetUp keeps the test body from
// running on a null db_.
class SeedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary directory has no "main" yet; if something stood there, seeding would be
    // skipped and the test would read that instead.
    ASSERT_TRUE(EnsureDatabaseSeeded(base_.path().string(), SeedFiles(), "main"));
    auto loaded = storage::LoadDatabase((base_ / "main").string());
    ASSERT_TRUE(loaded) << loaded.error().message();
    db_ = *std::move(loaded);
    ASSERT_TRUE(storage::BuildDatabaseIndexes(*db_));
  }

  std::vector<value::Row> Rows(std::string_view table) const {
    const storage::Table* t = db_->FindTable(table).get();
    // An unknown table gives no rows, so a loop over them checks nothing; the count and set
    // comparisons after the loops are what fail then.
    if (t == nullptr) return {};
    return kelvane::testing::SelectAll(*t);
  }

  // Declared before db_ so that it is destroyed after it: the directory object outlives the
  // database loaded from it.
  TempDir base_;
  std::unique_ptr<storage::Database> db_;
};

TEST_F(SeedDatabaseTest, SchemasCountersAndIds) {
  EXPECT_EQ(db_->name, "main");
  ASSERT_EQ(db_->TableCount(), kTables.size());
  for (const TableSpec& shape : kTables) {
    SCOPED_TRACE(shape.name);
    const storage::Table* table = db_->FindTable(shape.name).get();
    ASSERT_NE(table, nullptr);
    // All tables start with the same id column. Its third and last flags are true for it alone;
    // the fourth and fifth are unique and not_null.
    std::vector<storage::Column> expected = {{"id", "INT", true, true, true, true}};
    for (const ColumnSpec& c : shape.columns) {
      expected.push_back({c.name, c.type, false, c.unique, c.not_null, false});
    }
    EXPECT_EQ(table->schema().columns, expected);
    // With ids 1 to n the counter equals the row count, 45 for order_items and 20 for the others.
    EXPECT_EQ(table->LastInsertId(), shape.rows);
    const std::vector<value::Row> rows = Rows(shape.name);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(shape.rows));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Rows come back in id order, row 0 holding id 1. The inventory and log tests depend on this
      // when they work out values from the index.
      EXPECT_EQ(Number(rows[i], "id"), static_cast<double>(i + 1));
      // Every column given, none null, nothing else.
      EXPECT_EQ(rows[i].size(), shape.columns.size() + 1);
      // The schema allows null in users.age and logs.user_id, but the seed leaves neither empty.
      for (const auto& [name, v] : rows[i]) EXPECT_FALSE(v.is_null()) << name;
    }
  }
}

TEST_F(SeedDatabaseTest, UsersAndProducts) {
  std::set<std::string> domains;
  std::set<double> ages;
  for (const value::Row& row : Rows("users")) {
    const int id = static_cast<int>(Number(row, "id"));
    const std::string name = "user" + std::to_string(id);
    EXPECT_EQ(Text(row, "username"), name);
    const std::string email = Text(row, "email");
    // Fatal, because the substr below throws when the email is shorter than the prefix it skips.
    ASSERT_TRUE(email.starts_with(name + "@")) << email;
    domains.insert(email.substr(name.size() + 1));
    ages.insert(Number(row, "age"));
    // Every third user is inactive, starting with 2: ids 2, 5, 8, 11, 14, 17 and 20.
    EXPECT_EQ(Flag(row, "is_active"), id % 3 != 2) << id;
  }
  EXPECT_EQ(domains.size(), 1u);
  // Twenty distinct whole numbers from 21 to 40 mean that each age in that range occurs exactly
  // once.
  EXPECT_EQ(ages.size(), 20u);
  EXPECT_EQ(*ages.begin(), 21);
  EXPECT_EQ(*ages.rbegin(), 40);

  std::set<std::string> names;
  std::vector<double> prices;
  std::vector<double> fractional;
  std::vector<int> out_of_stock;
  for (const value::Row& row : Rows("products")) {
    names.insert(Text(row, "name"));
    const double price = Number(row, "price");
    prices.push_back(price);
    // Going through an integer drops the fraction, so only a price that has one changes: 25.5
    // becomes 25, while 5 stays 5.
    if (price != static_cast<double>(static_cast<long long>(price))) fractional.push_back(price);
    if (!Flag(row, "in_stock")) out_of_stock.push_back(static_cast<int>(Number(row, "id")));
  }
  EXPECT_EQ(names.size(), 20u);
  for (const char* name : {"Laptop", "Mouse", "USB Cable", "Privacy Screen"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  EXPECT_EQ(*std::ranges::min_element(prices), 5);
  EXPECT_EQ(*std::ranges::max_element(prices), 999.99);
  std::ranges::sort(fractional);
  EXPECT_EQ(fractional, (std::vector<double>{25.5, 999.99}));
  // Not sorted first, so this also relies on id order. The same three ids must have quantity 0 in
  // the inventory test; change both together.
  EXPECT_EQ(out_of_stock, (std::vector<int>{6, 11, 19}));
}

TEST_F(SeedDatabaseTest, InventoryFollowsTheProducts) {
  const std::vector<value::Row> rows = Rows("inventory");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int id = static_cast<int>(i + 1);
    SCOPED_TRACE(id);
    EXPECT_EQ(Number(rows[i], "product_id"), id);
    const double quantity = Number(rows[i], "quantity");
    if (id == 6 || id == 11 || id == 19) {
      EXPECT_EQ(quantity, 0);
    } else {
      EXPECT_GE(quantity, 40);
      EXPECT_LE(quantity, 1000);
    }
    // Three shelves to a letter: index 0 is A1, 2 is A3, 3 is B1, and 19 gives 19 / 3 = 6 and 19 %
    // 3 = 1, which is G2. The casts are needed because braces do not allow narrowing to char.
    const std::string shelf = {static_cast<char>('A' + i / 3), static_cast<char>('1' + i % 3)};
    EXPECT_EQ(Text(rows[i], "location"), shelf);
  }
  EXPECT_EQ(Text(rows.back(), "location"), "G2");
}

TEST_F(SeedDatabaseTest, OrdersAndTheirItems) {
  std::map<int, int> orders_per_user;
  std::map<std::string, int> statuses;
  std::vector<double> fractional;
  std::map<int, double> totals;
  for (const value::Row& row : Rows("orders")) {
    ++orders_per_user[static_cast<int>(Number(row, "user_id"))];
    ++statuses[Text(row, "status")];
    const double total = Number(row, "total");
    totals[static_cast<int>(Number(row, "id"))] = total;
    if (total != static_cast<double>(static_cast<long long>(total))) fractional.push_back(total);
  }
  // 3 + 2 + 2 orders for users 1 to 3 and one each for 4 to 16 make 20; users 17 to 20 have none
  // and must not appear in the map.
  std::map<int, int> expected_per_user = {{1, 3}, {2, 2}, {3, 2}};
  for (int user = 4; user <= 16; ++user) expected_per_user[user] = 1;
  EXPECT_EQ(orders_per_user, expected_per_user);
  EXPECT_EQ(statuses, (std::map<std::string, int>{
                          {"completed", 11}, {"pending", 4}, {"shipped", 3}, {"cancelled", 2}}));
  EXPECT_EQ(fractional, (std::vector<double>{25.5}));
  EXPECT_EQ(totals[1], 1050);

  std::map<int, double> product_prices;
  for (const value::Row& row : Rows("products")) {
    product_prices[static_cast<int>(Number(row, "id"))] = Number(row, "price");
  }
  std::map<int, double> item_sums;
  std::map<double, int> quantities;
  for (const value::Row& row : Rows("order_items")) {
    const int order = static_cast<int>(Number(row, "order_id"));
    const double price = Number(row, "price");
    // An item carries the price of its product. An unknown product_id makes at() throw and fails
    // the test, where operator[] would quietly supply 0.
    EXPECT_EQ(price, product_prices.at(static_cast<int>(Number(row, "product_id"))));
    item_sums[order] += price * Number(row, "quantity");
    ++quantities[Number(row, "quantity")];
  }
  EXPECT_EQ(item_sums.size(), 20u);  // every order has an item
  // Twenty different whole keys with lowest 1 and highest 20 can only be the ids 1 to 20, so no
  // item points to an order that does not exist.
  EXPECT_EQ(item_sums.begin()->first, 1);
  EXPECT_EQ(item_sums.rbegin()->first, 20);
  // A total is stored on its own, not derived from the items: for order 1 the two must differ.
  // This comes after the size check because operator[] would add a missing key.
  EXPECT_NE(item_sums[1], totals[1]);
  // 36 + 7 + 2 items are the 45 rows of the table.
  EXPECT_EQ(quantities, (std::map<double, int>{{1, 36}, {2, 7}, {3, 2}}));
}

TEST_F(SeedDatabaseTest, LogsEveryFiveMinutes) {
  const std::vector<value::Row> rows = Rows("logs");
  std::set<int> users;
  std::map<std::string, int> actions;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    users.insert(static_cast<int>(Number(rows[i], "user_id")));
    ++actions[Text(rows[i], "action")];
    // The first entry is at 10:00. Index 12 is 60 minutes on and rolls over to 11:00; the last,
    // index 19, is 95 minutes on, at 11:35.
    const int minutes = static_cast<int>(i) * 5;
    char expected[32];
    std::snprintf(expected, sizeof expected, "2026-01-17T%02d:%02d:00Z", 10 + minutes / 60,
                  minutes % 60);
    EXPECT_EQ(Text(rows[i], "timestamp"), expected);
  }
  std::set<int> expected_users;
  // Users 1 to 14 each have at least one entry, and the 20 rows mean that some have more.
  for (int user = 1; user <= 14; ++user) expected_users.insert(user);
  EXPECT_EQ(users, expected_users);
  EXPECT_EQ(actions, (std::map<std::string, int>{{"login", 10},
                                                 {"view_product", 2},
                                                 {"logout", 2},
                                                 {"register", 2},
                                                 {"add_to_cart", 1},
                                                 {"checkout", 1},
                                                 {"view_profile", 1},
                                                 {"search", 1}}));
}

// Loads and saves without a change in between, so a hand edit must keep the writer's own layout: a
// difference in spacing alone is enough to fail.
TEST_F(SeedDatabaseTest, SavingLeavesTheFilesByteForByte) {
  ASSERT_TRUE(storage::SaveDatabase(db_.get()));
  for (const SeedFile& file : SeedFiles()) {
    EXPECT_EQ(ReadFileOrEmpty(base_ / file.path), file.content) << file.path;
  }
}

}  // namespace
}  // namespace kelvane::app
