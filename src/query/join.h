// Join engine: the equality joins of a select (FROM table first, then each joined table in
// turn), each a hash join of one of four kinds, evaluated left to right.
//
// Each step joins the rows made so far (the FROM table's rows for the first) with its table, on
// a column of one earlier table equal to a column of its own. The joined table's index on its
// column is used read-only when there is one; otherwise a temporary map from key to the rows
// holding it is built. Each row so far then probes the map once. Keys match when of the same
// kind and equal (5 does not match 5.0); a row lacking the join column, or padded on the side
// that holds it, never matches. Outer kinds mark matched rows before the WHERE condition runs,
// then add the unmatched rows padded with a null for every schema column of the missing side.
// Output order of each step: matches by left row in order, partners in stored order; then
// unmatched left rows; then unmatched right rows. The WHERE condition runs on the rows of the
// last step as they are found, and only the rows it keeps are handed on.
//
// Thread-safety: validation reads only schemas and which columns are indexed, which never change
// once a table is built. The joins hold every table's read lock for their whole run, taken in
// one global order (by the tables' addresses) whatever the joins' directions and released in
// reverse, so that joins in opposite directions cannot deadlock behind a waiting writer; a table
// joined with itself is locked once.

#ifndef KELVANE_QUERY_JOIN_H_
#define KELVANE_QUERY_JOIN_H_

#include <absl/functional/function_ref.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "query/bound_condition.h"
#include "query/bound_name.h"
#include "query/plan.h"
#include "query/predicate.h"
#include "query/projection.h"
#include "query/result.h"
#include "storage/table.h"

namespace kelvane::query {

// One join: the table on side `side` (its index in the scope) joined to the sides before it on
// left_side's `left_column` = its own `right_column`.
struct JoinStep {
  JoinType type = JoinType::kInner;
  std::size_t left_side = 0;
  std::string left_column;
  std::string right_column;
};

// Checks every step as ValidateJoinCondition does, first to last (left table: the step's
// left side), and fails for a kind that is none of the four ("unknown JOIN type: UNKNOWN
// JOIN"). Logs what ValidateJoinCondition logs.
Status ValidateJoins(const Scope& scope, const std::vector<JoinStep>& steps);

// Runs the joins of `scope` (side 0 the FROM table, side i joined by steps[i - 1]), which must
// have passed ValidateJoins, and calls emit(row) for every row of the last step that `where`
// keeps (null: every row), in the order described above. Evaluation failures are recorded in
// `context`. Logs the start and completion of each step.
void RunJoins(const Scope& scope, const std::vector<JoinStep>& steps, const BoundCondition* where,
              EvalContext& context, absl::FunctionRef<void(const RowRef&)> emit);

// Joins `left` and `right` on left.`left_column` = right.`right_column`, with `condition` as the
// WHERE (null: none), and projects each row with the names of `projection` (null or select_all:
// every column) under `labels`. The form of one join that tests use. Fails, before any lock is
// taken or row read, with ValidateJoins's errors.
Expected<ResultRows> ExecuteJoin(const storage::Table* left, const storage::Table* right,
                                 std::string_view left_column, std::string_view right_column,
                                 JoinType join_type, const Condition* condition,
                                 const Projection* projection,
                                 const std::vector<std::string>& labels);

// Checks that both tables exist ("left table is nil", "right table is nil"), that each column is
// in its table's schema ("column '<column>' not found in table '<table>'", left first), and that
// the two column types are the same text ("cannot join incompatible types: <left table>.<left
// column> (<type>) with <right table>.<right column> (<type>)"). Then logs WARN "Joining on
// non-indexed column (consider adding index)" (table, column, and as remedy the CREATE INDEX
// statement that makes one) for the left and then the right column when it has no index. Takes
// each table's read lock for a moment: the caller holds none.
Status ValidateJoinCondition(const storage::Table* left, const storage::Table* right,
                             std::string_view left_column, std::string_view right_column);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_JOIN_H_
