// Fuzz target: the lexer and the parser, on any bytes as statement text.
//
// A statement either fails cleanly or parses into a tree that renders; the rendering of a
// statement without string literals (whose quotes it does not escape) must lex again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sql/ast.h"
#include "sql/lexer.h"
#include "sql/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tokens = kelvane::sql::Tokenize(text);
  if (!tokens) return 0;
  bool has_string = false;
  for (const kelvane::sql::Token& token : *tokens) {
    // Positions count from 1.
    if (token.line < 1 || token.column < 1) __builtin_trap();
    has_string = has_string || token.type == kelvane::sql::TokenType::kString;
  }
  auto statement = kelvane::sql::Parse(*std::move(tokens));
  if (!statement) return 0;
  const std::string rendered = kelvane::sql::StatementString(*statement);
  if (!has_string && !kelvane::sql::Tokenize(rendered)) __builtin_trap();
  return 0;
}
