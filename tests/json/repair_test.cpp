#include "json/repair.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvane::json::internal {
namespace {

TEST(RepairInputTest, RewritesWhatGoReadsAndLeavesTheRest) {
  const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string text;
    NumberRepair numbers;
    std::optional<std::string> repaired;
  } cases[] = {
      // Nothing to do.
      {R"({"a":"caf\u00e9 ok","n":1.5})", NumberRepair::kNone, std::nullopt},
      {"{\"a\":\"caf\xC3\xA9\"}", NumberRepair::kNone, std::nullopt},
      // Invalid UTF-8 inside strings only.
      {"{\"a\":\"x\xFFy\"}", NumberRepair::kNone, "{\"a\":\"x" + kReplacement + "y\"}"},
      {"[\"\xC3\"]", NumberRepair::kNone, "[\"" + kReplacement + "\"]"},
      // A lone surrogate escape; a pair stays.
      {R"(["\ud800x"])", NumberRepair::kNone, R"(["\ufffdx"])"},
      {R"(["\udc00"])", NumberRepair::kNone, R"(["\ufffd"])"},
      {R"(["\ud83d\ude00"])", NumberRepair::kNone, std::nullopt},
      // Numbers beyond what a record reads become 0.0; integers of up to 19 digits stay.
      {R"({"a":1e999,"b":12})", NumberRepair::kBlankNonIntegers, R"({"a":0.0,"b":12})"},
      {R"({"a":123456789012345678901234})", NumberRepair::kBlankNonIntegers, R"({"a":0.0})"},
      // A number inside a string is text.
      {R"({"a":"1e999"})", NumberRepair::kBlankNonIntegers, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RepairInput(c.text, c.numbers), c.repaired) << c.text;
  }
}

}  // namespace
}  // namespace kelvane::json::internal
