// CellColumn: the cells of one column of a table, by row id.
//
// Cells sit in blocks of 65,536 (1 MiB) that never move once allocated, so a growing column
// copies nothing it already holds and claims memory a block at a time; only the first block
// grows by doubling, so that a small table stays small. Reading a cell costs one more step than
// a flat array.
//
// Copies share blocks: copying a column costs a pointer per block, and the first write to a block
// that a copy still shares copies that block alone (copy on write). A checkpoint takes its
// snapshot of a table this way, so writers wait for the pointers to be copied, not the cells.
//
// A value type without synchronization: the owning table's lock guards it. A copy may be read on
// another thread, without the table's lock, while the table goes on writing its own column: the
// two never write a block they share.

#ifndef KELVANE_STORAGE_CELL_COLUMN_H_
#define KELVANE_STORAGE_CELL_COLUMN_H_

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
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
    return cells_[id >> kBlockShift][id & (kBlockSize - 1)];
  }

  // The cell of row `id`, to be changed. Copies its block first when a copy of the column shares
  // it (which allocates: call Unshare beforehand where a failed allocation must change nothing).
  value::Cell& Mutable(std::size_t id) {
    const std::size_t block = id >> kBlockShift;
    return Own(block)[id & (kBlockSize - 1)];
  }

  // Makes the block of row `id` this column's own, so that Mutable(id) allocates nothing.
  void Unshare(std::size_t id) { (void)Own(id >> kBlockShift); }
  // Makes every block this column's own.
  void UnshareAll() {
    for (std::size_t block = 0; block < blocks_.size(); ++block) (void)Own(block);
  }

  std::size_t size() const { return size_; }

  void push_back(value::Cell cell) {
    const std::size_t block = size_ >> kBlockShift;
    if (block == blocks_.size()) AddBlock();
    Block& cells = Own(block);
    cells.push_back(std::move(cell));
    cells_[block] = cells.data();
    ++size_;
  }

  // Makes room for `n` cells, so that pushing up to `n` allocates nothing.
  void Reserve(std::size_t n) {
    if (n <= size_) return;
    const std::size_t last = (n - 1) >> kBlockShift;
    if (last >= blocks_.size()) {
      blocks_.reserve(last + 1);
      cells_.reserve(last + 1);
      while (blocks_.size() <= last) AddBlock();
    }
    // The block that the next push fills must not be shared either.
    if (size_ < blocks_.size() * kBlockSize) (void)Own(size_ >> kBlockShift);
    // The first block grows by doubling, as pushing would grow it.
    if (last == 0) {
      Block& first = Own(0);
      if (first.capacity() < n) first.reserve(std::max(n, 2 * first.capacity()));
      cells_[0] = first.data();
    }
  }

  // Keeps the first `n` cells, or adds absent ones up to `n`.
  void resize(std::size_t n) {
    if (size_ > n) {
      while (size_ > n) {
        const std::size_t block = (size_ - 1) >> kBlockShift;
        Own(block).pop_back();
        --size_;
      }
      // Blocks past the last cell, emptied or only reserved, go.
      const std::size_t keep = size_ == 0 ? 0 : ((size_ - 1) >> kBlockShift) + 1;
      blocks_.resize(keep);
      cells_.resize(keep);
    }
    while (size_ < n) push_back(value::Cell());
  }

  // Gives back the room a column that shrank no longer needs.
  void shrink_to_fit() {
    if (blocks_.empty()) return;
    Block& last = Own(blocks_.size() - 1);
    last.shrink_to_fit();
    cells_.back() = last.data();
  }

  // The cells allocated room for (a block shared with a copy counts in full for each).
  std::size_t capacity() const {
    std::size_t cells = 0;
    for (const std::shared_ptr<Block>& block : blocks_) cells += block->capacity();
    return cells;
  }

 private:
  using Block = std::vector<value::Cell>;

  void AddBlock() {
    auto block = std::make_shared<Block>();
    if (!blocks_.empty()) block->reserve(kBlockSize);
    cells_.reserve(blocks_.size() + 1);
    blocks_.push_back(std::move(block));
    cells_.push_back(blocks_.back()->data());
  }

  // Block number `block`, copied first when a copy of the column shares it.
  Block& Own(std::size_t block) {
    std::shared_ptr<Block>& shared = blocks_[block];
    if (shared.use_count() == 1) {
      // The copy that shared the block may have just let it go on another thread: its reads of
      // the block come before this column's writes.
      std::atomic_thread_fence(std::memory_order_acquire);
      return *shared;
    }
    auto own = std::make_shared<Block>();
    own->reserve(block == 0 ? shared->capacity() : kBlockSize);
    own->assign(shared->begin(), shared->end());
    shared = std::move(own);
    cells_[block] = shared->data();
    return *shared;
  }

  // Block k holds the cells of ids k * kBlockSize and on; cells_[k] is its first cell, kept
  // beside it so that reading a cell costs two loads, as with plain vectors.
  std::vector<std::shared_ptr<Block>> blocks_;
  std::vector<value::Cell*> cells_;
  std::size_t size_ = 0;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_CELL_COLUMN_H_
