// ConstraintError: the structured record of a broken table rule (not-null, unique, primary key,
// auto-increment, type, e-mail form), carried inside a kelvane::Error.

#ifndef KELVANE_STORAGE_CONSTRAINT_ERROR_H_
#define KELVANE_STORAGE_CONSTRAINT_ERROR_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "value/value.h"

namespace kelvane::storage {

struct ConstraintError {
  std::string table;
  std::string column;
  std::optional<value::Value> value;  // a present null prints like an absent value
  std::string constraint;             // "not_null", "unique", "primary_key", "auto_increment", ...
  std::string reason;
  std::int64_t row_index = -1;    // the offending stored row, or -1 when no single row is meant
  std::vector<std::size_t> rows;  // every position involved (unique violations of a build)

  // "constraint violation in <table>.<column>" followed, each after " - ", by "(<constraint>)",
  // "value=<value>", the reason and "at row <n>", each only when set.
  std::string Text() const;

  // This record wrapped in an Error whose text is Text().
  Error ToError() const;
};

// A value that a unique index already holds: "unique", "duplicate value", row index -1, `rows`
// the positions involved (empty when a new value meets a stored one).
ConstraintError NewUniqueViolation(std::string table, std::string column, value::Value value,
                                   std::vector<std::size_t> rows);

// A missing value in a not-null column at `row_index` (-1 when no stored row is meant).
ConstraintError NewNotNullViolation(std::string table, std::string column, std::int64_t row_index);

// ColumnNotFoundError: an UPDATE names a column that the table does not have.
struct ColumnNotFoundError {
  std::string table_name;
  std::string column_name;

  // "column not found: <table>.<column>", or "column not found: <column>" without a table.
  std::string Text() const;
  Error ToError() const;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_CONSTRAINT_ERROR_H_
