// The records of a database directory's JSON files: DatabaseMeta (the database's meta.json),
// TableMeta, ColumnMeta and IndexMeta (a table's meta.json), with their decoding and their exact
// file form.
//
// Plain values and pure functions; safe from any thread.

#ifndef KELVANE_STORAGE_METADATA_H_
#define KELVANE_STORAGE_METADATA_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/column.h"

namespace kelvane::storage {

struct DatabaseMeta {
  std::string name;
  std::int64_t version = 0;         // every writer writes 1; nobody reads it
  std::vector<std::string> tables;  // sorted by bytes; left out of the file when empty

  friend bool operator==(const DatabaseMeta&, const DatabaseMeta&) = default;
};

struct ColumnMeta {
  std::string name;
  std::string type;
  bool primary_key = false;
  bool unique = false;
  bool not_null = false;
  bool auto_increment = false;  // left out of the file when false

  friend bool operator==(const ColumnMeta&, const ColumnMeta&) = default;
};

// An index made by CREATE INDEX: its name (unique in the database) and the column it serves.
struct IndexMeta {
  std::string name;
  std::string column;

  friend bool operator==(const IndexMeta&, const IndexMeta&) = default;
};

struct TableMeta {
  std::string name;
  std::vector<ColumnMeta> columns;
  std::int64_t last_insert_id = 0;  // left out of the file when 0
  std::int64_t row_count = 0;       // left out of the file when 0; nobody reads it
  std::vector<IndexMeta> indexes;   // in creation order; left out of the file when empty

  friend bool operator==(const TableMeta&, const TableMeta&) = default;
};

// Decodes a database record. Keys match fields whatever their letter case; unknown keys are
// ignored and missing ones leave their field empty. Fails on text that is not one JSON object
// or on a value of the wrong JSON type for its field (a fraction for "version", say).
Expected<DatabaseMeta> DecodeDatabaseMeta(std::string_view json);

// Decodes a table record, by the rules of DecodeDatabaseMeta (also for each column record).
Expected<TableMeta> DecodeTableMeta(std::string_view json);

// The file form: two-space indentation, members in field order, "left out" members omitted, no
// line end after the closing brace.
std::string EncodeDatabaseMeta(const DatabaseMeta& meta);
std::string EncodeTableMeta(const TableMeta& meta);

// One-to-one copies between the file record and the schema column.
Column ToColumn(const ColumnMeta& meta);
ColumnMeta ToColumnMeta(const Column& column);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_METADATA_H_
