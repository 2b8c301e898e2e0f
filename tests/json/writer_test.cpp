/*
 * Drives a Writer in compact and indented layout and compares the text it appends to a caller's
 * string with the exact JSON expected. Some tests hand it a whole Value or Row, others call the
 * Begin, Key, scalar and End methods themselves in document order. Failure travels as a Status: a
 * float that is NaN or infinite has no JSON form, and the error comes back from the direct call as
 * well as from the calls that walk nested data. Each case in a table gets a fresh string and
 * Writer, so no nesting or separator state carries over.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "value/row.h"
#include "value/value.h"

namespace kelvane::json {
namespace {

using value::Array;
using value::Object;
using value::Row;
using value::Value;

std::string Write(const Value& v, Layout layout) {
  std::string out;
  Writer writer(&out, layout);
  const Status status = writer.WriteValue(v);
  // A gtest ASSERT macro needs a function returning void, so this helper uses EXPECT and still
  // returns whatever text was written when the status is a failure.
  EXPECT_TRUE(status) << status.error().message();
  return out;
}

// A record holding every shape: scalars, a nested object, an empty object and array, and an
// array holding an empty array and an object.
Value Sample() {
  // The keys are listed in ascending order at each level, so the expected texts are the same
  // whether members come out sorted or in the order given here.
  return Value(Object{
      {"a", Value(1)},
      {"b", Value(Array{Value(true), Value(), Value(Array{}), Value(Object{{"x", Value(0.5)}})})},
      {"c", Value(Object{})},
      {"d", Value(Object{{"e", Value("f")}, {"g", Value(Object{{"h", Value(Array{})}})}})},
  });
}

// Indentation grows by two spaces per level, a colon is followed by one space, and empty
// containers stay closed on their own line as {} or []. The text ends at the last brace, with no
// newline after it.
TEST(WriterTest, IndentedLayout) {
  EXPECT_EQ(Write(Sample(), Layout::kIndented),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    true,\n"
            "    null,\n"
            "    [],\n"
            "    {\n"
            "      \"x\": 0.5\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": {\n"
            "    \"e\": \"f\",\n"
            "    \"g\": {\n"
            "      \"h\": []\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(WriterTest, CompactLayout) {
  EXPECT_EQ(Write(Sample(), Layout::kCompact),
            R"({"a":1,"b":[true,null,[],{"x":0.5}],"c":{},"d":{"e":"f","g":{"h":[]}}})");
}

// With nothing inside, the indented layout adds neither a line break nor spaces between the
// brackets.
TEST(WriterTest, EmptyTopLevelContainers) {
  EXPECT_EQ(Write(Value(Object{}), Layout::kIndented), "{}");
  EXPECT_EQ(Write(Value(Array{}), Layout::kIndented), "[]");
}

// The writer appends after text already in the string and puts no comma before the first element,
// whatever precedes the bracket.
TEST(WriterTest, AppendsToExistingContent) {
  std::string out = "prefix:";
  Writer writer(&out, Layout::kCompact);
  writer.BeginArray();
  // The smallest 64-bit integer is spelled as a subtraction because 9223372036854775808 does not
  // fit a signed 64-bit literal before the minus sign applies.
  writer.Int(-9223372036854775807 - 1);
  writer.Int(9223372036854775807);
  writer.String("s");
  writer.Bool(false);
  writer.EndArray();
  EXPECT_EQ(out, R"(prefix:[-9223372036854775808,9223372036854775807,"s",false])");
}

TEST(WriterTest, StringEscapes) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      // Valid non-ASCII text, including a 4-byte sequence, stays raw.
      {"caf\u00e9 \u20ac \U0001F600", "\"caf\u00e9 \u20ac \U0001F600\""},
      // Each invalid byte becomes U+FFFD: a stray continuation byte, 0xFF, a truncated
      // sequence (two bytes, two replacements), an overlong '/', an encoded surrogate.
      {"a\x80z\xff", "\"a\xEF\xBF\xBDz\xEF\xBF\xBD\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      // U+2028's bytes cut short are invalid UTF-8, not a separator.
      {"\xE2\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer writer(&out, Layout::kCompact);
    writer.String(c.input);
    EXPECT_EQ(out, c.expected) << c.input;
  }
}

TEST(WriterTest, KeysAreEscapedLikeStrings) {
  std::string out;
  Writer writer(&out, Layout::kIndented);
  writer.BeginObject();
  writer.Key("a<b\n");
  writer.Null();
  writer.EndObject();
  EXPECT_EQ(out, "{\n  \"a\\u003cb\\n\": null\n}");
}

// Floats use the shortest digits that read back as the same double. For 2 to the 64th those are
// the 17 digits 18446744073709552, padded with three zeros to keep the magnitude. Whole numbers
// carry no fraction, negative zero keeps its sign, and exponents have a sign when positive but no
// leading zero, as in 1e-7 and 1e+21.
TEST(WriterTest, FloatForms) {
  const struct {
    double number;
    const char* text;
  } cases[] = {
      {42.0, "42"},
      {0.5, "0.5"},
      {-3.25, "-3.25"},
      {123456.789, "123456.789"},
      {123456789.0, "123456789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0"},
      {-0.0, "-0"},
      // Plain notation from 1e-6 up to just below 1e21, with the shortest digits padded.
      {0.000001, "0.000001"},
      {0.0000012, "0.0000012"},
      {1e20, "100000000000000000000"},
      {18446744073709551616.0, "18446744073709552000"},
      {999999999999999900000.0, "999999999999999900000"},
      // Exponent notation outside that range.
      {1e-7, "1e-7"},
      {2.5e-8, "2.5e-8"},
      {-1e-7, "-1e-7"},
      {1.5e-10, "1.5e-10"},
      {5e-324, "5e-324"},
      {1e21, "1e+21"},
      {-1.5e21, "-1.5e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer writer(&out, Layout::kCompact);
    ASSERT_TRUE(writer.Float(c.number));
    EXPECT_EQ(out, c.text);
  }
}

TEST(WriterTest, NonFiniteFloatsFailAndWriteNothing) {
  const struct {
    double number;
    const char* message;
  } cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    std::string out;
    Writer writer(&out, Layout::kCompact);
    writer.BeginArray();
    const Status status = writer.Float(c.number);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), c.message);
    // The bracket comes from BeginArray; the refused number adds nothing after it.
    EXPECT_EQ(out, "[");
  }
}

// The NaN sits in an object inside an array, and its message reaches the caller of WriteValue
// unchanged. The text left in the string after such a failure is not checked, so callers can't
// count on it being empty.
TEST(WriterTest, NonFiniteFloatInsideValueFails) {
  std::string out;
  Writer writer(&out, Layout::kCompact);
  const Status status =
      writer.WriteValue(Value(Array{Value(1), Value(Object{{"x", Value(std::nan(""))}})}));
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "json: unsupported value: NaN");

  // Rows take their own entry point, WriteRow, which must pass on a float failure as well.
  Row row;
  row.Set("a", Value(-std::numeric_limits<double>::infinity()));
  std::string row_out;
  Writer row_writer(&row_out, Layout::kCompact);
  EXPECT_FALSE(row_writer.WriteRow(row));
}

// Columns come out in byte order, not in the order they were set: Zeta leads because uppercase Z
// (0x5A) sorts before lowercase a (0x61). The float 1.0 is written as 1, and a row without columns
// as {}.
TEST(WriterTest, RowsInKeyOrderWithAllKinds) {
  Row row;
  row.Set("name", Value("Ann"));
  row.Set("age", Value(37));
  row.Set("Zeta", Value(2.5));
  row.Set("active", Value(true));
  row.Set("note", Value());
  row.Set("extra", Value(Array{Value(1.0), Value("x")}));
  std::string out;
  Writer writer(&out, Layout::kIndented);
  // Rows written inside an open array count as its elements, so the writer supplies the comma
  // between them and indents them one level deeper.
  writer.BeginArray();
  ASSERT_TRUE(writer.WriteRow(row));
  ASSERT_TRUE(writer.WriteRow(Row()));
  writer.EndArray();
  EXPECT_EQ(out,
            "[\n"
            "  {\n"
            "    \"Zeta\": 2.5,\n"
            "    \"active\": true,\n"
            "    \"age\": 37,\n"
            "    \"extra\": [\n"
            "      1,\n"
            "      \"x\"\n"
            "    ],\n"
            "    \"name\": \"Ann\",\n"
            "    \"note\": null\n"
            "  },\n"
            "  {}\n"
            "]");
}

// The shape of a reply on the wire: members written one by one, lists or null.
TEST(WriterTest, CompactReplyShape) {
  std::string out;
  Writer writer(&out, Layout::kCompact);
  writer.BeginObject();
  writer.Key("Columns");
  writer.BeginArray();
  writer.String("id");
  writer.EndArray();
  writer.Key("Rows");
  // Null takes the place of the whole list here, so no BeginArray or EndArray goes with this key.
  // The empty message and the zero count below are still written out rather than dropped.
  writer.Null();
  writer.Key("Message");
  writer.String("");
  writer.Key("RowsAffected");
  writer.Int(0);
  writer.EndObject();
  EXPECT_EQ(out, R"({"Columns":["id"],"Rows":null,"Message":"","RowsAffected":0})");
}

}  // namespace
}  // namespace kelvane::json
