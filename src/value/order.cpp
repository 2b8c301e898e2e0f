/*
 * Puts cells of any kind into one order and derives the grouping hash and equality from it.
 * CompareForOrder first compares the ranks of the kinds and looks at contents only within one
 * rank. Grouping equality means that this comparison gives 0, so any change to what ties there
 * must be matched in HashForGrouping, or equal cells would land in different groups.
 */
#include "value/order.h"

#include <absl/hash/hash.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvane::value {

namespace {

// The rank of a cell's kind in the order.
int Rank(const Cell& cell) {
  switch (cell.kind()) {
    case CellKind::kAbsent:
    case CellKind::kNull:
      return 0;
    case CellKind::kBool:
      return 1;
    case CellKind::kInt:
    case CellKind::kFloat:
      return 2;
    case CellKind::kText:
      return 3;
    default:
      return 4;
  }
}

// Both flags false means a tie, giving 0.
int Sign(bool less, bool greater) { return less ? -1 : greater ? 1 : 0; }

// An integer against a float, exactly.
int CompareIntFloat(std::int64_t i, double d) {
  // These three checks also keep the cast below defined, since only values in the int64 range
  // reach it. The lower bound is strict because -2^63 itself fits.
  if (std::isnan(d)) return -1;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (d >= kTwoTo63) return -1;
  if (d < -kTwoTo63) return 1;
  const double whole = std::trunc(d);
  const auto whole_int = static_cast<std::int64_t>(whole);
  if (i != whole_int) return Sign(i<whole_int, i> whole_int);
  // The whole parts tie, so the fraction decides: 3 against 3.5 gives -1, and -3 against -3.5
  // gives 1.
  return Sign(d > whole, d < whole);
}

int CompareFloats(double a, double b) {
  // Two NaNs tie, and a single NaN comes last, which keeps the order total where plain < would
  // not.
  if (std::isnan(a) || std::isnan(b)) return Sign(!std::isnan(a), !std::isnan(b));
  return Sign(a<b, a> b);
}

}  // namespace

int CompareForOrder(const Cell& a, const Cell& b) {
  const int rank_a = Rank(a);
  const int rank_b = Rank(b);
  if (rank_a != rank_b) return Sign(rank_a<rank_b, rank_a> rank_b);
  switch (rank_a) {
    case 1:
      return Sign(!a.AsBool() && b.AsBool(), a.AsBool() && !b.AsBool());
    case 2:
      if (a.is_int() && b.is_int()) return Sign(a.AsInt() < b.AsInt(), a.AsInt() > b.AsInt());
      if (a.is_int()) return CompareIntFloat(a.AsInt(), b.AsFloat());
      // The helper takes the integer first, so the swapped call is negated.
      if (b.is_int()) return -CompareIntFloat(b.AsInt(), a.AsFloat());
      return CompareFloats(a.AsFloat(), b.AsFloat());
    case 3: {
      const int order = a.AsText().compare(b.AsText());
      return Sign(order<0, order> 0);
    }
    default:
      return 0;
  }
}

std::size_t HashForGrouping(const Cell& cell) {
  switch (cell.kind()) {
    case CellKind::kAbsent:
    case CellKind::kNull:
      return 0x9e3779b97f4a7c15ull;
    case CellKind::kBool:
      return absl::HashOf(1, cell.AsBool());
    case CellKind::kInt:
      // Large integers may round to the same double, such as 2^53 and 2^53 + 1. That only makes a
      // collision, which the exact comparison then resolves.
      return absl::HashOf(2, static_cast<double>(cell.AsInt()));
    case CellKind::kFloat: {
      // Equal numbers hash alike: a whole float as the integer it equals, through the double
      // that an integer hashes as.
      const double number = cell.AsFloat();
      // All NaNs tie in the order, so they share one fixed input; the extra 1 sets it apart from
      // real infinity.
      if (std::isnan(number)) return absl::HashOf(2, std::numeric_limits<double>::infinity(), 1);
      return absl::HashOf(2, number == 0 ? 0.0 : number);
    }
    case CellKind::kText:
      return absl::HashOf(3, cell.AsText());
    default:
      return 4;
  }
}

std::size_t HashForGrouping(std::span<const Cell> cells) {
  std::size_t hash = cells.size();
  // Chaining makes the hash depend on the position of each cell.
  for (const Cell& cell : cells) hash = absl::HashOf(hash, HashForGrouping(cell));
  return hash;
}

bool EqualForGrouping(std::span<const Cell> a, std::span<const Cell> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (CompareForOrder(a[i], b[i]) != 0) return false;
  }
  return true;
}

}  // namespace kelvane::value
