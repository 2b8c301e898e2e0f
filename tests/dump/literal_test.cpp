/*
 * Pins the exact text that the literal writers produce for floats, integers, booleans and strings
 * in the PostgreSQL, SQLite and Kelvane dialects. The writers append to a string that the caller
 * owns, so small helpers wrap the float and text writers to return a fresh string for one value.
 * Tables then pair inputs with expected literals, and the Kelvane float test also parses the text
 * back. The dialects differ most for values with no plain spelling, such as infinities, NaN, NUL
 * bytes and control characters.
 */
#include "dump/literal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kelvane::dump {
namespace {

// Spells out the repeated divisions in the expected SQLite floats, where counting the steps by eye
// would be error-prone.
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
  // The PostgreSQL column has the shortest digits, while the SQLite column has up to 17
  // significant digits, so 0.1 becomes 0.10000000000000001. Tiny values become an integer divided
  // by powers of two, and the factor 1.0 keeps the division from being done in integers. For
  // denorm_min, 18 divisions by 2^62 and one by 2^10 make 2^1126, and 2^52 / 2^1126 is 2^-1074.
  // For the other, 16 * 62 + 61 = 1053, and 1.5 * 2^52 / 2^1053 is 0.75 * 2^-1000. SQLite reads
  // 9e999 as infinity because it overflows a double.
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

TEST(LiteralTest, KelvaneFloatsReadBackAsTheSameFloat) {
  // Each expected text has a decimal point, so 3 is written 3.0 and stays distinct from the
  // integer 3. The smallest double, about 5e-324, needs 323 zeros after the point before its
  // digit.
  const struct {
    double number;
    std::string text;
  } cases[] = {
      {0.1, "0.1"},
      {3, "3.0"},
      {-0.0, "-0.0"},
      {0, "0.0"},
      {-2.5e-8, "-0.000000025"},
      {1e21, "1000000000000000000000.0"},
      {123456789.125, "123456789.125"},
      {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
      // Fixed notation spells out every digit of the integer the double is.
      {std::numeric_limits<double>::max(),
       "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
       "86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
       "45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
       "168738177180919299881250404026184124858368.0"},
  };
  for (const auto& c : cases) {
    const std::string text = Float(c.number, Dialect::kKelvane);
    EXPECT_EQ(text, c.text) << c.number;
    // No exponent, which the lexer does not read; the digits give back the same double.
    EXPECT_EQ(text.find_first_of("eE+"), std::string::npos);
    // The digits are parsed without the sign and negated afterwards, so -0.0 is read as 0.0 and
    // then gets its sign back.
    double back = 0;
    const char* begin = text.data() + (text.front() == '-' ? 1 : 0);
    std::from_chars(begin, text.data() + text.size(), back);
    if (text.front() == '-') back = -back;
    // Compares bits because == treats 0.0 and -0.0 as equal and would let a lost sign pass.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(c.number)) << text;
  }
}

TEST(LiteralTest, KelvaneTextsKeepControlCharactersOutOfTheLine) {
  using std::string_literals::operator""s;
  // Neighbouring control characters share one CHAR call, and || joins it to the quoted parts. No
  // empty quotes are added at the ends: a carriage return and line feed alone give CHAR(13, 10).
  // DEL, byte 127, counts as a control character too.
  const struct {
    std::string text;
    std::string literal;
  } cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it''s'"},
      {"a\nb", "'a' || CHAR(10) || 'b'"},
      {"\r\n", "CHAR(13, 10)"},
      {"x\0y\x7F"s, "'x' || CHAR(0) || 'y' || CHAR(127)"},
      {"\ttab", "CHAR(9) || 'tab'"},
      {"é 日本 🎉 \"q\" -- c", "'é 日本 🎉 \"q\" -- c'"},
      // Bytes that are not UTF-8 go out repaired, as a save writes them.
      {"a\xFF" "b", "'a\xEF\xBF\xBD" "b'"},
  };
  for (const auto& c : cases) {
    const std::string literal = Text(c.text, Dialect::kKelvane);
    EXPECT_EQ(literal, c.literal);
    // The set is built as a std::string so that NUL is one of the characters searched for; a plain
    // C string would end before it.
    EXPECT_EQ(literal.find_first_of("\n\r"s + '\0'), std::string::npos);
  }
  std::string out;
  AppendBoolLiteral(&out, true, Dialect::kKelvane);
  AppendBoolLiteral(&out, false, Dialect::kKelvane);
  // The two words run together because the writer only appends and adds no separator; spacing is
  // up to the caller.
  EXPECT_EQ(out, "TRUEFALSE");
}

TEST(LiteralTest, IntegersAndBooleans) {
  std::string out;
  // The minimum has no positive counterpart in 64 bits, so a writer that negated it before
  // printing the digits would overflow here.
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
  // Inputs with a NUL are built with an explicit length, since a C string would be cut there. In
  // the SQLite blob form each byte becomes two hex digits, so a, NUL, quote, b gives 61002762 and
  // the quote is not doubled. Repair comes before the hex: the bytes FF 00 become EFBFBD00.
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
