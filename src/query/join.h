// Join engine: one equality join between two tables (FROM table on the left, JOIN table on the
// right) as a hash join, of one of four kinds.
//
// The right table's index on the join column is used read-only when there is one; otherwise a
// temporary map from value to ascending row positions is built over the right rows. Each left
// row then probes the map once. Keys match when of the same kind and equal (5 does not match
// 5.0); a row lacking the join column never matches. Outer kinds mark matched rows before the
// WHERE predicate runs, then add the unmatched rows padded with a null for every schema column
// of the missing side. Output order: matches by left row in stored order, partners in ascending
// right position; then unmatched left rows; then unmatched right rows.
//
// Thread-safety: validation reads only schemas and which columns are indexed, which never change
// once a database is loaded. The join itself holds the left table's read lock and then the right
// table's for its whole run, and releases them in reverse order; a table joined with itself is
// locked once. The result rows are new and private to the caller.

#ifndef KELVANE_QUERY_JOIN_H_
#define KELVANE_QUERY_JOIN_H_

#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "query/joined_row.h"
#include "query/plan.h"
#include "query/projection.h"
#include "storage/table.h"
#include "value/row.h"

namespace kelvane::query {

// A condition on a joined row (qualified keys). Only reads the row.
using JoinPredicate = std::function<bool(const JoinedRow&)>;

// Joins `left` and `right` on left.`left_column` = right.`right_column`. `predicate` filters
// every output row, matched or padded (null or empty: no filter); `projection` cuts each output
// row as ProjectJoinedRow does (null or select_all: whole rows). Returns the rows in the order
// described above. Fails, before any lock is taken or row read, with ValidateJoinCondition's
// errors or "unknown JOIN type: UNKNOWN JOIN". Logs the start and completion of the join and a
// warning per non-indexed join column.
Expected<std::vector<JoinedRow>> ExecuteJoin(const storage::Table* left,
                                             const storage::Table* right,
                                             std::string_view left_column,
                                             std::string_view right_column, JoinType join_type,
                                             const JoinPredicate* predicate,
                                             const Projection* projection);

// Checks that both tables exist ("left table is nil", "right table is nil"), that each column is
// in its table's schema ("column '<column>' not found in table '<table>'", left first), and that
// the two column types are the same text ("cannot join incompatible types: <left table>.<left
// column> (<type>) with <right table>.<right column> (<type>)"). Then logs WARN "Joining on
// non-indexed column (consider adding index)" (table, column) for the left and then the right
// column when it has no index. Takes no lock.
Status ValidateJoinCondition(const storage::Table* left, const storage::Table* right,
                             std::string_view left_column, std::string_view right_column);

// A new joined row holding every entry of `left` under "<left_name>.<column>" and then every
// entry of `right` under "<right_name>.<column>"; with equal names the right values replace the
// left ones.
JoinedRow CombineRows(const value::Row& left, const value::Row& right, std::string_view left_name,
                      std::string_view right_name);

// As CombineRows, except that a null side contributes a present null under
// "<table name>.<column>" for every column of its table's schema.
JoinedRow CombineRowsWithNull(const value::Row* left, const value::Row* right,
                              const storage::Table& left_table, const storage::Table& right_table);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_JOIN_H_
