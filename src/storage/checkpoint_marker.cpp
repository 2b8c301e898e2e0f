/*
 * Turns a checkpoint record into JSON text and back, and reads or replaces the file that holds it.
 * Reading keeps a missing file, which gives an empty optional, apart from an unreadable or
 * malformed one, which is an error. Writing goes through a temporary file, so the old record stays
 * in place until the new one is whole.
 */
#include "storage/checkpoint_marker.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <utility>

#include "base/file_io.h"
#include "base/temp_file.h"
#include "json/writer.h"
#include "storage/journal_files.h"

namespace kelvane::storage {

namespace {

Error Invalid(std::string_view why) {
  return Error(fmt::format("invalid checkpoint record: {}", why));
}

}  // namespace

// Gives 0 when the record lists no table.
std::uint64_t CheckpointMarker::LastHeld() const {
  std::uint64_t last = 0;
  for (const auto& [table, lsn] : tables) last = std::max(last, lsn);
  return last;
}

std::string EncodeCheckpointMarker(const CheckpointMarker& marker) {
  std::string out;
  json::Writer writer(&out, json::Layout::kIndented);
  writer.BeginObject();
  writer.Key("generation");
  // The writer takes signed numbers, so a generation must not exceed 2^63 - 1 if decoding, which
  // asks for an unsigned one, is to accept it.
  writer.Int(static_cast<std::int64_t>(marker.generation));
  writer.Key("complete");
  writer.Bool(marker.complete);
  writer.Key("tables");
  writer.BeginObject();
  for (const auto& [table, lsn] : marker.tables) {
    writer.Key(table);
    writer.Int(static_cast<std::int64_t>(lsn));
  }
  writer.EndObject();
  writer.EndObject();
  return out;
}

Expected<CheckpointMarker> DecodeCheckpointMarker(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  // simdjson reads a little past the end of its input, so it may copy the text into a padded
  // buffer. The parser owns the parsed document and must outlive `object` and everything read from
  // it.
  if (parser.parse(text.data(), text.size(), /*realloc_if_needed=*/true).get_object().get(object) !=
      simdjson::SUCCESS) {
    return Fail(Invalid("not a JSON object"));
  }
  CheckpointMarker marker;
  // A missing key, a wrong type and 0 all fail alike; generations count from 1.
  if (object["generation"].get_uint64().get(marker.generation) != simdjson::SUCCESS ||
      marker.generation == 0) {
    return Fail(Invalid("no generation"));
  }
  if (object["complete"].get_bool().get(marker.complete) != simdjson::SUCCESS) {
    return Fail(Invalid("no completion flag"));
  }
  simdjson::dom::object tables;
  if (object["tables"].get_object().get(tables) != simdjson::SUCCESS) {
    return Fail(Invalid("no tables"));
  }
  for (simdjson::dom::key_value_pair member : tables) {
    std::uint64_t lsn = 0;
    if (member.value.get_uint64().get(lsn) != simdjson::SUCCESS) {
      return Fail(Invalid("a table without a record number"));
    }
    // The key is a view into the parser's memory, hence the copy. Of a repeated table name, the
    // last entry wins.
    marker.tables.insert_or_assign(std::string(member.key), lsn);
  }
  return marker;
}

Expected<std::optional<CheckpointMarker>> ReadCheckpointMarker(const std::string& directory) {
  const std::string path = JoinPath(directory, kCheckpointFile);
  Expected<bool> exists = CheckExists(path);
  if (!exists) return Fail(std::move(exists.error()));
  if (!*exists) return std::optional<CheckpointMarker>();
  Expected<std::string> text = ReadWholeFile(path);
  if (!text) return Fail(std::move(text.error()));
  Expected<CheckpointMarker> marker = DecodeCheckpointMarker(*text);
  if (!marker) return Fail(std::move(marker.error()).Wrap(fmt::format("{}: ", path)));
  return std::optional<CheckpointMarker>(*std::move(marker));
}

Status WriteCheckpointMarker(const std::string& directory, const CheckpointMarker& marker) {
  const std::string path = JoinPath(directory, kCheckpointFile);
  TempFile temp(path + ".tmp");
  // Contents are synced before the rename, so that a power cut cannot leave the final name on a
  // half-written record; the directory is synced after it to make the rename itself last. A
  // failure in that last step is reported although the new record is already in place.
  Status written = WriteWholeFile(temp.path(), EncodeCheckpointMarker(marker), /*sync=*/true);
  if (written) written = temp.MoveTo(path);
  if (written) written = SyncDirectory(directory);
  if (!written) return Fail(std::move(written.error()).Wrap("write checkpoint record: "));
  return Ok();
}

}  // namespace kelvane::storage
