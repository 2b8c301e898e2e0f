#include "value/compare.h"

namespace kelvane::value {

CompareOp ParseCompareOp(std::string_view op) {
  if (op == "=") return CompareOp::kEqual;
  if (op == "!=" || op == "<>") return CompareOp::kNotEqual;
  if (op == "<") return CompareOp::kLess;
  if (op == ">") return CompareOp::kGreater;
  if (op == "<=") return CompareOp::kLessEqual;
  if (op == ">=") return CompareOp::kGreaterEqual;
  return CompareOp::kUnknown;
}

std::optional<double> NormalizeToFloat(const Value& v) {
  if (v.is_int()) return static_cast<double>(v.AsInt());
  if (v.is_float()) return v.AsFloat();
  return std::nullopt;
}

bool Compare(const Value& left, CompareOp op, const Value& right) {
  if (op == CompareOp::kUnknown) return false;
  // Numbers of either kind compare in double precision, so 2^53 and 2^53 + 1 compare equal.
  const std::optional<double> a = NormalizeToFloat(left);
  if (a) {
    const std::optional<double> b = NormalizeToFloat(right);
    if (b) return Ordered(*a, op, *b);  // NaN: only "!=" holds, as IEEE comparison gives.
  }
  if (left.is_string() && right.is_string()) {
    // std::string compares bytes as unsigned values, which is the byte order we want.
    return Ordered(std::string_view(left.AsString()), op, std::string_view(right.AsString()));
  }
  switch (op) {
    case CompareOp::kEqual:
      return left == right;
    case CompareOp::kNotEqual:
      return !(left == right);
    default:
      return false;
  }
}

}  // namespace kelvane::value
