#include "storage/index_builder.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "log/logger.h"
#include "storage/constraint_error.h"
#include "value/cell.h"

namespace kelvane::storage {

namespace {

using value::Cell;

// How many rows ahead the index build fetches the memory of a row's hash slot.
constexpr RowId kPrefetchDistance = 16;

// The position of row `id` among the table's live rows (its place in stored order).
std::size_t PositionOf(const Table& table, RowId id) ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
  std::size_t position = 0;
  table.ForEachRowUnsafe([&](RowId live) { position += live < id ? 1 : 0; });
  return position;
}

Expected<Index> BuildIndex(const Table& table, const Column& column, std::size_t slot,
                           bool is_auto_increment) ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
  Index index{column.name, slot, UniqueIndex(&table.ColumnUnsafe(slot), is_auto_increment)};
  index.keys.Reserve(table.RowCountUnsafe());
  std::optional<Cell> first_key;
  std::size_t position = 0;
  Status failure = Ok();
  table.ForEachRowUnsafe([&](RowId id) ABSL_SHARED_LOCKS_REQUIRED(table.mutex()) {
    if (!failure) return;
    const std::size_t p = position++;
    const Cell& v = table.CellUnsafe(id, slot);
    if (v.is_absent()) {
      if (column.not_null) {
        failure = Fail(
            NewNotNullViolation(table.name(), column.name, static_cast<std::int64_t>(p)).ToError());
      }
      return;
    }
    // Loaded rows have their INT numbers made integers already; a float's fraction is dropped
    // without a check because the sequence only ever needs whole numbers.
    if (is_auto_increment && !v.is_int() && !v.is_float()) {
      std::string text;
      value::AppendCell(&text, v);
      failure = Failf("invalid auto-increment value in {} row {}: {} (want integer)", column.name,
                      p, text);
      return;
    }
    const Cell key = index.keys.KeyOf(v);
    if (first_key.has_value()) {
      const std::string_view previous_type = value::TypeName(*first_key);
      const std::string_view new_type = value::TypeName(key);
      if (previous_type != new_type) {
        log::Warn("type inconsistency in column", {{"column", column.name},
                                                   {"previous_type", previous_type},
                                                   {"new_type", new_type},
                                                   {"row", p}});
      }
    } else {
      first_key = key;
    }
    // Rows are visited in id order and each addition misses the cache at a random place, so
    // the place of a row a little ahead is fetched while this one is added.
    if (const RowId ahead = id + kPrefetchDistance; ahead < table.RowIdLimitUnsafe()) {
      if (!table.CellUnsafe(ahead, slot).is_absent()) index.keys.Prefetch(ahead);
    }
    if (const std::optional<RowId> holder = index.keys.Add(id)) {
      failure = Fail(NewUniqueViolation(table.name(), column.name, key.ToValue(),
                                        {PositionOf(table, *holder), p})
                         .ToError());
    }
  });
  if (!failure) return Fail(std::move(failure.error()));
  return index;
}

}  // namespace

Status BuildIndexes(Table& table) {
  WriterLock lock(table.mutex());
  const Column* auto_column = table.schema().GetAutoIncrementColumn();
  std::vector<Index> indexes;
  for (std::size_t i = 0; i < table.schema().columns.size(); ++i) {
    const Column& column = table.schema().columns[i];
    if (!column.primary_key && !column.unique) continue;
    Expected<Index> index =
        BuildIndex(table, column, table.slot_of_column(i), &column == auto_column);
    if (!index) {
      table.SetIndexesUnsafe(std::move(indexes));
      return Fail(std::move(index.error()));
    }
    const std::size_t unique_values = index->keys.size();
    // A second column of the same name replaces the first one's index, as a map by name would.
    std::erase_if(indexes, [&](const Index& built) { return built.column == column.name; });
    indexes.push_back(*std::move(index));
    log::Debug("index built", {{"table", table.name()},
                               {"column", column.name},
                               {"unique_values", unique_values},
                               {"unique_constraint", true}});
  }
  table.SetIndexesUnsafe(std::move(indexes));
  table.BuildCreatedIndexesUnsafe();
  return Ok();
}

Status BuildDatabaseIndexes(Database& database) {
  for (const std::shared_ptr<Table>& table : database.Tables()) {
    if (Status status = BuildIndexes(*table); !status) {
      return Fail(std::move(status.error())
                      .Wrap(fmt::format("failed to build indexes for table {}: ", table->name())));
    }
  }
  return Ok();
}

}  // namespace kelvane::storage
