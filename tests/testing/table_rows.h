// A table's rows as name-to-value maps, for tests that compare whole rows, and updates and deletes
// that choose their rows by such a map.

#ifndef KELVANE_TESTS_TESTING_TABLE_ROWS_H_
#define KELVANE_TESTS_TESTING_TABLE_ROWS_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "storage/table.h"
#include "value/row.h"

namespace kelvane::testing {

using RowPredicate = std::function<bool(const value::Row&)>;

// Row `id` of `table` as a map, its keys beyond the schema included. The caller holds the
// table's lock.
inline value::Row RowOf(const storage::Table& table, storage::RowId id) {
  value::Row row;
  for (std::size_t slot = 0; slot < table.slot_count(); ++slot) {
    const value::Cell& cell = table.CellUnsafe(id, slot);
    if (!cell.is_absent()) row.Set(table.slot_name(slot), cell.ToValue());
  }
  return row;
}

// The live rows for which `predicate` holds (every row without one), in stored order.
inline std::vector<value::Row> Select(const storage::Table& table,
                                      const RowPredicate& predicate = nullptr) {
  std::shared_lock lock(table.mutex());
  std::vector<value::Row> rows;
  table.ForEachRowUnsafe([&](storage::RowId id) {
    value::Row row = RowOf(table, id);
    if (!predicate || predicate(row)) rows.push_back(std::move(row));
  });
  return rows;
}

inline std::vector<value::Row> SelectAll(const storage::Table& table) { return Select(table); }

// Rows as "{key=value, ...}" in key order.
inline std::vector<std::string> Render(const std::vector<value::Row>& rows) {
  std::vector<std::string> rendered;
  for (const value::Row& row : rows) {
    std::string text = "{";
    for (const auto& [key, v] : row) {
      if (text.size() > 1) text += ", ";
      text += key + "=" + value::FormatValue(v);
    }
    rendered.push_back(text + "}");
  }
  return rendered;
}

// The finder of the rows for which `predicate` holds.
inline auto Where(const RowPredicate& predicate) {
  return [&predicate](const storage::Table& table, std::vector<storage::RowId>* matches) {
    table.ForEachRowUnsafe([&](storage::RowId id) {
      if (predicate(RowOf(table, id))) matches->push_back(id);
    });
  };
}

inline Expected<std::int64_t> UpdateWhere(storage::Table& table, const RowPredicate& predicate,
                                          const value::Row& updates) {
  return table.Update(Where(predicate), updates);
}

// Deletes the rows for which `predicate` holds; returns how many (a delete without a sink
// cannot fail).
inline std::int64_t DeleteWhere(storage::Table& table, const RowPredicate& predicate) {
  return table.Delete(Where(predicate)).value();
}

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_TESTING_TABLE_ROWS_H_
