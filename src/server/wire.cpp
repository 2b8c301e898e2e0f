#include "server/wire.h"

#include <optional>
#include <vector>

#include "json/record_reader.h"
#include "json/writer.h"

namespace kelvane::server {

namespace {

void WriteColumns(json::Writer& out, const std::optional<std::vector<std::string>>& columns) {
  if (!columns) return out.Null();
  out.BeginArray();
  for (const std::string& column : *columns) out.String(column);
  out.EndArray();
}

void WriteMetadata(json::Writer& out,
                   const std::optional<std::vector<query::ColumnMetadata>>& metadata) {
  if (!metadata) return out.Null();
  out.BeginArray();
  for (const query::ColumnMetadata& column : *metadata) {
    out.BeginObject();
    out.Key("Name");
    out.String(column.name);
    out.Key("Type");
    out.String(column.type);
    out.EndObject();
  }
  out.EndArray();
}

Status WriteRows(json::Writer& out, const std::optional<std::vector<value::Row>>& rows) {
  if (!rows) {
    out.Null();
    return Ok();
  }
  out.BeginArray();
  for (const value::Row& row : *rows) {
    if (Status written = out.WriteRow(row); !written) return written;
  }
  out.EndArray();
  return Ok();
}

}  // namespace

Expected<std::string> EncodeReply(const query::Result& result) {
  std::string text;
  json::Writer out(&text, json::Layout::kCompact);
  out.BeginObject();
  out.Key("Columns");
  WriteColumns(out, result.columns);
  out.Key("Metadata");
  WriteMetadata(out, result.metadata);
  out.Key("Rows");
  if (Status written = WriteRows(out, result.rows); !written) return Fail(written.error());
  out.Key("Message");
  out.String(result.message);
  out.Key("RowsAffected");
  out.Int(result.rows_affected);
  out.Key("Error");
  out.String(result.error);
  out.EndObject();
  text.push_back('\n');
  return text;
}

Expected<std::string> DecodeRequest(std::string_view text) {
  static constexpr std::string_view kFields[] = {"query"};
  std::string query;
  const Status read = json::ReadRecord(
      text, kFields, [&](const json::RecordReader& r) { return r.ReadString("query", &query); });
  if (!read) return Fail(read.error());
  return query;
}

}  // namespace kelvane::server
