// Conversion of a statement literal to the type of the column it is written to.
//
// NULL converts to any column type, unchanged.
// A literal whose kind suits the column is stored as it is (an integer written for a FLOAT
// column becomes a float); a plain string is accepted for DATE, TIME and EMAIL columns once its
// text passes the matching check. Every other pairing is refused. Which literal suits which
// column type, and how a string is checked, are the type's rules (value/type_rules.h); a type
// name none of the seven refuses every literal.
//
// Pure functions, safe from any thread.

#ifndef KELVANE_SQL_CONVERSION_H_
#define KELVANE_SQL_CONVERSION_H_

#include <string_view>

#include "base/error.h"
#include "sql/ast.h"

namespace kelvane::sql {

// Whether a literal of `kind` may be stored unchanged in a column of `column_type`: INT for
// "INT"; INT or FLOAT for "FLOAT"; STRING for "TEXT"; BOOL, DATE, TIME, EMAIL for the column
// type of the same name. False for every other pair.
bool TypesMatch(LiteralKind kind, std::string_view column_type);

// The literal to store for `literal` in a column of `column_type`: `literal` itself when the
// kinds match (an INT literal for a FLOAT column becomes a FLOAT literal holding the integer as
// a float, with the same token_literal), or, for a STRING literal and a DATE, TIME or EMAIL
// column, a literal of that kind with the same text once the text is valid. Fails with
// "expected string value for conversion" (a STRING literal not holding text),
// "cannot convert string to INT (got '<s>')" and its FLOAT and BOOL siblings,
// "invalid date: <why>", "invalid time: <why>", "invalid email: <why>",
// "cannot convert STRING to <column type>" (a string for an unknown column type), or
// "expected <column type>, got <literal kind>".
Expected<Literal> ConvertLiteralToSchemaType(const Literal& literal, std::string_view column_type);

}  // namespace kelvane::sql

#endif  // KELVANE_SQL_CONVERSION_H_
