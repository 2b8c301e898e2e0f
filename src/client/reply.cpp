/*
 * Turns a statement into a request line, and a reply line back into a query::Result. DecodeReply
 * splits the reply into its members, each still raw JSON text, and gives each text to the reader
 * for its key; unknown keys are skipped. Rows waits until the others are done, because the column
 * labels and the INT types from Metadata decide how its numbers are parsed and where its entries
 * go. The first reader that fails ends the decoding with its error.
 */
#include "client/reply.h"

#include <algorithm>
#include <vector>

#include "json/object_members.h"
#include "json/reader.h"
#include "json/writer.h"
#include "value/value.h"

namespace kelvane::client {

namespace {

Expected<std::optional<std::vector<std::string>>> ReadColumns(std::string_view text) {
  auto parsed = json::ParseValue(text);
  if (!parsed) return Fail(parsed.error());
  // null gives an absent list, while [] gives a present but empty one; the result keeps the two
  // apart.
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
    auto name = TextMember(entry.AsObject(), "Name");
    if (!name) return Fail(name.error());
    // An entry whose Type is missing or null is kept with "" as its type, so DecodeReply does not
    // count its column as INT.
    auto type = TextMember(entry.AsObject(), "Type");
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

std::string EncodeRequest(std::string_view statement) {
  std::string text;
  json::Writer writer(&text, json::Layout::kCompact);
  writer.BeginObject();
  writer.Key("query");
  writer.String(statement);
  writer.EndObject();
  text.push_back('\n');
  return text;
}

Expected<query::Result> DecodeReply(std::string_view text) {
  auto members = json::ObjectMembers(text);
  if (!members) return Fail(members.error());
  query::Result result;
  // Points into `members`, which must stay alive and unchanged until the rows are parsed.
  const json::ObjectMember* rows_member = nullptr;
  for (const json::ObjectMember& member : *members) {
    if (member.key == "Columns") {
      auto columns = ReadColumns(member.text);
      if (!columns) return Fail(columns.error());
      result.columns = *std::move(columns);
    } else if (member.key == "Metadata") {
      auto metadata = ReadMetadata(member.text);
      if (!metadata) return Fail(metadata.error());
      result.metadata = *std::move(metadata);
    } else if (member.key == "Rows") {
      rows_member = &member;  // read last, once the labels and their types are known
    } else if (member.key == "Message" || member.key == "Error") {
      auto field = ReadText(member.text, member.key);
      if (!field) return Fail(field.error());
      (member.key == "Message" ? result.message : result.error) = *std::move(field);
    } else if (member.key == "RowsAffected") {
      auto count = json::ParseValue(member.text);
      if (!count) return Fail(count.error());
      // The count is taken from a float, so 3.0 becomes 3; a value of another kind, null included,
      // is passed over without failing the reply.
      if (count->is_float()) result.rows_affected = static_cast<std::int64_t>(count->AsFloat());
    }
  }
  if (rows_member != nullptr) {
    const std::vector<std::string> no_labels;
    const std::vector<std::string>& labels = result.columns ? *result.columns : no_labels;
    std::vector<std::string> integer_labels;
    if (result.metadata) {
      // Types and labels are paired by position, not by the Name in Metadata, and the shorter list
      // sets the end. Columns ["id","city"] with the types INT and TEXT gives integer_labels
      // {"id"}; a third Metadata entry would be ignored.
      for (std::size_t i = 0; i < result.metadata->size() && i < labels.size(); ++i) {
        if ((*result.metadata)[i].type == "INT") integer_labels.push_back(labels[i]);
      }
    }
    // Parsed whatever the text starts with, so that malformed Rows fail the reply instead of
    // passing as absent.
    auto rows = json::ParseRows(std::string_view(rows_member->text), integer_labels);
    if (!rows) return Fail(rows.error());
    // A null Rows reads as no rows at all, which is what the result holds then too.
    if (rows_member->text.starts_with('[')) result.rows = query::RowsUnderLabels(*rows, labels);
  }
  return result;
}

}  // namespace kelvane::client
