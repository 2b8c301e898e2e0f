// The table's support for the journal: ordinals that name rows across compactions and saves,
// snapshots that share the cells with the table, and deleted rows put back.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <shared_mutex>
#include <string>
#include <vector>

#include "storage/index_builder.h"
#include "storage/journal_test_util.h"
#include "storage/storage_test_util.h"
#include "storage/table.h"
#include "testing/error_text.h"
#include "testing/table_rows.h"

namespace kelvane::storage {
namespace {

using kelvane::testing::ErrorText;
using testing::RebuiltIndexes;
using testing::SnapshotIndexes;
using value::Row;

std::unique_ptr<Table> ItemsWith(int rows) {
  std::vector<Row> data;
  for (int i = 1; i <= rows; ++i) {
    data.push_back(Row{{"id", i}, {"name", "n" + std::to_string(i)}, {"score", i + 0.5}});
  }
  auto table = std::make_unique<Table>("items", "/nowhere/items", testing::ItemsSchema(),
                                       std::move(data), rows);
  const Status built = BuildIndexes(*table);
  EXPECT_TRUE(built.has_value()) << ErrorText(built);
  return table;
}

Status DeleteIds(Table& table, std::vector<RowId> ids) {
  Expected<std::int64_t> deleted =
      table.Delete([&](const Table&, std::vector<RowId>* matches) { *matches = ids; });
  if (!deleted) return Fail(deleted.error());
  return Ok();
}

TEST(TableOrdinalsTest, OrdinalsAreThePlacesAmongLiveRowsBothWays) {
  // Enough rows for several counting blocks, and deletes spread so that no compaction runs.
  auto table = ItemsWith(20'000);
  std::mt19937 random(3);
  std::vector<bool> deleted(20'000, false);
  std::vector<RowId> chosen;
  for (RowId id = 0; id < 20'000; ++id) {
    if (random() % 5 == 0) chosen.push_back(id);
  }
  ASSERT_TRUE(DeleteIds(*table, chosen).has_value());
  for (const RowId id : chosen) deleted[id] = true;

  std::shared_lock lock(table->mutex());
  std::vector<RowId> live;
  std::vector<std::uint32_t> expected;
  std::uint32_t deleted_before = 0;
  for (RowId id = 0; id < 20'000; ++id) {
    if (deleted[id]) {
      ++deleted_before;
      continue;
    }
    live.push_back(id);
    expected.push_back(id - deleted_before);
  }
  std::vector<std::uint32_t> ordinals;
  table->OrdinalsOfUnsafe(live, &ordinals);
  EXPECT_EQ(ordinals, expected);
  std::vector<RowId> back;
  ASSERT_TRUE(table->IdsOfOrdinalsUnsafe(ordinals, &back).has_value());
  EXPECT_EQ(back, live);

  // Out of range, or not ascending: refused.
  back.clear();
  const std::uint32_t count = static_cast<std::uint32_t>(table->RowCountUnsafe());
  EXPECT_FALSE(table->IdsOfOrdinalsUnsafe(std::vector<std::uint32_t>{count}, &back).has_value());
  EXPECT_FALSE(table->IdsOfOrdinalsUnsafe(std::vector<std::uint32_t>{3, 3}, &back).has_value());
}

TEST(TableSnapshotTest, ASnapshotKeepsItsStateWhileTheTableChanges) {
  auto table = ItemsWith(70'000);  // two cell blocks
  ASSERT_TRUE(DeleteIds(*table, {5, 69'999}).has_value());
  std::unique_ptr<Table> snapshot;
  {
    std::shared_lock lock(table->mutex());
    snapshot = table->SnapshotUnsafe("/elsewhere/items");
  }
  const auto before = kelvane::testing::SelectAll(*snapshot);
  EXPECT_EQ(before, kelvane::testing::SelectAll(*table));
  EXPECT_EQ(snapshot->path(), "/elsewhere/items");
  EXPECT_EQ(snapshot->LastInsertId(), 70'000);

  // Changes in both blocks, an insert, deletes past the half (a compaction): none reaches the
  // snapshot.
  ASSERT_TRUE(table
                  ->Update(
                      [](const Table&, std::vector<RowId>* m) {
                        *m = {0, 66'000};
                      },
                      Row{{"note", "changed"}})
                  .has_value());
  ASSERT_TRUE(table->Insert(Row{{"name", "new"}}).has_value());
  std::vector<RowId> most;
  for (RowId id = 100; id < 60'000; ++id) most.push_back(id);
  ASSERT_TRUE(DeleteIds(*table, most).has_value());
  EXPECT_EQ(kelvane::testing::SelectAll(*snapshot), before);
  EXPECT_EQ(snapshot->LastInsertId(), 70'000);
  EXPECT_EQ(kelvane::testing::SelectAll(*table).size(), 69'998u - 59'900u + 1u);
  EXPECT_EQ(SnapshotIndexes(*table), RebuiltIndexes(*table));
}

TEST(TableRestoreTest, DeletedRowsComeBackInTheirPlaces) {
  auto table = ItemsWith(10);
  const auto all = kelvane::testing::SelectAll(*table);
  // Rows 2, 3 and 9 (ordinals), then more than half, which compacts the table.
  ASSERT_TRUE(DeleteIds(*table, {2, 3, 9}).has_value());
  ASSERT_TRUE(DeleteIds(*table, {0, 1, 4, 5}).has_value());
  ASSERT_EQ(kelvane::testing::SelectAll(*table).size(), 3u);

  const auto cells_of = [&](std::vector<std::size_t> positions) {
    std::vector<value::Cell> cells;
    for (const std::size_t p : positions) {
      for (std::size_t slot = 0; slot < table->slot_count(); ++slot) {
        const value::Value* v = all[p].Get(table->slot_name(slot));
        cells.push_back(v == nullptr ? value::Cell() : value::Cell::FromValue(*v));
      }
    }
    return cells;
  };
  // Taken back newest first: the second delete, then the first.
  ASSERT_EQ(
      ErrorText(table->RestoreRows(std::vector<std::uint32_t>{0, 1, 2, 3}, cells_of({0, 1, 4, 5}))),
      "<ok>");
  ASSERT_EQ(ErrorText(table->RestoreRows(std::vector<std::uint32_t>{2, 3, 9}, cells_of({2, 3, 9}))),
            "<ok>");
  EXPECT_EQ(kelvane::testing::SelectAll(*table), all);
  EXPECT_EQ(SnapshotIndexes(*table), RebuiltIndexes(*table));

  // Places beyond the rows, or cells that do not fit, change nothing.
  EXPECT_FALSE(table->RestoreRows(std::vector<std::uint32_t>{12}, cells_of({0})).has_value());
  EXPECT_FALSE(table->RestoreRows(std::vector<std::uint32_t>{0}, cells_of({0, 1})).has_value());
  EXPECT_EQ(kelvane::testing::SelectAll(*table), all);
}

}  // namespace
}  // namespace kelvane::storage
