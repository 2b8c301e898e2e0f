/*
 * Runs single rows through ValidateRow and compares the outcome as text, so both the verdict and
 * the exact wording are pinned. Check wraps the common case of one column c in table t; tests that
 * need several columns, the error record or the changed row build their own schema and call
 * ValidateRow directly. The last two tests leave rows aside and try the email pattern on bare
 * strings.
 */
#include "storage/row_validation.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/constraint_error.h"
#include "testing/error_text.h"
#include "value/validators.h"

namespace kelvane::storage {
namespace {

using kelvane::testing::ErrorText;
using value::Row;
using value::Value;

// Validates a one-column row `{"c": v}` (or `{}` when v is absent) of type `type` at row 4 of
// table t, returning "<ok>" or the error text.
std::string Check(const std::string& type, std::optional<Value> v, bool not_null = false) {
  // The flags after the type are primary key, unique, not null and auto-increment, so only the
  // not-null one varies here.
  TableSchema schema{"t", {{"c", type, false, false, not_null, false}}};
  Row row;
  // Absent and null differ: std::nullopt leaves c out of the row, which passes for a nullable
  // column, while Value() stores a null, which the type check refuses.
  if (v.has_value()) row.Set("c", *v);
  return ErrorText(ValidateRow("t", schema, row, 4));
}

TEST(ValidateRowTest, ValueByColumnType) {
  const std::string prefix = "constraint violation in t.c - ";
  struct Case {
    const char* type;
    std::optional<Value> v;
    std::string expected;  // "<ok>" or the text after the prefix
  };
  // INT takes a float when it is whole and fits int64. -9223372036854775808.0 is exactly the
  // lowest int64 and passes; 9223372036854775808.0 is one above the highest and fails with the
  // same text as 42.5. FLOAT is strict the other way: 7.0 passes and the integer 7 does not.
  const Case cases[] = {
      {"INT", Value(42.0), "<ok>"},
      {"INT", Value(42), "<ok>"},
      {"INT", Value(-9223372036854775808.0), "<ok>"},
      {"INT", Value(42.5),
       "(type_mismatch) - value=42.5 - expected integer, got float with decimal: 42.5 - at row 4"},
      {"INT", Value(1e19),
       "(type_mismatch) - value=1e+19 - expected integer, got float with decimal: 1e+19 - at row "
       "4"},
      {"INT", Value(9223372036854775808.0),
       "(type_mismatch) - value=9.223372036854776e+18 - expected integer, got float with decimal: "
       "9.223372036854776e+18 - at row 4"},
      {"INT", Value("42"), "(type_mismatch) - value=42 - expected integer, got string - at row 4"},
      {"INT", Value(), "(type_mismatch) - expected integer, got <nil> - at row 4"},
      {"INT", std::nullopt, "<ok>"},
      {"TEXT", Value("x"), "<ok>"},
      {"TEXT", Value(true), "(type_mismatch) - value=true - expected string, got bool - at row 4"},
      {"TEXT", Value(), "(type_mismatch) - expected string, got <nil> - at row 4"},
      {"BOOL", Value(false), "<ok>"},
      {"BOOL", Value(1.0), "(type_mismatch) - value=1 - expected boolean, got float64 - at row 4"},
      {"FLOAT", Value(7.0), "<ok>"},
      {"FLOAT", Value("7"),
       "(type_mismatch) - value=7 - expected Float (number), got string - at row 4"},
      {"FLOAT", Value(7),
       "(type_mismatch) - value=7 - expected Float (number), got int64 - at row 4"},
      {"DATE", Value("2024-02-29"), "<ok>"},
      {"DATE", Value("2024-13-01"),
       "(type_mismatch) - value=2024-13-01 - expected date/time string, got string - at row 4"},
      {"DATE", Value("2024-01-13T10:00:00Z"),
       "(type_mismatch) - value=2024-01-13T10:00:00Z - expected date/time string, got string - "
       "at row 4"},
      {"DATE", Value(20240113.0),
       "(type_mismatch) - value=2.0240113e+07 - expected date/time string, got float64 - at row "
       "4"},
      {"TIME", Value("2024-01-13T10:00:00Z"), "<ok>"},
      {"TIME", Value("2024-01-13T10:00:00.5+02:00"), "<ok>"},
      {"TIME", Value("2024-01-13"), "<ok>"},
      {"TIME", Value("14:30:00"), "<ok>"},
      {"TIME", Value("14:30"), "<ok>"},
      {"TIME", Value("24:00"),
       "(type_mismatch) - value=24:00 - expected date/time string, got string - at row 4"},
      {"TIME", Value(), "(type_mismatch) - expected date/time string, got <nil> - at row 4"},
      {"EMAIL", Value("ann.lee+tag@mail.example.org"), "<ok>"},
      {"EMAIL", Value("ann@example.c"),
       "(invalid_email) - value=ann@example.c - invalid email format - at row 4"},
      {"EMAIL", Value("ann lee@example.com"),
       "(invalid_email) - value=ann lee@example.com - invalid email format - at row 4"},
      {"EMAIL", Value(5.0), "(type_mismatch) - value=5 - expected string, got float64 - at row 4"},
      {"EMAIL", Value(), "(type_mismatch) - expected string, got <nil> - at row 4"},
  };
  for (const Case& c : cases) {
    const std::string got = Check(c.type, c.v);
    if (c.expected == "<ok>") {
      // c.v is tested first because an absent value cannot be dereferenced for printing.
      EXPECT_EQ(got, "<ok>") << c.type << " " << (c.v ? value::FormatValue(*c.v) : "absent");
    } else {
      EXPECT_EQ(got, prefix + c.expected) << c.type;
    }
  }
}

TEST(ValidateRowTest, MissingValues) {
  EXPECT_EQ(Check("TEXT", std::nullopt, /*not_null=*/true),
            "constraint violation in t.c - (not_null) - missing required value - at row 4");
  // An unknown type is not reported while the value is absent, so VARCHAR passes here although the
  // next test refuses it once a value is given.
  EXPECT_EQ(Check("VARCHAR", std::nullopt), "<ok>");
}

TEST(ValidateRowTest, UnknownTypeIsAPlainErrorWithQuotedName) {
  EXPECT_EQ(Check("VARCHAR", Value("x")), "unknown column type \"VARCHAR\"");
  // The name is quoted with escapes: the inner quote and the line break come out as backslash
  // sequences, which keeps the message on one line.
  EXPECT_EQ(Check("VAR\"CHAR\n", Value(1.0)), "unknown column type \"VAR\\\"CHAR\\n\"");
  // Type names are case-sensitive: 1.0 would pass for INT, so the failure below comes from the
  // lower-case spelling.
  TableSchema schema{"t", {{"c", "int", false, false, false, false}}};
  Row row{{"c", 1.0}};
  const Status status = ValidateRow("t", schema, row, 0);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Detail<ConstraintError>(), nullptr);
}

TEST(ValidateRowTest, OnlyIntegralFloatsOfIntColumnsChange) {
  TableSchema schema{"t",
                     {{"i", "INT", false, false, false, false},
                      {"f", "FLOAT", false, false, false, false},
                      {"s", "TIME", false, false, false, false}}};
  // extra has no column in the schema; it must neither fail the row nor turn into an integer.
  Row row{{"i", 3.0}, {"f", 3.0}, {"s", "14:30"}, {"extra", 2.0}};
  ASSERT_TRUE(ValidateRow("t", schema, row, 0).has_value());
  EXPECT_EQ(row, (Row{{"i", 3}, {"f", 3.0}, {"s", "14:30"}, {"extra", 2.0}}));
  // Checks the stored kind itself, so the test does not hang on how Value compares 3 with 3.0.
  EXPECT_TRUE(row.Get("i")->is_int());
}

TEST(ValidateRowTest, StopsAtFirstFailingColumnInSchemaOrder) {
  // Both columns would fail, z by its type and a because it is missing. Declaring z first tells
  // schema order from alphabetical order.
  TableSchema schema{
      "t", {{"z", "INT", false, false, false, false}, {"a", "BOOL", false, false, true, false}}};
  Row row{{"z", "bad"}};
  const Status status = ValidateRow("t", schema, row, 2);
  ASSERT_FALSE(status.has_value());
  const ConstraintError* record = status.error().Detail<ConstraintError>();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->column, "z");
  EXPECT_EQ(record->row_index, 2);
  EXPECT_EQ(record->value, Value("bad"));
}

TEST(StoredEmailPatternTest, MatchesExactlyThePattern) {
  // The local part and the domain accept different characters: an underscore passes in A.b_c but
  // not in c_d. The final label needs at least two letters, so co passes while c and c0 fail.
  const struct {
    const char* text;
    bool matches;
  } cases[] = {
      {"a@b.co", true},    {"A.b_c%d+e-f@x-y.z.example.COM", true},
      {"a@b..co", true},  // dots may repeat inside the domain
      {"a@.b.co", true},  // and stand first in it
      {"a@b.c", false},   // final label of one letter
      {"a@b.c0", false},  // digits in the final label
      {"a@bco", false},   // no dot
      {"a@.co", false},   // nothing before the last dot
      {"@b.co", false},   // empty local part
      {"a@@b.co", false},  {"a@b@c.co", false},
      {"a b@c.co", false}, {"a@c.co\n", false},  // no trailing line break
      {"é@c.co", false},   {"a!@c.co", false},
      {"a@c_d.co", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(value::MatchesStoredEmailPattern(c.text), c.matches) << c.text;
}

TEST(StoredEmailPatternTest, LongInputIsFine) {
  // 1 << 20 is 1,048,576 characters, enough to exhaust the stack of a matcher that recurses once
  // per character.
  const std::string long_local(1 << 20, 'a');
  EXPECT_TRUE(value::MatchesStoredEmailPattern(long_local + "@example.com"));
  EXPECT_FALSE(value::MatchesStoredEmailPattern(long_local + "@example"));
}

}  // namespace
}  // namespace kelvane::storage
