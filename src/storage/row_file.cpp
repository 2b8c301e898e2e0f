#include "storage/row_file.h"

#include <algorithm>

#include "json/reader.h"
#include "json/writer.h"

namespace kelvane::storage {

Expected<std::vector<value::Row>> DecodeRows(const std::string& text,
                                             std::span<const std::string> integer_columns) {
  return json::ParseRows(text, integer_columns);
}

Expected<std::string> EncodeRows(const Table& table) {
  // Members go out in key order: the slots sorted by name, merged with a row's extra keys.
  std::vector<std::size_t> slots(table.slot_count());
  for (std::size_t slot = 0; slot < slots.size(); ++slot) slots[slot] = slot;
  std::sort(slots.begin(), slots.end(),
            [&](std::size_t a, std::size_t b) { return table.slot_name(a) < table.slot_name(b); });

  std::string out;
  json::Writer writer(&out, json::Layout::kIndented);
  writer.BeginArray();
  Status status = Ok();
  table.ForEachRowUnsafe([&](RowId id) {
    if (!status) return;
    const value::Row* extras = table.ExtrasUnsafe(id);
    auto extra = extras != nullptr ? extras->begin() : value::Row::const_iterator();
    const auto extras_end = extras != nullptr ? extras->end() : value::Row::const_iterator();
    writer.BeginObject();
    for (const std::size_t slot : slots) {
      for (; extra != extras_end && extra->first < table.slot_name(slot); ++extra) {
        writer.Key(extra->first);
        if (status = writer.WriteValue(extra->second); !status) return;
      }
      const value::Cell& cell = table.CellUnsafe(id, slot);
      if (cell.is_absent()) continue;
      writer.Key(table.slot_name(slot));
      if (status = writer.WriteCell(cell); !status) return;
    }
    for (; extra != extras_end; ++extra) {
      writer.Key(extra->first);
      if (status = writer.WriteValue(extra->second); !status) return;
    }
    writer.EndObject();
  });
  if (!status) return Fail(std::move(status.error()));
  writer.EndArray();
  return out;
}

Expected<std::string> EncodeRows(const std::vector<value::Row>& rows) {
  std::string out;
  json::Writer writer(&out, json::Layout::kIndented);
  writer.BeginArray();
  for (const value::Row& row : rows) {
    if (Status written = writer.WriteRow(row); !written) return Fail(std::move(written.error()));
  }
  writer.EndArray();
  return out;
}

}  // namespace kelvane::storage
