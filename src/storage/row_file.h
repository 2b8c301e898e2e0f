// The data file of a table (data.json): one JSON array holding one object per row.
//
// Pure functions; safe from any thread.

#ifndef KELVANE_STORAGE_ROW_FILE_H_
#define KELVANE_STORAGE_ROW_FILE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/reader.h"
#include "storage/table.h"
#include "value/row.h"

namespace kelvane::storage {

// The spare capacity that lets DecodeRows parse its input in place.
inline constexpr std::size_t kDecodePadding = json::kInputPadding;

// The rows of a data file: every number becomes a float, `null` instead of the array means no
// rows, and a `null` element is a row without members. Arrays and objects inside a row are
// carried as values. Fails on anything else (an empty file included). Parses in place, without
// a copy, when `text` has kDecodePadding bytes of spare capacity.
// The whole numbers of the members under `integer_columns` (the INT columns) are read exactly,
// as 64-bit integers, when written without fraction or exponent.
Expected<std::vector<value::Row>> DecodeRows(const std::string& text,
                                             std::span<const std::string> integer_columns = {});

// The rows of a data file as a load takes them: DecodeRows with the INT columns of `schema`
// read exactly, then every row validated in order. Fails with DecodeRows's error or "data
// validation failed for row <i> in table <table_name>: ...".
Expected<std::vector<value::Row>> DecodeValidRows(const std::string& text,
                                                  const std::string& table_name,
                                                  const TableSchema& schema);

// Formats a table's live rows in the file form, a range of row ids at a time, so that ranges can
// be formatted on several threads and written in order. The caller holds the table's lock (shared
// suffices) for the encoder's whole life.
class RowsEncoder {
 public:
  explicit RowsEncoder(const Table& table);

  // Appends the rows whose ids lie in [first, last), in stored order, each preceded by the
  // separator and line break that precede a row in the file (",\n  "; without the comma for the
  // first row of the file, when `*first_row` is true, which it then clears). Fails only on a NaN
  // or infinite float, leaving `out` partly written.
  Status EncodeRange(RowId first, RowId last, bool* first_row, std::string* out) const
      ABSL_SHARED_LOCKS_REQUIRED(table_.mutex());

  // The text that ends the file after the rows: "\n]", or "]" when there were none.
  static std::string_view Closing(bool any_row) { return any_row ? "\n]" : "]"; }

 private:
  Status EncodeRow(RowId id, std::string* out) const ABSL_SHARED_LOCKS_REQUIRED(table_.mutex());

  const Table& table_;
  std::vector<std::size_t> slots_;    // in key order
  std::vector<std::string> members_;  // per entry of slots_: "\n    \"<name>\": "
};

// The file form of the live rows of `table` in stored order: two-space indentation, members in
// key order (the row's keys beyond the schema included), "[]" when there are no rows, no line
// end after the last line. The caller holds the table's lock. Fails only on a NaN or infinite
// float.
Expected<std::string> EncodeRows(const Table& table) ABSL_SHARED_LOCKS_REQUIRED(table.mutex());

// The file form of `rows`, as above.
Expected<std::string> EncodeRows(const std::vector<value::Row>& rows);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_ROW_FILE_H_
