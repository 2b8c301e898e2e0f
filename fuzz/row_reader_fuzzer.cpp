// Fuzz target: reading a table's data file into rows, then checking each row against a schema
// with one column of every type, as a load does.
//
// Entry point: storage::DecodeRows, the loader's "bytes in, rows or an error out" step.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/row_file.h"
#include "storage/row_validation.h"
#include "storage/table_schema.h"

namespace {

kelvane::storage::TableSchema Schema() {
  kelvane::storage::TableSchema schema;
  schema.table_name = "t";
  schema.columns = {
      {"id", "INT", true, true, true, true},      {"f", "FLOAT", false, false, false, false},
      {"s", "TEXT", false, true, false, false},   {"b", "BOOL", false, false, true, false},
      {"d", "DATE", false, false, false, false},  {"t", "TIME", false, false, false, false},
      {"e", "EMAIL", false, false, false, false},
  };
  return schema;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kelvane::storage::TableSchema schema = Schema();
  // As the loader reads it: with the spare room that lets the parser work in place.
  std::string text;
  text.reserve(size + kelvane::storage::kDecodePadding);
  text.assign(reinterpret_cast<const char*>(data), size);
  auto rows = kelvane::storage::DecodeRows(text);
  if (!rows) return 0;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    (void)kelvane::storage::ValidateRow(schema.table_name, schema, (*rows)[i],
                                        static_cast<std::int64_t>(i));
  }
  return 0;
}
