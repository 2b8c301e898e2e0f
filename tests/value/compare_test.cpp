/*
 * Pins down how two values compare under each SQL operator, given as text or already parsed. Most
 * of the tests are tables of value pairs with an expected outcome, which one helper checks against
 * all seven operator spellings. Numbers are compared as doubles and strings as bytes; other pairs
 * can only be equal or unequal. Further tests tie the text form to the parsed form, list the
 * accepted spellings, and check the conversion to double on which the numeric cases turn.
 */
#include "value/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kelvane::value {
namespace {

// From 2^53 = 9007199254740992 upward, neighbouring doubles are 2 apart. 2^53 + 1 lies halfway
// between two of them and rounds to the even one, 2^53, while 2^53 + 2 is exact.
constexpr std::int64_t kTwoTo53 = std::int64_t{1} << 53;
// 2^63 - 1 has no exact double and rounds up to 2^63, as does the integer just below it.
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();

// Quotes and type names keep pairs such as "10" and 10 apart in failure messages.
std::string Describe(const Value& v) {
  return v.is_string() ? fmt::format("\"{}\"", v) : fmt::format("{}({})", v, TypeName(v));
}

// The expected result of each operator for one pair; "!=" and "<>" share `ne`.
struct Outcome {
  // The constants below fill these by position, so reordering the fields would silently change
  // what every table expects.
  bool eq, ne, lt, gt, le, ge;
};
// For example, 2 against 2.5 is kLess: "!=", "<" and "<=" hold and the other operators do not.
constexpr Outcome kEqual{true, false, false, false, true, true};
constexpr Outcome kLess{false, true, true, false, true, false};
constexpr Outcome kGreater{false, true, false, true, false, true};
// Equal, but not ordered: only "=" holds.
constexpr Outcome kSame{true, false, false, false, false, false};
// Unequal and not ordered: only "!=" / "<>" hold.
constexpr Outcome kDifferent{false, true, false, false, false, false};

void ExpectOutcome(const Value& left, const Value& right, const Outcome& want) {
  // The messages below name only the operator; the trace adds the two operands to each failure.
  SCOPED_TRACE(Describe(left) + " vs " + Describe(right));
  // EXPECT rather than ASSERT lets the remaining operators run after a mismatch, so one failing
  // pair shows its whole outcome.
  EXPECT_EQ(CompareValues(left, "=", right), want.eq) << "=";
  EXPECT_EQ(CompareValues(left, "!=", right), want.ne) << "!=";
  EXPECT_EQ(CompareValues(left, "<>", right), want.ne) << "<>";
  EXPECT_EQ(CompareValues(left, "<", right), want.lt) << "<";
  EXPECT_EQ(CompareValues(left, ">", right), want.gt) << ">";
  EXPECT_EQ(CompareValues(left, "<=", right), want.le) << "<=";
  EXPECT_EQ(CompareValues(left, ">=", right), want.ge) << ">=";
}

// Mixed integers and floats compare by value, so 10 equals 10.0. The sum 0.1 + 0.2 is
// 0.30000000000000004 as a double, hence greater than 0.3: no tolerance is applied.
TEST(CompareValuesTest, NumbersCompareByValueInDoublePrecision) {
  const double kNaN = std::nan("");
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    Value left, right;
    Outcome want;
  } cases[] = {
      {Value(10), Value(10.0), kEqual},
      {Value(10.0), Value(10), kEqual},
      {Value(2), Value(2.5), kLess},
      {Value(2.5), Value(2), kGreater},
      {Value(3), Value(7), kLess},
      {Value(-1), Value(0), kLess},
      {Value(7), Value(7), kEqual},
      {Value(0.0), Value(-0.0), kEqual},
      {Value(0.1 + 0.2), Value(0.3), kGreater},
      {Value(-kInf), Value(std::numeric_limits<std::int64_t>::min()), kLess},
      {Value(kInf), Value(kMaxInt), kGreater},
      // Integers that differ only beyond 2^53 become the same double.
      {Value(kTwoTo53), Value(kTwoTo53 + 1), kEqual},
      {Value(kTwoTo53 + 1), Value(kTwoTo53), kEqual},
      {Value(kMaxInt), Value(kMaxInt - 1), kEqual},
      {Value(kTwoTo53 + 1), Value(9007199254740992.0), kEqual},
      {Value(kTwoTo53), Value(kTwoTo53 + 2), kLess},
      // NaN is unequal to everything, itself included, and never ordered.
      {Value(kNaN), Value(kNaN), kDifferent},
      {Value(kNaN), Value(1), kDifferent},
      {Value(1.5), Value(kNaN), kDifferent},
      {Value(kNaN), Value(kInf), kDifferent},
  };
  for (const auto& c : cases) ExpectOutcome(c.left, c.right, c.want);
}

// No collation, trimming or number parsing takes place: "abc" sorts before "abc " and "10" before
// "9", since '1' is the lower byte. Dates and times in fixed-width form sort correctly for the
// same reason.
TEST(CompareValuesTest, StringsCompareByBytes) {
  const struct {
    Value left, right;
    Outcome want;
  } cases[] = {
      {Value("apple"), Value("banana"), kLess},
      {Value("banana"), Value("apple"), kGreater},
      {Value("Zebra"), Value("apple"), kLess},  // upper case sorts before lower case
      {Value("abc"), Value("ABC"), kGreater},
      {Value("ab"), Value("abc"), kLess},  // a proper prefix sorts first
      {Value("abc"), Value("ab"), kGreater},
      {Value("abc"), Value("abc"), kEqual},
      {Value(""), Value(""), kEqual},
      {Value(""), Value("a"), kLess},
      {Value("abc"), Value("abc "), kLess},
      {Value("10"), Value("9"), kLess},  // text, not numbers
      {Value("2024-01-13"), Value("2024-02-01"), kLess},
      {Value("09:30:00"), Value("10:00:00"), kLess},
      // Bytes of 0x80 and above are unsigned: they sort after every ASCII byte.
      {Value("z"), Value("\xc3\xa9"), kLess},
      {Value("\x7f"), Value("\x80"), kLess},
      {Value("\xff"), Value("a"), kGreater},
      {Value("caf\xc3\xa9"), Value("cafe"), kGreater},
      // An embedded NUL is an ordinary byte, not the end of the text.
      {Value("a"), Value(std::string("a\0", 2)), kLess},
      {Value(std::string("a\0b", 3)), Value(std::string("a\0c", 3)), kLess},
  };
  for (const auto& c : cases) ExpectOutcome(c.left, c.right, c.want);
}

// Values of different kinds are not converted, so "10" differs from 10 and true from 1. "<=" and
// ">=" need an ordered pair: true against true satisfies "=" but neither of those two. Null equals
// null here, unlike in standard SQL, where that comparison yields unknown.
TEST(CompareValuesTest, OtherPairsAreOnlyEqualOrUnequal) {
  const struct {
    Value left, right;
    Outcome want;
  } cases[] = {
      {Value("10"), Value(10), kDifferent},
      {Value(10), Value("10"), kDifferent},
      {Value("5"), Value(5.0), kDifferent},
      {Value(true), Value(true), kSame},
      {Value(false), Value(false), kSame},
      {Value(true), Value(false), kDifferent},
      {Value(false), Value(true), kDifferent},
      {Value(true), Value(1), kDifferent},
      {Value(0), Value(false), kDifferent},
      {Value("true"), Value(true), kDifferent},
      {Value(), Value(), kSame},
      {Value(), Value(0), kDifferent},
      {Value(0), Value(), kDifferent},
      {Value(), Value(""), kDifferent},
      {Value(), Value(false), kDifferent},
      {Value(Array{Value(1), Value("a")}), Value(Array{Value(1), Value("a")}), kSame},
      {Value(Array{Value(1)}), Value(Array{Value(2)}), kDifferent},
      {Value(Array{Value(1)}), Value(1), kDifferent},
      {Value(Object{{"k", Value(1)}}), Value(Object{{"k", Value(1)}}), kSame},
      {Value(Object{{"k", Value(1)}}), Value(Object{{"k", Value(2)}}), kDifferent},
      {Value(Array{}), Value(), kDifferent},
  };
  for (const auto& c : cases) ExpectOutcome(c.left, c.right, c.want);
}

TEST(CompareValuesTest, UnknownOperatorIsAlwaysFalse) {
  // Equal, unequal, mixed, null and NaN pairs are all tried, because an operator wrongly read as
  // "=" shows up only on equal pairs and one read as "!=" only on unequal ones.
  const Value pairs[][2] = {
      {Value(5), Value(5)},   {Value(5), Value(6.0)},          {Value("a"), Value("a")},
      {Value("a"), Value(1)}, {Value(true), Value(true)},      {Value(), Value()},
      {Value(), Value(1)},    {Value(std::nan("")), Value(1)},
  };
  // Several of these nearly match a real operator: " =" and "! =" carry a space, and "<>=" starts
  // with a valid one. The whole text has to match.
  for (const char* op : {"LIKE", "like", "==", "", "=<", "=>", "! =", " =", "<>=", "IN", "!"}) {
    for (const auto& pair : pairs) {
      EXPECT_FALSE(CompareValues(pair[0], op, pair[1]))
          << Describe(pair[0]) << " " << op << " " << Describe(pair[1]);
    }
  }
}

TEST(CompareValuesTest, ParsedOperatorGivesTheSameResults) {
  // Each value meets each, itself included: 36 pairs for each of the 8 operators.
  const Value values[] = {Value(1), Value(2.5), Value("a"), Value("b"), Value(true), Value()};
  for (const char* op : {"=", "!=", "<>", "<", ">", "<=", ">=", "LIKE"}) {
    // "LIKE" parses to kUnknown, so both forms must answer false for it too.
    const CompareOp parsed = ParseCompareOp(op);
    for (const Value& left : values) {
      for (const Value& right : values) {
        EXPECT_EQ(Compare(left, parsed, right), CompareValues(left, op, right))
            << Describe(left) << " " << op << " " << Describe(right);
      }
    }
  }
}

// The seven spellings give six operators, since "!=" and "<>" both parse to kNotEqual. Anything
// else, the empty text included, becomes kUnknown rather than an error.
TEST(ParseCompareOpTest, RecognizesExactlyTheSevenSpellings) {
  const struct {
    const char* text;
    CompareOp op;
  } cases[] = {
      {"=", CompareOp::kEqual},         {"!=", CompareOp::kNotEqual}, {"<>", CompareOp::kNotEqual},
      {"<", CompareOp::kLess},          {">", CompareOp::kGreater},   {"<=", CompareOp::kLessEqual},
      {">=", CompareOp::kGreaterEqual}, {"==", CompareOp::kUnknown},  {"=<", CompareOp::kUnknown},
      {"LIKE", CompareOp::kUnknown},    {"", CompareOp::kUnknown},    {"= ", CompareOp::kUnknown},
      {"><", CompareOp::kUnknown},      {"!", CompareOp::kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCompareOp(c.text), c.op) << '"' << c.text << '"';
}

TEST(NormalizeToFloatTest, AcceptsOnlyNumbers) {
  // An empty optional never equals a double, so these lines check presence and value together.
  EXPECT_EQ(NormalizeToFloat(Value(42)), 42.0);
  EXPECT_EQ(NormalizeToFloat(Value(-2.5)), -2.5);
  EXPECT_EQ(NormalizeToFloat(Value(kTwoTo53 + 1)), 9007199254740992.0);  // nearest double
  EXPECT_EQ(NormalizeToFloat(Value(kMaxInt)), 9223372036854775808.0);
  // NaN counts as a number and must come back as a value. It is unequal to itself, so isnan
  // replaces EXPECT_EQ, and the ASSERT guards the dereference.
  const std::optional<double> nan = NormalizeToFloat(Value(std::nan("")));
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  // Neither the text "1" nor true is turned into 1.0.
  for (const Value& v : {Value("1"), Value(true), Value(), Value(Array{Value(1)})}) {
    EXPECT_EQ(NormalizeToFloat(v), std::nullopt) << Describe(v);
  }
}

}  // namespace
}  // namespace kelvane::value
