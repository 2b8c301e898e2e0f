// Literals: values as a dump writes them into INSERT statements.
//
// For Kelvane: floats in the shortest digits that read back exactly, in fixed notation with a
// fraction ("0.1", "3.0", "-0.0"); booleans as TRUE/FALSE; texts quoted, with each run of
// control characters (NUL and line breaks included) written as CHAR(n, ...) and joined by ||
// ('a' || CHAR(10) || 'b'), so that every statement stays on one line.
//
// Integers in decimal; floats so that they read back as the same double (AppendFloatLiteral);
// booleans as TRUE/FALSE (PostgreSQL) or 1/0 (SQLite); texts in single quotes with quotes doubled
// and everything else, line breaks included, as it is. Texts are repaired first (text_repair.h):
// PostgreSQL text cannot hold NUL, so a NUL goes out as U+FFFD there; SQLite keeps it, through a
// blob cast to text, since a NUL byte cannot stand inside a script.
//
// Stateless; safe from any thread.

#ifndef KELVANE_DUMP_LITERAL_H_
#define KELVANE_DUMP_LITERAL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "dump/dialect.h"

namespace kelvane::dump {

void AppendIntLiteral(std::string* out, std::int64_t number);

// A finite float: for PostgreSQL in the shortest digits that read back exactly ("0.1", "3",
// "1e+300", "-2.5e-08"); for SQLite, whose reader rounds twice, in 17 significant digits
// ("0.10000000000000001", "3"), and below 1e-280 as an exact quotient of integers. Negative zero
// keeps its sign in PostgreSQL ('-0'); SQLite stores it as zero. Stored data holds no NaN or
// infinity (the JSON files cannot); should one reach here it goes out as PostgreSQL's 'NaN' and
// '[-]Infinity', and as SQLite's NULL and [-]9e999.
void AppendFloatLiteral(std::string* out, double number, Dialect dialect);

void AppendBoolLiteral(std::string* out, bool flag, Dialect dialect);

// `text` as a quoted literal, repaired for `dialect`.
void AppendTextLiteral(std::string* out, std::string_view text, Dialect dialect);

// `text` between single quotes with every single quote doubled, the bytes otherwise unchanged.
void AppendQuoted(std::string* out, std::string_view text);

}  // namespace kelvane::dump

#endif  // KELVANE_DUMP_LITERAL_H_
