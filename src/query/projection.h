// Projection: cuts a result row down to the columns of a select list and decides the key under
// which each selected value is stored.
//
// Two forms: rows of a single table (bare column keys) and joined rows (qualified keys). Neither
// fails: a selected column that cannot be found is left out of the output row. The projectors
// precompute what a select list needs once, so that projecting many rows does no per-row work
// on the list itself.
//
// Pure functions over values; projectors are immutable once built and may be shared by threads.

#ifndef KELVANE_QUERY_PROJECTION_H_
#define KELVANE_QUERY_PROJECTION_H_

#include <string>
#include <string_view>
#include <vector>

#include "query/joined_row.h"
#include "value/row.h"

namespace kelvane::query {

// One entry of a select list.
struct ColumnRef {
  std::string table;   // the qualifier written before the column; empty when unqualified
  std::string column;  // the column name
  std::string alias;   // the output name to use instead; empty when there is none

  // The key under which a joined row holds this column: "table.column" when qualified, else
  // `column`.
  std::string JoinedKey() const;
  // The key and label of this column in results: `alias` when not empty, else JoinedKey().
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

// Projects one row of the table `table_name` (bare column keys) into a new row. With no
// projection or select_all, a copy of every entry. Otherwise, for each reference in order: one
// qualified by another table than `table_name` (exact) is skipped; the column is looked up by
// its bare name and, when present, stored under the reference's output name (a later reference
// with the same output name wins). The result never shares storage with `row`.
value::Row ProjectRow(const value::Row& row, const Projection* projection,
                      std::string_view table_name);

// Projects a joined row. With no projection or select_all, `row` itself. Otherwise a new row
// where each reference's value is stored under its alias, else its lookup name ("table.column",
// or the bare column when unqualified). An unqualified column not found under its bare name is
// searched among the entries, in key order, for a key ending in ".column"; the first match is
// taken. A qualified column is only looked up under its qualified key.
JoinedRow ProjectJoinedRow(JoinedRow row, const Projection* projection);

// ProjectRow with the select list prepared once for many rows of one table.
class RowProjector {
 public:
  // `projection` may be null (select every column). Keeps no reference to its arguments.
  RowProjector(const Projection* projection, std::string_view table_name);

  // As ProjectRow(row, projection, table_name).
  value::Row Project(const value::Row& row) const;

 private:
  struct Step {
    std::string column;  // looked up in the row
    std::string output;  // stored under
  };

  bool select_all_ = true;
  std::vector<Step> steps_;  // by output name, select-list order among equal names
};

// ProjectJoinedRow with the select list prepared once for many joined rows.
class JoinedRowProjector {
 public:
  // `projection` may be null (select every column). Keeps no reference to its arguments.
  explicit JoinedRowProjector(const Projection* projection);

  bool select_all() const { return select_all_; }

  // As ProjectJoinedRow(row, projection).
  JoinedRow Project(JoinedRow row) const;

  // One selected column, prepared.
  struct Step {
    std::string lookup;   // "table.column", or the bare column
    std::string output;   // the alias, else `lookup`
    bool search = false;  // unqualified: fall back to the ".column" suffix search
  };

  // The prepared select list in the order output rows are built: by output name, select-list
  // order among equal names. Empty when select_all(). Valid as long as the projector.
  const std::vector<Step>& steps() const { return steps_; }

 private:
  bool select_all_ = true;
  std::vector<Step> steps_;  // by output name, select-list order among equal names
};

// Whether the key `key` names the column `column` for the suffix search of unqualified names on
// joined rows: the key equals "<anything>.column". Exposed for the join engine.
bool KeyHasColumnSuffix(std::string_view key, std::string_view column);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_PROJECTION_H_
