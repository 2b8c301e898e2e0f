/*
 * Gives tokens and their types a text form for diagnostics, with names read from a table indexed
 * by the type's number.
 */
#include "sql/token.h"

#include <fmt/format.h>

#include <array>

#include "value/quote.h"

namespace kelvane::sql {

namespace {

// The order must follow TokenType's numbers: EQUALS is entry 40 because kEquals is 40. With a name
// too few the array still compiles and ends in an empty name.
constexpr std::array<std::string_view, 54> kTokenTypeNames = {
    "ILLEGAL",   "EOF",       "WS",           "IDENTIFIER", "STRING",
    "NUMBER",    "SELECT",    "FROM",         "WHERE",      "INSERT",
    "INTO",      "VALUES",    "UPDATE",       "SET",        "DELETE",
    "AND",       "OR",        "TRUE",         "FALSE",      "JOIN",
    "INNER",     "LEFT",      "RIGHT",        "FULL",       "OUTER",
    "ON",        "DATE",      "TIME",         "EMAIL",      "CREATE",
    "DROP",      "ALTER",     "DATABASE",     "USE",        "RENAME",
    "TO",        "ASTERISK",  "COMMA",        "PAREN_OPEN", "PAREN_CLOSE",
    "EQUALS",    "LESS_THAN", "GREATER_THAN", "LESS_EQUAL", "GREATER_EQUAL",
    "NOT_EQUAL", "DOT",       "SEMICOLON",    "MINUS",      "PLUS",
    "SLASH",     "PERCENT",   "CONCAT",       "QUESTION",
};

}  // namespace

std::string_view TokenTypeName(TokenType type) {
  const int number = TokenTypeNumber(type);
  // The enum can hold any int, so both ends are checked before the unsigned cast: 53 gives
  // QUESTION, 54 UNKNOWN.
  if (number < 0 || number >= static_cast<int>(kTokenTypeNames.size())) return "UNKNOWN";
  return kTokenTypeNames[static_cast<std::size_t>(number)];
}

std::string Token::String() const {
  return fmt::format("{} {} at {}:{}", TokenTypeName(type), value::Quote(literal), line, column);
}

}  // namespace kelvane::sql
