/*
 * Checks which literal kinds fit which column types, and what converting a literal for a column
 * yields. TypesMatch is tested over a full grid of kinds and type names;
 * ConvertLiteralToSchemaType is tested with one table of conversions that succeed and one of
 * refusals with their exact messages. Small builders make the literals without the parser, so that
 * a literal's text, value and kind can be set independently.
 */
#include "sql/conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace kelvane::sql {
namespace {

Literal Int(std::int64_t n) {
  return {std::to_string(n), value::Value(n), LiteralKind::kInt, std::nullopt};
}
// The text is passed separately from the number, so that "4.20" can stand beside 4.2 and show
// whether the spelling survives a conversion.
Literal Float(std::string text, double d) {
  return {std::move(text), value::Value(d), LiteralKind::kFloat, std::nullopt};
}
Literal String(std::string s) { return {s, value::Value(s), LiteralKind::kString, std::nullopt}; }
Literal Bool(bool b) {
  return {b ? "true" : "false", value::Value(b), LiteralKind::kBool, std::nullopt};
}
// The rendering carries the kind in front, as in DATE '2024-01-13', while the value holds only the
// bare text 2024-01-13.
Literal Typed(LiteralKind kind, std::string s) {
  return {std::string(LiteralKindName(kind)) + " '" + s + "'", value::Value(s), kind, std::nullopt};
}

// Seven kinds against eleven type names give 77 pairs; the eight in the set must match and the
// other 69 must not. The relation runs one way: INT fits a FLOAT column, but FLOAT does not fit
// INT. Type names count in their exact case, so "int" matches nothing, and neither does "STRING",
// which names a literal kind here and not a column type.
TEST(ConversionTest, TypesMatchExactlyTheListedPairs) {
  const LiteralKind kinds[] = {LiteralKind::kInt,  LiteralKind::kFloat, LiteralKind::kString,
                               LiteralKind::kBool, LiteralKind::kDate,  LiteralKind::kTime,
                               LiteralKind::kEmail};
  const char* types[] = {"INT",   "FLOAT",   "TEXT", "BOOL",   "DATE", "TIME",
                         "EMAIL", "VARCHAR", "int",  "STRING", ""};
  const std::set<std::pair<std::string, std::string>> matching = {
      {"INT", "INT"},   {"INT", "FLOAT"}, {"FLOAT", "FLOAT"}, {"STRING", "TEXT"},
      {"BOOL", "BOOL"}, {"DATE", "DATE"}, {"TIME", "TIME"},   {"EMAIL", "EMAIL"},
  };
  for (LiteralKind kind : kinds) {
    for (const char* type : types) {
      const bool expected = matching.contains({std::string(LiteralKindName(kind)), type});
      EXPECT_EQ(TypesMatch(kind, type), expected) << LiteralKindName(kind) << " -> " << type;
    }
  }
}

// Kind and value are checked separately because a conversion may change one alone: the string 9:05
// keeps its text and only turns from kString into kTime, whereas Int(42) for a FLOAT column
// becomes kFloat with 42.0 while its rendering stays 42.
TEST(ConversionTest, Converts) {
  const struct {
    Literal literal;
    const char* column_type;
    LiteralKind kind;
    value::Value value;
  } cases[] = {
      // An integer for a FLOAT column becomes a float; everything else that matches is kept.
      {Int(42), "FLOAT", LiteralKind::kFloat, value::Value(42.0)},
      {Int(42), "INT", LiteralKind::kInt, value::Value(42)},
      {Float("4.20", 4.2), "FLOAT", LiteralKind::kFloat, value::Value(4.2)},
      {String("hi"), "TEXT", LiteralKind::kString, value::Value("hi")},
      {Bool(false), "BOOL", LiteralKind::kBool, value::Value(false)},
      {Typed(LiteralKind::kDate, "2024-01-13"), "DATE", LiteralKind::kDate,
       value::Value("2024-01-13")},
      {Typed(LiteralKind::kTime, "14:30"), "TIME", LiteralKind::kTime, value::Value("14:30")},
      {Typed(LiteralKind::kEmail, "a@b.co"), "EMAIL", LiteralKind::kEmail, value::Value("a@b.co")},
      // Plain strings become typed text once valid.
      {String("2024-02-29"), "DATE", LiteralKind::kDate, value::Value("2024-02-29")},
      {String("9:05"), "TIME", LiteralKind::kTime, value::Value("9:05")},
      {String("14:30:00.250"), "TIME", LiteralKind::kTime, value::Value("14:30:00.250")},
      {String("a b@example.com"), "EMAIL", LiteralKind::kEmail, value::Value("a b@example.com")},
  };
  for (const auto& c : cases) {
    Expected<Literal> converted = ConvertLiteralToSchemaType(c.literal, c.column_type);
    ASSERT_TRUE(converted.has_value()) << c.literal.token_literal << " -> " << c.column_type << ": "
                                       << converted.error().message();
    EXPECT_EQ(converted->kind, c.kind) << c.literal.token_literal << " -> " << c.column_type;
    EXPECT_EQ(converted->value, c.value) << c.literal.token_literal << " -> " << c.column_type;
    // The rendering is never rewritten.
    EXPECT_EQ(converted->token_literal, c.literal.token_literal);
  }
}

// The wording depends on the literal's kind. A STRING is either refused for its content, such as
// 2023-02-29 in a year without a leap day, or reported as not convertible to that type; another
// kind that does not match gets "expected ..., got ...". An email gets the message of one specific
// rule: "a@" is reported as an empty domain, not as a domain without a dot.
TEST(ConversionTest, Refuses) {
  const char* const kDateMessage = "invalid date format, expected YYYY-MM-DD (e.g., '2024-01-13')";
  const char* const kTimeMessage =
      "invalid time format, expected HH:MM:SS or HH:MM (e.g., '14:30:00' or '14:30')";
  const struct {
    Literal literal;
    const char* column_type;
    std::string message;
  } cases[] = {
      {String("12"), "INT", "cannot convert string to INT (got '12')"},
      {String("1.5"), "FLOAT", "cannot convert string to FLOAT (got '1.5')"},
      {String("true"), "BOOL", "cannot convert string to BOOL (got 'true')"},
      {String("2023-02-29"), "DATE", std::string("invalid date: ") + kDateMessage},
      {String("2024-1-5"), "DATE", std::string("invalid date: ") + kDateMessage},
      {String("24:00"), "TIME", std::string("invalid time: ") + kTimeMessage},
      {String(" 14:30"), "TIME", std::string("invalid time: ") + kTimeMessage},
      {String("nobody"), "EMAIL", "invalid email: email must contain @ symbol"},
      {String("a@b@c.d"), "EMAIL", "invalid email: email must have exactly one @ symbol"},
      {String("@b.c"), "EMAIL", "invalid email: email local part (before @) cannot be empty"},
      {String("a@"), "EMAIL", "invalid email: email domain (after @) cannot be empty"},
      {String("a@b"), "EMAIL",
       "invalid email: email domain must contain a dot (e.g., 'example.com')"},
      {String("a@.b"), "EMAIL", "invalid email: email domain cannot start or end with a dot"},
      {String("x"), "VARCHAR", "cannot convert STRING to VARCHAR"},
      {String("x"), "text", "cannot convert STRING to text"},
      {Int(1), "VARCHAR", "expected VARCHAR, got INT"},
      {Float("4.2", 4.2), "INT", "expected INT, got FLOAT"},
      {Typed(LiteralKind::kEmail, "a@b.co"), "TEXT", "expected TEXT, got EMAIL"},
      {Typed(LiteralKind::kDate, "2024-01-13"), "TIME", "expected TIME, got DATE"},
      {Typed(LiteralKind::kDate, "2024-01-13"), "TEXT", "expected TEXT, got DATE"},
      {Int(1), "BOOL", "expected BOOL, got INT"},
      {Bool(true), "TEXT", "expected TEXT, got BOOL"},
      {Bool(true), "INT", "expected INT, got BOOL"},
      // A STRING literal that does not hold text can only be built by hand.
      {Literal{"5", value::Value(5), LiteralKind::kString, std::nullopt}, "INT",
       "expected string value for conversion"},
  };
  for (const auto& c : cases) {
    Expected<Literal> converted = ConvertLiteralToSchemaType(c.literal, c.column_type);
    // This has to stop the case before the error is read, since there is an error only when the
    // conversion failed.
    ASSERT_FALSE(converted.has_value()) << c.literal.token_literal << " -> " << c.column_type;
    EXPECT_EQ(converted.error().message(), c.message)
        << c.literal.token_literal << " -> " << c.column_type;
  }
}

}  // namespace
}  // namespace kelvane::sql
