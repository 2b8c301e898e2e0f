/*
 * Pins down how JSON text becomes values through ParseValue and rows through ParseRows. Numbers
 * turn into doubles, broken string encoding is repaired with replacement characters, and duplicate
 * keys keep the last value, while bad syntax, overflowing numbers and nesting beyond 1000 levels
 * fail with a message starting "invalid JSON: ". ParseRows adds shape errors of its own, which
 * give way to syntax errors found later in the text. MustParse and ParseError unwrap the two
 * outcomes for the ParseValue tests, and one test feeds the writer's output back through the
 * reader.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "json/writer.h"
#include "testing/small_stack.h"
#include "value/row.h"
#include "value/value.h"

namespace kelvane::json {
namespace {

using value::Array;
using value::Object;
using value::Row;
using value::Value;

// Records a failure without stopping the test and returns a null Value, so even a caller that
// expects null fails through the check in here.
Value MustParse(std::string_view text) {
  Expected<Value> parsed = ParseValue(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().message();
  return parsed ? *parsed : Value();
}

// Mirror of MustParse: text that parses after all records a failure and gives an empty string.
std::string ParseError(std::string_view text) {
  Expected<Value> parsed = ParseValue(text);
  EXPECT_FALSE(parsed) << text;
  return parsed ? "" : parsed.error().message();
}

TEST(ParseValueTest, EveryNumberBecomesADouble) {
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"42", 42.0},
      {"-7", -7.0},
      {"0.5", 0.5},
      {"1e2", 100.0},
      {"-2.5E-3", -0.0025},
      {"1e-400", 0.0},
      {"4.9e-324", 5e-324},
      // 2^53 + 1 has no double; it rounds to the even neighbour 2^53.
      {"9007199254740993", 9007199254740992.0},
      {"9223372036854775808", 9223372036854775808.0},
      {"18446744073709551616", 18446744073709551616.0},
      // Longer than any 64-bit integer: still a number, rounded to nearest.
      {"100000000000000000000000", 1e23},
      {"-123456789012345678901234567890", -1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    const Value v = MustParse(c.text);
    ASSERT_TRUE(v.is_float()) << c.text;
    // Compared exactly, not within a tolerance, so a result one rounding step off fails. 1e-400 is
    // below the smallest double and becomes 0, whereas 1e400 is refused in MalformedTextFails.
    EXPECT_EQ(v.AsFloat(), c.expected) << c.text;
  }
}

TEST(ParseValueTest, NegativeZeroKeepsItsSign) {
  for (const char* text : {"-0", "-0.0", "[-0]"}) {
    const Value parsed = MustParse(text);
    const Value v = parsed.is_array() ? parsed.AsArray().at(0) : parsed;
    ASSERT_TRUE(v.is_float()) << text;
    // Negative zero compares equal to zero, so an equality check could not see a lost sign.
    EXPECT_TRUE(std::signbit(v.AsFloat())) << text;
  }
}

TEST(ParseValueTest, ScalarsAndNesting) {
  EXPECT_EQ(MustParse("true"), Value(true));
  EXPECT_EQ(MustParse(" false "), Value(false));
  EXPECT_EQ(MustParse("null"), Value());
  EXPECT_EQ(MustParse(" null \n"), Value());
  EXPECT_EQ(MustParse("\ttrue\r\n"), Value(true));
  EXPECT_EQ(MustParse("1 "), Value(1.0));
  EXPECT_EQ(MustParse(R"("a\"b\\c\n\u00e9\ud83d\ude00")"), Value("a\"b\\c\n\u00e9\U0001F600"));
  // The expected string is built with a length, because a literal holding just a NUL would be read
  // as an empty C string.
  EXPECT_EQ(MustParse(R"("\u0000")"), Value(std::string(1, '\0')));
  EXPECT_EQ(MustParse(R"({"list": [1, "two", [], {}, null, {"k": [false]}], "empty": {}})"),
            Value(Object{
                {"empty", Value(Object{})},
                {"list", Value(Array{Value(1.0), Value("two"), Value(Array{}), Value(Object{}),
                                     Value(), Value(Object{{"k", Value(Array{Value(false)})}})})},
            }));
}

TEST(ParseValueTest, ObjectMembersSortedByKeyBytesLastDuplicateWins) {
  const Value v = MustParse(R"({"b": 1, "a": 2, "B": 3, "b": 4, "\u00e9": 5, "a": 6, "z": 7})");
  EXPECT_EQ(v, Value(Object{{"B", Value(3.0)},
                            {"a", Value(6.0)},
                            {"b", Value(4.0)},
                            {"z", Value(7.0)},
                            {"\u00e9", Value(5.0)}}));
}

TEST(ParseValueTest, InvalidUtf8AndLoneSurrogatesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The cut-off sequence E2 82 gives two replacement characters, one for each byte, while a lone
  // surrogate escape gives one for the whole escape.
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"\"a\xffz\"", "a" + fffd + "z"},
      {"\"\xE2\x82\"", fffd + fffd},
      {R"("\ud800")", fffd},
      {R"("x\udc00y")", "x" + fffd + "y"},
      // A high surrogate followed by a non-surrogate escape: only the first is replaced.
      {R"("\ud83d\u0041")", fffd + "A"},
      // Two high surrogates then a low one: the second pairs with the low one.
      {R"("\ud83d\ud83d\ude00")", fffd + "\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustParse(c.text), Value(c.expected)) << c.text;
    // Keys are strings too.
    EXPECT_EQ(MustParse("{" + c.text + ": 1}"), Value(Object{{c.expected, Value(1.0)}})) << c.text;
  }
}

TEST(ParseValueTest, MalformedTextFails) {
  for (const char* text : {"",
                           "   ",
                           "[1,]",
                           "[1 2]",
                           "{\"a\" 1}",
                           "{\"a\":1,}",
                           "{1: 2}",
                           "[1]]",
                           "[1] [2]",
                           "\"a\" x",
                           "1 2",
                           "tru",
                           "[nul]",
                           "[true, fals]",
                           "nullx",
                           "falsex",
                           "false1",
                           "truex",
                           "[falsex]",
                           "\"abc",
                           "[1, 2",
                           "01",
                           "1.",
                           "-",
                           "1e400",
                           "\"\\x\"",
                           "\"a\nb\"",
                           "[\"\\ud800\", tru]",
                           "{\"a\": \xff}"}) {
    EXPECT_TRUE(ParseError(text).starts_with("invalid JSON: ")) << text;
  }
  EXPECT_EQ(ParseError(""), "invalid JSON: Empty: no JSON found");
}

TEST(ParseValueTest, DeepNestingIsRefusedNotOverflowed) {
  const int depth = 100000;
  EXPECT_TRUE(
      ParseError(std::string(depth, '[') + std::string(depth, ']')).starts_with("invalid JSON: "));
  EXPECT_TRUE(
      ParseError(std::string(1001, '[') + std::string(1001, ']')).starts_with("invalid JSON: "));
  // Inside rows too, counting the array and the row's object.
  Expected<std::vector<Row>> rows =
      ParseRows("[{\"a\": " + std::string(999, '[') + std::string(999, ']') + "}]");
  // The array and the object add 2 levels, so 999 more make 1001 and fail, while the 998 below
  // make exactly 1000 and pass.
  ASSERT_FALSE(rows);
  EXPECT_TRUE(rows.error().message().starts_with("invalid JSON: "));
  rows = ParseRows("[{\"a\": " + std::string(998, '[') + std::string(998, ']') + "}]");
  EXPECT_TRUE(rows);
  // The leading 1 is not a row, yet the depth error must win over that shape error. One outer
  // array plus 1000 inner ones makes 1001 levels.
  rows = ParseRows("[1, " + std::string(1000, '[') + std::string(1000, ']') + "]");
  ASSERT_FALSE(rows);
  EXPECT_TRUE(rows.error().message().starts_with("invalid JSON: "));
  // Up to 1000 levels are fine.
  const Value v = MustParse(std::string(1000, '[') + std::string(1000, ']'));
  EXPECT_TRUE(v.is_array());
}

// The reader recurses once per level; the deepest nesting it accepts must fit well within a
// connection thread's stack, the thread that loads a database.
TEST(ParseValueTest, DeepestNestingFitsInASmallStack) {
  // A row member nested 998 levels deep, alternating objects and arrays: 1000 levels in all.
  std::string text = "[{\"a\":";
  // Even steps open an object and odd ones an array, so step 997 leaves an array as the innermost
  // level around the 1.
  for (int i = 0; i < 998; ++i) text += i % 2 == 0 ? "{\"k\":" : "[";
  text += "1";
  // Closes in reverse with the same parity test; counting up would put a brace where the innermost
  // array needs its bracket.
  for (int i = 997; i >= 0; --i) text += i % 2 == 0 ? "}" : "]";
  text += "}]";
  bool parsed = false;
  kelvane::testing::RunOnSmallStack(kelvane::testing::kDeepestNestingStackBytes,
                                    [&] { parsed = ParseRows(text).has_value(); });
  EXPECT_TRUE(parsed);
}

TEST(ParseRowsTest, ReadsRowsInOrder) {
  Expected<std::vector<Row>> rows = ParseRows(R"([
    {"active": true, "id": 1, "name": "Ann", "score": 9.5},
    {"id": 2, "name": null},
    null,
    {},
    {"id": 3, "tags": ["a", 1], "meta": {"y": 1, "x": null}}
  ])");
  ASSERT_TRUE(rows) << rows.error().message();
  // A null element must yield an empty row instead of being dropped, so a row's index matches its
  // place in the text.
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0], (Row{{"active", Value(true)},
                             {"id", Value(1.0)},
                             {"name", Value("Ann")},
                             {"score", Value(9.5)}}));
  // A null member is present with a null value; an absent one is absent.
  EXPECT_EQ((*rows)[1], (Row{{"id", Value(2.0)}, {"name", Value()}}));
  EXPECT_TRUE((*rows)[1].Contains("name"));
  EXPECT_TRUE((*rows)[2].empty());
  EXPECT_TRUE((*rows)[3].empty());
  EXPECT_EQ((*rows)[4], (Row{{"id", Value(3.0)},
                             {"meta", Value(Object{{"x", Value()}, {"y", Value(1.0)}})},
                             {"tags", Value(Array{Value("a"), Value(1.0)})}}));
}

TEST(ParseRowsTest, UnsortedAndDuplicatedKeys) {
  Expected<std::vector<Row>> rows = ParseRows(R"([{"b": 1, "a": 2, "b": 3, "c": 4, "a": 5}])");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0], (Row{{"a", Value(5.0)}, {"b", Value(3.0)}, {"c", Value(4.0)}}));
  // Walks the row as well, so the sorted key order is checked directly and not left to how Row
  // compares.
  std::vector<std::string> keys;
  for (const auto& [key, v] : (*rows)[0]) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ParseRowsTest, NullAndEmptyArrayMeanNoRows) {
  for (const char* text : {"null", " null\n", "[]", "[ ]"}) {
    Expected<std::vector<Row>> rows = ParseRows(text);
    ASSERT_TRUE(rows) << text << ": " << rows.error().message();
    EXPECT_TRUE(rows->empty()) << text;
  }
}

TEST(ParseRowsTest, WrongShapesAndBadTextFail) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "invalid JSON: Empty: no JSON found"},
      {"{}", "cannot read object into a list of rows"},
      {"\"rows\"", "cannot read string into a list of rows"},
      {"5", "cannot read number into a list of rows"},
      {"[{}, 1]", "cannot read number into a row"},
      {"[[]]", "cannot read array into a row"},
      {"[true, {}]", "cannot read bool into a row"},
      // A syntax error anywhere outranks a shape error before it.
      {"[1, {\"a\": tru}]",
       "invalid JSON: Problem while parsing an atom starting with the letter 't'"},
      {"nul", "invalid JSON: Problem while parsing an atom starting with the letter 'n'"},
  };
  for (const auto& c : cases) {
    Expected<std::vector<Row>> rows = ParseRows(c.text);
    ASSERT_FALSE(rows) << c.text;
    // The whole message is compared, so these cases also show which level refused the value: the
    // top level or an element that should be a row.
    EXPECT_EQ(rows.error().message(), c.message) << c.text;
  }
  // "{} x" would be a shape error without the x; the trailing text makes it a syntax error. 1e999
  // is too large for a double and counts as invalid JSON as well.
  for (const char* text :
       {"[{\"a\": 1},", "[{\"a\": 1}] [", "{} x", "[{\"a\" 1}]", "[{\"a\": 1e999}]"}) {
    Expected<std::vector<Row>> rows = ParseRows(text);
    ASSERT_FALSE(rows) << text;
    EXPECT_TRUE(rows.error().message().starts_with("invalid JSON: ")) << text;
  }
}

TEST(ParseRowsTest, RepairedInputStillReadsEveryRow) {
  Expected<std::vector<Row>> rows =
      ParseRows("[{\"a\": 100000000000000000000000}, {\"s\": \"\xff\"}, {\"t\": \"\\udfff\"}]");
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], (Row{{"a", Value(1e23)}}));
  EXPECT_EQ((*rows)[1], (Row{{"s", Value("\xEF\xBF\xBD")}}));
  EXPECT_EQ((*rows)[2], (Row{{"t", Value("\xEF\xBF\xBD")}}));
}

// What the writer stores, the reader gives back (integers come back as floats).
TEST(ParseRowsTest, ReadsWhatTheWriterWrites) {
  // The third row is left empty to cover a row with no members, and numbers are stored as floats
  // to match what the reader produces.
  std::vector<Row> original(3);
  original[0].Set("id", Value(1.0));
  original[0].Set("name", Value("O'Brien <ob@example.com> & co\u2028\t\"q\""));
  original[0].Set("score", Value(-0.1));
  original[0].Set("tiny", Value(2.5e-8));
  original[0].Set("huge", Value(1.5e300));
  original[1].Set("flag", Value(false));
  original[1].Set("none", Value());
  original[1].Set("nested", Value(Object{{"a", Value(Array{Value(1.0), Value(Object{})})}}));
  for (const Layout layout : {Layout::kIndented, Layout::kCompact}) {
    std::string text;
    Writer writer(&text, layout);
    writer.BeginArray();
    for (const Row& row : original) ASSERT_TRUE(writer.WriteRow(row));
    writer.EndArray();
    Expected<std::vector<Row>> rows = ParseRows(text);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(*rows, original);
  }
}

TEST(ParseRowsTest, ParsesInPlaceWhenTheStringHasSpareCapacity) {
  std::string text = R"([{"a": 1}, {"b": "\ud800"}])";
  const std::string copy = text;
  // Room for kInputPadding bytes past the end is the condition this test is about; reserving grows
  // the capacity and leaves the size alone.
  text.reserve(text.size() + kInputPadding);
  Expected<std::vector<Row>> rows = ParseRows(text);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*rows, (std::vector<Row>{Row{{"a", Value(1.0)}}, Row{{"b", Value("\xEF\xBF\xBD")}}}));
  EXPECT_EQ(text, copy);
}

}  // namespace
}  // namespace kelvane::json
