#include "sql/statement_shape.h"

#include <cstdint>

#include "sql/token.h"

namespace kelvane::sql {

namespace {

bool IsWordAs(const Token& token) {
  return token.type == TokenType::kIdentifier && !token.quoted && token.literal.size() == 2 &&
         (token.literal[0] == 'a' || token.literal[0] == 'A') &&
         (token.literal[1] == 's' || token.literal[1] == 'S');
}

// Whether the parser reads the literal token at `i` as an operand of its own.
bool TakesOut(std::span<const Token> tokens, std::size_t i) {
  if (tokens[i].type != TokenType::kString && tokens[i].type != TokenType::kNumber) return false;
  if (i == 0) return true;
  const Token& before = tokens[i - 1];
  switch (before.type) {
    case TokenType::kMinus:
    case TokenType::kDate:
    case TokenType::kTime:
    case TokenType::kEmail:
      return false;
    default:
      return !IsWordAs(before);
  }
}

void AppendSize(std::string& key, std::size_t size) {
  for (int shift = 0; shift < 32; shift += 8) {
    key.push_back(static_cast<char>((size >> shift) & 0xff));
  }
}

}  // namespace

std::optional<StatementShape> ShapeOf(std::span<const Token> tokens) {
  if (tokens.empty()) return std::nullopt;
  switch (tokens.front().type) {
    case TokenType::kSelect:
    case TokenType::kInsert:
    case TokenType::kUpdate:
    case TokenType::kDelete:
      break;
    default:
      return std::nullopt;
  }
  StatementShape shape;
  std::size_t bytes = 0;
  for (const Token& token : tokens) bytes += token.literal.size() + 5;
  shape.key.reserve(bytes);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.type == TokenType::kQuestion) return std::nullopt;
    // Each token is its type (marked when it is a quoted name), then (unless taken out) its text
    // with its length, so that no two token lists give one key.
    shape.key.push_back(
        static_cast<char>(TokenTypeNumber(token.type) | (token.quoted ? 0x80 : 0)));
    if (TakesOut(tokens, i)) {
      shape.literals.push_back(i);
      continue;
    }
    AppendSize(shape.key, token.literal.size());
    shape.key.append(token.literal);
  }
  if (shape.literals.empty()) return std::nullopt;
  return shape;
}

std::vector<Token> ShapeTokens(std::span<const Token> tokens, const StatementShape& shape) {
  std::vector<Token> shaped(tokens.begin(), tokens.end());
  for (const std::size_t i : shape.literals) {
    shaped[i].type = TokenType::kQuestion;
    shaped[i].literal.assign(1, '?');
  }
  return shaped;
}

}  // namespace kelvane::sql
