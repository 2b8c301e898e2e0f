// Join engine: one equality join between two tables (FROM table on the left, JOIN table on the
// right) as a hash join, of one of four kinds.
//
// The right table's index on the join column is used read-only when there is one; otherwise a
// temporary map from key to the right rows holding it is built. Each left row then probes the
// map once. Keys match when of the same kind and equal (5 does not match 5.0); a row lacking the
// join column never matches. Outer kinds mark matched rows before the WHERE condition runs, then
// add the unmatched rows padded with a null for every schema column of the missing side. Output
// order: matches by left row in stored order, partners in stored order; then unmatched left
// rows; then unmatched right rows. The condition runs on each pair of rows as it is found, and
// only the pairs it keeps are projected into the result.
//
// Thread-safety: validation reads only schemas and which columns are indexed, which never change
// once a database is loaded. The join itself holds both tables' read locks for its whole run,
// taken in one global order (by the tables' addresses) whatever the join's direction and
// released in reverse, so that joins in opposite directions cannot deadlock behind a waiting
// writer; a table joined with itself is locked once. The result rows are new and private to the
// caller.

#ifndef KELVANE_QUERY_JOIN_H_
#define KELVANE_QUERY_JOIN_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "query/plan.h"
#include "query/predicate.h"
#include "query/projection.h"
#include "query/result.h"
#include "storage/table.h"

namespace kelvane::query {

// Joins `left` and `right` on left.`left_column` = right.`right_column`. `condition` filters
// every output row, matched or padded (null: no filter), reading "<table>.<column>" names;
// `projection` cuts each output row as BoundProjection does (null or select_all: whole rows).
// Returns the rows in the order described above, as cells under `labels` (the select list's
// output names, or every "<table>.<column>" of the left and then the right schema for whole
// rows). Fails, before any lock is taken or row read, with
// ValidateJoinCondition's errors or "unknown JOIN type: UNKNOWN JOIN". Logs the start and
// completion of the join and a warning per non-indexed join column.
Expected<ResultRows> ExecuteJoin(const storage::Table* left, const storage::Table* right,
                                 std::string_view left_column, std::string_view right_column,
                                 JoinType join_type, const Condition* condition,
                                 const Projection* projection,
                                 const std::vector<std::string>& labels);

// Checks that both tables exist ("left table is nil", "right table is nil"), that each column is
// in its table's schema ("column '<column>' not found in table '<table>'", left first), and that
// the two column types are the same text ("cannot join incompatible types: <left table>.<left
// column> (<type>) with <right table>.<right column> (<type>)"). Then logs WARN "Joining on
// non-indexed column (consider adding index)" (table, column) for the left and then the right
// column when it has no index. Takes no lock.
Status ValidateJoinCondition(const storage::Table* left, const storage::Table* right,
                             std::string_view left_column, std::string_view right_column);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_JOIN_H_
