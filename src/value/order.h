// The one order of values that sorting, MIN and MAX follow, across kinds: missing values and
// nulls first, then booleans (false before true), then numbers (integers and floats by their
// exact numeric value; NaN after every other number), then texts (by bytes), then arrays and
// objects (in no particular order among themselves).
//
// Also the equality of values that GROUP BY and DISTINCT use: equal in that order (so the
// integer 1 and the float 1.0 are one value, a missing value and null too).
//
// Pure functions, safe from any thread.

#ifndef KELVANE_VALUE_ORDER_H_
#define KELVANE_VALUE_ORDER_H_

#include <cstddef>
#include <span>

#include "value/cell.h"

namespace kelvane::value {

// Negative, zero or positive as `a` comes before, with, or after `b` in the order above.
int CompareForOrder(const Cell& a, const Cell& b);

// A hash that agrees with CompareForOrder(a, b) == 0 for every kind but arrays and objects
// (which all hash alike).
std::size_t HashForGrouping(const Cell& cell);

// Hash and equality of runs of cells under CompareForOrder, for GROUP BY and DISTINCT.
std::size_t HashForGrouping(std::span<const Cell> cells);
bool EqualForGrouping(std::span<const Cell> a, std::span<const Cell> b);

}  // namespace kelvane::value

#endif  // KELVANE_VALUE_ORDER_H_
