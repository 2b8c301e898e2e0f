// Helpers shared by the query tests: small in-memory databases, statements parsed from text,
// compact renderings of rows for comparing whole results, and the log events of a query.

#ifndef KELVANE_TESTS_QUERY_QUERY_TEST_UTIL_H_
#define KELVANE_TESTS_QUERY_QUERY_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/executor.h"
#include "query/planner.h"
#include "query/result.h"
#include "sql/parse_text.h"
#include "storage/database.h"
#include "storage/index_builder.h"
#include "storage/table.h"
#include "testing/log_capture.h"
#include "value/row.h"
#include "value/value.h"

namespace kelvane::query::testing {

// A table named `name` holding `rows`, with the indexes of its primary-key and unique columns.
inline std::unique_ptr<storage::Table> MakeTable(std::string name,
                                                 std::vector<storage::Column> columns,
                                                 std::vector<value::Row> rows) {
  storage::TableSchema schema{name, std::move(columns)};
  auto table = std::make_unique<storage::Table>(name, "/nowhere/" + name, std::move(schema),
                                                std::move(rows), 0);
  const Status built = storage::BuildIndexes(*table);
  EXPECT_TRUE(built.has_value()) << built.error().message();
  return table;
}

inline storage::Column Key(std::string name, std::string type = "INT") {
  return storage::Column{std::move(name), std::move(type), true, false, true, false};
}

inline storage::Column Plain(std::string name, std::string type) {
  return storage::Column{std::move(name), std::move(type), false, false, false, false};
}

inline void AddTable(storage::Database& db, std::unique_ptr<storage::Table> table) {
  std::string name = table->name();
  db.PutTable(std::move(table));
}

// users (id indexed) and orders (id indexed, user_id not). User 1 has three orders, user 4 has
// none and no age; order 14 lacks user_id, order 13 belongs to no user. Both tables have a
// `code` column, INT on the left and TEXT on the right.
inline std::unique_ptr<storage::Database> ShopDatabase() {
  auto db = std::make_unique<storage::Database>();
  db->name = "shop";
  AddTable(*db, MakeTable("users",
                          {Key("id"), Plain("username", "TEXT"), Plain("age", "INT"),
                           Plain("code", "INT")},
                          {
                              {{"id", 1}, {"username", "alice"}, {"age", 30}, {"code", 7}},
                              {{"id", 2}, {"username", "bob"}, {"age", 25}},
                              {{"id", 3}, {"username", "carol"}, {"age", 35}},
                              {{"id", 4}, {"username", "dave"}},
                          }));
  AddTable(*db, MakeTable("orders",
                          {Key("id"), Plain("user_id", "INT"), Plain("total", "FLOAT"),
                           Plain("code", "TEXT")},
                          {
                              {{"id", 10}, {"user_id", 1}, {"total", 50.0}},
                              {{"id", 11}, {"user_id", 2}, {"total", 150.0}},
                              {{"id", 12}, {"user_id", 1}, {"total", 200.0}},
                              {{"id", 13}, {"user_id", 9}, {"total", 20.0}},
                              {{"id", 14}, {"total", 5.0}},
                              {{"id", 15}, {"user_id", 1}, {"total", 75.0}},
                          }));
  return db;
}

// The statement in `text`; a parse failure fails the test.
inline sql::Statement ParseOrDie(std::string_view text) {
  Expected<sql::Statement> statement = sql::ParseText(text);
  EXPECT_TRUE(statement.has_value()) << text << ": " << statement.error().message();
  if (!statement) return sql::UseDatabaseStatement{"<parse failed>"};
  return std::move(*statement);
}

// Plans and executes `text` as the statement engine does (without its prefixes).
inline Expected<Result> RunStatement(storage::Database& db, std::string_view text) {
  const sql::Statement statement = ParseOrDie(text);
  Expected<PlanNode> node = Plan(statement, db);
  if (!node) return Fail(std::move(node).error());
  return Execute(*node, db);
}

// A row as "{key=value, ...}" in key order; null values print as <nil>.
inline std::string Render(const value::Row& row) {
  std::string text = "{";
  for (const auto& [key, v] : row) {
    if (text.size() > 1) text += ", ";
    text += key + "=" + value::FormatValue(v);
  }
  return text + "}";
}

inline std::vector<std::string> Render(const std::vector<value::Row>& rows) {
  std::vector<std::string> rendered;
  for (const value::Row& row : rows) rendered.push_back(Render(row));
  return rendered;
}

// The events `capture` recorded other than those of index building, which table setup produces.
inline std::vector<kelvane::testing::LoggedEvent> QueryEvents(
    const kelvane::testing::ScopedLogCapture& capture) {
  std::vector<kelvane::testing::LoggedEvent> found;
  for (kelvane::testing::LoggedEvent& event : capture.Events()) {
    if (event.message != "index built") found.push_back(std::move(event));
  }
  return found;
}

}  // namespace kelvane::query::testing

#endif  // KELVANE_TESTS_QUERY_QUERY_TEST_UTIL_H_
