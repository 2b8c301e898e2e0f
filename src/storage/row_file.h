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

// The file form of the live rows of `table` in stored order: two-space indentation, members in
// key order (the row's keys beyond the schema included), "[]" when there are no rows, no line
// end after the last line. The caller holds the table's lock. Fails only on a NaN or infinite
// float.
Expected<std::string> EncodeRows(const Table& table);

// The file form of `rows`, as above.
Expected<std::string> EncodeRows(const std::vector<value::Row>& rows);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_ROW_FILE_H_
