// Conversions of floats to 64-bit integers as stored rows need them: JSON hands every number
// over as a float, while INT columns and auto-increment keys hold integers.
// Pure functions, safe from any thread.

#ifndef KELVANE_STORAGE_FLOAT_TO_INT_H_
#define KELVANE_STORAGE_FLOAT_TO_INT_H_

#include <cstdint>
#include <optional>

namespace kelvane::storage {

// `number` without its fraction, when that fits in an int64; INT64_MIN for NaN and for numbers
// outside the int64 range (a plain cast would be undefined there).
std::int64_t TruncateToInt64(double number);

// The integer equal to `number`, when `number` has no fraction and lies in the int64 range;
// nullopt otherwise (NaN included).
std::optional<std::int64_t> ExactInt64(double number);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_FLOAT_TO_INT_H_
