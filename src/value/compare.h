// Comparison of values for WHERE conditions.
//
// Numbers compare by value in double precision whatever their kind (the integer 10 equals the
// float 10.0); strings compare by bytes; any other pair of values is only equal or unequal, and
// only when of the same kind. Pure functions, safe from any thread.

#ifndef KELVANE_VALUE_COMPARE_H_
#define KELVANE_VALUE_COMPARE_H_

#include <optional>
#include <string_view>

#include "value/value.h"

namespace kelvane::value {

// A comparison operator resolved once from its text, so that evaluating a condition on many
// rows does not look at the text again.
enum class CompareOp { kEqual, kNotEqual, kLess, kGreater, kLessEqual, kGreaterEqual, kUnknown };

// "=" ; "!=" and "<>" ; "<" ; ">" ; "<=" ; ">=" ; anything else is kUnknown.
CompareOp ParseCompareOp(std::string_view op);

// `a` op `b` for two values of one ordered type; false for kUnknown. Where `a` or `b` is a NaN only
// kNotEqual holds, as IEEE comparison gives.
template <typename T>
bool Ordered(const T& a, CompareOp op, const T& b) {
  switch (op) {
    case CompareOp::kEqual:
      return a == b;
    case CompareOp::kNotEqual:
      return !(a == b);
    case CompareOp::kLess:
      return a < b;
    case CompareOp::kGreater:
      return a > b;
    case CompareOp::kLessEqual:
      return a <= b;
    case CompareOp::kGreaterEqual:
      return a >= b;
    case CompareOp::kUnknown:
      return false;
  }
  return false;
}

// Compares `left` with `right` under `op`. Never fails: an unknown operator, and any pair that
// the operator cannot order, yield false ("!=" of values of different kinds yields true).
bool Compare(const Value& left, CompareOp op, const Value& right);

// Compare with the operator given as text.
inline bool CompareValues(const Value& left, std::string_view op, const Value& right) {
  return Compare(left, ParseCompareOp(op), right);
}

// An integer as a double (rounded to the nearest double beyond 2^53), a float as itself; any
// other kind gives nullopt.
std::optional<double> NormalizeToFloat(const Value& v);

}  // namespace kelvane::value

#endif  // KELVANE_VALUE_COMPARE_H_
