/*
 * Checks how the parser reads expressions: precedence, literals, error messages and limits on
 * depth. Condition places a text after WHERE in a SELECT, parses it and returns either the
 * rendering or the error, so that most tests compare plain strings; the parentheses in a rendering
 * show the shape of the tree. The literal test looks into the tree itself, since a rendering hides
 * the kind and value. The last tests run freeing and parsing of deep trees on a deliberately small
 * stack, where recursion that goes too deep would overflow.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "sql/parse_text.h"
#include "sql/parser.h"
#include "testing/small_stack.h"

namespace kelvane::sql {
namespace {

// The WHERE condition of "SELECT * FROM t WHERE <condition>", rendered, or the parse error.
std::string Condition(std::string_view condition) {
  // The view is copied into a string because a std::string and a std::string_view cannot be joined
  // with +.
  Expected<Statement> statement = ParseText("SELECT * FROM t WHERE " + std::string(condition));
  // The prefix keeps an error from being mistaken for a rendering, so a case has to say which of
  // the two it expects.
  if (!statement) return "error: " + statement.error().message();
  // The text starts with SELECT, so the variant holds a SelectStatement; std::get would throw on
  // another kind.
  const auto& select = std::get<SelectStatement>(*statement);
  return select.where ? select.where->String() : "<none>";
}

// In "a = 1 OR b = 2 AND c = 3" the AND pair closes first and becomes the right side of OR. Equal
// operators group to the left. Written parentheses leave no node, as "((a = 1))" gives "(a = 1)",
// while AND and OR keep the letters they were typed with. String literals render without quotes,
// so 'c' and a column c look the same here.
TEST(ParserExpressionTest, PrecedenceAndGrouping) {
  const struct {
    const char* condition;
    // The first AND after BETWEEN belongs to it; the next one joins conditions. The word date is a
    // column before "=" but begins a typed literal before a string.
    const char* rendering;
  } cases[] = {
      {"a = 1 OR b = 2 AND c = 3", "((a = 1) OR ((b = 2) AND (c = 3)))"},
      {"(a = 1 OR b = 2) AND c = 3", "(((a = 1) OR (b = 2)) AND (c = 3))"},
      {"a = 1 AND b = 2 OR c = 3", "(((a = 1) AND (b = 2)) OR (c = 3))"},
      {"a = 1 AND b = 2 AND c = 3", "(((a = 1) AND (b = 2)) AND (c = 3))"},
      {"a = 1 OR b = 2 OR c = 3", "(((a = 1) OR (b = 2)) OR (c = 3))"},
      {"a = 1 and b = 2 Or c = 3 AND d = 4", "(((a = 1) and (b = 2)) Or ((c = 3) AND (d = 4)))"},
      {"a = 1 AND (b = 2 OR c = 3)", "((a = 1) AND ((b = 2) OR (c = 3)))"},
      {"((a = 1))", "(a = 1)"},
      {"a < 1 AND b > 2 AND c <= 3 AND d >= 4 AND e != 5 AND f <> 6",
       "((((((a < 1) AND (b > 2)) AND (c <= 3)) AND (d >= 4)) AND (e != 5)) AND (f <> 6))"},
      // Operands are atoms: names and literals on either side, in any pairing.
      {"a = b", "(a = b)"},
      {"1 = a", "(1 = a)"},
      {"a = NULL", "(a = NULL)"},
      {"a", "a"},
      {"TRUE", "true"},
      {"a AND b", "(a AND b)"},
      // One operator per comparison; what follows is left for the caller, which refuses it.
      {"a = 1 = 2", "error: unexpected token after end of statement: ="},
      // A parenthesized operand is an expression like any other.
      {"(a) = 1", "(a = 1)"},
      {"a = (1)", "(a = 1)"},
      // Arithmetic binds tighter than comparison, comparison tighter than NOT, NOT than AND.
      {"a + 1 * 2 = b - 3 / c", "((a + (1 * 2)) = (b - (3 / c)))"},
      {"a - b - c = 0", "(((a - b) - c) = 0)"},
      {"NOT a = 1 AND b = 2", "((NOT (a = 1)) AND (b = 2))"},
      {"-a = -1", "((-a) = -1)"},
      {"a || b || 'c' = 'x'", "(((a || b) || c) = x)"},
      {"a IS NULL OR b IS NOT NULL", "((a IS NULL) OR (b IS NOT NULL))"},
      {"a IN (1, 2) AND b NOT IN ('x')", "((a IN (1, 2)) AND (b NOT IN (x)))"},
      {"a BETWEEN 1 AND 2 AND b = 3", "((a BETWEEN 1 AND 2) AND (b = 3))"},
      {"a NOT LIKE 'x%'", "(a NOT LIKE x%)"},
      {"date = '2024-01-01'", "(date = 2024-01-01)"},
      {"DATE '2024-01-01'", "DATE '2024-01-01'"},
      {"created = date '2024-01-13'", "(created = DATE '2024-01-13')"},
  };
  for (const auto& c : cases) EXPECT_EQ(Condition(c.condition), c.rendering) << c.condition;
}

TEST(ParserExpressionTest, Messages) {
  // This is 1 followed by 309 zeros, above the largest double of about 1.8e308, so the number has
  // no value and must be refused.
  const std::string too_large = "1" + std::string(309, '0');
  const struct {
    std::string condition;
    // Where the input ends too early, the token text is empty and the message stops after "got "
    // or the colon.
    std::string message;
  } cases[] = {
      {"a =", "unexpected token in expression: "},
      {"a = *", "unexpected token in expression: *"},
      {"a = ()", "unexpected token in expression: )"},
      {"a IN ()", "unexpected token in expression: )"},
      {"a BETWEEN 1", "expected AND in BETWEEN, got "},
      {"a NOT = 1", "unexpected token after end of statement: NOT"},
      {"a IS 1", "expected NULL after IS, got 1"},
      {"FROM", "unexpected token in expression: FROM"},
      {"a = 1 AND", "unexpected token in expression: "},
      {"a = 1 OR ,", "unexpected token in expression: ,"},
      {"(a = 1", "expected ), got "},
      {"(a = 1 b", "expected ), got b"},
      {"t.date = 1", "expected column name after '.', got date"},
      {"t. = 1", "expected column name after '.', got ="},
      {"a = t.1", "expected column name after '.', got 1"},
      {"a = " + too_large, "invalid number: " + too_large},
      {"d = DATE '13/01/2024'",
       "DATE validation failed: invalid date format, expected YYYY-MM-DD (e.g., '2024-01-13')"},
      {"d = date '2023-02-29'",
       "DATE validation failed: invalid date format, expected YYYY-MM-DD (e.g., '2024-01-13')"},
      {"t = TIME '24:00'",
       "TIME validation failed: invalid time format, expected HH:MM:SS or HH:MM (e.g., "
       "'14:30:00' or '14:30')"},
      {"e = EMAIL 'nobody'", "EMAIL validation failed: email must contain @ symbol"},
      {"e = email 'a@b@c.d'", "EMAIL validation failed: email must have exactly one @ symbol"},
      {"e = EMAIL 'a@example'",
       "EMAIL validation failed: email domain must contain a dot (e.g., 'example.com')"},
  };
  for (const auto& c : cases) {
    // The message follows "error: " directly, which also pins that a SELECT condition adds no
    // prefix of its own.
    EXPECT_EQ(Condition(c.condition), "error: " + c.message) << c.condition;
  }
}

TEST(ParserExpressionTest, Literals) {
  // 1e308 is still below the largest double, one digit shorter than the number refused in the
  // Messages test.
  const std::string huge = "1" + std::string(308, '0');
  // This is 1e-401, far below the smallest positive double of about 4.9e-324.
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const struct {
    std::string written;
    LiteralKind kind;
    // The value is the meaning and the rendering is the writing: 007 has the value 7 but renders
    // as "007", and a date literal holds the bare date while its rendering adds the word DATE and
    // quotes.
    value::Value value;
    std::string rendering;
  } cases[] = {
      {"42", LiteralKind::kInt, value::Value(42), "42"},
      {"007", LiteralKind::kInt, value::Value(7), "007"},
      {"0", LiteralKind::kInt, value::Value(0), "0"},
      // The largest 64-bit integer stays an integer; one more becomes a float.
      {"9223372036854775807", LiteralKind::kInt, value::Value(INT64_MAX), "9223372036854775807"},
      {"9223372036854775808", LiteralKind::kFloat, value::Value(9223372036854775808.0),
       "9223372036854775808"},
      {"00009223372036854775807", LiteralKind::kInt, value::Value(INT64_MAX),
       "00009223372036854775807"},
      {"2.50", LiteralKind::kFloat, value::Value(2.5), "2.50"},
      {"0.1", LiteralKind::kFloat, value::Value(0.1), "0.1"},
      {"3.0", LiteralKind::kFloat, value::Value(3.0), "3.0"},
      {huge, LiteralKind::kFloat, value::Value(1e308), huge},
      // A fraction too small for a double reads as zero rather than failing.
      {tiny, LiteralKind::kFloat, value::Value(0.0), tiny},
      {"'x'", LiteralKind::kString, value::Value("x"), "x"},
      {"''", LiteralKind::kString, value::Value(""), ""},
      {"'true'", LiteralKind::kString, value::Value("true"), "true"},
      {"'2024-01-01'", LiteralKind::kString, value::Value("2024-01-01"), "2024-01-01"},
      {"TRUE", LiteralKind::kBool, value::Value(true), "true"},
      {"False", LiteralKind::kBool, value::Value(false), "false"},
      {"date '2024-01-13'", LiteralKind::kDate, value::Value("2024-01-13"), "DATE '2024-01-13'"},
      {"DATE '2024-02-29'", LiteralKind::kDate, value::Value("2024-02-29"), "DATE '2024-02-29'"},
      {"Time '14:30:00.250'", LiteralKind::kTime, value::Value("14:30:00.250"),
       "TIME '14:30:00.250'"},
      {"TIME '9:05'", LiteralKind::kTime, value::Value("9:05"), "TIME '9:05'"},
      {"eMail 'a b@example.com'", LiteralKind::kEmail, value::Value("a b@example.com"),
       "EMAIL 'a b@example.com'"},
  };
  for (const auto& c : cases) {
    const std::string text = "SELECT * FROM t WHERE x = " + c.written;
    Expected<Statement> statement = ParseText(text);
    ASSERT_TRUE(statement.has_value()) << text << ": " << statement.error().message();
    const auto& where = *std::get<SelectStatement>(*statement).where;
    // As gives a null pointer when the node is of another kind, so the assertions below must come
    // before the pointers are used.
    const auto* binary = where.As<BinaryExpression>();
    ASSERT_NE(binary, nullptr) << text;
    const auto* literal = binary->right->As<Literal>();
    ASSERT_NE(literal, nullptr) << text;
    // The kind is compared as well, because 'x', dates, times and emails all hold text values.
    EXPECT_EQ(literal->kind, c.kind) << text;
    EXPECT_EQ(literal->value, c.value) << text;
    EXPECT_EQ(literal->token_literal, c.rendering) << text;
    EXPECT_EQ(literal->String(), c.rendering) << text;
  }
}

// Nested(2) gives "((a = 1))".
std::string Nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '(') + "a = 1" +
         std::string(static_cast<std::size_t>(levels), ')');
}

TEST(ParserExpressionTest, NestingIsBounded) {
  EXPECT_EQ(Condition(Nested(kMaxExpressionNesting)), "(a = 1)");
  // One level past the limit separates "at most 1000" from "fewer than 1000".
  EXPECT_EQ(Condition(Nested(kMaxExpressionNesting + 1)),
            "error: expression nesting exceeds 1000 levels");
  // These parentheses are never closed, yet the answer is the nesting error and not a missing ")":
  // the parser stops on its way down instead of first reading the input to its end.
  EXPECT_EQ(Condition(std::string(20000, '(')), "error: expression nesting exceeds 1000 levels");

  // A DELETE reports the same error behind its own prefix.
  Expected<Statement> deleted = ParseText("DELETE FROM t WHERE " + Nested(1001));
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().message(),
            "failed to parse WHERE clause: expression nesting exceeds 1000 levels");

  // Groups side by side do not add up.
  std::string many = Nested(1);
  std::string rendering = "(a = 1)";
  // With the first group this makes 1101 groups, more than the limit, but one level deep. The
  // count must go down again when a group closes.
  for (int i = 0; i < kMaxExpressionNesting + 100; ++i) {
    many += " AND " + Nested(1);
    // AND groups to the left, so the rendering so far is wrapped as the left side of the next AND.
    rendering = "(" + rendering + " AND (a = 1))";
  }
  EXPECT_EQ(Condition(many), rendering);
  // 600 and 600 would pass 1000 if added, but the deepest point is 600.
  EXPECT_EQ(Condition(Nested(600) + " AND " + Nested(600)), "((a = 1) AND (a = 1))");
}

// Statements have no length limit, so a long AND chain (a tree as deep as the chain is long)
// must be freed without recursing once per level.
TEST(ParserExpressionTest, LongChainsAreFreedWithoutDeepRecursion) {
  std::string condition = "a = 1";
  for (int i = 0; i < 10000; ++i) condition += " AND a = 1";
  Expected<Statement> statement = ParseText("DELETE FROM t WHERE " + condition);
  ASSERT_TRUE(statement.has_value());
  // Confirms that the root is an AND, so that the deep tree really exists before it is freed.
  ASSERT_TRUE(std::get<DeleteStatement>(*statement).where->Is<LogicalExpression>());
  // The optional lets the test choose when the tree is destroyed: reset() does it inside the small
  // stack, not at the end of the scope.
  std::optional<Statement> owned(std::move(*statement));
  // 128 KiB shared by 10000 levels leaves about 13 bytes a level, too little for a call frame, so
  // one recursive call per level would overflow.
  kelvane::testing::RunOnSmallStack(128 * 1024, [&owned] { owned.reset(); });
  EXPECT_FALSE(owned.has_value());
}

// The deepest nesting allowed, in its most stack-hungry shape, stays far below the smallest
// default thread stack (2 MiB), so a connection thread cannot be exhausted by it.
TEST(ParserExpressionTest, DeepestNestingFitsInASmallStack) {
  std::string condition;
  // Each level passes through OR, then AND, then a group before the next one starts.
  for (int i = 0; i < kMaxExpressionNesting; ++i) condition += "a = 1 OR a = 1 AND (";
  condition += "a = 1" + std::string(kMaxExpressionNesting, ')');
  const std::string text = "DELETE FROM t WHERE " + condition;
  bool parsed = false;
  // The statement lives inside the lambda, so the small stack has to hold its destruction too. The
  // result leaves through a flag and is checked outside.
  kelvane::testing::RunOnSmallStack(kelvane::testing::kDeepestNestingStackBytes, [&] {
    Expected<Statement> statement = ParseText(text);
    parsed = statement.has_value();
  });
  EXPECT_TRUE(parsed);
}

}  // namespace
}  // namespace kelvane::sql
