/*
 * Turns a change to a table into one checksummed line of JSON and reads such a line back. Writing
 * goes in two steps: EncodeRecordBody leaves an open object that ends in a comma, and FinishRecord
 * adds the sequence number and checksum, carrying the body's checksum on over the new bytes.
 * RecordReader::Read goes the other way: it compares the checksum first, then parses and hands the
 * parts to the small converters, whose errors it passes up. Both sides depend on the checksum
 * being the last member, at a fixed distance from the line's end.
 */
#include "storage/journal_record.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "base/crc32c.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kelvane::storage {

namespace {

using value::Cell;

// What follows the body: the sequence number's member, then the checksum's.
constexpr std::string_view kLsnKey = "\"lsn\":";
constexpr std::string_view kCrcKey = "\"crc\":\"";
constexpr std::size_t kCrcDigits = 8;
// The end of every line: the checksum's quote and the object's brace.
constexpr std::string_view kLineEnd = "\"}";

// Appends a present cell as the journal writes values: a float always with a fraction or an
// exponent, so that it reads back as a float.
Status AppendValue(std::string* out, const Cell& cell) {
  if (cell.is_float()) {
    const std::size_t start = out->size();
    if (Status written = json::AppendFloat(out, cell.AsFloat()); !written) return written;
    // The search starts at `start` because earlier members may hold a '.' or an 'e'. A float
    // written as 42 becomes 42.0, while 1e+21 stays as it is; without the suffix the reader would
    // return an integer.
    if (out->find_first_of(".e", start) == std::string::npos) out->append(".0");
    return Ok();
  }
  json::Writer writer(out, json::Layout::kCompact);
  return writer.WriteCell(cell);
}

// Appends `{"name":value,...}` of the present cells of one row, `cells[i]` under `slots[i]`.
Status AppendRowObject(std::string* out, const Table& table, std::span<const std::size_t> slots,
                       std::span<const Cell> cells) {
  out->push_back('{');
  bool first = true;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // An absent cell leaves no member, so the comma depends on `first` and not on `i`: when cell 0
    // is absent, the object must not open with a comma.
    if (cells[i].is_absent()) continue;
    if (!first) out->push_back(',');
    first = false;
    json::AppendString(out, table.slot_name(slots[i]));
    out->push_back(':');
    if (Status written = AppendValue(out, cells[i]); !written) return written;
  }
  out->push_back('}');
  return Ok();
}

// Appends ascending `ordinals` as a list, runs of three or more as [first,last].
void AppendOrdinals(std::string* out, std::span<const std::uint32_t> ordinals) {
  out->push_back('[');
  for (std::size_t i = 0; i < ordinals.size();) {
    // `end` is one past the run that starts at `i`. Ordinals 3, 10, 11, 12 come out as
    // [3,[10,12]].
    std::size_t end = i + 1;
    while (end < ordinals.size() && ordinals[end] == ordinals[end - 1] + 1) ++end;
    if (i > 0) out->push_back(',');
    if (end - i >= 3) {
      fmt::format_to(std::back_inserter(*out), "[{},{}]", ordinals[i], ordinals[end - 1]);
      i = end;
    } else {
      fmt::format_to(std::back_inserter(*out), "{}", ordinals[i]);
      // Only one ordinal is taken even from a run of two: 4, 5 writes 4, then 5 on the next pass.
      ++i;
    }
  }
  out->push_back(']');
}

Status AppendInsert(std::string* out, const Table& table, const TableChange& change) {
  out->append("\"insert\":[");
  const std::size_t width = change.slots.size();
  // `cells` is laid out row after row, so row 2 of a three-column change starts at cell 6.
  for (std::size_t row = 0; row < change.rows.size(); ++row) {
    if (row > 0) out->push_back(',');
    if (Status written =
            AppendRowObject(out, table, change.slots, change.cells.subspan(row * width, width));
        !written) {
      return written;
    }
  }
  out->push_back(']');
  return Ok();
}

Status AppendUpdate(std::string* out, const Table& table, const TableChange& change,
                    std::span<const std::uint32_t> ordinals) {
  out->append("\"update\":{\"rows\":");
  AppendOrdinals(out, ordinals);
  out->append(",\"columns\":[");
  for (std::size_t j = 0; j < change.slots.size(); ++j) {
    if (j > 0) out->push_back(',');
    json::AppendString(out, table.slot_name(change.slots[j]));
  }
  out->append("],");
  const std::size_t width = change.slots.size();
  std::vector<std::string> objects(change.rows.size());
  for (std::size_t row = 0; row < change.rows.size(); ++row) {
    if (Status written = AppendRowObject(&objects[row], table, change.slots,
                                         change.cells.subspan(row * width, width));
        !written) {
      return written;
    }
  }
  // Compares encoded text, so an integer 1 and a float 1.0 count as different and keep their types
  // when read back.
  const bool same = std::all_of(objects.begin(), objects.end(),
                                [&](const std::string& object) { return object == objects[0]; });
  if (same) {
    out->append("\"value\":");
    out->append(objects[0]);
  } else {
    out->append("\"values\":[");
    for (std::size_t row = 0; row < objects.size(); ++row) {
      if (row > 0) out->push_back(',');
      out->append(objects[row]);
    }
    out->push_back(']');
  }
  out->push_back('}');
  return Ok();
}

char HexDigit(std::uint32_t nibble) {
  return static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + (nibble - 10));
}

// Takes lowercase digits only, the form HexDigit writes. Eight digits fill the 32 bits exactly; a
// longer input would lose its high ones.
std::optional<std::uint32_t> ParseHex(std::string_view digits) {
  std::uint32_t n = 0;
  for (const char c : digits) {
    n <<= 4;
    if (c >= '0' && c <= '9') {
      n |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      n |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return n;
}

Error Malformed(std::string_view what) { return Error(fmt::format("malformed record: {}", what)); }

namespace dom = simdjson::dom;

// The value_unsafe calls rely on the case label having settled the type. Strings are copied
// because the element's text lives in the parser, whose next parse overwrites it.
Expected<value::Value> ValueOf(dom::element element) {
  switch (element.type()) {
    case dom::element_type::INT64:
      return value::Value(std::int64_t{element.get_int64().value_unsafe()});
    case dom::element_type::DOUBLE:
      return value::Value(element.get_double().value_unsafe());
    case dom::element_type::STRING:
      return value::Value(std::string(element.get_string().value_unsafe()));
    case dom::element_type::BOOL:
      return value::Value(element.get_bool().value_unsafe());
    case dom::element_type::NULL_VALUE:
      return value::Value();
    case dom::element_type::ARRAY:
    case dom::element_type::OBJECT:
      // Only keys beyond a schema hold these, and statements never write those; read them as
      // the files are read.
      return json::ParseValue(simdjson::minify(element));
    // simdjson gives this type only to integers above the signed 64-bit maximum, so
    // 9223372036854775808 is refused here instead of wrapping negative.
    case dom::element_type::UINT64:
      break;
  }
  return Fail(Malformed("a number beyond 64 bits"));
}

Expected<value::Row> RowOf(dom::element element) {
  dom::object object;
  if (element.get_object().get(object) != simdjson::SUCCESS)
    return Fail(Malformed("row is not an object"));
  value::Row row;
  for (dom::key_value_pair member : object) {
    Expected<value::Value> v = ValueOf(member.value);
    if (!v) return Fail(std::move(v.error()));
    row.Set(std::string(member.key), *std::move(v));
  }
  return row;
}

Expected<std::vector<value::Row>> RowsOf(dom::element element) {
  dom::array array;
  if (element.get_array().get(array) != simdjson::SUCCESS)
    return Fail(Malformed("rows are not a list"));
  std::vector<value::Row> rows;
  for (dom::element item : array) {
    Expected<value::Row> row = RowOf(item);
    if (!row) return Fail(std::move(row.error()));
    rows.push_back(*std::move(row));
  }
  return rows;
}

Expected<std::uint32_t> OrdinalOf(dom::element element) {
  std::uint64_t n = 0;
  // get_uint64 refuses negative numbers and fractions; the limit then keeps the cast below from
  // cutting off high bits.
  if (element.get_uint64().get(n) != simdjson::SUCCESS ||
      n > std::numeric_limits<std::uint32_t>::max()) {
    return Fail(Malformed("a row is not a row number"));
  }
  return static_cast<std::uint32_t>(n);
}

// Undoes AppendOrdinals: [3,[10,12]] gives 3, 10, 11, 12. A run of two is accepted as well,
// although the writer spells those out.
Expected<std::vector<std::uint32_t>> OrdinalsOf(dom::element element) {
  dom::array array;
  if (element.get_array().get(array) != simdjson::SUCCESS)
    return Fail(Malformed("rows are not a list"));
  std::vector<std::uint32_t> ordinals;
  for (dom::element item : array) {
    dom::array run;
    if (item.get_array().get(run) == simdjson::SUCCESS) {
      if (run.size() != 2) return Fail(Malformed("a run of rows is not [first,last]"));
      Expected<std::uint32_t> first = OrdinalOf(run.at(0).value_unsafe());
      Expected<std::uint32_t> last = OrdinalOf(run.at(1).value_unsafe());
      if (!first || !last || *last < *first)
        return Fail(Malformed("a run of rows is not [first,last]"));
      // The counter is wider than the ordinals: a 32-bit one would wrap to 0 after a `last` of
      // 4294967295 and the loop would never end.
      for (std::uint64_t n = *first; n <= *last; ++n)
        ordinals.push_back(static_cast<std::uint32_t>(n));
      continue;
    }
    Expected<std::uint32_t> ordinal = OrdinalOf(item);
    if (!ordinal) return Fail(std::move(ordinal.error()));
    ordinals.push_back(*ordinal);
  }
  return ordinals;
}

}  // namespace

Expected<std::string> EncodeRecordBody(const Table& table, const TableChange& change,
                                       std::span<const std::uint32_t> ordinals) {
  std::string out = "{\"table\":";
  json::AppendString(&out, table.name());
  out.push_back(',');
  Status written = Ok();
  switch (change.kind) {
    case TableChange::Kind::kInsert:
      written = AppendInsert(&out, table, change);
      break;
    case TableChange::Kind::kUpdate:
      written = AppendUpdate(&out, table, change, ordinals);
      break;
    case TableChange::Kind::kDelete:
      out.append("\"delete\":{\"rows\":");
      AppendOrdinals(&out, ordinals);
      out.push_back('}');
      break;
  }
  if (!written) return Fail(std::move(written.error()));
  // The trailing comma leaves the object open for FinishRecord's members. The body holds no
  // sequence number, so it can be encoded and checksummed before the number is known.
  fmt::format_to(std::back_inserter(out), ",\"last_insert_id\":{},", change.last_insert_id);
  return out;
}

void FinishRecord(std::string* body, std::uint32_t body_crc, std::uint64_t lsn) {
  const std::size_t start = body->size();
  body->append(kLsnKey);
  fmt::format_to(std::back_inserter(*body), "{},", lsn);
  // `body_crc` already covers the bytes before `start`, so only the new tail is read. The sum
  // takes in the comma after the sequence number, and Read must check exactly the same bytes.
  const std::uint32_t crc = Crc32c(std::string_view(*body).substr(start), body_crc);
  body->append(kCrcKey);
  // Highest four bits first, with leading zeros kept, so 0x2a gives 0000002a. Read finds the
  // digits by counting from the end and needs all eight.
  for (int shift = 28; shift >= 0; shift -= 4) body->push_back(HexDigit((crc >> shift) & 0xf));
  body->append(kLineEnd);
  body->push_back('\n');
}

struct RecordReader::Parser {
  dom::parser parser;
};

RecordReader::RecordReader() : parser_(std::make_unique<Parser>()) {}
// Must stay in this file, where Parser is complete: unique_ptr cannot delete an incomplete type.
RecordReader::~RecordReader() = default;

Expected<JournalRecord> RecordReader::Read(std::string_view line) {
  constexpr std::size_t kTail = kCrcKey.size() + kCrcDigits + kLineEnd.size();
  // The tail is 7 + 8 + 2 = 17 bytes. The length test comes first, since the subtraction would
  // wrap on a shorter line.
  if (line.size() < kTail || !line.ends_with(kLineEnd) ||
      line.substr(line.size() - kTail, kCrcKey.size()) != kCrcKey) {
    return Fail("checksum mismatch");
  }
  const std::string_view checked = line.substr(0, line.size() - kTail);
  const std::optional<std::uint32_t> crc =
      ParseHex(line.substr(line.size() - kCrcDigits - kLineEnd.size(), kCrcDigits));
  // Checked before parsing, so a line cut off mid-write is reported as a checksum mismatch and not
  // as malformed JSON.
  if (!crc || *crc != Crc32c(checked)) return Fail("checksum mismatch");

  dom::element root;
  // simdjson may read past the end of its input, so it is allowed to copy the line into a padded
  // buffer. The elements used below stay valid only until this parser's next parse.
  if (parser_->parser.parse(line.data(), line.size(), /*realloc_if_needed=*/true).get(root) !=
      simdjson::SUCCESS) {
    return Fail(Malformed("not JSON"));
  }
  dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return Fail(Malformed("not an object"));

  JournalRecord record;
  std::string_view table;
  if (object["table"].get_string().get(table) != simdjson::SUCCESS) {
    return Fail(Malformed("no table"));
  }
  record.table = std::string(table);
  if (object["lsn"].get_uint64().get(record.lsn) != simdjson::SUCCESS) {
    return Fail(Malformed("no lsn"));
  }
  if (object["last_insert_id"].get_int64().get(record.last_insert_id) != simdjson::SUCCESS) {
    return Fail(Malformed("no last_insert_id"));
  }

  dom::element change;
  // A missing member comes back as an error code, not an exception, so the three kinds of change
  // are tried in turn.
  if (object["insert"].get(change) == simdjson::SUCCESS) {
    record.kind = TableChange::Kind::kInsert;
    Expected<std::vector<value::Row>> rows = RowsOf(change);
    if (!rows) return Fail(std::move(rows.error()));
    record.values = *std::move(rows);
    return record;
  }
  const bool update = object["update"].get(change) == simdjson::SUCCESS;
  if (!update && object["delete"].get(change) != simdjson::SUCCESS) {
    return Fail(Malformed("no change"));
  }
  record.kind = update ? TableChange::Kind::kUpdate : TableChange::Kind::kDelete;
  dom::element rows;
  if (change["rows"].get(rows) != simdjson::SUCCESS) return Fail(Malformed("no rows"));
  Expected<std::vector<std::uint32_t>> ordinals = OrdinalsOf(rows);
  if (!ordinals) return Fail(std::move(ordinals.error()));
  record.rows = *std::move(ordinals);
  if (!update) return record;

  dom::array columns;
  if (change["columns"].get_array().get(columns) != simdjson::SUCCESS) {
    return Fail(Malformed("no columns"));
  }
  for (dom::element column : columns) {
    std::string_view name;
    if (column.get_string().get(name) != simdjson::SUCCESS)
      return Fail(Malformed("a column is not a name"));
    record.columns.emplace_back(name);
  }
  dom::element values;
  // A lone "value" stays a single entry however many rows there are, so whoever applies the record
  // must give it to each row.
  if (change["value"].get(values) == simdjson::SUCCESS) {
    Expected<value::Row> row = RowOf(values);
    if (!row) return Fail(std::move(row.error()));
    record.values.push_back(*std::move(row));
  } else if (change["values"].get(values) == simdjson::SUCCESS) {
    Expected<std::vector<value::Row>> each = RowsOf(values);
    if (!each) return Fail(std::move(each.error()));
    // Entry i belongs to ordinal i, so the counts must agree: rows written as [10,12] need three
    // objects.
    if (each->size() != record.rows.size()) return Fail(Malformed("values do not match the rows"));
    record.values = *std::move(each);
  } else {
    return Fail(Malformed("no values"));
  }
  return record;
}

}  // namespace kelvane::storage
