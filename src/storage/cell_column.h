// CellColumn: the cells of one column of a table, by row id.
//
// Cells sit in blocks of 65,536 (1 MiB) that never move once allocated, so a growing column
// copies nothing it already holds and claims memory a block at a time; only the first block
// grows by doubling, so that a small table stays small. Reading a cell costs one more step than
// a flat array. A value type without synchronization: the owning table's lock guards it.

#ifndef KELVANE_STORAGE_CELL_COLUMN_H_
#define KELVANE_STORAGE_CELL_COLUMN_H_

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "value/cell.h"

namespace kelvane::storage {

// A row's place in its table: rows are numbered in the order they were stored, and a row keeps
// its number until the table is compacted.
using RowId = std::uint32_t;

class CellColumn {
 public:
  static constexpr unsigned kBlockShift = 16;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockShift;

  const value::Cell& operator[](std::size_t id) const {
    return blocks_[id >> kBlockShift][id & (kBlockSize - 1)];
  }
  value::Cell& operator[](std::size_t id) {
    return blocks_[id >> kBlockShift][id & (kBlockSize - 1)];
  }

  std::size_t size() const { return size_; }

  void push_back(value::Cell cell) {
    const std::size_t block = size_ >> kBlockShift;
    if (block == blocks_.size()) {
      blocks_.emplace_back();
      if (block > 0) blocks_.back().reserve(kBlockSize);
    }
    blocks_[block].push_back(std::move(cell));
    ++size_;
  }

  // Makes room for `n` cells, so that pushing up to `n` allocates nothing.
  void Reserve(std::size_t n) {
    if (n <= size_) return;
    const std::size_t block = (n - 1) >> kBlockShift;
    if (block >= blocks_.size()) {
      blocks_.reserve(block + 1);
      while (blocks_.size() <= block) {
        blocks_.emplace_back();
        if (blocks_.size() > 1) blocks_.back().reserve(kBlockSize);
      }
    }
    // The first block grows by doubling, as pushing would grow it.
    std::vector<value::Cell>& first = blocks_[0];
    if (block == 0 && first.capacity() < n) first.reserve(std::max(n, 2 * first.capacity()));
  }

  // Keeps the first `n` cells, or adds absent ones up to `n`.
  void resize(std::size_t n) {
    if (size_ > n) {
      while (size_ > n) {
        blocks_[(size_ - 1) >> kBlockShift].pop_back();
        --size_;
      }
      // Blocks past the last cell, emptied or only reserved, go.
      blocks_.resize(size_ == 0 ? 0 : ((size_ - 1) >> kBlockShift) + 1);
    }
    while (size_ < n) push_back(value::Cell());
  }

  // Gives back the room a column that shrank no longer needs.
  void shrink_to_fit() {
    if (!blocks_.empty()) blocks_.back().shrink_to_fit();
  }

  // The cells allocated room for.
  std::size_t capacity() const {
    std::size_t cells = 0;
    for (const std::vector<value::Cell>& block : blocks_) cells += block.capacity();
    return cells;
  }

 private:
  // Block k holds the cells of ids k * kBlockSize and on.
  std::vector<std::vector<value::Cell>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_CELL_COLUMN_H_
