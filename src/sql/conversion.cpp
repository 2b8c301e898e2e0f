#include "sql/conversion.h"

#include "value/column_type.h"
#include "value/validators.h"

namespace kelvane::sql {

namespace {

// A string literal relabelled as `kind` after `validate` accepted its text.
Expected<Literal> ConvertCheckedText(const Literal& literal, const std::string& text,
                                     LiteralKind kind, Status (*validate)(std::string_view),
                                     std::string_view what) {
  if (Status valid = validate(text); !valid) {
    return Failf("invalid {}: {}", what, valid.error().message());
  }
  return Literal{literal.token_literal, value::Value(text), kind};
}

}  // namespace

bool TypesMatch(LiteralKind kind, std::string_view column_type) {
  switch (kind) {
    case LiteralKind::kInt:
      return column_type == value::kTypeInt || column_type == value::kTypeFloat;
    case LiteralKind::kFloat:
      return column_type == value::kTypeFloat;
    case LiteralKind::kString:
      return column_type == value::kTypeText;
    case LiteralKind::kBool:
      return column_type == value::kTypeBool;
    case LiteralKind::kDate:
      return column_type == value::kTypeDate;
    case LiteralKind::kTime:
      return column_type == value::kTypeTime;
    case LiteralKind::kEmail:
      return column_type == value::kTypeEmail;
  }
  return false;
}

Expected<Literal> ConvertLiteralToSchemaType(const Literal& literal, std::string_view column_type) {
  if (TypesMatch(literal.kind, column_type)) {
    if (literal.kind == LiteralKind::kInt && column_type == value::kTypeFloat &&
        literal.value.is_int()) {
      return Literal{literal.token_literal,
                     value::Value(static_cast<double>(literal.value.AsInt())), LiteralKind::kFloat};
    }
    return literal;
  }
  if (literal.kind != LiteralKind::kString) {
    return Failf("expected {}, got {}", column_type, LiteralKindName(literal.kind));
  }
  if (!literal.value.is_string()) return Fail("expected string value for conversion");
  const std::string& text = literal.value.AsString();
  if (column_type == value::kTypeInt || column_type == value::kTypeFloat ||
      column_type == value::kTypeBool) {
    return Failf("cannot convert string to {} (got '{}')", column_type, text);
  }
  if (column_type == value::kTypeDate) {
    return ConvertCheckedText(literal, text, LiteralKind::kDate, value::ValidateDate, "date");
  }
  if (column_type == value::kTypeTime) {
    return ConvertCheckedText(literal, text, LiteralKind::kTime, value::ValidateTime, "time");
  }
  if (column_type == value::kTypeEmail) {
    return ConvertCheckedText(literal, text, LiteralKind::kEmail, value::ValidateEmail, "email");
  }
  return Failf("cannot convert STRING to {}", column_type);
}

}  // namespace kelvane::sql
