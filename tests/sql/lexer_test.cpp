/*
 * Checks how SQL text becomes tokens: their type, literal text, position and quoted flag, and the
 * message given when the text cannot be split. The tests hold tables of inputs with expected
 * results and mostly run them through Tokenize, which returns a list of tokens or an error.
 * TypesAndLiterals cuts such a list down to pairs so that a whole stream compares at once, and
 * Describe turns the pairs into readable text. One test drives Lexer directly, because the end
 * token that NextToken returns does not appear in the lists from Tokenize.
 */
#include "sql/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvane::sql {
namespace {

using T = TokenType;
using Pairs = std::vector<std::pair<TokenType, std::string>>;

// The (type, literal) pairs of the tokens of `input`; the test fails when tokenizing fails.
Pairs TypesAndLiterals(std::string_view input) {
  // Positions and the quoted flag are dropped below, so tests that care about them call Tokenize
  // themselves.
  Expected<std::vector<Token>> tokens = Tokenize(input);
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns one. After a failure the list goes back empty, so an input expected to give no
  // tokens still fails here instead of passing by accident.
  EXPECT_TRUE(tokens.has_value()) << (tokens ? "" : tokens.error().message());
  Pairs pairs;
  if (tokens) {
    for (const Token& token : *tokens) pairs.emplace_back(token.type, token.literal);
  }
  return pairs;
}

// Writes TYPE(literal) and a blank per pair, the last pair included, so a text compared with the
// result must end in a blank too.
std::string Describe(const Pairs& pairs) {
  std::string text;
  for (const auto& [type, literal] : pairs) {
    text += std::string(TokenTypeName(type)) + "(" + literal + ") ";
  }
  return text;
}

// The parser prints these numbers in its "unexpected token" message, so a type inserted in the
// middle of the numbering would change what users read.
TEST(LexerTest, TokenTypeNumbersAreFixed) {
  // Keywords in numbering order, 6 to 35.
  const char* keywords[] = {
      "SELECT", "FROM", "WHERE", "INSERT", "INTO",  "VALUES", "UPDATE",   "SET",  "DELETE", "AND",
      "OR",     "TRUE", "FALSE", "JOIN",   "INNER", "LEFT",   "RIGHT",    "FULL", "OUTER",  "ON",
      "DATE",   "TIME", "EMAIL", "CREATE", "DROP",  "ALTER",  "DATABASE", "USE",  "RENAME", "TO"};
  // Thirty words counted from 6 end at 35: SELECT is 6, FROM is 7, TO is 35. The order of the list
  // above is therefore part of the test.
  int number = 6;
  for (const char* keyword : keywords) {
    // Going through LookupIdent ties spelling, type and number together without naming the
    // enumerators.
    EXPECT_EQ(TokenTypeNumber(LookupIdent(keyword)), number) << keyword;
    EXPECT_EQ(TokenTypeName(LookupIdent(keyword)), keyword);
    ++number;
  }
  // The punctuation of "* , ( ) = < > <= >= != . ;" in order, 36 to 47.
  const Pairs punctuation = TypesAndLiterals("* , ( ) = < > <= >= != . ;");
  // The loop below runs over what was found, so a short or empty list would pass unnoticed without
  // this count.
  ASSERT_EQ(punctuation.size(), 12u);
  for (std::size_t i = 0; i < punctuation.size(); ++i) {
    // The index is the offset from 36: "*" at 0 is 36, "(" at 2 is 38 and ";" at 11 is 47.
    EXPECT_EQ(TokenTypeNumber(punctuation[i].first), 36 + static_cast<int>(i))
        << punctuation[i].second;
  }
  // These types have no single spelling that could be looked up, so they are named directly.
  EXPECT_EQ(TokenTypeNumber(T::kIllegal), 0);
  EXPECT_EQ(TokenTypeNumber(T::kEof), 1);
  EXPECT_EQ(TokenTypeNumber(T::kIdentifier), 3);
  EXPECT_EQ(TokenTypeNumber(T::kString), 4);
  EXPECT_EQ(TokenTypeNumber(T::kNumber), 5);
}

// A word is a keyword when the whole of it matches: "sel" and "databases" stay identifiers
// although one begins a keyword and the other contains one. NULL is not in the keyword set and
// arrives as an identifier, as does the empty word.
TEST(LexerTest, LookupIdentIgnoresLetterCase) {
  const struct {
    const char* word;
    TokenType type;
  } cases[] = {
      {"select", T::kSelect},        {"SeLeCt", T::kSelect},      {"Date", T::kDate},
      {"email", T::kEmail},          {"True", T::kTrue},          {"database", T::kDatabase},
      {"databases", T::kIdentifier}, {"selectx", T::kIdentifier}, {"NULL", T::kIdentifier},
      {"sel", T::kIdentifier},       {"", T::kIdentifier},        {"_tmp1", T::kIdentifier},
  };
  for (const auto& c : cases) EXPECT_EQ(LookupIdent(c.word), c.type) << c.word;
}

TEST(LexerTest, TokenStreams) {
  const struct {
    // A dot joins a number when a digit follows it and the number has no fraction yet. So "1.2.3"
    // splits into "1.2", "." and "3", and "3." leaves its dot as a token of its own.
    std::string input;
    // String literals come without their outer quotes. In "''''" the first quote opens, the second
    // and third give one quote, and the fourth closes. In "'a'' b" the doubled quote does not
    // close the string, so it runs to the end of the input, blank included.
    Pairs tokens;
  } cases[] = {
      {"select * FROM Users",
       {{T::kSelect, "select"},
        {T::kAsterisk, "*"},
        {T::kFrom, "FROM"},
        {T::kIdentifier, "Users"}}},
      // Operators keep the text they were written with.
      {"a<>b", {{T::kIdentifier, "a"}, {T::kNotEqual, "<>"}, {T::kIdentifier, "b"}}},
      {"a!=b", {{T::kIdentifier, "a"}, {T::kNotEqual, "!="}, {T::kIdentifier, "b"}}},
      {"a<=b", {{T::kIdentifier, "a"}, {T::kLessEqual, "<="}, {T::kIdentifier, "b"}}},
      {"a>=b", {{T::kIdentifier, "a"}, {T::kGreaterEqual, ">="}, {T::kIdentifier, "b"}}},
      {"a<b", {{T::kIdentifier, "a"}, {T::kLessThan, "<"}, {T::kIdentifier, "b"}}},
      {"a>b", {{T::kIdentifier, "a"}, {T::kGreaterThan, ">"}, {T::kIdentifier, "b"}}},
      {"a=b", {{T::kIdentifier, "a"}, {T::kEquals, "="}, {T::kIdentifier, "b"}}},
      {"a==b",
       {{T::kIdentifier, "a"}, {T::kEquals, "="}, {T::kEquals, "="}, {T::kIdentifier, "b"}}},
      {"< =", {{T::kLessThan, "<"}, {T::kEquals, "="}}},
      {"<", {{T::kLessThan, "<"}}},
      {">", {{T::kGreaterThan, ">"}}},
      // Numbers: no sign, no exponent, at most one fraction.
      {"3.14", {{T::kNumber, "3.14"}}},
      {"3.", {{T::kNumber, "3"}, {T::kDot, "."}}},
      {".5", {{T::kDot, "."}, {T::kNumber, "5"}}},
      {"1.2.3", {{T::kNumber, "1.2"}, {T::kDot, "."}, {T::kNumber, "3"}}},
      {"1e5", {{T::kNumber, "1"}, {T::kIdentifier, "e5"}}},
      {"007", {{T::kNumber, "007"}}},
      {"12.x", {{T::kNumber, "12"}, {T::kDot, "."}, {T::kIdentifier, "x"}}},
      {"1abc", {{T::kNumber, "1"}, {T::kIdentifier, "abc"}}},
      // Two quotes stand for one inside a string; strings may stay open.
      {"''", {{T::kString, ""}}},
      {"'abc", {{T::kString, "abc"}}},
      {"'", {{T::kString, ""}}},
      {"'it''s'", {{T::kString, "it's"}}},
      {"''''", {{T::kString, "'"}}},
      {"'a'''", {{T::kString, "a'"}}},
      {"'a'' b", {{T::kString, "a' b"}}},
      // Operators of expressions, and comments to the end of the line.
      {"x = -5", {{T::kIdentifier, "x"}, {T::kEquals, "="}, {T::kMinus, "-"}, {T::kNumber, "5"}}},
      {"1+2/3%4",
       {{T::kNumber, "1"},
        {T::kPlus, "+"},
        {T::kNumber, "2"},
        {T::kSlash, "/"},
        {T::kNumber, "3"},
        {T::kPercent, "%"},
        {T::kNumber, "4"}}},
      {"a||b ?",
       {{T::kIdentifier, "a"}, {T::kConcat, "||"}, {T::kIdentifier, "b"}, {T::kQuestion, "?"}}},
      {"a -- rest; of line\nb", {{T::kIdentifier, "a"}, {T::kIdentifier, "b"}}},
      {"--\n--\n-- x", {}},
      {"a - -b",
       {{T::kIdentifier, "a"}, {T::kMinus, "-"}, {T::kMinus, "-"}, {T::kIdentifier, "b"}}},
      {"'a b\nc'x", {{T::kString, "a b\nc"}, {T::kIdentifier, "x"}}},
      {"'caf\xC3\xA9'", {{T::kString, "caf\xC3\xA9"}}},
      {"'--;*'", {{T::kString, "--;*"}}},
      // Names and keywords.
      {"_tmp1", {{T::kIdentifier, "_tmp1"}}},
      {"Date TIME email True",
       {{T::kDate, "Date"}, {T::kTime, "TIME"}, {T::kEmail, "email"}, {T::kTrue, "True"}}},
      {"users.Name", {{T::kIdentifier, "users"}, {T::kDot, "."}, {T::kIdentifier, "Name"}}},
      {"f(a,b);",
       {{T::kIdentifier, "f"},
        {T::kParenOpen, "("},
        {T::kIdentifier, "a"},
        {T::kComma, ","},
        {T::kIdentifier, "b"},
        {T::kParenClose, ")"},
        {T::kSemicolon, ";"}}},
      // Whitespace only, or nothing at all.
      {"", {}},
      {" \t\r\n  \n", {}},
  };
  for (const auto& c : cases) {
    const Pairs got = TypesAndLiterals(c.input);
    // Comparing whole lists makes an extra, missing or reordered token fail, not just a wrong one.
    EXPECT_EQ(got, c.tokens) << "input: " << c.input << "\ngot: " << Describe(got);
  }
}

TEST(LexerTest, Positions) {
  const struct {
    std::string input;
    std::string literal;  // The token to look at.
    std::int64_t line;
    std::int64_t column;
  } cases[] = {
      {"SELECT", "SELECT", 1, 1},
      {"SELECT\n  FROM t", "FROM", 2, 3},
      {"SELECT\n  FROM t", "t", 2, 8},
      {"a\n\n\tb", "b", 3, 2},
      // A carriage return is whitespace but does not start a line.
      {"a\r\nb", "b", 2, 1},
      {"x\r y", "y", 1, 4},
      // Line feeds inside a string leave the line count alone; columns count on through them.
      {"SELECT 'a\nb' x", "x", 1, 14},
      {"'a\nb'\ny", "y", 2, 1},
      {"a <> b", "b", 1, 6},
      {"'' z", "z", 1, 4},
  };
  for (const auto& c : cases) {
    Expected<std::vector<Token>> tokens = Tokenize(c.input);
    ASSERT_TRUE(tokens.has_value()) << c.input;
    // Without this flag a missing token would leave nothing checked and the case would pass.
    bool found = false;
    for (const Token& token : *tokens) {
      // Any token with the literal is held to the same position, so a case must name a text that
      // occurs once in its input.
      if (token.literal != c.literal) continue;
      found = true;
      EXPECT_EQ(token.line, c.line) << c.input << " / " << c.literal;
      EXPECT_EQ(token.column, c.column) << c.input << " / " << c.literal;
    }
    EXPECT_TRUE(found) << c.input << " / " << c.literal;
  }
}

// One illegal character fails the whole input; the good tokens before it are not returned. An
// unclosed or empty quoted name is reported at its opening quote, but a control character inside
// one at its own place.
TEST(LexerTest, IllegalTokens) {
  using std::string_literals::operator""s;
  const struct {
    // Inputs holding a zero byte need std::string and the s suffix: built from a plain character
    // pointer, the text would end at that byte and the case would test something shorter.
    std::string input;
    // Byte \xC3 stands for U+00C3, which UTF-8 writes as C3 83, so the message stays valid UTF-8
    // although it shows one byte of a longer character.
    std::string message;
  } cases[] = {
      {"a ! b", "illegal token at line 1, col 3: !"},
      {"a !", "illegal token at line 1, col 3: !"},
      // A quoted name must be closed, not empty, and free of control characters.
      {"\"name", "illegal token at line 1, col 1: \""},
      {"a \"\"", "illegal token at line 1, col 3: \""},
      {"a \"x\"\"", "illegal token at line 1, col 3: \""},
      {"\"a\nb\"", "illegal token at line 1, col 3: \n"},
      {"x \"a\x7F\"", "illegal token at line 1, col 5: \x7F"},
      {"\"a\0\""s, "illegal token at line 1, col 3: \0"s},
      {"a | b", "illegal token at line 1, col 3: |"},
      {"`a`", "illegal token at line 1, col 1: `"},
      {"[a]", "illegal token at line 1, col 1: ["},
      {"SELECT\n  @x", "illegal token at line 2, col 3: @"},
      // A multi-byte character is reported by its first byte, as that byte's Latin-1 character.
      {"caf\xC3\xA9", "illegal token at line 1, col 4: \xC3\x83"},
      {"\xFF", "illegal token at line 1, col 1: \xC3\xBF"},
      {"a \x80", "illegal token at line 1, col 3: \xC2\x80"},
      // Only blank, tab, line feed and carriage return are whitespace.
      {"a\fb", "illegal token at line 1, col 2: \f"},
      {"a\vb", "illegal token at line 1, col 2: \v"},
      {"'x\ny' @", "illegal token at line 1, col 7: @"},
      {"a -- comment\n  #", "illegal token at line 2, col 3: #"},
      // A byte of value 0 is refused where it stands, inside a string too: it must not end the
      // statement early and let what came before it run on its own.
      {"DELETE FROM users\0 WHERE id = 1"s, "illegal token at line 1, col 18: \0"s},
      {"\0"s, "illegal token at line 1, col 1: \0"s},
      {"a\n \0"s, "illegal token at line 2, col 2: \0"s},
      {"x = 'ab\0cd'"s, "illegal token at line 1, col 8: \0"s},
      {"'a\nb\0'"s, "illegal token at line 1, col 5: \0"s},
      {"'open\0"s, "illegal token at line 1, col 6: \0"s},
      {"a <\0"s, "illegal token at line 1, col 4: \0"s},
      {"a !\0"s, "illegal token at line 1, col 3: !"},
  };
  for (const auto& c : cases) {
    Expected<std::vector<Token>> tokens = Tokenize(c.input);
    ASSERT_FALSE(tokens.has_value()) << c.input;
    // In "a !\0" the "!" is refused first, at column 3; in "a <\0" the "<" is a complete operator,
    // so the report falls on the zero byte at column 4.
    EXPECT_EQ(tokens.error().message(), c.message) << c.input;
  }
}

TEST(LexerTest, QuotedNamesAreIdentifiersTakenAsWritten) {
  const struct {
    std::string input;
    std::string name;
  } cases[] = {
      {"\"first name\"", "first name"},
      {"\"a\"\"b\"", "a\"b"},
      {"\"\"\"\"", "\""},
      {"\"it's\"", "it's"},
      {"\"SELECT\"", "SELECT"},
      {"\"CamelCase\"", "CamelCase"},
      {"\"na\xC3\xAFve \xE8\xA1\xA8\"", "na\xC3\xAFve \xE8\xA1\xA8"},
      {"\"-- not a comment\"", "-- not a comment"},
  };
  for (const auto& c : cases) {
    Expected<std::vector<Token>> tokens = Tokenize(c.input);
    // The streamed text is evaluated when the assertion fails, so error() is not called on a good
    // result.
    ASSERT_TRUE(tokens.has_value()) << c.input << ": " << tokens.error().message();
    // Guards front() below, and shows that blanks, "--" and doubled quotes do not split the name.
    ASSERT_EQ(tokens->size(), 1u) << c.input;
    const Token& token = tokens->front();
    EXPECT_EQ(token.type, T::kIdentifier) << c.input;
    EXPECT_EQ(token.literal, c.name) << c.input;
    // The type equals that of a bare word, so this flag is what separates the two.
    EXPECT_TRUE(token.quoted) << c.input;
  }
  // A bare word is not quoted; a quoted word is never a keyword.
  Expected<std::vector<Token>> tokens = Tokenize("SELECT \"from\" FROM t");
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(Describe(TypesAndLiterals("SELECT \"from\" FROM t")),
            "SELECT(SELECT) IDENTIFIER(from) FROM(FROM) IDENTIFIER(t) ");
  EXPECT_FALSE((*tokens)[3].quoted);
  // Positions after a quoted name count its bytes, quotes included.
  EXPECT_EQ((*tokens)[2].column, 15);
}

TEST(LexerTest, NextTokenKeepsReturningEndAfterInput) {
  Lexer lexer("a");
  EXPECT_EQ(lexer.NextToken(), (Token{T::kIdentifier, "a", 1, 1}));
  // Repeated calls show that reaching the end is a lasting state, so a caller may read on without
  // remembering that it got there.
  for (int i = 0; i < 3; ++i) {
    const Token end = lexer.NextToken();
    EXPECT_EQ(end.type, T::kEof);
    EXPECT_EQ(end.literal, "");
  }
}

}  // namespace
}  // namespace kelvane::sql
