/*
 * Converts rows between maps from key to value and cells in label order, with the keys that match
 * no label kept aside as extras. AppendRow splits a map into those two parts and RowAt joins them
 * again. Extras are tagged with the row added last, so they must be set before the next AddRow.
 */
#include "query/result.h"

#include <algorithm>

namespace kelvane::query {

const value::Row* ResultRows::Extras(std::size_t row) const {
  if (extras_.empty()) return nullptr;
  // Only rows with extras have an entry, so the search may land on a later row: with entries for 2
  // and 5, asking for 3 finds 5 and gives nullptr.
  auto it = std::lower_bound(extras_.begin(), extras_.end(), row,
                             [](const auto& entry, std::size_t r) { return entry.first < r; });
  return it != extras_.end() && it->first == row ? &it->second : nullptr;
}

value::Row RowAt(const Result& result, std::size_t row) {
  value::Row out;
  if (!result.rows || !result.columns) return out;
  const std::span<const value::Cell> cells = (*result.rows)[row];
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Skipping absent cells keeps a missing key out of the map.
    if (!cells[i].is_absent()) out.Set((*result.columns)[i], cells[i].ToValue());
  }
  if (const value::Row* extras = result.rows->Extras(row)) {
    for (const auto& [key, v] : *extras) out.Set(key, v);
  }
  return out;
}

std::vector<value::Row> RowsOf(const Result& result) {
  std::vector<value::Row> rows;
  if (!result.rows) return rows;
  rows.reserve(result.rows->size());
  for (std::size_t i = 0; i < result.rows->size(); ++i) rows.push_back(RowAt(result, i));
  return rows;
}

void AppendRow(const value::Row& row, const std::vector<std::string>& labels, ResultRows* rows) {
  const std::span<value::Cell> cells = rows->AddRow();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (const value::Value* v = row.Get(labels[i])) cells[i] = value::Cell::FromValue(*v);
  }
  // More keys than labels already proves that some key is an extra, so the key-by-key search is
  // then skipped.
  if (row.size() <= labels.size() && std::all_of(row.begin(), row.end(), [&](const auto& entry) {
        return std::find(labels.begin(), labels.end(), entry.first) != labels.end();
      })) {
    return;
  }
  value::Row extras;
  for (const auto& [key, v] : row) {
    if (std::find(labels.begin(), labels.end(), key) == labels.end()) extras.Append(key, v);
  }
  rows->SetExtras(std::move(extras));
}

ResultRows RowsUnderLabels(const std::vector<value::Row>& rows,
                           const std::vector<std::string>& labels) {
  ResultRows out(labels.size());
  for (const value::Row& row : rows) AppendRow(row, labels, &out);
  return out;
}

}  // namespace kelvane::query
