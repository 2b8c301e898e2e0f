// Rows given as name-to-value maps, read through the query engine's evaluators, and a plain model
// of joined rows to check the join engine against.
//
// Queries once evaluated conditions and select lists on whole rows held as maps; the engine now
// reads cells of tables only. These helpers put a map into tables (every key beyond an empty
// schema, which binds exactly as a column does) so that tests state cases as maps while the
// production evaluator answers them.

#ifndef KELVANE_TESTS_QUERY_ROW_MODEL_H_
#define KELVANE_TESTS_QUERY_ROW_MODEL_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "query/predicate.h"
#include "query/projection.h"
#include "value/row.h"
#include "value/value.h"

namespace kelvane::query::testing {

// A joined row: a map from "table.column" to value.
struct JoinedRow {
  value::Row data;

  const value::Value* Get(std::string_view key) const { return data.Get(key); }
  friend bool operator==(const JoinedRow&, const JoinedRow&) = default;
};

// Whether `condition` holds on `row`, evaluated by BoundCondition. A row whose every key holds a
// dot is read as a joined row (each key "table.column" split at its first dot; at most two
// tables, left before right in key order); any other row as a row of one table. Each comparison
// evaluated is appended to `*evaluated` when given (numbered as written).
bool Holds(const Condition& condition, const value::Row& row,
           std::vector<std::size_t>* evaluated = nullptr);
// As above for a planned predicate; an absent one holds for every row.
bool Holds(const Predicate& predicate, const value::Row& row);

// The result row of `projection` over `row`, a row of the table `table_name`, as BoundProjection
// gives it (labels and extras together).
value::Row ProjectRow(const value::Row& row, const Projection& projection,
                      std::string_view table_name);

// The result row of `projection` over the joined row `row` (split into tables as Holds does).
value::Row ProjectJoined(const JoinedRow& row, const Projection& projection);

// --- The plain model of joined rows. ---

// Every entry of `left` under "<left_name>.<column>" and then every entry of `right` under
// "<right_name>.<column>"; with equal keys the right values replace the left ones.
JoinedRow CombineRows(const value::Row& left, const value::Row& right, std::string_view left_name,
                      std::string_view right_name);

// `row` cut to `projection`: each reference's value under its output name ("table.column" or
// the bare column); an unqualified column not found as it is is searched among the entries in
// key order for a key ending in ".column". Of two references with one output name the later
// one that finds a value wins.
JoinedRow ModelProjectJoined(const JoinedRow& row, const Projection& projection);

}  // namespace kelvane::query::testing

#endif  // KELVANE_TESTS_QUERY_ROW_MODEL_H_
