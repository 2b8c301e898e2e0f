// The rules of each column type, in one table: what a statement's literal becomes in a column
// of the type, what an insert checks, what a stored row may hold, and what a dump declares.
// Every caller (literal conversion, the table's inserts and updates, stored-row validation, the
// fast loader, the dumps) reads its rule here; none spells a type's rule itself.
//
// Statements check more loosely than stored rows in one place: an EMAIL literal needs only an
// "@" and a dotted domain, a stored address the full pattern. An insert or update therefore
// checks an EMAIL text against the stored pattern as well, so that every row accepted loads
// again. DATE and TIME need no such check: the literal's check is the stored form (DATE) or a
// narrower one (TIME literals are times of day; stored TIME values may also be dates and
// date-times).
//
// Immutable data; safe from any thread.

#ifndef KELVANE_VALUE_TYPE_RULES_H_
#define KELVANE_VALUE_TYPE_RULES_H_

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "value/cell.h"
#include "value/column_type.h"

namespace kelvane::value {

struct TypeRules {
  TypeId id;
  // The type's name; empty for kOther, whose name is the column's own.
  std::string_view name;

  // --- Literals of statements ---
  // The types whose literals a column of this type stores as they are (a bit per TypeId; a
  // plain string literal counts as TEXT). An INT literal in a FLOAT column becomes a float.
  std::uint8_t literal_types;
  // How a plain string literal is taken when TEXT is not among `literal_types`.
  enum class StringLiteral : std::uint8_t {
    kRefusedAsValue,  // a number or boolean: "cannot convert string to <type> (got '<s>')"
    kChecked,         // checked by `string_check`, then taken as this type's literal
    kRefusedAsType,   // a type no string converts to: "cannot convert STRING to <type>"
  } string_literal;
  // For kChecked: the check, and the word its refusal names ("invalid <word>: <why>").
  Status (*string_check)(std::string_view text);
  std::string_view string_check_word;

  // --- Inserts and updates ---
  // The kind a value must have ("column <c>: expected <type>, got <kind>"); kAbsent: not
  // checked here (the literal's conversion checked it).
  CellKind insert_kind;
  // Whether a text must also have the stored form (an "invalid_email" constraint refusal).
  bool insert_checks_stored_form;

  // --- Stored rows (the loader) ---
  // The kind a stored value has; kAbsent: the type takes no value at all.
  CellKind stored_kind;
  // The form a stored text must have; nullptr: any text.
  bool (*stored_form)(std::string_view text);
  // The words of a refusal of a value of another kind: "expected <words>, got <kind>".
  std::string_view stored_expected;
  // Whether a text outside the stored form is refused as "invalid_email" (else as a type
  // mismatch, with the words above).
  bool form_refusal_is_invalid_email;

  // --- Dumps ---
  std::string_view postgres_type;
  std::string_view sqlite_type;
  // PostgreSQL's own DATE or TIME where every value fits it (else TEXT).
  bool postgres_type_needs_fit;

  bool TakesLiteralOf(TypeId literal_type) const {
    return (literal_types >> static_cast<unsigned>(literal_type)) & 1;
  }
};

// The rules of `type`.
const TypeRules& RulesOf(TypeId type);
inline const TypeRules& RulesOf(const ColumnType& type) { return RulesOf(type.id()); }

}  // namespace kelvane::value

#endif  // KELVANE_VALUE_TYPE_RULES_H_
