// The fast reader of a table's rows: parses a JSON array of row objects straight into columns of
// cells, checking each value as stored-row validation would.
//
// It takes only what it can take without doubt: rows whose members under schema columns hold
// values that validation accepts (keys beyond the schema are read as the plain reader reads
// them, into sparse slots). Anything else (a value validation refuses, a missing not-null value,
// JSON that is malformed or not valid UTF-8, a schema naming one column twice) makes it give up,
// and the plain reader, which reads whole rows and reports exactly, decides instead. Whenever it succeeds it yields exactly the rows the
// plain reader and validation would have made.
//
// A RowChunkParser keeps its parsing buffers between calls; use one per thread.

#ifndef KELVANE_STORAGE_ROW_CHUNK_H_
#define KELVANE_STORAGE_ROW_CHUNK_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "storage/table.h"
#include "storage/table_schema.h"
#include "value/type_rules.h"

namespace kelvane::storage {

// What the fast reader checks in each slot of a schema (see Table::Slots).
class ChunkSchema {
 public:
  explicit ChunkSchema(const TableSchema& schema);

  // Whether the fast reader can read rows of this schema at all.
  bool usable() const { return usable_; }
  std::size_t slot_count() const { return names_.size(); }
  const std::string& name(std::size_t slot) const { return names_[slot]; }
  // The rules of the slot's column type.
  const value::TypeRules& rules(std::size_t slot) const { return *rules_[slot]; }
  bool not_null(std::size_t slot) const { return not_null_[slot]; }
  bool any_not_null() const { return any_not_null_; }

 private:
  std::vector<std::string> names_;
  std::vector<const value::TypeRules*> rules_;
  std::vector<bool> not_null_;
  bool any_not_null_ = false;
  bool usable_ = true;
};

class RowChunkParser {
 public:
  RowChunkParser();
  ~RowChunkParser();
  RowChunkParser(const RowChunkParser&) = delete;
  RowChunkParser& operator=(const RowChunkParser&) = delete;

  // The rows of `size` bytes at `data`, which must hold one JSON array and be readable up to
  // `capacity` bytes (at least size + 64). Nullopt when the fast reader gives up.
  std::optional<TableData> Parse(const char* data, std::size_t size, std::size_t capacity,
                                 const ChunkSchema& schema);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_ROW_CHUNK_H_
