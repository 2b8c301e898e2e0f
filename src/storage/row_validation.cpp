/*
 * Checks a loaded row against its schema and rewrites integral floats in integer columns as
 * integers. ValidateRow walks the schema's columns and looks each one up in the row, CheckValue
 * picks the test by the stored kind of the column's type, and Context turns a refusal into a
 * ConstraintError. CheckValue does not write to the row: it hands an integer back through its out
 * parameter, and ValidateRow stores it once the column has passed.
 */
#include "storage/row_validation.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "storage/constraint_error.h"
#include "storage/float_to_int.h"
#include "value/column_type.h"
#include "value/type_rules.h"
#include "value/quote.h"
#include "value/validators.h"
#include "value/value.h"

namespace kelvane::storage {

namespace {

// What the checks of one column need to build their errors.
struct Context {
  // The members are views and references, so a Context must not outlive the names and the value it
  // was built from; ValidateRow makes a new one for each column it checks.
  std::string_view table;
  const Column& column;
  const value::Value& found;
  std::int64_t row_index;

  Error Refuse(std::string constraint, std::string reason) const {
    ConstraintError error;
    error.table = std::string(table);
    error.column = column.name;
    error.value = found;
    error.constraint = std::move(constraint);
    error.reason = std::move(reason);
    error.row_index = row_index;
    return error.ToError();
  }

  Error TypeMismatch(std::string_view expected) const {
    return Refuse("type_mismatch",
                  fmt::format("expected {}, got {}", expected, value::TypeName(found)));
  }
};

// Checks one present value against the type's stored rules (value/type_rules.h). An integral
// float in an INT column is accepted and its integer left in `*integer` for the caller to store.
Status CheckValue(const Context& context, std::optional<std::int64_t>* integer) {
  const value::Value& v = context.found;
  const value::TypeRules& rules = value::RulesOf(context.column.type);
  switch (rules.stored_kind) {
    case value::CellKind::kInt:
      if (v.is_int()) return Ok();
      // 5.0 passes and leaves 5 in `*integer`; 5.5 equals no integer, so it is refused with the
      // number itself in the reason.
      if (v.is_float()) {
        *integer = ExactInt64(v.AsFloat());
        if (integer->has_value()) return Ok();
        return Fail(context.Refuse("type_mismatch", "expected integer, got float with decimal: " +
                                                        value::FormatFloat(v.AsFloat())));
      }
      return Fail(context.TypeMismatch(rules.stored_expected));
    case value::CellKind::kFloat:
      if (v.is_float()) return Ok();
      return Fail(context.TypeMismatch(rules.stored_expected));
    case value::CellKind::kBool:
      if (v.is_bool()) return Ok();
      return Fail(context.TypeMismatch(rules.stored_expected));
    case value::CellKind::kText:
      if (!v.is_string()) return Fail(context.TypeMismatch(rules.stored_expected));
      // A type without a stored_form accepts text of any form.
      if (rules.stored_form == nullptr || rules.stored_form(v.AsString())) return Ok();
      if (rules.form_refusal_is_invalid_email) {
        return Fail(context.Refuse("invalid_email", "invalid email format"));
      }
      return Fail(context.TypeMismatch(rules.stored_expected));
    default:
      break;
  }
  return Fail(fmt::format("unknown column type {}", value::Quote(context.column.type.name())));
}

}  // namespace

Status ValidateRow(std::string_view table_name, const TableSchema& schema, value::Row& row,
                   std::int64_t row_index) {
  for (const Column& column : schema.columns) {
    const value::Value* found = row.Get(column.name);
    if (found == nullptr) {
      if (column.not_null) {
        return Fail(NewNotNullViolation(std::string(table_name), column.name, row_index).ToError());
      }
      continue;
    }
    std::optional<std::int64_t> integer;
    if (Status status = CheckValue(Context{table_name, column, *found, row_index}, &integer);
        !status) {
      return status;
    }
    // This comes last because `found` points into the row. Columns converted before a later one
    // fails stay converted.
    if (integer.has_value()) row.Set(column.name, value::Value(*integer));
  }
  return Ok();
}

}  // namespace kelvane::storage
