// Tokens: the words, numbers, strings and punctuation that the lexer cuts a statement into.
//
// The numeric values of TokenType are part of the interface: the parser prints a token type as
// its number when a statement starts with a token that begins no statement, and the six
// comparison operators form the contiguous range kEquals..kNotEqual.
//
// Token is a plain value, copied freely and safe to share between threads.

#ifndef KELVANE_SQL_TOKEN_H_
#define KELVANE_SQL_TOKEN_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::sql {

enum class TokenType : int {
  kIllegal = 0,
  kEof = 1,
  kWs = 2,  // Never produced; keeps the numbering.
  kIdentifier = 3,
  kString = 4,
  kNumber = 5,
  // Keywords.
  kSelect = 6,
  kFrom = 7,
  kWhere = 8,
  kInsert = 9,
  kInto = 10,
  kValues = 11,
  kUpdate = 12,
  kSet = 13,
  kDelete = 14,
  kAnd = 15,
  kOr = 16,
  kTrue = 17,
  kFalse = 18,
  kJoin = 19,
  kInner = 20,
  kLeft = 21,
  kRight = 22,
  kFull = 23,
  kOuter = 24,
  kOn = 25,
  kDate = 26,
  kTime = 27,
  kEmail = 28,
  kCreate = 29,
  kDrop = 30,
  kAlter = 31,
  kDatabase = 32,
  kUse = 33,
  kRename = 34,
  kTo = 35,
  // Punctuation and operators.
  kAsterisk = 36,
  kComma = 37,
  kParenOpen = 38,
  kParenClose = 39,
  kEquals = 40,
  kLessThan = 41,
  kGreaterThan = 42,
  kLessEqual = 43,
  kGreaterEqual = 44,
  kNotEqual = 45,
  kDot = 46,
  kSemicolon = 47,
  // Arithmetic and text operators, and the parameter placeholder.
  kMinus = 48,
  kPlus = 49,
  kSlash = 50,
  kPercent = 51,
  kConcat = 52,  // ||
  kQuestion = 53,
};

// The number that messages print for a token type.
constexpr int TokenTypeNumber(TokenType type) { return static_cast<int>(type); }

// Whether `type` is one of the six comparison operators ("=", "<", ">", "<=", ">=", "!="/"<>").
constexpr bool IsComparisonOperator(TokenType type) {
  return type >= TokenType::kEquals && type <= TokenType::kNotEqual;
}

// The upper-case name of a token type ("IDENTIFIER", "PAREN_OPEN", "SELECT"), for diagnostics.
// Unknown values give "UNKNOWN".
std::string_view TokenTypeName(TokenType type);

struct Token {
  TokenType type = TokenType::kEof;
  // The token's text: a keyword or identifier as written, a string without its quotes, a number
  // as written, an operator's characters; empty for the end of input.
  std::string literal;
  // Position of the token's first byte, both counted from 1 (columns in bytes). The end token
  // that the parser makes up when the list runs out is at line 0, column 0.
  std::int64_t line = 0;
  std::int64_t column = 0;
  // An identifier written in double quotes: taken exactly as written, never as a word of the
  // grammar (NULL, PRIMARY, ...) and never folded to lower case.
  bool quoted = false;

  // A text form for diagnostics, such as IDENTIFIER "users" at 1:15.
  std::string String() const;

  friend bool operator==(const Token&, const Token&) = default;
};

}  // namespace kelvane::sql

#endif  // KELVANE_SQL_TOKEN_H_
