#include "storage/row_file.h"

#include "json/reader.h"
#include "json/writer.h"

namespace kelvane::storage {

Expected<std::vector<value::Row>> DecodeRows(const std::string& text) {
  return json::ParseRows(text);
}

Expected<std::string> EncodeRows(const std::vector<RowRef>& rows) {
  std::string out;
  json::Writer writer(&out, json::Layout::kIndented);
  writer.BeginArray();
  for (const RowRef& row : rows) {
    if (Status written = writer.WriteRow(*row); !written) return Fail(std::move(written.error()));
  }
  writer.EndArray();
  return out;
}

}  // namespace kelvane::storage
