// Result: what every statement returns, whichever front end sent it. The shell prints it as a
// table, the query server sends it as JSON.
//
// A select's rows are cells in label order: the cell under a label is what the row holds under
// that key, absent when the row has no such key. A row read whole from a table whose files give
// it keys beyond the schema also carries those keys.
//
// A Result and everything in it are new values made for one statement; nothing in it is shared
// with a table (long texts are shared immutable blocks), so front ends read it without any lock.

#ifndef KELVANE_QUERY_RESULT_H_
#define KELVANE_QUERY_RESULT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "value/cell.h"
#include "value/row.h"

namespace kelvane::query {

struct ColumnMetadata {
  std::string name;  // the column's label, equal to the matching entry of Result::columns
  std::string type;  // the schema type, or "TEXT" when the label matches no schema column

  friend bool operator==(const ColumnMetadata&, const ColumnMetadata&) = default;
};

// The rows of a select, each a run of cells in label order. Rows are kept in blocks of about a
// megabyte that never move, so that a large result grows without copying what it holds.
class ResultRows {
 public:
  explicit ResultRows(std::size_t width = 0)
      : width_(width),
        rows_per_block_(std::max<std::size_t>(1, kBlockCells / std::max<std::size_t>(width, 1))) {}

  // The number of labels.
  std::size_t width() const { return width_; }
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }

  // Row `row`'s cells, in label order.
  std::span<const value::Cell> operator[](std::size_t row) const {
    return std::span<const value::Cell>(
        blocks_[row / rows_per_block_].data() + (row % rows_per_block_) * width_, width_);
  }

  // Appends a row of absent cells and returns them to be filled; valid until the next AddRow.
  std::span<value::Cell> AddRow() {
    const std::size_t block = rows_ / rows_per_block_;
    if (block == blocks_.size()) {
      blocks_.emplace_back();
      // The first block grows with the result; later ones are taken whole.
      if (block > 0) blocks_.back().reserve(rows_per_block_ * width_);
    }
    std::vector<value::Cell>& cells = blocks_[block];
    cells.resize(cells.size() + width_);
    ++rows_;
    return std::span<value::Cell>(cells.data() + cells.size() - width_, width_);
  }

  // The last row's keys beyond the labels (none of them a label), in key order.
  void SetExtras(value::Row extras) { extras_.emplace_back(rows_ - 1, std::move(extras)); }

  // Row `row`'s keys beyond the labels, or nullptr when it has none.
  const value::Row* Extras(std::size_t row) const;

 private:
  static constexpr std::size_t kBlockCells = 65536;

  std::size_t width_;
  std::size_t rows_per_block_;
  std::size_t rows_ = 0;
  std::vector<std::vector<value::Cell>> blocks_;
  std::vector<std::pair<std::size_t, value::Row>> extras_;  // by ascending row
};

struct Result {
  // Output labels, present for selects only (absent, not empty, for every other statement).
  std::optional<std::vector<std::string>> columns;
  // One entry per column, matched by position; present exactly when `columns` is.
  std::optional<std::vector<ColumnMetadata>> metadata;
  // Present for selects, even when empty; as wide as `columns`.
  std::optional<ResultRows> rows;
  std::string message;
  // Rows changed or removed by UPDATE and DELETE; 0 otherwise.
  std::int64_t rows_affected = 0;
  // Set only in a failure reply made by the query server.
  std::string error;
};

// Row `row` of `result` as a map from key to value: each label holding a present cell, and the
// row's keys beyond the labels. This is the object a JSON reply shows for the row.
value::Row RowAt(const Result& result, std::size_t row);

// Every row of `result` as RowAt gives it; empty when the result has no rows.
std::vector<value::Row> RowsOf(const Result& result);

// The rows `rows` under `labels`, each as AppendRow makes it.
ResultRows RowsUnderLabels(const std::vector<value::Row>& rows,
                           const std::vector<std::string>& labels);

// Appends to `rows` the row that `row` is under `labels`: each label's cell is the value `row`
// holds under it, and the keys of `row` that are no label become the row's extras.
void AppendRow(const value::Row& row, const std::vector<std::string>& labels, ResultRows* rows);

}  // namespace kelvane::query

#endif  // KELVANE_QUERY_RESULT_H_
