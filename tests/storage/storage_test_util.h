// Helpers shared by the storage tests: a canonical form of a table's indexes for comparing them
// with a fresh build.

#ifndef KELVANE_TESTS_STORAGE_STORAGE_TEST_UTIL_H_
#define KELVANE_TESTS_STORAGE_STORAGE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "storage/index_builder.h"
#include "storage/table.h"
#include "value/cell.h"
#include "value/value.h"
#include "testing/table_rows.h"

namespace kelvane::storage::testing {

// A table's indexes in a comparable form: column -> sorted (key text with its type, positions).
using IndexSnapshot =
    std::map<std::string, std::vector<std::pair<std::string, std::vector<std::size_t>>>>;

inline IndexSnapshot SnapshotIndexesUnsafe(const Table& table) {
  // A row's position is its place among the live rows in stored order, whatever its id.
  std::map<RowId, std::size_t> positions;
  table.ForEachRowUnsafe([&](RowId id) { positions.emplace(id, positions.size()); });
  IndexSnapshot snapshot;
  for (const Index& index : table.IndexesUnsafe()) {
    auto& entries = snapshot[index.column];
    index.keys.ForEach([&](RowId id) {
      const value::Cell key = index.keys.KeyOf(table.CellUnsafe(id, index.slot));
      std::string text;
      value::AppendCell(&text, key);
      entries.emplace_back(std::string(value::TypeName(key)) + ":" + text,
                           std::vector<std::size_t>{positions.at(id)});
    });
    std::sort(entries.begin(), entries.end());
  }
  return snapshot;
}

inline IndexSnapshot SnapshotIndexes(const Table& table) {
  std::shared_lock lock(table.mutex());
  return SnapshotIndexesUnsafe(table);
}

// The indexes that a full build over the table's current rows gives.
inline IndexSnapshot RebuiltIndexes(const Table& table) {
  Table fresh(table.name(), table.path(), table.schema(), kelvane::testing::SelectAll(table), 0);
  const Status built = BuildIndexes(fresh);
  EXPECT_TRUE(built.has_value()) << built.error().message();
  return SnapshotIndexes(fresh);
}

}  // namespace kelvane::storage::testing

#endif  // KELVANE_TESTS_STORAGE_STORAGE_TEST_UTIL_H_
