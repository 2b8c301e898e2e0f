#include "sql/lexer.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace kelvane::sql {

namespace {

struct Keyword {
  std::string_view text;
  TokenType type;
};

constexpr std::array<Keyword, 30> kKeywords = {{
    {"SELECT", TokenType::kSelect},
    {"FROM", TokenType::kFrom},
    {"WHERE", TokenType::kWhere},
    {"INSERT", TokenType::kInsert},
    {"INTO", TokenType::kInto},
    {"VALUES", TokenType::kValues},
    {"UPDATE", TokenType::kUpdate},
    {"SET", TokenType::kSet},
    {"DELETE", TokenType::kDelete},
    {"AND", TokenType::kAnd},
    {"OR", TokenType::kOr},
    {"TRUE", TokenType::kTrue},
    {"FALSE", TokenType::kFalse},
    {"JOIN", TokenType::kJoin},
    {"INNER", TokenType::kInner},
    {"LEFT", TokenType::kLeft},
    {"RIGHT", TokenType::kRight},
    {"FULL", TokenType::kFull},
    {"OUTER", TokenType::kOuter},
    {"ON", TokenType::kOn},
    {"DATE", TokenType::kDate},
    {"TIME", TokenType::kTime},
    {"EMAIL", TokenType::kEmail},
    {"CREATE", TokenType::kCreate},
    {"DROP", TokenType::kDrop},
    {"ALTER", TokenType::kAlter},
    {"DATABASE", TokenType::kDatabase},
    {"USE", TokenType::kUse},
    {"RENAME", TokenType::kRename},
    {"TO", TokenType::kTo},
}};

constexpr std::size_t kLongestKeyword = 8;  // DATABASE

bool IsLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsIdentifierByte(unsigned char c) { return IsLetter(c) || IsDigit(c); }
bool IsWhitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The character whose code point is `byte`, in UTF-8: a stray byte of a multi-byte character is
// reported as the Latin-1 character of that value.
std::string Latin1ToUtf8(unsigned char byte) {
  if (byte < 0x80) return std::string(1, static_cast<char>(byte));
  return {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
}

Token MakeToken(TokenType type, std::string literal, std::int64_t line, std::int64_t column) {
  return Token{type, std::move(literal), line, column};
}

}  // namespace

TokenType LookupIdent(std::string_view word) {
  if (word.size() > kLongestKeyword) return TokenType::kIdentifier;
  // Identifiers far outnumber keywords in statements: most words leave at the length check.
  static constexpr std::uint16_t kKeywordLengths = [] {
    std::uint16_t lengths = 0;
    for (const Keyword& keyword : kKeywords) lengths |= 1u << keyword.text.size();
    return lengths;
  }();
  if ((kKeywordLengths >> word.size() & 1) == 0) return TokenType::kIdentifier;
  std::array<char, kLongestKeyword> upper{};
  for (std::size_t i = 0; i < word.size(); ++i) upper[i] = ToUpper(word[i]);
  const std::string_view key(upper.data(), word.size());
  for (const Keyword& keyword : kKeywords) {
    if (keyword.text.size() == key.size() && keyword.text == key) return keyword.type;
  }
  return TokenType::kIdentifier;
}

std::span<const std::string_view> KeywordTexts() {
  static constexpr auto kTexts = [] {
    std::array<std::string_view, kKeywords.size()> texts{};
    for (std::size_t i = 0; i < kKeywords.size(); ++i) texts[i] = kKeywords[i].text;
    return texts;
  }();
  return kTexts;
}

Lexer::Lexer(std::string_view input)
    : input_(input), ch_(input.empty() ? 0 : static_cast<unsigned char>(input[0])) {}

void Lexer::ReadChar() {
  ch_ = read_position_ >= input_.size() ? 0 : static_cast<unsigned char>(input_[read_position_]);
  position_ = read_position_;
  ++read_position_;
  ++column_;
}

unsigned char Lexer::PeekChar() const {
  return read_position_ >= input_.size() ? 0 : static_cast<unsigned char>(input_[read_position_]);
}

void Lexer::SkipWhitespace() {
  while (true) {
    if (IsWhitespace(ch_)) {
      if (ch_ == '\n') {
        ++line_;
        // The ReadChar below brings the first byte of the new line to column 1.
        column_ = 0;
      }
      ReadChar();
    } else if (ch_ == '-' && PeekChar() == '-') {
      // A comment runs to the end of the line. A byte of value 0 ends it too, and is then
      // reported as the illegal character it is.
      while (ch_ != '\n' && ch_ != 0) ReadChar();
    } else {
      return;
    }
  }
}

void Lexer::SkipTo(std::size_t index) {
  column_ += static_cast<std::int64_t>(index - position_);
  position_ = index;
  read_position_ = index + 1;
  ch_ = index < input_.size() ? static_cast<unsigned char>(input_[index]) : 0;
}

std::string_view Lexer::ReadIdentifier() {
  const std::size_t start = position_;
  std::size_t end = start;
  while (end < input_.size() && IsIdentifierByte(static_cast<unsigned char>(input_[end]))) ++end;
  SkipTo(end);
  return input_.substr(start, end - start);
}

std::string_view Lexer::ReadNumber() {
  const std::size_t start = position_;
  std::size_t end = start;
  while (end < input_.size() && IsDigit(static_cast<unsigned char>(input_[end]))) ++end;
  // "12." leaves the dot for the next token; only a dot between digits is a fraction.
  if (end + 1 < input_.size() && input_[end] == '.' &&
      IsDigit(static_cast<unsigned char>(input_[end + 1]))) {
    end += 2;
    while (end < input_.size() && IsDigit(static_cast<unsigned char>(input_[end]))) ++end;
  }
  SkipTo(end);
  return input_.substr(start, end - start);
}

std::optional<std::string> Lexer::ReadString() {
  std::string text;
  std::size_t run = position_ + 1;
  while (true) {
    do {
      ReadChar();
    } while (ch_ != '\'' && ch_ != 0);
    if (!AtEnd() && ch_ == 0) return std::nullopt;
    // Line feeds inside the string do not start a new line: later positions on this statement
    // keep counting columns from the string's line.
    text.append(input_.substr(run, position_ - run));
    if (ch_ != '\'') return text;
    // Two quotes in a row stand for one quote inside the string.
    if (PeekChar() != '\'') {
      ReadChar();
      return text;
    }
    ReadChar();
    text.push_back('\'');
    run = position_ + 1;
  }
}

std::optional<std::string> Lexer::ReadQuotedIdentifier() {
  std::string name;
  while (true) {
    ReadChar();
    if (AtEnd() || ch_ < 0x20 || ch_ == 0x7F) return std::nullopt;
    if (ch_ == '"') {
      if (PeekChar() != '"') break;
      ReadChar();
    }
    name.push_back(static_cast<char>(ch_));
  }
  if (name.empty()) return std::nullopt;
  ReadChar();
  return name;
}

Token Lexer::NextToken() {
  SkipWhitespace();
  const std::int64_t line = line_;
  const std::int64_t column = column_;

  TokenType type;
  std::string literal;
  switch (ch_) {
    case 0:
      // A byte of value 0 within the input is a character like any other that starts no token.
      type = AtEnd() ? TokenType::kEof : TokenType::kIllegal;
      break;
    case '*':
      type = TokenType::kAsterisk;
      break;
    case ',':
      type = TokenType::kComma;
      break;
    case '(':
      type = TokenType::kParenOpen;
      break;
    case ')':
      type = TokenType::kParenClose;
      break;
    case '=':
      type = TokenType::kEquals;
      break;
    case '.':
      type = TokenType::kDot;
      break;
    case ';':
      type = TokenType::kSemicolon;
      break;
    case '-':
      type = TokenType::kMinus;
      break;
    case '+':
      type = TokenType::kPlus;
      break;
    case '/':
      type = TokenType::kSlash;
      break;
    case '%':
      type = TokenType::kPercent;
      break;
    case '?':
      type = TokenType::kQuestion;
      break;
    case '|':
      if (PeekChar() == '|') {
        ReadChar();
        type = TokenType::kConcat;
        literal = "||";
      } else {
        type = TokenType::kIllegal;
      }
      break;
    case '!':
      if (PeekChar() == '=') {
        ReadChar();
        type = TokenType::kNotEqual;
        literal = "!=";
      } else {
        type = TokenType::kIllegal;
      }
      break;
    case '<':
      if (PeekChar() == '=') {
        ReadChar();
        type = TokenType::kLessEqual;
        literal = "<=";
      } else if (PeekChar() == '>') {
        ReadChar();
        type = TokenType::kNotEqual;
        literal = "<>";
      } else {
        type = TokenType::kLessThan;
      }
      break;
    case '>':
      if (PeekChar() == '=') {
        ReadChar();
        type = TokenType::kGreaterEqual;
        literal = ">=";
      } else {
        type = TokenType::kGreaterThan;
      }
      break;
    case '\'':
      if (std::optional<std::string> text = ReadString()) {
        return MakeToken(TokenType::kString, std::move(*text), line, column);
      }
      return MakeToken(TokenType::kIllegal, std::string(1, '\0'), line_, column_);
    case '"': {
      if (std::optional<std::string> name = ReadQuotedIdentifier()) {
        Token token = MakeToken(TokenType::kIdentifier, std::move(*name), line, column);
        token.quoted = true;
        return token;
      }
      // A control character is reported where it stands, as a NUL in a string is; a name that
      // is empty or never closed at its opening quote, as every double quote was before names
      // could be quoted.
      if (!AtEnd() && ch_ != '"') {
        return MakeToken(TokenType::kIllegal, Latin1ToUtf8(ch_), line_, column_);
      }
      return MakeToken(TokenType::kIllegal, "\"", line, column);
    }
    default:
      if (IsLetter(ch_)) {
        const std::string_view word = ReadIdentifier();
        return MakeToken(LookupIdent(word), std::string(word), line, column);
      }
      if (IsDigit(ch_)) {
        return MakeToken(TokenType::kNumber, std::string(ReadNumber()), line, column);
      }
      type = TokenType::kIllegal;
      break;
  }
  // One-character tokens take the character itself as their literal.
  if (type != TokenType::kEof) {
    if (literal.empty()) literal = Latin1ToUtf8(ch_);
    ReadChar();
  }
  return MakeToken(type, std::move(literal), line, column);
}

Expected<std::vector<Token>> Tokenize(std::string_view input) {
  Lexer lexer(input);
  std::vector<Token> tokens;
  // About one token per four bytes in typical statements; saves most regrowth copies.
  tokens.reserve(input.size() / 4 + 4);
  while (true) {
    Token token = lexer.NextToken();
    switch (token.type) {
      case TokenType::kEof:
        return tokens;
      case TokenType::kIllegal:
        return Failf("illegal token at line {}, col {}: {}", token.line, token.column,
                     token.literal);
      default:
        tokens.push_back(std::move(token));
    }
  }
}

}  // namespace kelvane::sql
