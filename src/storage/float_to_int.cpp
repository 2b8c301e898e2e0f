#include "storage/float_to_int.h"

#include <limits>

namespace kelvane::storage {

namespace {

// -2^63 is exact in double; 2^63 is the first double past the int64 range.
constexpr double kMinInt64AsDouble = -9223372036854775808.0;
constexpr double kPastMaxInt64AsDouble = 9223372036854775808.0;

}  // namespace

std::int64_t TruncateToInt64(double number) {
  // The comparison is false for NaN as well.
  if (number >= kMinInt64AsDouble && number < kPastMaxInt64AsDouble) {
    return static_cast<std::int64_t>(number);
  }
  return std::numeric_limits<std::int64_t>::min();
}

std::optional<std::int64_t> ExactInt64(double number) {
  if (!(number >= kMinInt64AsDouble && number < kPastMaxInt64AsDouble)) return std::nullopt;
  const auto truncated = static_cast<std::int64_t>(number);
  if (static_cast<double>(truncated) != number) return std::nullopt;
  return truncated;
}

}  // namespace kelvane::storage
