// Fuzz target: reading a table's data file into rows, then checking each row against a schema
// with one column of every type, as a load does; and the fast reader of the same bytes, which
// must either give up or give exactly the rows the plain reading and checking give.
//
// Entry points: storage::DecodeRows (the plain reader: bytes in, rows or an error out) and
// storage::RowChunkParser::Parse (the fast reader).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "storage/row_chunk.h"
#include "storage/row_file.h"
#include "storage/table.h"
#include "storage/table_schema.h"
#include "testing/table_rows.h"

namespace {

using kelvane::storage::TableSchema;

TableSchema Schema() {
  TableSchema schema;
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
  static const TableSchema schema = Schema();
  static const kelvane::storage::ChunkSchema chunk_schema(schema);
  // As the loader reads it: with the spare room that lets the parser work in place.
  std::string text;
  text.reserve(size + kelvane::storage::kDecodePadding);
  text.assign(reinterpret_cast<const char*>(data), size);
  const auto rows = kelvane::storage::DecodeValidRows(text, schema.table_name, schema);

  kelvane::storage::RowChunkParser parser;
  std::optional<kelvane::storage::TableData> fast =
      parser.Parse(text.data(), text.size(), text.capacity(), chunk_schema);
  if (!fast) return 0;
  // The fast reader took the bytes: the plain reader must take them too, as the same rows.
  if (!rows) std::abort();
  kelvane::storage::Table table("t", "/nowhere", schema, 0, *std::move(fast));
  if (kelvane::testing::SelectAll(table) != *rows) std::abort();
  return 0;
}
