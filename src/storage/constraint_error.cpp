/*
 * Builds the storage layer's structured errors and turns them into kelvane::Error values. A record
 * is filled in field by field, Text() renders the fields that are set, and ToError() pairs that
 * text with the record, so code can read the fields instead of parsing the message.
 */
#include "storage/constraint_error.h"

#include <utility>

namespace kelvane::storage {

std::string ConstraintError::Text() const {
  std::string text = "constraint violation in " + table + "." + column;
  if (!constraint.empty()) text += " - (" + constraint + ")";
  if (value.has_value() && !value->is_null()) text += " - value=" + value::FormatValue(*value);
  if (!reason.empty()) text += " - " + reason;
  // Row 0 is a real row, so only a negative index counts as unset.
  if (row_index >= 0) text += " - at row " + std::to_string(row_index);
  return text;
}

Error ConstraintError::ToError() const { return Error(Text(), *this); }

ConstraintError NewUniqueViolation(std::string table, std::string column, value::Value value,
                                   std::vector<std::size_t> rows) {
  ConstraintError error;
  error.table = std::move(table);
  error.column = std::move(column);
  error.value = std::move(value);
  error.constraint = "unique";
  error.reason = "duplicate value";
  error.rows = std::move(rows);
  return error;
}

// `value` stays unset, so table t, column c and row 3 give "constraint violation in t.c -
// (not_null) - missing required value - at row 3".
ConstraintError NewNotNullViolation(std::string table, std::string column, std::int64_t row_index) {
  ConstraintError error;
  error.table = std::move(table);
  error.column = std::move(column);
  error.constraint = "not_null";
  error.reason = "missing required value";
  error.row_index = row_index;
  return error;
}

std::string ColumnNotFoundError::Text() const {
  if (!table_name.empty()) return "column not found: " + table_name + "." + column_name;
  return "column not found: " + column_name;
}

Error ColumnNotFoundError::ToError() const { return Error(Text(), *this); }

}  // namespace kelvane::storage
