// The lexer: cuts the text of one statement into tokens.
//
// The lexer works on bytes and knows no grammar. Only ASCII letters, digits, blank, tab, line
// feed, carriage return and a fixed set of punctuation mean something; any other byte outside a
// string literal stops the scan. A byte of value 0 is such a byte wherever it stands, inside a
// string too: it never ends the input early, so no statement runs cut short. Strings are
// single-quoted and have no escapes; an unterminated string runs to the end of the input.
// A name in double quotes ("first name", "a""b" for a name holding a quote) is an identifier
// taken exactly as written; it cannot be empty, unterminated or hold a control character.
//
// Thread-safety: a Lexer is used by one thread at a time. Tokenize and LookupIdent share only
// a constant keyword table and may be called from any number of threads at once.

#ifndef KELVANE_SQL_LEXER_H_
#define KELVANE_SQL_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/token.h"

namespace kelvane::sql {

// Every token of `input` in order, without a final end token; empty for an input of nothing but
// whitespace. Fails at the first byte that starts no token with
// "illegal token at line %d, col %d: %s" (line, column and literal of that token); no partial
// list is returned then.
Expected<std::vector<Token>> Tokenize(std::string_view input);

// The keyword type of `word` compared without regard to ASCII letter case, or
// TokenType::kIdentifier when `word` is none of the 30 keywords.
TokenType LookupIdent(std::string_view word);

// The 30 keywords in upper case, in the lexer's order (for completion and help).
std::span<const std::string_view> KeywordTexts();

class Lexer {
 public:
  // A lexer on the first byte of `input`, at line 1, column 1. `input` must outlive the lexer.
  explicit Lexer(std::string_view input);

  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // Skips whitespace and comments ("--" to the end of the line) and returns the next token. At
  // the end of the input returns an end token
  // (kEof, empty literal) and keeps returning end tokens on later calls. A byte that starts no
  // token gives a kIllegal token whose literal is the character whose code point is the byte's
  // value, encoded in UTF-8; a byte of value 0 inside a string literal gives such a token too, at
  // the byte's own position.
  Token NextToken();

 private:
  void ReadChar();
  // Whether ch_ is past the end of the input (rather than a byte of value 0 within it).
  bool AtEnd() const { return position_ >= input_.size(); }
  unsigned char PeekChar() const;
  void SkipWhitespace();
  // Moves ch_ to input_[index] (0 past the end), as that many ReadChar calls would; `index` is
  // at or after position_ and the bytes skipped hold no line feed.
  void SkipTo(std::size_t index);
  std::string_view ReadIdentifier();
  std::string_view ReadNumber();
  // Reads up to and past the closing quote, or to the end of the input, and returns the text
  // between the quotes with each doubled quote ('') taken as one; stops at a byte of value 0,
  // leaving ch_ on it, and returns nullopt then.
  std::optional<std::string> ReadString();
  // With ch_ on an opening double quote: reads a quoted identifier up to and past its closing
  // quote, a doubled quote ("") taken as one. Returns nullopt for a control character (a byte
  // below 0x20, or 0x7F; ch_ left on it), a missing closing quote (ch_ past the end), or an
  // empty name (ch_ on the closing quote).
  std::optional<std::string> ReadQuotedIdentifier();

  std::string_view input_;
  std::size_t position_ = 0;       // Index of ch_ in input_.
  std::size_t read_position_ = 1;  // Index of the byte after ch_.
  unsigned char ch_ = 0;           // 0 once past the end.
  std::int64_t line_ = 1;
  std::int64_t column_ = 1;
};

}  // namespace kelvane::sql

#endif  // KELVANE_SQL_LEXER_H_
