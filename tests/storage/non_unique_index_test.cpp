// NonUniqueIndex against a plain map from key to rows, through a long random run of additions,
// removals (heads of chains included) and cell changes between them.

#include "storage/non_unique_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "storage/cell_column.h"
#include "value/cell.h"

namespace kelvane::storage {
namespace {

using value::Cell;

// A key's text with its kind, so that 3 and 3.0 stay apart.
std::string Name(const Cell& cell) {
  return value::FormatValue(cell.ToValue()) + "/" + std::string(value::TypeName(cell));
}

std::vector<RowId> Matches(const NonUniqueIndex& index, const Cell& key) {
  std::vector<RowId> ids;
  index.ForEachMatch(key, [&](RowId id) { ids.push_back(id); });
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(NonUniqueIndexTest, FindsEveryRowOfAKeyThroughAddsRemovesAndChanges) {
  constexpr RowId kRows = 300;
  CellColumn cells;
  for (RowId id = 0; id < kRows; ++id) cells.push_back(Cell());
  NonUniqueIndex index(&cells);
  std::vector<bool> indexed(kRows, false);
  std::mt19937 random(11);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  // Keys of several kinds, the integer 3 and the float 3.0 among them (distinct keys).
  auto key_of = [&](int n) {
    switch (n % 4) {
      case 0:
        return Cell::Int(n / 4);
      case 1:
        return Cell::Float(static_cast<double>(n / 4));
      case 2:
        return Cell::Text("k" + std::to_string(n / 4));
      default:
        return Cell::Bool(n % 8 == 3);
    }
  };
  for (int step = 0; step < 20000; ++step) {
    const RowId id = static_cast<RowId>(pick(0, kRows - 1));
    if (indexed[id]) {
      index.Remove(id);
      indexed[id] = false;
      // Sometimes the row comes back under another key, as an update does.
      if (pick(0, 1) == 0) continue;
    }
    cells.Mutable(id) = key_of(pick(0, 23));
    index.Add(id);
    indexed[id] = true;
  }
  std::map<std::string, std::vector<RowId>> expected;
  std::set<std::string> seen;
  for (RowId id = 0; id < kRows; ++id) {
    if (indexed[id]) expected[Name(cells[id])].push_back(id);
  }
  std::size_t keys = 0;
  for (int n = 0; n < 24; ++n) {
    const Cell key = key_of(n);
    const std::string name = Name(key);
    if (!seen.insert(name).second) continue;
    EXPECT_EQ(Matches(index, key), expected[name]) << name;
    EXPECT_EQ(index.CountMatches(key), expected[name].size()) << name;
    keys += expected[name].empty() ? 0 : 1;
  }
  EXPECT_EQ(index.key_count(), keys);
  EXPECT_TRUE(Matches(index, Cell::Text("absent")).empty());
}

}  // namespace
}  // namespace kelvane::storage
