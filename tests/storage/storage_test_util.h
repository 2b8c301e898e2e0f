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
#include "value/value.h"

namespace kelvane::storage::testing {

// A table's indexes in a comparable form: column -> sorted (key text with its type, positions).
using IndexSnapshot =
    std::map<std::string, std::vector<std::pair<std::string, std::vector<std::size_t>>>>;

inline IndexSnapshot SnapshotIndexesUnsafe(const Table& table) {
  IndexSnapshot snapshot;
  for (const auto& [column, index] : table.IndexesUnsafe()) {
    auto& entries = snapshot[column];
    for (const auto& [key, positions] : index.data) {
      entries.emplace_back(std::string(value::TypeName(key)) + ":" + value::FormatValue(key),
                           std::vector<std::size_t>(positions.begin(), positions.end()));
    }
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
  std::vector<value::Row> rows;
  for (const RowRef& row : table.SelectAll()) rows.push_back(*row);
  Table fresh(table.name(), table.path(), table.schema(), std::move(rows), 0);
  const Status built = BuildIndexes(fresh);
  EXPECT_TRUE(built.has_value()) << built.error().message();
  return SnapshotIndexes(fresh);
}

}  // namespace kelvane::storage::testing

#endif  // KELVANE_TESTS_STORAGE_STORAGE_TEST_UTIL_H_
