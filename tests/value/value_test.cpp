/*
 * Pins down how a Value turns into text, which kind each C++ type becomes, and how values behave
 * as hash keys. The text form is checked through FormatFloat, FormatValue, AppendValue and the fmt
 * formatter, which have to agree. Equality and hashing are checked together, because the flat hash
 * containers find a key only if equal values also hash alike. Text and equality are separate
 * matters: the integer 5, the float 5.0 and the string "5" print the same and are still three
 * different keys.
 */
#include "value/value.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kelvane::value {
namespace {

// The digits are the fewest that read back as the same double, so 0.1 + 0.2 needs all seventeen
// while 0.5 needs one. The decimal exponent then picks the notation: 999999.5 has exponent 5 and
// stays plain, 1000000 has exponent 6 and becomes 1e+06. Zero keeps its sign, NaN loses it.
TEST(FormatFloatTest, ShortestRoundTripDigits) {
  const double kInf = std::numeric_limits<double>::infinity();
  // The literal 9007199254740993.0 lies halfway between two doubles and rounds to the even one, so
  // the value under test already ends in 992 before any formatting.
  const struct {
    double number;
    const char* text;
  } cases[] = {
      // Plain notation for decimal exponents -4 to 5, no trailing ".0" on whole numbers.
      {75.0, "75"},
      {0.5, "0.5"},
      {123456.0, "123456"},
      {999999.0, "999999"},
      {100.0, "100"},
      {999.99, "999.99"},
      {25.5, "25.5"},
      {-3.25, "-3.25"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {-0.0001, "-0.0001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      // Exponent notation from 1e+06 on and below 1e-04, at least two exponent digits.
      {1000000.0, "1e+06"},
      {-1000000.0, "-1e+06"},
      {1234567.0, "1.234567e+06"},
      {999999.5, "999999.5"},
      {1e7, "1e+07"},
      {0.00001, "1e-05"},
      {0.000099, "9.9e-05"},
      {2.5e-07, "2.5e-07"},
      {-2.5e-07, "-2.5e-07"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {1e-100, "1e-100"},
      {9007199254740993.0, "9.007199254740992e+15"},  // 2^53 + 1 is not a double
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      // Not numbers.
      {std::nan(""), "NaN"},
      {-std::nan(""), "NaN"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.number), c.text) << c.text;
    // A float wrapped in a Value must give the same text as the bare double, so both paths run on
    // each number.
    EXPECT_EQ(FormatValue(Value(c.number)), c.text) << c.text;
  }
}

// Strings are written without quotes or escapes, so the text cannot be turned back into a value:
// the string "<nil>" looks like null, and the array element "a b" looks like two elements. The
// float 2.0 prints as 2, just like the integer.
TEST(FormatValueTest, EveryKind) {
  const struct {
    Value value;
    const char* text;
  } cases[] = {
      {Value(), "<nil>"},
      {Value::Null(), "<nil>"},
      {Value(0), "0"},
      {Value(42), "42"},
      {Value(-7), "-7"},
      {Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(2.0), "2"},
      {Value("hello world"), "hello world"},
      {Value(""), ""},
      {Value("<nil>"), "<nil>"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(Array{}), "[]"},
      {Value(Array{Value(1), Value("a b"), Value(), Value(2.5), Value(false)}),
       "[1 a b <nil> 2.5 false]"},
      {Value(Array{Value(Array{Value(1)}), Value(Array{})}), "[[1] []]"},
      {Value(Object{}), "map[]"},
      {Value(Object{{"a", Value(1)}, {"b", Value(Array{Value("x")})}}), "map[a:1 b:[x]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatValue(c.value), c.text) << c.text;
}

// AppendValue must leave what is already in the string alone, and it puts no separator between
// calls; the blanks in the result come from the string value " and ".
TEST(FormatValueTest, AppendValueAddsToExistingText) {
  std::string out = "value=";
  AppendValue(&out, Value(1e6));
  AppendValue(&out, Value(" and "));
  AppendValue(&out, Value(-12));
  EXPECT_EQ(out, "value=1e+06 and -12");
}

TEST(FormatValueTest, FmtFormatterUsesTheTextForm) {
  EXPECT_EQ(fmt::format("value={}", Value(0.00001)), "value=1e-05");
  EXPECT_EQ(fmt::format("[{}|{}]", Value(), Value("x")), "[<nil>|x]");
}

TEST(ValueTest, KindAndTypeNameOfEveryKind) {
  // An unsigned int is stored as int64 and a single-precision float as float64, so the width or
  // signedness of the source type cannot be recovered from the Value.
  const struct {
    Value value;
    Kind kind;
    const char* type_name;
  } cases[] = {
      {Value(), Kind::kNull, "<nil>"},
      {Value(7), Kind::kInt, "int64"},
      {Value(std::int64_t{-7}), Kind::kInt, "int64"},
      {Value(7u), Kind::kInt, "int64"},
      {Value(7.0), Kind::kFloat, "float64"},
      {Value(1.5f), Kind::kFloat, "float64"},
      {Value("7"), Kind::kString, "string"},
      {Value(std::string("7")), Kind::kString, "string"},
      {Value(std::string_view("7")), Kind::kString, "string"},
      {Value(true), Kind::kBool, "bool"},
      {Value(Array{}), Kind::kArray, "[]interface {}"},
      {Value(Object{}), Kind::kObject, "map[string]interface {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatValue(c.value));
    EXPECT_EQ(c.value.kind(), c.kind);
    EXPECT_EQ(TypeName(c.value), c.type_name);
    // Comparing each predicate with the listed kind shows that the right one is true and also that
    // the other six are false.
    EXPECT_EQ(c.value.is_null(), c.kind == Kind::kNull);
    EXPECT_EQ(c.value.is_int(), c.kind == Kind::kInt);
    EXPECT_EQ(c.value.is_float(), c.kind == Kind::kFloat);
    EXPECT_EQ(c.value.is_string(), c.kind == Kind::kString);
    EXPECT_EQ(c.value.is_bool(), c.kind == Kind::kBool);
    EXPECT_EQ(c.value.is_array(), c.kind == Kind::kArray);
    EXPECT_EQ(c.value.is_object(), c.kind == Kind::kObject);
  }
}

TEST(ValueTest, AccessorsReturnWhatWasStored) {
  EXPECT_EQ(Value(std::numeric_limits<std::int64_t>::min()).AsInt(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Value(0.1).AsFloat(), 0.1);
  // The explicit length of 3 keeps the NUL inside the string; the stored value must hold all three
  // bytes and not end at the first one.
  EXPECT_EQ(Value(std::string("a\0b", 3)).AsString(), std::string("a\0b", 3));
  EXPECT_FALSE(Value(false).AsBool());
  const Value array(Array{Value(1), Value("x")});
  ASSERT_EQ(array.AsArray().size(), 2u);
  EXPECT_EQ(array.AsArray()[1].AsString(), "x");
  const Value object(Object{{"k", Value(true)}});
  ASSERT_EQ(object.AsObject().size(), 1u);
  // An object is read by position as a sequence of name and value pairs, so element 0 is a pair
  // whose first part is the member name.
  EXPECT_EQ(object.AsObject()[0].first, "k");
}

TEST(ValueTest, CopiesShareArraysWithoutChangingThem) {
  const Value original(Array{Value(1), Value(2)});
  Value copy = original;
  // Equal addresses show that the copy refers to the same array and that no elements were
  // duplicated.
  EXPECT_EQ(&copy.AsArray(), &original.AsArray());  // shared, immutable
  // Assigning gives the copy a different array and does not write into the shared one, which is
  // why the original still prints [1 2].
  copy = Value(Array{Value(3)});
  EXPECT_EQ(FormatValue(original), "[1 2]");
  EXPECT_EQ(FormatValue(copy), "[3]");
}

// operator== is the equality of index keys: the kind is part of the key.
TEST(ValueTest, EqualityIsSameKindAndSameValue) {
  // Numbers follow the double rules within their kind: 0.0 equals -0.0 although they print
  // differently, and NaN is unequal even to NaN. Strings compare by bytes, so the two spellings of
  // an accented e, one code point or two, differ. Arrays and objects apply the same strict rule to
  // their elements, so [1] and [1.0] are unequal.
  const struct {
    Value a;
    Value b;
    bool equal;
  } cases[] = {
      {Value(), Value(), true},
      {Value(5), Value(5), true},
      {Value(5), Value(6), false},
      {Value(5), Value(5.0), false},
      {Value(1), Value(true), false},
      {Value(0), Value(), false},
      {Value(0), Value(false), false},
      {Value(""), Value(), false},
      {Value(5.0), Value(5.0), true},
      {Value(0.0), Value(-0.0), true},
      {Value(std::nan("")), Value(std::nan("")), false},
      {Value("5"), Value(5), false},
      {Value("abc"), Value("abc"), true},
      {Value("abc"), Value("ABC"), false},
      {Value("abc"), Value("abc "), false},
      {Value(std::string("a\0b", 3)), Value(std::string("a\0c", 3)), false},
      {Value("caf\xc3\xa9"), Value("cafe\xcc\x81"), false},  // no Unicode normalization
      {Value(true), Value(true), true},
      {Value(true), Value(false), false},
      {Value(Array{Value(1), Value("a")}), Value(Array{Value(1), Value("a")}), true},
      {Value(Array{Value(1)}), Value(Array{Value(1.0)}), false},
      {Value(Array{Value(1)}), Value(Array{Value(1), Value(1)}), false},
      {Value(Array{}), Value(Object{}), false},
      {Value(Object{{"a", Value(1)}}), Value(Object{{"a", Value(1)}}), true},
      {Value(Object{{"a", Value(1)}}), Value(Object{{"b", Value(1)}}), false},
  };
  for (const auto& c : cases) {
    // The type name is part of the trace because the text alone would show 5 vs 5 for an integer
    // and a float.
    SCOPED_TRACE(fmt::format("{} ({}) vs {} ({})", c.a, TypeName(c.a), c.b, TypeName(c.b)));
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
    // Only equal values must share a hash. Unequal ones may collide, so nothing is asserted for
    // them. The pair 0.0 and -0.0 matters here, since their bits differ and a hash of the raw bits
    // would separate them.
    if (c.equal) {
      EXPECT_EQ(absl::HashOf(c.a), absl::HashOf(c.b));
    }
  }
}

TEST(ValueTest, HashSetKeepsKindsApart) {
  // Eleven values go in and three repeat earlier keys: -0.0 repeats 0.0, and the second "5" and
  // second 5 repeat the first ones. That leaves eight.
  absl::flat_hash_set<Value> keys = {Value(5),   Value(5.0), Value("5"),  Value(true),
                                     Value(1),   Value(),    Value(0.0),  Value(-0.0),
                                     Value("5"), Value(5),   Value(false)};
  // 0.0 and -0.0 are one key; everything else differs by kind or value.
  EXPECT_EQ(keys.size(), 8u);
  for (const Value& key : {Value(5), Value(5.0), Value("5"), Value(true), Value(1), Value(),
                           Value(-0.0), Value(false)}) {
    EXPECT_TRUE(keys.contains(key)) << FormatValue(key) << " " << TypeName(key);
  }
  EXPECT_FALSE(keys.contains(Value(6)));
  // The integer 1 is in the set, but the float 1.0 is another key and must not be found.
  EXPECT_FALSE(keys.contains(Value(1.0)));
  EXPECT_FALSE(keys.contains(Value("")));
}

TEST(ValueTest, HashMapFindsKeysBuiltIndependently) {
  absl::flat_hash_map<Value, int> index;
  for (int i = 0; i < 1000; ++i) {
    index[Value(i)] = i;
    // The texts never equal the integer keys, so 1000 numbers and 1000 names give 2000 entries.
    // The negated value shows which of the two entries a lookup reached.
    index[Value(fmt::format("user{}", i))] = -i;
  }
  EXPECT_EQ(index.size(), 2000u);
  for (int i = 0; i < 1000; i += 37) {
    // The lookup keys are built by another route than the stored ones, from int64 and from string
    // concatenation, so a match has to come from the contents.
    EXPECT_EQ(index.at(Value(std::int64_t{i})), i);
    EXPECT_EQ(index.at(Value(std::string("user") + std::to_string(i))), -i);
    EXPECT_FALSE(index.contains(Value(static_cast<double>(i))));
  }
  const Value nested(Array{Value(1), Value(Object{{"k", Value("v")}})});
  index[nested] = 7;
  // This key is a second array with its own storage, so it is found only if hashing and equality
  // go down into the nested object and do not use addresses.
  EXPECT_EQ(index.at(Value(Array{Value(1), Value(Object{{"k", Value("v")}})})), 7);
}

}  // namespace
}  // namespace kelvane::value
