/*
 * Checks that ObjectMembers splits the text of one JSON object into key and value pairs in written
 * order. Keys come back with their escapes decoded, while values stay as the raw text. Other kinds
 * of value and broken text must give an error whose message starts as expected.
 */
#include "json/object_members.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::json {
namespace {

TEST(ObjectMembersTest, KeysUnescapedAndValuesAsWritten) {
  // The bracket and brace inside strings must not end a value early, and the 20-digit number must
  // keep its digits, which a double could not hold.
  const auto members = ObjectMembers(
      R"( {"a":[1, {"x":"]"}], "b\u0041":{"k":[]},"n":12345678901234567890,"s":"q\"}","z":null} )");
  ASSERT_TRUE(members.has_value()) << members.error().message();
  // Stops here on a wrong count, since the loop below indexes members by position.
  ASSERT_EQ(members->size(), 5u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", R"([1, {"x":"]"}])"}, {"bA", R"({"k":[]})"}, {"n", "12345678901234567890"},
      {"s", R"("q\"}")"},         {"z", "null"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*members)[i].key, expected[i].first);
    // A scalar's text may carry the white space after it; nothing else.
    EXPECT_EQ(std::string((*members)[i].text.substr(0, expected[i].second.size())),
              expected[i].second);
    EXPECT_EQ((*members)[i].text.find_first_not_of(" \t\n", expected[i].second.size()),
              std::string::npos);
  }
  const auto empty = ObjectMembers("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(ObjectMembersTest, RefusesOtherValuesAndBrokenText) {
  const struct {
    const char* text;
    const char* error_start;
  } cases[] = {
      {"[]", "cannot read array into an object"},
      {"\"x\"", "cannot read string into an object"},
      {"3", "cannot read number into an object"},
      {"null", "cannot read null into an object"},
      {"", "invalid JSON"},
      {"{\"a\":1", "invalid JSON"},
      {"{\"a\" 1}", "invalid JSON"},
      {"{\"a\":1} x", "invalid JSON"},
  };
  for (const auto& c : cases) {
    const auto members = ObjectMembers(c.text);
    ASSERT_FALSE(members.has_value()) << c.text;
    EXPECT_TRUE(members.error().message().starts_with(c.error_start))
        << c.text << " -> " << members.error().message();
  }
}

}  // namespace
}  // namespace kelvane::json
