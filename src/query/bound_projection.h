// BoundProjection: a select list bound to the columns of one table, or of the two tables of a
// join, filling each result row's cells straight from the stored cells.
//
// Each label's cell is what the projections over whole rows give under that label (see
// RowProjector and JoinedRowProjector): for SELECT * every column of the schema (joins: every
// "table.column" of the left schema, then of the right one); otherwise the named columns, where
// a reference to another table finds nothing and, on a join, an unqualified name not found as
// it is falls back to the first key in key order that ends in "." + the name. Of several
// references with one output name the last one that finds a value gives it. Immutable; filling
// needs the locks of the tables it reads.

#ifndef KELVANE_QUERY_BOUND_PROJECTION_H_
#define KELVANE_QUERY_BOUND_PROJECTION_H_

#include <span>
#include <vector>

#include "query/bound_name.h"
#include "query/projection.h"
#include "storage/table.h"
#include "value/cell.h"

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

  // Copies the cells of `row` into `cells`, one per label (left absent where the row has none).
  void Fill(const RowRef& row, std::span<value::Cell> cells) const {
    for (std::size_t i = 0; i < labels_.size(); ++i) {
      if (const value::Cell* cell = labels_[i].Read(row)) cells[i] = *cell;
    }
  }

 private:
  std::vector<BoundName> labels_;
};

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_BOUND_PROJECTION_H_
