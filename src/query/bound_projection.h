// BoundProjection: a select list bound to the columns of one table, or of the two tables of a
// join, filling each result row's cells straight from the stored cells.
//
// For SELECT * the labels are every column of the schema (joins: every "table.column" of the
// left schema, then of the right one), and a row's keys beyond the schema come with it as the
// row's extras (joins: as "table.key"). Otherwise the labels are the named columns, where a
// reference qualified by another table finds nothing on a single table and, on a join, an
// unqualified name not found as it is falls back to the first key in key order that ends in
// "." + the name. Of several references with one label the last one that finds a value gives
// it. Immutable; filling needs the locks of the tables it reads.

#ifndef KELVANE_QUERY_BOUND_PROJECTION_H_
#define KELVANE_QUERY_BOUND_PROJECTION_H_

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "query/bound_name.h"
#include "query/projection.h"
#include "query/result.h"
#include "storage/table.h"
#include "value/cell.h"
#include "value/row.h"

namespace kelvane::query {

class BoundProjection {
 public:
  // The select list `projection` over the rows of `table`.
  BoundProjection(const Projection& projection, const storage::Table& table);
  // The select list `projection` over the joined rows of `left` and `right`.
  BoundProjection(const Projection& projection, const storage::Table& left,
                  const storage::Table& right, const JoinedNames& names);

  // The number of labels.
  std::size_t width() const { return labels_.size(); }

  // Appends the result row of `row` to `rows`: one cell per label (absent where the row has
  // none), and the row's extras, if any.
  void Append(const RowRef& row, ResultRows* rows) const {
    Fill(row, rows->AddRow());
    if (!extras_.empty()) AppendExtras(row, rows);
  }

  // Copies the cells of `row` into `cells`, one per label (left absent where the row has none).
  void Fill(const RowRef& row, std::span<value::Cell> cells) const {
    for (std::size_t i = 0; i < labels_.size(); ++i) {
      if (const value::Cell* cell = labels_[i].Read(row)) cells[i] = *cell;
    }
  }

 private:
  // Gives the last row of `rows` the extras `row` holds.
  void AppendExtras(const RowRef& row, ResultRows* rows) const;

  std::vector<BoundName> labels_;
  // SELECT * only: the keys beyond the schemas that are no label, in key order.
  std::vector<std::pair<std::string, BoundName>> extras_;
};

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_BOUND_PROJECTION_H_
