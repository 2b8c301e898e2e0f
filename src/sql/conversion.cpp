/*
 * Decides how a literal fits a column by turning both sides into type ids and asking the column
 * type's rules. The literal's kind goes through LiteralType and the column's type name through
 * ResolveType, and TakesLiteralOf then compares them. ConvertLiteralToSchemaType makes the same
 * test first, and only a string literal that fails it goes on to the rules' string policy.
 * KindOfType names the kind of a string that passed its check.
 */
#include "sql/conversion.h"

#include "value/column_type.h"
#include "value/type_rules.h"

namespace kelvane::sql {

namespace {

// The column type whose literal a literal of `kind` is (a plain string is a TEXT literal).
value::TypeId LiteralType(LiteralKind kind) {
  switch (kind) {
    case LiteralKind::kInt:
      return value::TypeId::kInt;
    case LiteralKind::kFloat:
      return value::TypeId::kFloat;
    case LiteralKind::kString:
      return value::TypeId::kText;
    case LiteralKind::kBool:
      return value::TypeId::kBool;
    case LiteralKind::kDate:
      return value::TypeId::kDate;
    case LiteralKind::kTime:
      return value::TypeId::kTime;
    case LiteralKind::kEmail:
      return value::TypeId::kEmail;
    case LiteralKind::kNull:
      break;
  }
  // Reached for kNull, which has no column type of its own; ConvertLiteralToSchemaType returns
  // NULL literals before it asks.
  return value::TypeId::kOther;
}

// The literal kind of a column type's own literals.
LiteralKind KindOfType(value::TypeId type) {
  switch (type) {
    case value::TypeId::kDate:
      return LiteralKind::kDate;
    case value::TypeId::kTime:
      return LiteralKind::kTime;
    case value::TypeId::kEmail:
      return LiteralKind::kEmail;
    default:
      return LiteralKind::kString;
  }
}

}  // namespace

bool TypesMatch(LiteralKind kind, std::string_view column_type) {
  return value::RulesOf(value::ResolveType(column_type)).TakesLiteralOf(LiteralType(kind));
}

Expected<Literal> ConvertLiteralToSchemaType(const Literal& literal, std::string_view column_type) {
  // NULL goes into a column of any type; whether the column may lack a value is the table's rule.
  if (literal.kind == LiteralKind::kNull) return literal;
  const value::TypeRules& rules = value::RulesOf(value::ResolveType(column_type));
  if (rules.TakesLiteralOf(LiteralType(literal.kind))) {
    // The rules accept an integer for FLOAT, but the value must still change representation: 3
    // becomes 3.0 with kind kFloat and keeps its token text "3". Integers beyond 2^53 may be
    // rounded by the cast.
    if (literal.kind == LiteralKind::kInt && rules.id == value::TypeId::kFloat &&
        literal.value.is_int()) {
      return Literal{literal.token_literal,
                     value::Value(static_cast<double>(literal.value.AsInt())), LiteralKind::kFloat,
                     std::nullopt};
    }
    return literal;
  }
  if (literal.kind != LiteralKind::kString) {
    return Failf("expected {}, got {}", column_type, LiteralKindName(literal.kind));
  }
  // Kind and value are separate fields, so the kind alone does not prove that AsString may be
  // called.
  if (!literal.value.is_string()) return Fail("expected string value for conversion");
  const std::string& text = literal.value.AsString();
  switch (rules.string_literal) {
    case value::TypeRules::StringLiteral::kRefusedAsValue:
      return Failf("cannot convert string to {} (got '{}')", column_type, text);
    case value::TypeRules::StringLiteral::kChecked:
      if (Status valid = rules.string_check(text); !valid) {
        return Failf("invalid {}: {}", rules.string_check_word, valid.error().message());
      }
      // The check only validates: the value stays a string with the same text, and just the kind
      // changes, for example from kString to kDate.
      return Literal{literal.token_literal, value::Value(text), KindOfType(rules.id), std::nullopt};
    case value::TypeRules::StringLiteral::kRefusedAsType:
      break;
  }
  return Failf("cannot convert STRING to {}", column_type);
}

}  // namespace kelvane::sql
