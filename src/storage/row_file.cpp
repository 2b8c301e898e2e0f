/*
 * Converts between the JSON text of a table's data file and rows in memory. Reading parses the
 * whole text into rows first and then, for a load, validates them one after another against the
 * schema. Writing has two paths: RowsEncoder builds the text straight from a table's cells, with
 * the key order and the text before each value worked out once in its constructor, while the
 * overload for a vector of rows leaves the whole layout to json::Writer. Both writing paths must
 * yield the same file form, so a change to indentation or separators in one has to be matched in
 * the other.
 */
#include "storage/row_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "json/reader.h"
#include "json/writer.h"
#include "storage/row_validation.h"
#include "value/cell.h"

namespace kelvane::storage {

Expected<std::vector<value::Row>> DecodeRows(const std::string& text,
                                             std::span<const std::string> integer_columns) {
  return json::ParseRows(text, integer_columns);
}

namespace {

// The names of the INT columns, whose whole numbers the plain reader keeps exact.
std::vector<std::string> IntegerColumns(const TableSchema& schema) {
  std::vector<std::string> names;
  for (const Column& column : schema.columns) {
    if (column.type.id() == value::TypeId::kInt) names.push_back(column.name);
  }
  return names;
}

}  // namespace

Expected<std::vector<value::Row>> DecodeValidRows(const std::string& text,
                                                  const std::string& table_name,
                                                  const TableSchema& schema) {
  Expected<std::vector<value::Row>> rows = DecodeRows(text, IntegerColumns(schema));
  if (!rows) return Fail(std::move(rows.error()));
  for (std::size_t i = 0; i < rows->size(); ++i) {
    // Validation stops at the first refused row, and no rows are returned then. The index counts
    // from 0, so the third element of the array is reported as row 2.
    if (Status valid = ValidateRow(table_name, schema, (*rows)[i], static_cast<std::int64_t>(i));
        !valid) {
      return Fail(
          std::move(valid.error())
              .Wrap(fmt::format("data validation failed for row {} in table {}: ", i, table_name)));
    }
  }
  return rows;
}

// Entry i of members_ belongs to slots_[i], not to slot i, so both must stay in the same order.
// With slots 0 "name" and 1 "id", slots_ becomes {1, 0} and members_[0] holds the text for "id".
RowsEncoder::RowsEncoder(const Table& table) : table_(table) {
  slots_.resize(table.slot_count());
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) slots_[slot] = slot;
  std::sort(slots_.begin(), slots_.end(),
            [&](std::size_t a, std::size_t b) { return table.slot_name(a) < table.slot_name(b); });
  for (const std::size_t slot : slots_) {
    std::string member = "\n    ";
    json::AppendString(&member, table.slot_name(slot));
    member.append(": ");
    members_.push_back(std::move(member));
  }
}

Status RowsEncoder::EncodeRange(RowId first, RowId last, bool* first_row, std::string* out) const {
  for (RowId id = first; id < last; ++id) {
    // A skipped row leaves *first_row alone, so a range without live rows adds nothing and the
    // next live row still gets the right separator.
    if (!table_.IsLiveUnsafe(id)) continue;
    out->append(*first_row ? "\n  " : ",\n  ");
    *first_row = false;
    if (Status encoded = EncodeRow(id, out); !encoded) return encoded;
  }
  return Ok();
}

Status RowsEncoder::EncodeRow(RowId id, std::string* out) const {
  out->push_back('{');
  bool any = false;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const value::Cell& cell = table_.CellUnsafe(id, slots_[i]);
    // An absent cell writes no member at all, unlike a null cell, which is written as null below.
    // The comma therefore depends on any, not on i: when the first slot is absent, the second
    // starts the object without one.
    if (cell.is_absent()) continue;
    if (any) out->push_back(',');
    any = true;
    switch (cell.kind()) {
      case value::CellKind::kInt:
        out->append(members_[i]);
        json::AppendInt(out, cell.AsInt());
        break;
      case value::CellKind::kFloat:
        out->append(members_[i]);
        if (Status written = json::AppendFloat(out, cell.AsFloat()); !written) return written;
        break;
      case value::CellKind::kText:
        out->append(members_[i]);
        json::AppendString(out, cell.AsText());
        break;
      case value::CellKind::kBool:
        out->append(members_[i]);
        out->append(cell.AsBool() ? "true" : "false");
        break;
      case value::CellKind::kArray:
      case value::CellKind::kObject: {
        // Arrays and objects (only under keys beyond the schema) are laid out by the general
        // writer, as members of a row object inside the file's array.
        json::Writer writer(out, json::Layout::kIndented, 2);
        // The writer puts down the key itself, so members_[i] is not appended in this case.
        writer.Key(table_.slot_name(slots_[i]));
        if (Status written = writer.WriteValue(cell.AsBoxed()); !written) return written;
        break;
      }
      default:
        out->append(members_[i]);
        out->append("null");
        break;
    }
  }
  // A row with no members closes on the same line, as "{}".
  out->append(any ? "\n  }" : "}");
  return Ok();
}

// Unchecked inside: the analysis cannot tie the encoder's own reference to the table to the
// caller's lock on `table`.
Expected<std::string> EncodeRows(const Table& table) ABSL_NO_THREAD_SAFETY_ANALYSIS {
  const RowsEncoder encoder(table);
  std::string out = "[";
  bool first_row = true;
  if (Status encoded = encoder.EncodeRange(0, table.RowIdLimitUnsafe(), &first_row, &out);
      !encoded) {
    return Fail(std::move(encoded.error()));
  }
  // If no live row was met, first_row is still true and the result is "[]".
  out.append(RowsEncoder::Closing(!first_row));
  return out;
}

Expected<std::string> EncodeRows(const std::vector<value::Row>& rows) {
  std::string out;
  json::Writer writer(&out, json::Layout::kIndented);
  writer.BeginArray();
  for (const value::Row& row : rows) {
    if (Status written = writer.WriteRow(row); !written) return Fail(std::move(written.error()));
  }
  writer.EndArray();
  return out;
}

}  // namespace kelvane::storage
