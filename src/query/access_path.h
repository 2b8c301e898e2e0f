// Access paths: finding the rows a WHERE condition can hold for through the indexes, instead of
// reading every row.
//
// A condition's candidates come from its equality comparisons with constants, and IN lists of
// constants, on indexed columns (unique ones or those CREATE INDEX made; never negated
// comparisons): a set of them
// such that every way through the condition to "true" passes one of them as true (a comparison
// an AND chain requires, or one from each branch of an OR) gives, looked up in the indexes, every
// row the condition can hold for. The caller still evaluates the whole condition on each
// candidate, so the rows found are exactly those a scan finds, in stored order. A lookup must
// find every row the comparison accepts: the comparison matches numbers of either kind by value
// in double precision, while index keys match within one kind, so a number is looked up under
// each kind it can equal, and a number at or beyond 2^53 in magnitude (which several integers
// equal) is not looked up at all: the condition then scans.
//
// Reads schemas, indexes and cells: the caller holds the table's lock.

#ifndef KELVANE_QUERY_ACCESS_PATH_H_
#define KELVANE_QUERY_ACCESS_PATH_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "query/bound_condition.h"
#include "storage/table.h"

namespace kelvane::query {

// Whether statements may use access paths (index lookups, join comparisons evaluated before the
// probe). On by default; a switch for tests that compare both ways. Thread-safe.
void SetAccessPathsEnabled(bool enabled);
bool AccessPathsEnabled();

// The ids, ascending, of the only rows of `table` (side `side` of `condition`) the condition can
// hold for; nullopt when no set of indexed equality comparisons covers the condition, or when
// access paths are switched off.
std::optional<std::vector<storage::RowId>> FindCandidates(const BoundCondition& condition,
                                                          const storage::Table& table,
                                                          std::uint32_t side)
    ABSL_SHARED_LOCKS_REQUIRED(table.mutex());

// Calls f(id) for the rows of `table` to visit, in stored order: the `candidates` when there are
// any (as FindCandidates gives them), else every live row.
template <typename F>
void ForEachRowToVisit(const storage::Table& table,
                       const std::optional<std::vector<storage::RowId>>& candidates, F&& f)
    ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
  if (candidates) {
    for (const storage::RowId id : *candidates) f(id);
  } else {
    table.ForEachRowUnsafe(f);
  }
}

// The candidates of `condition` over the rows of `table` (side 0), or nullopt when there is no
// condition or it must scan.
inline std::optional<std::vector<storage::RowId>> CandidatesOf(const BoundCondition* condition,
                                                               const storage::Table& table)
    ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
  if (condition == nullptr) return std::nullopt;
  return FindCandidates(*condition, table, 0);
}

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_ACCESS_PATH_H_
