#include "storage/row_validation.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "storage/constraint_error.h"
#include "storage/float_to_int.h"
#include "value/column_type.h"
#include "value/quote.h"
#include "value/validators.h"
#include "value/value.h"

namespace kelvane::storage {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLocalPartChar(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' ||
         c == '-';
}

bool IsDomainChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '.' || c == '-'; }

// What the checks of one column need to build their errors.
struct Context {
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

// Dates and times share one refusal, whether the value is a string of the wrong form or no
// string at all.
constexpr std::string_view kDateTimeWords = "date/time string";

// Checks one present value. An integral float in an INT column is accepted and its integer
// left in `*integer` for the caller to store.
Status CheckValue(const Context& context, std::optional<std::int64_t>* integer) {
  const value::Value& v = context.found;
  const std::string_view type = context.column.type;
  if (type == value::kTypeInt) {
    if (v.is_int()) return Ok();
    if (v.is_float()) {
      *integer = ExactInt64(v.AsFloat());
      if (integer->has_value()) return Ok();
      return Fail(context.Refuse("type_mismatch", "expected integer, got float with decimal: " +
                                                      value::FormatFloat(v.AsFloat())));
    }
    return Fail(context.Refuse("type_mismatch",
                               fmt::format("expected integer, got {}", value::TypeName(v))));
  }
  if (type == value::kTypeText) {
    if (v.is_string()) return Ok();
    return Fail(context.Refuse("type_mismatch",
                               fmt::format("expected string, got {}", value::TypeName(v))));
  }
  if (type == value::kTypeBool) {
    if (v.is_bool()) return Ok();
    return Fail(context.TypeMismatch("boolean"));
  }
  if (type == value::kTypeFloat) {
    if (v.is_float()) return Ok();
    return Fail(context.TypeMismatch("Float (number)"));
  }
  if (type == value::kTypeDate) {
    if (v.is_string() && value::IsDate(v.AsString())) return Ok();
    return Fail(context.TypeMismatch(kDateTimeWords));
  }
  if (type == value::kTypeTime) {
    if (v.is_string() && IsStoredTime(v.AsString())) return Ok();
    return Fail(context.TypeMismatch(kDateTimeWords));
  }
  if (type == value::kTypeEmail) {
    if (!v.is_string()) return Fail(context.TypeMismatch("string"));
    if (MatchesStoredEmailPattern(v.AsString())) return Ok();
    return Fail(context.Refuse("invalid_email", "invalid email format"));
  }
  return Fail(fmt::format("unknown column type {}", value::Quote(type)));
}

}  // namespace

bool IsStoredTime(std::string_view text) {
  return value::IsDate(text) || value::IsDateTime(text) || value::IsTimeOfDay(text);
}

bool MatchesStoredEmailPattern(std::string_view text) {
  // Neither character class holds "@", so the address splits at its only "@".
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  for (char c : text.substr(0, at)) {
    if (!IsLocalPartChar(c)) return false;
  }
  const std::string_view domain = text.substr(at + 1);
  for (char c : domain) {
    if (!IsDomainChar(c)) return false;
  }
  // The final label holds letters only, so the dot before it can only be the last dot; it needs
  // at least one character before it.
  const std::size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view label = domain.substr(dot + 1);
  if (label.size() < 2) return false;
  for (char c : label) {
    if (!IsAsciiLetter(c)) return false;
  }
  return true;
}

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
    if (integer.has_value()) row.Set(column.name, value::Value(*integer));
  }
  return Ok();
}

}  // namespace kelvane::storage
