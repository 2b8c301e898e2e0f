#include "storage/index_builder.h"

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <utility>

#include "log/logger.h"
#include "storage/constraint_error.h"
#include "storage/float_to_int.h"
#include "value/value.h"

namespace kelvane::storage {

namespace {

// The key under which a row's value goes into the index of `column`.
Expected<value::Value> IndexKey(const Column& column, bool is_auto_increment, std::size_t row,
                                const value::Value& v) {
  if (!is_auto_increment || v.is_int()) return v;
  // Loaded rows have their INT numbers made integers already; the fraction is dropped without
  // a check because the sequence only ever needs whole numbers.
  if (v.is_float()) return value::Value(TruncateToInt64(v.AsFloat()));
  return Failf("invalid auto-increment value in {} row {}: {} (want integer)", column.name, row,
               value::FormatValue(v));
}

Expected<Index> BuildIndex(const Table& table, const Column& column, bool is_auto_increment) {
  Index index;
  index.column = column.name;
  index.unique = true;
  const std::vector<RowRef>& rows = table.RowsUnsafe();
  for (std::size_t p = 0; p < rows.size(); ++p) {
    const value::Value* v = rows[p]->Get(column.name);
    if (v == nullptr) {
      if (column.not_null) {
        return Fail(
            NewNotNullViolation(table.name(), column.name, static_cast<std::int64_t>(p)).ToError());
      }
      continue;
    }
    Expected<value::Value> key = IndexKey(column, is_auto_increment, p, *v);
    if (!key) return Fail(std::move(key.error()));

    if (!index.data.empty()) {
      const std::string_view previous_type = value::TypeName(index.data.begin()->first);
      const std::string_view new_type = value::TypeName(*key);
      if (previous_type != new_type) {
        log::Warn("type inconsistency in column", {{"column", column.name},
                                                   {"previous_type", previous_type},
                                                   {"new_type", new_type},
                                                   {"row", p}});
      }
    }

    Positions& positions = index.data[*key];
    positions.push_back(p);
    if (positions.size() > 1) {
      return Fail(NewUniqueViolation(table.name(), column.name, *key,
                                     std::vector<std::size_t>(positions.begin(), positions.end()))
                      .ToError());
    }
  }
  return index;
}

}  // namespace

Status BuildIndexes(Table& table) {
  std::unique_lock lock(table.mutex());
  const Column* auto_column = table.schema().GetAutoIncrementColumn();
  IndexMap indexes;
  for (const Column& column : table.schema().columns) {
    if (!column.primary_key && !column.unique) continue;
    Expected<Index> index = BuildIndex(table, column, &column == auto_column);
    if (!index) {
      table.SetIndexesUnsafe(std::move(indexes));
      return Fail(std::move(index.error()));
    }
    const std::size_t unique_values = index->data.size();
    const bool unique_constraint = index->unique;
    indexes.insert_or_assign(column.name, *std::move(index));
    log::Debug("index built", {{"table", table.name()},
                               {"column", column.name},
                               {"unique_values", unique_values},
                               {"unique_constraint", unique_constraint}});
  }
  table.SetIndexesUnsafe(std::move(indexes));
  return Ok();
}

Status BuildDatabaseIndexes(Database& database) {
  for (const auto& [name, table] : database.tables) {
    if (Status status = BuildIndexes(*table); !status) {
      return Fail(std::move(status.error())
                      .Wrap(fmt::format("failed to build indexes for table {}: ", name)));
    }
  }
  return Ok();
}

}  // namespace kelvane::storage
