/*
 * Runs the parse of one statement: the constructor fills a two-token window, Parse picks a method
 * from the first token, and that method returns the finished statement or the first error.
 * Database statements are read here; the TABLE and INDEX forms are passed on with the window
 * standing on that word. The methods meet through cur_ and peek_, so each relies on where the one
 * before left them. ExpectPeek stops on the token it matched, which the next step must still pass.
 */
#include "sql/parser.h"

#include <utility>

#include "sql/parser_internal.h"

namespace kelvane::sql {

namespace internal {

std::string ToLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Only `text` is folded, so `upper` must already be in capitals: "Limit" matches "LIMIT", but
// nothing matches "limit".
bool EqualsWord(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// DATE, TIME and EMAIL count as names because they introduce a literal only before a string;
// elsewhere they may name a column.
bool IsNameToken(TokenType type) {
  return type == TokenType::kIdentifier || IsTypedLiteralKeyword(type);
}

bool IsTypedLiteralKeyword(TokenType type) {
  return type == TokenType::kDate || type == TokenType::kTime || type == TokenType::kEmail;
}

bool IsJoinKeyword(TokenType type) {
  switch (type) {
    case TokenType::kJoin:
    case TokenType::kInner:
    case TokenType::kLeft:
    case TokenType::kRight:
    case TokenType::kFull:
      return true;
    default:
      return false;
  }
}

Parser::Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {
  // The first call loads only peek_; the second moves that token into cur_ and loads the one after
  // it.
  NextToken();
  NextToken();
}

void Parser::NextToken() {
  cur_ = peek_;
  // Both pointers refer into tokens_ or to end_, so tokens_ must not change while parsing. For two
  // tokens, the constructor leaves cur_ on the first and peek_ on the second; two more calls put
  // cur_ on end_, where further calls keep it.
  peek_ = cur_pos_ < tokens_.size() ? &tokens_[cur_pos_++] : &end_;
}

bool Parser::ExpectPeek(TokenType type) {
  // On a mismatch the window stays put, so the caller can name the offending token through peek_.
  if (peek_->type != type) return false;
  NextToken();
  return true;
}

bool Parser::CurIsWord(std::string_view upper) const {
  // A quoted word is a name, so "limit" in quotes does not start a clause.
  return cur_->type == TokenType::kIdentifier && !cur_->quoted && EqualsWord(cur_->literal, upper);
}

bool Parser::PeekIsWord(std::string_view upper) const {
  return peek_->type == TokenType::kIdentifier && !peek_->quoted &&
         EqualsWord(peek_->literal, upper);
}

std::string FoldedName(const Token& token) {
  return token.quoted ? token.literal : ToLower(token.literal);
}

bool IsDirectoryName(std::string_view name) {
  // The name must be a single path component: "a/b" and ".." fail, "a.b" passes.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

void Parser::SkipSemicolon() {
  if (CurIs(TokenType::kSemicolon)) NextToken();
}

Status Parser::ExpectEnd() const {
  if (!CurIs(TokenType::kEof)) {
    return Failf("unexpected token after end of statement: {}", cur_->literal);
  }
  return Ok();
}

Status Parser::ExpectDatabaseStatementEnd() {
  // The name was the statement's last word: a word after it would otherwise be dropped
  // silently and the statement run on a target other than the one written.
  NextToken();
  SkipSemicolon();
  return ExpectEnd();
}

Expected<Statement> Parser::Parse() {
  switch (cur_->type) {
    case TokenType::kSelect:
      return ParseSelect();
    case TokenType::kInsert:
      return ParseInsert();
    case TokenType::kUpdate:
      return ParseUpdate();
    case TokenType::kDelete:
      return ParseDelete();
    case TokenType::kCreate:
      return ParseCreate();
    case TokenType::kDrop:
      return ParseDrop();
    case TokenType::kAlter:
      return ParseAlter();
    case TokenType::kUse:
      return ParseUse();
    // SHOW, DESCRIBE and DESC reach the parser as plain identifiers; any other identifier falls
    // through to the error.
    case TokenType::kIdentifier:
      if (CurIsWord("SHOW")) return ParseShow();
      if (CurIsWord("DESCRIBE") || CurIsWord("DESC")) return ParseDescribe();
      [[fallthrough]];
    default:
      return Failf(
          "unexpected token {}, expected a valid SQL statement (SELECT, INSERT, UPDATE, DELETE, "
          "CREATE, DROP, ALTER, USE)",
          TokenTypeNumber(cur_->type));
  }
}

// Enters on the verb and stops on the name itself, not past it; callers go on from there with
// NextToken or ExpectPeek. The name keeps its case as written.
Expected<std::string> Parser::ParseDatabaseName(std::string_view keyword) {
  if (!ExpectPeek(TokenType::kDatabase)) {
    return Failf("expected DATABASE after {}, got {}", keyword, peek_->literal);
  }
  if (!ExpectPeek(TokenType::kIdentifier)) {
    return Failf("expected database name, got {}", peek_->literal);
  }
  // A quoted name may hold any character; a database's name is its directory's.
  if (!IsDirectoryName(cur_->literal)) {
    return Failf("expected database name, got {}", cur_->literal);
  }
  return cur_->literal;
}

Expected<Statement> Parser::ParseCreate() {
  // TABLE and INDEX are plain words, so they are tested by text before ParseDatabaseName asks for
  // the DATABASE token.
  if (PeekIsWord("TABLE")) {
    NextToken();
    return ParseCreateTable();
  }
  if (PeekIsWord("INDEX")) {
    NextToken();
    return ParseCreateIndex();
  }
  Expected<std::string> name = ParseDatabaseName("CREATE");
  if (!name) return Fail(std::move(name).error());
  if (Status end = ExpectDatabaseStatementEnd(); !end) return Fail(std::move(end).error());
  return CreateDatabaseStatement{std::move(*name)};
}

Expected<Statement> Parser::ParseDrop() {
  if (PeekIsWord("TABLE")) {
    NextToken();
    return ParseDropTable();
  }
  if (PeekIsWord("INDEX")) {
    NextToken();
    return ParseDropIndex();
  }
  Expected<std::string> name = ParseDatabaseName("DROP");
  if (!name) return Fail(std::move(name).error());
  if (Status end = ExpectDatabaseStatementEnd(); !end) return Fail(std::move(end).error());
  return DropDatabaseStatement{std::move(*name)};
}

Expected<Statement> Parser::ParseUse() {
  if (!ExpectPeek(TokenType::kIdentifier)) {
    return Failf("expected database name after USE, got {}", peek_->literal);
  }
  // A quoted name may hold any character; a database's name is its directory's.
  if (!IsDirectoryName(cur_->literal)) {
    return Failf("expected database name after USE, got {}", cur_->literal);
  }
  UseDatabaseStatement statement{cur_->literal};
  if (peek_->type == TokenType::kSemicolon) NextToken();
  return statement;
}

Expected<Statement> Parser::ParseAlter() {
  if (PeekIsWord("TABLE")) {
    NextToken();
    return ParseAlterTable();
  }
  Expected<std::string> name = ParseDatabaseName("ALTER");
  if (!name) return Fail(std::move(name).error());
  if (!ExpectPeek(TokenType::kRename)) {
    return Failf("expected RENAME after database name, got {}", peek_->literal);
  }
  if (!ExpectPeek(TokenType::kTo)) {
    return Failf("expected TO after RENAME, got {}", peek_->literal);
  }
  if (!ExpectPeek(TokenType::kIdentifier)) {
    return Failf("expected new database name, got {}", peek_->literal);
  }
  // A quoted name may hold any character; a database's name is its directory's.
  if (!IsDirectoryName(cur_->literal)) {
    return Failf("expected new database name, got {}", cur_->literal);
  }
  AlterDatabaseStatement statement{std::move(*name), cur_->literal};
  if (Status end = ExpectDatabaseStatementEnd(); !end) return Fail(std::move(end).error());
  return statement;
}

}  // namespace internal

Expected<Statement> Parse(std::vector<Token> tokens) {
  // The parser owns the tokens and dies on return, so a statement must hold copies of literals,
  // not views into them.
  internal::Parser parser(std::move(tokens));
  return parser.Parse();
}

}  // namespace kelvane::sql
