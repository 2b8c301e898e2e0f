// Statement shapes: which literals are taken out, and keys that only literals of one kind (string
// or number) can make equal.

#include "sql/statement_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/lexer.h"

namespace kelvane::sql {
namespace {

std::optional<StatementShape> ShapeOfText(const std::string& text) {
  Expected<std::vector<Token>> tokens = Tokenize(text);
  EXPECT_TRUE(tokens.has_value()) << text;
  if (!tokens) return std::nullopt;
  return ShapeOf(*tokens);
}

// The texts of the literals taken out.
std::vector<std::string> TakenOut(const std::string& text) {
  Expected<std::vector<Token>> tokens = Tokenize(text);
  std::vector<std::string> literals;
  if (!tokens) return literals;
  const std::optional<StatementShape> shape = ShapeOf(*tokens);
  if (!shape) return literals;
  for (const std::size_t i : shape->literals) literals.push_back((*tokens)[i].literal);
  return literals;
}

TEST(StatementShapeTest, TakesOutLiteralsThatStandAsOperands) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(TakenOut("SELECT * FROM t WHERE id = 5 AND name = 'x' LIMIT 3"),
            (Texts{"5", "x", "3"}));
  EXPECT_EQ(TakenOut("INSERT INTO t VALUES (1, 'a', 2.5)"), (Texts{"1", "a", "2.5"}));
  // A negative number, a typed literal and an alias stay in the shape.
  EXPECT_EQ(TakenOut("SELECT a AS 'b' FROM t WHERE x = -5 AND d = DATE '2024-01-01' OR y = 7"),
            (Texts{"7"}));
  // Nothing to take out, a placeholder of the statement's own, or no data statement: no shape.
  for (const char* text : {"SELECT * FROM t", "SELECT * FROM t WHERE id = ? AND x = 1",
                           "CREATE TABLE t (name VARCHAR(10))", "USE main"}) {
    EXPECT_FALSE(ShapeOfText(text).has_value()) << text;
  }
}

TEST(StatementShapeTest, KeysDifferUnlessOnlyLiteralsDo) {
  const auto key = [](const std::string& text) { return ShapeOfText(text).value().key; };
  EXPECT_EQ(key("SELECT * FROM t WHERE id = 5"), key("SELECT  *  FROM t WHERE id=123456789"));
  EXPECT_EQ(key("SELECT * FROM t WHERE id = 'a'"), key("SELECT * FROM t WHERE id = 'O''Brien'"));
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"SELECT * FROM t WHERE id = 5", "SELECT * FROM t WHERE id = '5'"},
           {"SELECT * FROM t WHERE id = 5", "SELECT * FROM t WHERE ID = 5"},
           {"SELECT * FROM t WHERE id = 5", "SELECT * FROM t WHERE \"id\" = 5"},
           {"SELECT * FROM t WHERE id = 5", "SELECT * FROM t WHERE id < 5"},
           {"SELECT * FROM t WHERE a = 1 OR b = 2", "SELECT * FROM t WHERE ab = 1 OR  = 2"},
           {"SELECT * FROM t WHERE x = -5 AND y = 1", "SELECT * FROM t WHERE x = -6 AND y = 1"},
       }) {
    EXPECT_NE(key(a), key(b)) << a << " | " << b;
  }
}

}  // namespace
}  // namespace kelvane::sql
