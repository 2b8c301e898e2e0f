/*
 * Checks the row as a map from text keys to values that stays sorted by key bytes, however it was
 * filled: by Set, by Append or from an initializer list. Most tests change a row and then compare
 * its rendering as one string, which covers order, keys and values together. Others settle lookup:
 * a key with a null value is present, a missing one yields a null pointer, and keys match exactly.
 */
#include "value/row.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvane::value {
namespace {

// The keys of `row` in iteration order.
std::vector<std::string> Keys(const Row& row) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : row) keys.push_back(key);
  return keys;
}

// "key=value" pairs in iteration order, for comparing whole rows in one assertion.
std::string Describe(const Row& row) {
  // Each entry ends with ";", so an empty row gives an empty string and no separator logic is
  // needed.
  std::string out;
  for (const auto& [key, value] : row) out += fmt::format("{}={};", key, value);
  return out;
}

TEST(RowTest, IteratesInByteOrderOfKeysWhateverTheInsertionOrder) {
  // The empty string is an ordinary key and sorts first.
  const std::vector<std::string> inserted = {
      "user_id", "id", "Zeta", "_x", "\xc3\xa9t\xc3\xa9", "ID", "username", "a", "id2", ""};
  // Upper case before "_" before lower case, a prefix before its extensions, bytes of 0x80 and
  // above after every ASCII byte.
  const std::vector<std::string> sorted = {"",   "ID",  "Zeta",    "_x",       "a",
                                           "id", "id2", "user_id", "username", "\xc3\xa9t\xc3\xa9"};
  Row by_set;
  Row by_append;
  for (const std::string& key : inserted) {
    by_set.Set(key, Value(key));
    // Append gets the same unsorted keys as Set, so it must place a key that sorts before the last
    // one.
    by_append.Append(key, Value(key));
  }
  EXPECT_EQ(Keys(by_set), sorted);
  EXPECT_EQ(Keys(by_append), sorted);
  EXPECT_EQ(by_set, by_append);
  for (const std::string& key : inserted) {
    const Value* value = by_set.Get(key);
    // ASSERT stops the test before a null pointer would be dereferenced below.
    ASSERT_NE(value, nullptr) << key;
    EXPECT_EQ(value->AsString(), key);
  }
}

TEST(RowTest, KeysAreExactAndCaseSensitive) {
  const Row row = {{"name", Value("x")}};
  EXPECT_TRUE(row.Contains("name"));
  EXPECT_FALSE(row.Contains("Name"));
  EXPECT_FALSE(row.Contains("name "));
  EXPECT_FALSE(row.Contains("nam"));
  EXPECT_FALSE(row.Contains("names"));
  EXPECT_EQ(row.Get("NAME"), nullptr);
}

TEST(RowTest, AbsentKeyDiffersFromPresentNull) {
  Row row;
  row.Set("age", Value());
  EXPECT_EQ(row.Get("email"), nullptr);
  EXPECT_FALSE(row.Contains("email"));
  const Value* age = row.Get("age");
  // A non-null pointer to a null value is how a present null shows itself; callers must test the
  // pointer first and the value second.
  ASSERT_NE(age, nullptr);
  EXPECT_TRUE(age->is_null());
  EXPECT_TRUE(row.Contains("age"));
  EXPECT_EQ(row.size(), 1u);

  Row without;
  EXPECT_NE(row, without);  // a present null is not the same row as no key at all
  // Erase reports whether the key was there. Removing the only key makes the row equal to one that
  // never had it.
  EXPECT_TRUE(row.Erase("age"));
  EXPECT_EQ(row, without);
}

TEST(RowTest, SetReplacesAndKeepsOneEntryPerKey) {
  Row row = {{"b", Value(1)}, {"a", Value(2)}};
  row.Set("b", Value("two"));
  // Storing null replaces the value and keeps the key, so the row still counts three entries.
  row.Set(std::string("a"), Value());
  row.Set(std::string_view("c"), Value(3.5));
  EXPECT_EQ(row.size(), 3u);
  EXPECT_EQ(Describe(row), "a=<nil>;b=two;c=3.5;");
}

TEST(RowTest, InitializerListSortsAndLastDuplicateWins) {
  // "z" comes twice: the 3 replaces the 1, leaving three entries.
  const Row row = {{"z", Value(1)}, {"m", Value(2)}, {"z", Value(3)}, {"a", Value(4)}};
  EXPECT_EQ(Describe(row), "a=4;m=2;z=3;");
}

TEST(RowTest, AppendOutOfOrderOrRepeatedStillGivesASortedRow) {
  const struct {
    // A vector of pairs keeps order and repeats as written; a Row or a map would sort them before
    // Append saw them.
    std::vector<std::pair<std::string, int>> appended;
    const char* row;
  } cases[] = {
      {{{"a", 1}, {"b", 2}, {"c", 3}}, "a=1;b=2;c=3;"},
      {{{"c", 3}, {"b", 2}, {"a", 1}}, "a=1;b=2;c=3;"},
      {{{"a", 1}, {"c", 3}, {"b", 2}}, "a=1;b=2;c=3;"},
      {{{"a", 1}, {"b", 2}, {"b", 9}}, "a=1;b=9;"},  // the last key again replaces it
      {{{"b", 2}, {"a", 1}, {"b", 7}}, "a=1;b=7;"},
      {{{"ab", 1}, {"a", 2}, {"abc", 3}}, "a=2;ab=1;abc=3;"},
  };
  for (const auto& c : cases) {
    Row row;
    // In the fifth case "b" returns after "a" was placed before it: the row must find the existing
    // entry and end as a=1;b=7.
    for (const auto& [key, number] : c.appended) row.Append(key, Value(number));
    EXPECT_EQ(Describe(row), c.row);
  }
}

TEST(RowTest, EraseRemovesOnlyThatKey) {
  Row row = {{"a", Value(1)}, {"b", Value(2)}, {"c", Value(3)}};
  EXPECT_FALSE(row.Erase("B"));
  EXPECT_FALSE(row.Erase("d"));
  EXPECT_FALSE(row.Erase(""));
  EXPECT_EQ(row.size(), 3u);
  EXPECT_TRUE(row.Erase("b"));
  // The second removal of the same key finds nothing and returns false.
  EXPECT_FALSE(row.Erase("b"));
  EXPECT_EQ(Describe(row), "a=1;c=3;");
  EXPECT_TRUE(row.Erase("a"));
  EXPECT_TRUE(row.Erase("c"));
  EXPECT_TRUE(row.empty());
  row.Set("a", Value(5));  // usable again after becoming empty
  EXPECT_EQ(Describe(row), "a=5;");
}

TEST(RowTest, CopyIsIndependentOfTheOriginal) {
  const Row original = {{"id", Value(1)}, {"name", Value("x")}};
  Row copy = original;
  // Replacing, erasing and adding on the copy must each leave the original's two entries
  // untouched.
  copy.Set("name", Value("y"));
  copy.Erase("id");
  copy.Set("extra", Value(true));
  EXPECT_EQ(Describe(original), "id=1;name=x;");
  EXPECT_EQ(Describe(copy), "extra=true;name=y;");
}

TEST(RowTest, EqualityComparesKeysAndValuesByKind) {
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // arguments at the commas inside the braces.
  EXPECT_EQ((Row{{"a", Value(1)}, {"b", Value(2)}}), (Row{{"b", Value(2)}, {"a", Value(1)}}));
  // Row equality keeps integer 1 and float 1.0 apart, whereas the "=" operator on values treats
  // such a pair as equal.
  EXPECT_NE((Row{{"a", Value(1)}}), (Row{{"a", Value(1.0)}}));
  EXPECT_NE((Row{{"a", Value(1)}}), (Row{{"A", Value(1)}}));
  EXPECT_NE((Row{{"a", Value(1)}}), (Row{{"a", Value(1)}, {"b", Value(1)}}));
}

}  // namespace
}  // namespace kelvane::value
