#include "wire/reply.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "json/object_members.h"
#include "json/reader.h"
#include "json/writer.h"
#include "value/value.h"

namespace kelvane::wire {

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
    out.Key(kNameMember);
    out.String(column.name);
    out.Key(kTypeMember);
    out.String(column.type);
    out.EndObject();
  }
  out.EndArray();
}

// Writes the rows of a result one at a time. Each row is an object whose members are its present
// cells under their labels and its keys beyond the labels, all in key order. Labels repeat only
// where one key is selected twice, and then hold the same value, so each is written once.
class RowWriter {
 public:
  RowWriter(const std::optional<std::vector<std::string>>& columns, const query::ResultRows& rows)
      : labels_(columns ? *columns : kNoColumns), rows_(rows) {
    for (std::size_t i = 0; i < labels_.size() && i < rows_.width(); ++i) order_.push_back(i);
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return labels_[a] < labels_[b]; });
    order_.erase(
        std::unique(order_.begin(), order_.end(),
                    [&](std::size_t a, std::size_t b) { return labels_[a] == labels_[b]; }),
        order_.end());
  }

  Status Write(std::size_t r, json::Writer& out) const {
    const std::span<const value::Cell> cells = rows_[r];
    const value::Row* extras = rows_.Extras(r);
    auto extra = extras != nullptr ? extras->begin() : value::Row::const_iterator();
    const auto extras_end = extras != nullptr ? extras->end() : value::Row::const_iterator();
    out.BeginObject();
    for (const std::size_t i : order_) {
      for (; extra != extras_end && extra->first < labels_[i]; ++extra) {
        out.Key(extra->first);
        if (Status written = out.WriteValue(extra->second); !written) return written;
      }
      if (cells[i].is_absent()) continue;
      out.Key(labels_[i]);
      if (Status written = out.WriteCell(cells[i]); !written) return written;
    }
    for (; extra != extras_end; ++extra) {
      out.Key(extra->first);
      if (Status written = out.WriteValue(extra->second); !written) return written;
    }
    out.EndObject();
    return Ok();
  }

  // Whether some row may hold a value that JSON cannot: a float that is not finite, or an array,
  // object or extra key that may hide one.
  bool MayHoldUnwritable() const {
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      if (rows_.Extras(r) != nullptr) return true;
      for (const value::Cell& cell : rows_[r]) {
        if (cell.is_float() && !std::isfinite(cell.AsFloat())) return true;
        const value::CellKind kind = cell.kind();
        if (kind == value::CellKind::kArray || kind == value::CellKind::kObject) return true;
      }
    }
    return false;
  }

  // The first failure that writing every row meets, in writing order.
  Status CheckAll() const {
    std::string scratch;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      scratch.clear();
      json::Writer out(&scratch, json::Layout::kCompact, 1);
      if (Status written = Write(r, out); !written) return written;
    }
    return Ok();
  }

 private:
  static inline const std::vector<std::string> kNoColumns;

  const std::vector<std::string>& labels_;
  const query::ResultRows& rows_;
  std::vector<std::size_t> order_;
};

Expected<std::optional<std::vector<std::string>>> ReadColumns(std::string_view text) {
  auto parsed = json::ParseValue(text);
  if (!parsed) return Fail(parsed.error());
  if (parsed->is_null()) return std::nullopt;
  if (!parsed->is_array()) return Fail("bad reply: Columns is not a list");
  std::vector<std::string> columns;
  for (const value::Value& name : parsed->AsArray()) {
    if (!name.is_string()) return Fail("bad reply: a column name is not a string");
    columns.push_back(name.AsString());
  }
  return columns;
}

// The text of member `key`, whose value is `v`: "" for null.
Expected<std::string> TextOf(const value::Value& v, std::string_view key) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return Failf("bad reply: {} is not a string", key);
  return v.AsString();
}

// The text member `key` of `object`, "" when it is absent.
Expected<std::string> TextMember(const value::Object& object, std::string_view key) {
  const auto it = std::ranges::find(object, key, &std::pair<std::string, value::Value>::first);
  if (it == object.end()) return std::string();
  return TextOf(it->second, key);
}

Expected<std::optional<std::vector<query::ColumnMetadata>>> ReadMetadata(std::string_view text) {
  auto parsed = json::ParseValue(text);
  if (!parsed) return Fail(parsed.error());
  if (parsed->is_null()) return std::nullopt;
  if (!parsed->is_array()) return Fail("bad reply: Metadata is not a list");
  std::vector<query::ColumnMetadata> metadata;
  for (const value::Value& entry : parsed->AsArray()) {
    if (!entry.is_object()) return Fail("bad reply: a Metadata entry is not an object");
    auto name = TextMember(entry.AsObject(), kNameMember);
    if (!name) return Fail(name.error());
    auto type = TextMember(entry.AsObject(), kTypeMember);
    if (!type) return Fail(type.error());
    metadata.push_back({*std::move(name), *std::move(type)});
  }
  return metadata;
}

Expected<std::string> ReadText(std::string_view text, std::string_view key) {
  auto parsed = json::ParseValue(text);
  if (!parsed) return Fail(parsed.error());
  return TextOf(*parsed, key);
}

}  // namespace

Status WriteReply(const query::Result& result, std::size_t block_bytes,
                  absl::FunctionRef<Status(std::string_view)> send) {
  std::optional<RowWriter> rows;
  if (result.rows) {
    rows.emplace(result.columns, *result.rows);
    // Nothing goes out before it is certain that the whole reply can be written: a client
    // never sees the start of a reply that then breaks off.
    if (rows->MayHoldUnwritable()) {
      if (Status checked = rows->CheckAll(); !checked) return checked;
    }
  }
  std::string block;
  block.reserve(block_bytes + 1024);
  json::Writer out(&block, json::Layout::kCompact);
  out.BeginObject();
  out.Key(kColumnsMember);
  WriteColumns(out, result.columns);
  out.Key(kMetadataMember);
  WriteMetadata(out, result.metadata);
  out.Key(kRowsMember);
  if (!rows) {
    out.Null();
  } else {
    out.BeginArray();
    for (std::size_t r = 0; r < result.rows->size(); ++r) {
      if (Status written = rows->Write(r, out); !written) return written;
      if (block.size() >= block_bytes) {
        if (Status sent = send(block); !sent) return sent;
        // The writer keeps its place in the text apart from the text itself.
        block.clear();
      }
    }
    out.EndArray();
  }
  out.Key(kMessageMember);
  out.String(result.message);
  out.Key(kRowsAffectedMember);
  out.Int(result.rows_affected);
  out.Key(kErrorMember);
  out.String(result.error);
  out.EndObject();
  block.push_back('\n');
  return send(block);
}

Expected<std::string> EncodeReply(const query::Result& result) {
  std::string text;
  const Status written = WriteReply(result, kReplyBlockBytes, [&](std::string_view block) {
    text.append(block);
    return Ok();
  });
  if (!written) return Fail(written.error());
  return text;
}

query::Result ErrorReply(std::string message) {
  query::Result result;
  result.error = std::move(message);
  return result;
}

Expected<query::Result> DecodeReply(std::string_view text) {
  auto members = json::ObjectMembers(text);
  if (!members) return Fail(members.error());
  query::Result result;
  const json::ObjectMember* rows_member = nullptr;
  for (const json::ObjectMember& member : *members) {
    if (member.key == kColumnsMember) {
      auto columns = ReadColumns(member.text);
      if (!columns) return Fail(columns.error());
      result.columns = *std::move(columns);
    } else if (member.key == kMetadataMember) {
      auto metadata = ReadMetadata(member.text);
      if (!metadata) return Fail(metadata.error());
      result.metadata = *std::move(metadata);
    } else if (member.key == kRowsMember) {
      rows_member = &member;  // read last, once the labels and their types are known
    } else if (member.key == kMessageMember || member.key == kErrorMember) {
      auto field = ReadText(member.text, member.key);
      if (!field) return Fail(field.error());
      (member.key == kMessageMember ? result.message : result.error) = *std::move(field);
    } else if (member.key == kRowsAffectedMember) {
      auto count = json::ParseValue(member.text);
      if (!count) return Fail(count.error());
      if (count->is_float()) result.rows_affected = static_cast<std::int64_t>(count->AsFloat());
    }
  }
  if (rows_member != nullptr) {
    const std::vector<std::string> no_labels;
    const std::vector<std::string>& labels = result.columns ? *result.columns : no_labels;
    std::vector<std::string> integer_labels;
    if (result.metadata) {
      for (std::size_t i = 0; i < result.metadata->size() && i < labels.size(); ++i) {
        if ((*result.metadata)[i].type == "INT") integer_labels.push_back(labels[i]);
      }
    }
    auto rows = json::ParseRows(std::string_view(rows_member->text), integer_labels);
    if (!rows) return Fail(rows.error());
    // A null Rows reads as no rows at all, which is what the result holds then too.
    if (rows_member->text.starts_with('[')) result.rows = query::RowsUnderLabels(*rows, labels);
  }
  return result;
}

}  // namespace kelvane::wire
