/*
 * Converts database and table metadata between structs and JSON text, and column records to and
 * from schema columns. Decoding runs one record reader per object: a callback copies fields in a
 * fixed order into a local struct, and the first error ends the decode. Encoding walks the struct
 * through an indented writer and leaves out several members that hold their default. The two
 * directions agree because a decoder leaves the default in place for a member that is absent.
 */
#include "storage/metadata.h"

#include "json/record_reader.h"
#include "json/writer.h"

namespace kelvane::storage {

namespace {

// These lists go to the record reader beside the callbacks, so a field added to a callback needs
// its name here too, spelled the same.
constexpr std::string_view kDatabaseFields[] = {"name", "version", "tables"};
constexpr std::string_view kTableFields[] = {"name", "columns", "last_insert_id", "row_count",
                                             "indexes"};
constexpr std::string_view kIndexFields[] = {"name", "column"};
constexpr std::string_view kColumnFields[] = {"name",   "type",     "primary_key",
                                              "unique", "not_null", "auto_increment"};

// Stops at the first bad field, leaving the earlier ones already set in `column`; DecodeTableMeta
// then drops the whole record, so no half-read column gets out.
Status ReadColumn(const json::RecordReader& reader, ColumnMeta& column) {
  if (Status s = reader.ReadString("name", &column.name); !s) return s;
  if (Status s = reader.ReadString("type", &column.type); !s) return s;
  if (Status s = reader.ReadBool("primary_key", &column.primary_key); !s) return s;
  if (Status s = reader.ReadBool("unique", &column.unique); !s) return s;
  if (Status s = reader.ReadBool("not_null", &column.not_null); !s) return s;
  return reader.ReadBool("auto_increment", &column.auto_increment);
}

Status ReadIndex(const json::RecordReader& reader, IndexMeta& index) {
  if (Status s = reader.ReadString("name", &index.name); !s) return s;
  return reader.ReadString("column", &index.column);
}

void WriteColumn(json::Writer& writer, const ColumnMeta& column) {
  writer.BeginObject();
  writer.Key("name");
  writer.String(column.name);
  writer.Key("type");
  writer.String(column.type);
  writer.Key("primary_key");
  writer.Bool(column.primary_key);
  writer.Key("unique");
  writer.Bool(column.unique);
  writer.Key("not_null");
  writer.Bool(column.not_null);
  // Written only when true: a column with the flag false has five members in the file and decodes
  // back to false, the struct's default.
  if (column.auto_increment) {
    writer.Key("auto_increment");
    writer.Bool(true);
  }
  writer.EndObject();
}

}  // namespace

Expected<DatabaseMeta> DecodeDatabaseMeta(std::string_view text) {
  DatabaseMeta meta;
  Status status = json::ReadRecord(text, kDatabaseFields, [&](const json::RecordReader& reader) {
    if (Status s = reader.ReadString("name", &meta.name); !s) return s;
    if (Status s = reader.ReadInt("version", &meta.version); !s) return s;
    return reader.ReadStringList("tables", &meta.tables);
  });
  // The partly filled `meta` is discarded here; the caller gets either a complete record or the
  // error.
  if (!status) return Fail(std::move(status.error()));
  return meta;
}

Expected<TableMeta> DecodeTableMeta(std::string_view text) {
  TableMeta meta;
  Status status = json::ReadRecord(text, kTableFields, [&](const json::RecordReader& reader) {
    if (Status s = reader.ReadString("name", &meta.name); !s) return s;
    if (Status s =
            reader.ReadRecordList<ColumnMeta>("columns", kColumnFields, &meta.columns, ReadColumn);
        !s) {
      return s;
    }
    if (Status s = reader.ReadInt("last_insert_id", &meta.last_insert_id); !s) return s;
    if (Status s = reader.ReadInt("row_count", &meta.row_count); !s) return s;
    return reader.ReadRecordList<IndexMeta>("indexes", kIndexFields, &meta.indexes, ReadIndex);
  });
  if (!status) return Fail(std::move(status.error()));
  return meta;
}

std::string EncodeDatabaseMeta(const DatabaseMeta& meta) {
  std::string out;
  json::Writer writer(&out, json::Layout::kIndented);
  writer.BeginObject();
  writer.Key("name");
  writer.String(meta.name);
  writer.Key("version");
  writer.Int(meta.version);
  // Names go out in the order the vector holds them; nothing is sorted here, so the caller
  // supplies the order.
  if (!meta.tables.empty()) {
    writer.Key("tables");
    writer.BeginArray();
    for (const std::string& table : meta.tables) writer.String(table);
    writer.EndArray();
  }
  writer.EndObject();
  return out;
}

std::string EncodeTableMeta(const TableMeta& meta) {
  std::string out;
  json::Writer writer(&out, json::Layout::kIndented);
  writer.BeginObject();
  writer.Key("name");
  writer.String(meta.name);
  // Unlike "indexes", "columns" is written even when empty, as an empty array.
  writer.Key("columns");
  writer.BeginArray();
  for (const ColumnMeta& column : meta.columns) WriteColumn(writer, column);
  writer.EndArray();
  // Tests for zero, not for positive: 7 and -1 are both written, 0 is left out and decodes back to
  // 0.
  if (meta.last_insert_id != 0) {
    writer.Key("last_insert_id");
    writer.Int(meta.last_insert_id);
  }
  if (meta.row_count != 0) {
    writer.Key("row_count");
    writer.Int(meta.row_count);
  }
  if (!meta.indexes.empty()) {
    writer.Key("indexes");
    writer.BeginArray();
    for (const IndexMeta& index : meta.indexes) {
      writer.BeginObject();
      writer.Key("name");
      writer.String(index.name);
      writer.Key("column");
      writer.String(index.column);
      writer.EndObject();
    }
    writer.EndArray();
  }
  writer.EndObject();
  return out;
}

Column ToColumn(const ColumnMeta& meta) {
  return Column{meta.name,   meta.type,     meta.primary_key,
                meta.unique, meta.not_null, meta.auto_increment};
}

// The values are matched to ColumnMeta's members by position, and the last four are all bool, so
// reordering them in the struct would still compile but swap flags silently.
ColumnMeta ToColumnMeta(const Column& column) {
  return ColumnMeta{column.name,   column.type,     column.primary_key,
                    column.unique, column.not_null, column.auto_increment};
}

}  // namespace kelvane::storage
