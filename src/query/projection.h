// Projection: the select list of a statement, as the planner hands it to the executor.
//
// Plain values; immutable once built and safe to share between threads.

#ifndef KELVANE_QUERY_PROJECTION_H_
#define KELVANE_QUERY_PROJECTION_H_

#include <string>
#include <vector>

namespace kelvane::query {

// One entry of a select list.
struct ColumnRef {
  std::string table;   // the qualifier written before the column; empty when unqualified
  std::string column;  // the column name

  // The label of this column in results, and the key under which a joined row holds it:
  // "table.column" when qualified, else `column`.
  std::string OutputName() const;

  friend bool operator==(const ColumnRef&, const ColumnRef&) = default;
};

struct Projection {
  std::vector<ColumnRef> columns;  // in select-list order; empty when select_all
  bool select_all = false;         // SELECT *: every column, `columns` not consulted

  friend bool operator==(const Projection&, const Projection&) = default;
};

// A projection that selects every column.
Projection NewProjection();

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_PROJECTION_H_
