// Identifiers: table and column names as a dump writes them.
//
// A name goes out bare when both engines read it back unchanged without quotes: lower-case ASCII
// letters, digits and underscores, not starting with a digit, and not a keyword of either
// engine. Any other name is quoted in double quotes, a double quote inside doubled. Both engines
// then take the name exactly, letter case included. A name is repaired first (see
// text_repair.h): neither engine holds NUL bytes or invalid UTF-8 in a name.
//
// Kelvane reads names exactly as written, letter case included, only when they are quoted (its
// select and column lists fold bare names to lower case), and its grammar has words of its own
// (AUTO_INCREMENT, DESCRIBE, ...). For Kelvane a name therefore goes out bare only when it is
// bare for both engines above and no word of Kelvane's grammar; otherwise quoted the same way,
// without repair: the name check (name_check.h) has refused names that cannot be written
// exactly.
//
// Stateless; safe from any thread.

#ifndef KELVANE_DUMP_IDENTIFIER_H_
#define KELVANE_DUMP_IDENTIFIER_H_

#include <string>
#include <string_view>

#include "dump/dialect.h"

namespace kelvane::dump {

// Whether `name` may go out without quotes.
bool IsBareIdentifier(std::string_view name);

// Whether `word` (any letter case) is a keyword of PostgreSQL (other than an unreserved one) or
// of SQLite.
bool IsKeyword(std::string_view word);

// Appends `name` as the dump writes it: bare or quoted.
void AppendIdentifier(std::string* out, std::string_view name);

// `name` as the dump writes it.
std::string QuoteIdentifier(std::string_view name);

// Appends `name` as a dump for `dialect` writes it (for PostgreSQL and SQLite as
// AppendIdentifier does).
void AppendIdentifier(std::string* out, std::string_view name, Dialect dialect);

// `name` as a dump for `dialect` writes it.
std::string QuoteIdentifier(std::string_view name, Dialect dialect);

}  // namespace kelvane::dump

#endif  // KELVANE_DUMP_IDENTIFIER_H_
