// Stored-row validation: checks a row read from a table's data file against the table's schema
// before the table is used, and turns the JSON numbers of INT columns into integers.
//
// Pure functions, safe from any thread; ValidateRow changes only the row it is given.

#ifndef KELVANE_STORAGE_ROW_VALIDATION_H_
#define KELVANE_STORAGE_ROW_VALIDATION_H_

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "storage/table_schema.h"
#include "value/row.h"

namespace kelvane::storage {

// Checks `row` against `schema`, column by column in schema order, stopping at the first
// failure. A float without fraction in an INT column is replaced by the equal integer; nothing
// else in the row changes, and keys that are not columns are ignored. Fails with a
// ConstraintError (table `table_name`, the column, the value as found, row index `row_index`)
// for a missing not-null value ("not_null"), a value of the wrong kind or form
// ("type_mismatch") or an e-mail address outside the pattern ("invalid_email"); and with the
// plain error `unknown column type "<type>"` for a column whose type is none of the seven names.
Status ValidateRow(std::string_view table_name, const TableSchema& schema, value::Row& row,
                   std::int64_t row_index);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_ROW_VALIDATION_H_
