/*
 * Converts between query results and the JSON on the wire. EncodeReply drives one json::Writer
 * over a local string and leaves the columns, metadata and rows to helpers that append to the same
 * writer, so the order of the calls is the order of the members. Writing a row can fail on a
 * value, and the partial text is then discarded with the string. DecodeRequest pulls the single
 * query field out of a request.
 */
#include "server/wire.h"

#include <algorithm>
#include <optional>
#include <span>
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

// Each row is an object whose members are its present cells under their labels and its keys
// beyond the labels, all in key order. Labels repeat only where one key is selected twice, and
// then hold the same value, so each is written once.
Status WriteRows(json::Writer& out, const std::optional<std::vector<std::string>>& columns,
                 const std::optional<query::ResultRows>& rows) {
  if (!rows) {
    out.Null();
    return Ok();
  }
  static const std::vector<std::string> kNoColumns;
  const std::vector<std::string>& labels = columns ? *columns : kNoColumns;
  std::vector<std::size_t> order;
  // Positions are sorted instead of labels because the cells are found by position. The bound on
  // the row width keeps cells[i] in range when there are more labels than cells.
  for (std::size_t i = 0; i < labels.size() && i < rows->width(); ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return labels[a] < labels[b]; });
  // Equal labels are neighbours after the sort, and the stable sort puts the leftmost first, so
  // that one is kept. Labels b, a, b give positions 1, 0, 2 and then 1, 0.
  order.erase(std::unique(order.begin(), order.end(),
                          [&](std::size_t a, std::size_t b) { return labels[a] == labels[b]; }),
              order.end());

  out.BeginArray();
  for (std::size_t r = 0; r < rows->size(); ++r) {
    const std::span<const value::Cell> cells = (*rows)[r];
    const value::Row* extras = rows->Extras(r);
    // A row without extras gets two value-initialized iterators, which compare equal, so both
    // loops over extras below do nothing.
    auto extra = extras != nullptr ? extras->begin() : value::Row::const_iterator();
    const auto extras_end = extras != nullptr ? extras->end() : value::Row::const_iterator();
    out.BeginObject();
    for (const std::size_t i : order) {
      // Merges two sorted sequences: extras that sort before the label go out first. Labels a, c
      // with extras b, d come out as a, b, c, d, the last one from the loop after the labels.
      for (; extra != extras_end && extra->first < labels[i]; ++extra) {
        out.Key(extra->first);
        if (Status written = out.WriteValue(extra->second); !written) return written;
      }
      // Must come before the key is written, since an absent cell leaves out the whole member.
      if (cells[i].is_absent()) continue;
      out.Key(labels[i]);
      if (Status written = out.WriteCell(cells[i]); !written) return written;
    }
    for (; extra != extras_end; ++extra) {
      out.Key(extra->first);
      if (Status written = out.WriteValue(extra->second); !written) return written;
    }
    out.EndObject();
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
  if (Status written = WriteRows(out, result.columns, result.rows); !written)
    return Fail(written.error());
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
