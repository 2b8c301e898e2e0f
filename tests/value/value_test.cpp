#include "value/value.h"

#include <gtest/gtest.h>

namespace kelvane::value {
namespace {

TEST(FormatFloatTest, ShortestRoundTripDigits) {
  const struct {
    double number;
    const char* text;
  } cases[] = {
      {75.0, "75"},          {0.5, "0.5"},         {123456.0, "123456"},
      {1000000.0, "1e+06"},  {1234567.0, "1.234567e+06"}, {0.0001, "0.0001"},
      {0.00001, "1e-05"},    {2.5e-07, "2.5e-07"},  {999.99, "999.99"},
      {-3.25, "-3.25"},      {0.0, "0"},           {1e21, "1e+21"},
      {1e100, "1e+100"},     {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.number), c.text) << c.text;
}

}  // namespace
}  // namespace kelvane::value
