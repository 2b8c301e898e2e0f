#include "dump/literal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kelvane::dump {
namespace {

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(text);
  return out;
}

std::string Float(double number, Dialect dialect) {
  std::string out;
  AppendFloatLiteral(&out, number, dialect);
  return out;
}

std::string Text(std::string_view text, Dialect dialect) {
  std::string out;
  AppendTextLiteral(&out, text, dialect);
  return out;
}

TEST(LiteralTest, FloatsInTheShortestDigitsThatReadBackExactly) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double number;
    std::string postgres;
    std::string sqlite;
  } cases[] = {
      {0.1, "0.1", "0.10000000000000001"},
      {3, "3", "3"},
      {-2.5e-8, "-2.5e-08", "-2.4999999999999999e-08"},
      {1e21, "1e+21", "1e+21"},
      {123456.789, "123456.789", "123456.789"},
      {999.99, "999.99", "999.99000000000001"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e+308"},
      {2e-280, "2e-280", "1.9999999999999999e-280"},
      // Too small for SQLite to read its digits exactly: 2^52 / 2^1126, in exact steps.
      {std::numeric_limits<double>::denorm_min(), "5e-324",
       "(4503599627370496 * 1.0" + Repeat(" / 4611686018427387904", 18) + " / 1024)"},
      {-0.75 * std::pow(2.0, -1000), "-6.999477138774142e-302",
       "(-6755399441055744 * 1.0" + Repeat(" / 4611686018427387904", 16) +
           " / 2305843009213693952)"},
      {0.0, "0", "0"},
      {-0.0, "'-0'", "-0"},
      {kInf, "'Infinity'", "9e999"},
      {-kInf, "'-Infinity'", "-9e999"},
      {std::nan(""), "'NaN'", "NULL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Float(c.number, Dialect::kPostgres), c.postgres) << c.number;
    EXPECT_EQ(Float(c.number, Dialect::kSqlite), c.sqlite) << c.number;
  }
}

TEST(LiteralTest, IntegersAndBooleans) {
  std::string out;
  AppendIntLiteral(&out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  AppendIntLiteral(&out, std::numeric_limits<std::int64_t>::max());
  out += ' ';
  AppendIntLiteral(&out, 0);
  out += ' ';
  AppendBoolLiteral(&out, true, Dialect::kPostgres);
  out += ' ';
  AppendBoolLiteral(&out, false, Dialect::kPostgres);
  out += ' ';
  AppendBoolLiteral(&out, true, Dialect::kSqlite);
  out += ' ';
  AppendBoolLiteral(&out, false, Dialect::kSqlite);
  EXPECT_EQ(out, "-9223372036854775808 9223372036854775807 0 TRUE FALSE 1 0");
}

TEST(LiteralTest, TextsQuotedWithQuotesDoubledAndRepairedForTheEngine) {
  const struct {
    std::string text;
    std::string postgres;
    std::string sqlite;
  } cases[] = {
      {"", "''", "''"},
      {"plain", "'plain'", "'plain'"},
      {"it's", "'it''s'", "'it''s'"},
      {"''", "''''''", "''''''"},
      {"'edge'", "'''edge'''", "'''edge'''"},
      // Backslashes, line breaks and comment marks are plain bytes inside a literal.
      {"a\\b\n--c\r\n/*d*/;", "'a\\b\n--c\r\n/*d*/;'", "'a\\b\n--c\r\n/*d*/;'"},
      {"日本語 🎉 é", "'日本語 🎉 é'", "'日本語 🎉 é'"},
      // Invalid UTF-8 becomes U+FFFD, as when the table is saved.
      {"a\xC3(b", "'a\xEF\xBF\xBD(b'", "'a\xEF\xBF\xBD(b'"},
      // PostgreSQL cannot hold NUL; SQLite can, through a blob cast to text.
      {std::string("a\0'b", 4), "'a\xEF\xBF\xBD''b'", "CAST(X'61002762' AS TEXT)"},
      {std::string("\0", 1), "'\xEF\xBF\xBD'", "CAST(X'00' AS TEXT)"},
      {std::string("\xFF\0", 2), "'\xEF\xBF\xBD\xEF\xBF\xBD'", "CAST(X'EFBFBD00' AS TEXT)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.text, Dialect::kPostgres), c.postgres) << c.text;
    EXPECT_EQ(Text(c.text, Dialect::kSqlite), c.sqlite) << c.text;
  }
}

}  // namespace
}  // namespace kelvane::dump
