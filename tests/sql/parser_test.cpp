/*
 * Checks whole statements as the parser reads them: what is accepted, the error text for what is
 * refused, how letter case and quoted names are treated, and the fields of the parsed statements.
 * ErrorOf and Rendered turn a text into one string for the table-driven tests, while ParseAs hands
 * back the statement itself where single fields matter. Both paths go through ParseText, so the
 * texts are tokenized first. Renderings write the grammar's words in capitals and put parentheses
 * around operators, which makes the structure of a condition visible.
 */
#include "sql/parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sql/parse_text.h"

namespace kelvane::sql {
namespace {

// Gives the error text, or the rendering behind "parsed: " when the text is accepted against
// expectation. A failing case then shows what the parser understood.
std::string ErrorOf(std::string_view text) {
  Expected<Statement> statement = ParseText(text);
  if (statement) return "parsed: " + StatementString(*statement);
  return statement.error().message();
}

// The mirror of ErrorOf: a refusal comes back behind "error: ", so it cannot equal an expected
// rendering.
std::string Rendered(std::string_view text) {
  Expected<Statement> statement = ParseText(text);
  if (!statement) return "error: " + statement.error().message();
  return StatementString(*statement);
}

// The statement of kind S parsed from `text`; the test fails when it is not one.
template <typename S>
S ParseAs(std::string_view text) {
  Expected<Statement> statement = ParseText(text);
  // These are EXPECT checks because the function returns a value. After a failed check an empty S
  // goes back, so callers assert sizes before they index into it.
  EXPECT_TRUE(statement.has_value())
      << text << ": " << (statement ? "" : statement.error().message());
  if (!statement) return S{};
  EXPECT_TRUE(std::holds_alternative<S>(*statement)) << text;
  // Tested again because EXPECT does not stop the function, and std::get would throw on another
  // kind.
  if (!std::holds_alternative<S>(*statement)) return S{};
  return std::move(std::get<S>(*statement));
}

// The message names the refused token by its type number, which goes in front of this tail.
constexpr const char* kStatementList =
    ", expected a valid SQL statement (SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, ALTER, USE)";

// GRANT is an ordinary identifier to the lexer, hence 3; an empty text ends at once, hence 1. The
// numbers are those pinned by the lexer test, so a change in the numbering breaks both.
TEST(ParserTest, RefusesTokensThatStartNoStatement) {
  const struct {
    const char* text;
    int type_number;
  } cases[] = {
      {"GRANT ALL", 3},          {"", 1},      {";", 47}, {"from t", 7}, {"'select'", 4}, {"42", 5},
      {"(SELECT * FROM t)", 38}, {"TO x", 35},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(c.text), "unexpected token " + std::to_string(c.type_number) + kStatementList)
        << c.text;
  }
  // Tokenize adds no end token, so the parser has to treat running out of tokens as the end. An
  // empty list gives number 1, the same as an empty text.
  Expected<Statement> empty = Parse({});
  ASSERT_FALSE(empty.has_value());
  // The std::string is needed because a literal and a character pointer cannot be joined with +.
  EXPECT_EQ(empty.error().message(), std::string("unexpected token 1") + kStatementList);
}

// Grammar words come back in capitals whatever their case in the text, while database names keep
// their letters: "create database Shop" renders as "CREATE DATABASE Shop".
TEST(ParserTest, DatabaseStatements) {
  const struct {
    const char* text;
    const char* rendering;
  } cases[] = {
      {"CREATE DATABASE shop;", "CREATE DATABASE shop"},
      {"create database Shop", "CREATE DATABASE Shop"},
      {"Drop Database old_1;", "DROP DATABASE old_1"},
      {"use Main", "USE Main"},
      // What follows a complete USE is not read.
      {"USE shop extra words", "USE shop"},
      {"USE shop; DROP DATABASE shop", "USE shop"},
      {"alter DATABASE a Rename To B;", "ALTER DATABASE a RENAME TO B"},
      {"DROP DATABASE a ;  ", "DROP DATABASE a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rendered(c.text), c.rendering) << c.text;
  // The field is read directly because a rendering alone does not show which member holds the new
  // name.
  EXPECT_EQ(ParseAs<AlterDatabaseStatement>("ALTER DATABASE a RENAME TO b").new_name, "b");
}

// Keywords such as date, email and RENAME do not serve as bare database names, and a string in
// single quotes is no name either.
TEST(ParserTest, DatabaseStatementMessages) {
  const struct {
    const char* text;
    // The wording tells the places apart: USE adds "after USE", and the target of RENAME TO is a
    // "new database name". One final semicolon belongs to the statement; in "CREATE DATABASE a;;"
    // the second one is refused.
    const char* message;
  } cases[] = {
      {"CREATE DATABASE", "expected database name, got "},
      {"CREATE VIEW v", "expected DATABASE after CREATE, got VIEW"},
      {"CREATE DATABASE 'shop'", "expected database name, got shop"},
      {"CREATE DATABASE date", "expected database name, got date"},
      {"CREATE", "expected DATABASE after CREATE, got "},
      {"DROP INDEX", "expected index name, got "},
      {"DROP DATABASE ;", "expected database name, got ;"},
      {"USE", "expected database name after USE, got "},
      {"USE 'shop'", "expected database name after USE, got shop"},
      {"USE DATABASE shop", "expected database name after USE, got DATABASE"},
      {"ALTER TABLE a", "expected ADD, DROP or RENAME after table name, got "},
      {"ALTER DATABASE RENAME TO b", "expected database name, got RENAME"},
      {"ALTER DATABASE a TO b", "expected RENAME after database name, got TO"},
      {"ALTER DATABASE a RENAME b", "expected TO after RENAME, got b"},
      {"ALTER DATABASE a RENAME TO", "expected new database name, got "},
      {"ALTER DATABASE a RENAME TO email", "expected new database name, got email"},
      // A word after the name would change the target; nothing after it is taken.
      {"CREATE DATABASE a b", "unexpected token after end of statement: b"},
      {"CREATE DATABASE a;;", "unexpected token after end of statement: ;"},
      {"DROP DATABASE shop.archive", "unexpected token after end of statement: ."},
      {"DROP DATABASE d2, main2", "unexpected token after end of statement: ,"},
      {"DROP DATABASE d6; DROP DATABASE main2", "unexpected token after end of statement: DROP"},
      {"ALTER DATABASE d3 RENAME TO d4.old", "unexpected token after end of statement: ."},
      {"ALTER DATABASE d3 RENAME TO d4 x", "unexpected token after end of statement: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
}

// Pins which part of a statement reports an error and how it is wrapped. A bad expression keeps
// its own text and gains a prefix in a JOIN condition, in a SET value and in the WHERE of an
// UPDATE or DELETE.
TEST(ParserTest, DataStatementMessages) {
  const struct {
    const char* text;
    // Errors name the first token that does not fit. For "UPDATE users SET t.age = 1" that is the
    // dot: a SET column takes no table prefix, so t is the column and "=" must follow.
    const char* message;
  } cases[] = {
      // SELECT.
      {"SELECT FROM t", "expected identifier, got FROM"},
      {"SELECT", "expected identifier, got "},
      {"SELECT (*) FROM t", "unexpected token in expression: *"},
      {"SELECT a b FROM t", "expected FROM, got b"},
      {"SELECT a, FROM t", "expected identifier after comma, got FROM"},
      {"SELECT t. FROM t", "expected column name after '.', got FROM"},
      {"SELECT t.* FROM t", "expected column name after '.', got *"},
      {"SELECT * FROM 'users'", "expected table name, got users"},
      {"SELECT * FROM date", "expected table name, got date"},
      {"SELECT * FROM", "expected table name, got "},
      {"SELECT * FROM a LEFT b ON a.id = b.aid", "expected JOIN, got b"},
      {"SELECT * FROM a INNER", "expected JOIN, got "},
      {"SELECT * FROM a JOIN b", "expected ON, got "},
      {"SELECT * FROM a JOIN b WHERE x = 1", "expected ON, got WHERE"},
      {"SELECT * FROM a JOIN 'b' ON x = y", "expected table name after JOIN, got b"},
      {"SELECT * FROM a JOIN b ON",
       "failed to parse JOIN condition: unexpected token in expression: "},
      {"SELECT * FROM a JOIN b ON (a.id = b.id",
       "failed to parse JOIN condition: expected ), got "},
      // A WHERE error of a SELECT carries no prefix.
      {"SELECT * FROM t WHERE", "unexpected token in expression: "},
      // INSERT.
      {"INSERT users VALUES (1)", "expected INTO, got users"},
      {"INSERT INTO 'users' VALUES (1)", "expected table name, got users"},
      {"INSERT INTO users (id) (1)", "expected VALUES, got ("},
      {"INSERT INTO users id VALUES (1)", "expected VALUES, got id"},
      {"INSERT INTO users VALUES 1, 2", "expected (, got 1"},
      {"INSERT INTO users VALUES", "expected (, got "},
      {"INSERT INTO users () VALUES (1)", "expected identifier, got )"},
      {"INSERT INTO users (a,) VALUES (1)", "expected identifier after comma, got )"},
      {"INSERT INTO users VALUES ()", "unexpected token in expression: )"},
      {"INSERT INTO users VALUES (1,", "unexpected token in expression: "},
      // UPDATE.
      {"UPDATE SET a = 1", "expected table name after UPDATE, got SET"},
      {"UPDATE users a = 1", "expected SET, got a"},
      {"UPDATE users SET 1 = 1", "expected column name in SET clause, got 1"},
      {"UPDATE users SET", "expected column name in SET clause, got "},
      {"UPDATE users SET a = 1,", "expected column name in SET clause, got "},
      {"UPDATE users SET age 30", "expected = after column name, got 30"},
      {"UPDATE users SET t.age = 1", "expected = after column name, got ."},
      {"UPDATE users SET age = *",
       "failed to parse value in SET clause: unexpected token in expression: *"},
      {"UPDATE users SET age = (1", "failed to parse value in SET clause: expected ), got "},
      {"UPDATE users SET d = DATE '2024-13-01'",
       "failed to parse value in SET clause: DATE validation failed: invalid date format, expected "
       "YYYY-MM-DD (e.g., '2024-01-13')"},
      {"UPDATE users SET a = 1 WHERE",
       "failed to parse WHERE clause: unexpected token in expression: "},
      {"UPDATE users SET a = 1 WHERE (a = 1", "failed to parse WHERE clause: expected ), got "},
      // DELETE.
      {"DELETE users", "expected FROM after DELETE, got users"},
      {"DELETE FROM", "expected table name after FROM, got "},
      {"DELETE FROM email", "expected table name after FROM, got email"},
      {"DELETE FROM t WHERE", "failed to parse WHERE clause: unexpected token in expression: "},
      {"DELETE FROM t WHERE t.date = 1",
       "failed to parse WHERE clause: expected column name after '.', got date"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;
}

// A token left after a complete SELECT or INSERT would otherwise make the statement do less than
// it says: ignore a condition, a join, a second row or a second statement.
TEST(ParserTest, SelectAndInsertRefuseLeftoverTokens) {
  // In "SELECT * FROM a OUTER JOIN b" the word OUTER has no join kind before it, and being a
  // keyword it is not taken as an alias. In "RETURNING id id" the first id is the returned column
  // and the second is left over.
  const struct {
    const char* text;
    // The message shows the first leftover token, so the expected text also pins where the parser
    // considered the statement complete. After "WHERE id = 1;" that is the second DELETE, because
    // the semicolon was taken.
    const char* message;
  } cases[] = {
      {"SELECT * FROM users WHERE id = 1; DELETE FROM users",
       "unexpected token after end of statement: DELETE"},
      {"SELECT * FROM a WHERE x = 1 JOIN b ON a.id = b.aid",
       "unexpected token after end of statement: JOIN"},
      {"SELECT * FROM a OUTER JOIN b ON a.id = b.aid",
       "unexpected token after end of statement: OUTER"},
      {"SELECT * FROM main.users", "unexpected token after end of statement: ."},
      {"SELECT * FROM t; SELECT * FROM u", "unexpected token after end of statement: SELECT"},
      {"SELECT * FROM t WHERE a = 1 = 2", "unexpected token after end of statement: ="},
      {"SELECT * FROM t;;", "unexpected token after end of statement: ;"},
      {"SELECT * FROM a JOIN b ON a.id = b.aid ; x", "unexpected token after end of statement: x"},
      {"INSERT INTO users VALUES (1) (2)", "unexpected token after end of statement: ("},
      {"INSERT INTO users VALUES (1); INSERT INTO users VALUES (2)",
       "unexpected token after end of statement: INSERT"},
      {"INSERT INTO t VALUES (1) RETURNING id id", "unexpected token after end of statement: id"},
      {"INSERT INTO t VALUES (1);;", "unexpected token after end of statement: ;"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;

  // A final semicolon and white space after the statement are no leftovers.
  const struct {
    const char* text;
    // An INSERT without a column list renders with empty parentheses. String values render without
    // quotes, so 'Ann' shows as Ann and 'O''Brien' as O'Brien. A JOIN without a kind shows as
    // INNER JOIN, and an alias is written with AS.
    const char* rendering;
  } accepted[] = {
      {"SELECT * FROM users;", "SELECT * FROM users"},
      {"SELECT * FROM users WHERE id = 1 ; \t\n", "SELECT * FROM users WHERE (id = 1)"},
      {"SELECT * FROM users  \r\n", "SELECT * FROM users"},
      {"SELECT * FROM a JOIN b ON a.id = b.aid;", "SELECT * FROM a INNER JOIN b ON (a.id = b.aid)"},
      {"INSERT INTO users VALUES (1);", "INSERT INTO users () VALUES (1)"},
      {"INSERT INTO users (id) VALUES (1)\n\n", "INSERT INTO users (id) VALUES (1)"},
      {"INSERT INTO users (id, name VALUES (1, 'Ann')",
       "INSERT INTO users (id, name) VALUES (1, Ann)"},
      {"INSERT INTO users VALUES (1, 2", "INSERT INTO users () VALUES (1, 2)"},
      {"INSERT INTO t VALUES (a = 1)", "INSERT INTO t () VALUES ((a = 1))"},
      {"INSERT INTO t VALUES ((a = 1 OR b = 2))", "INSERT INTO t () VALUES (((a = 1) OR (b = 2)))"},
      // Forms the language gained: aliases, ordering and paging, doubled quotes, several rows,
      // RETURNING, computed values, table statements.
      {"SELECT * FROM users u WHERE id = 1", "SELECT * FROM users AS u WHERE (id = 1)"},
      {"SELECT id FROM users ORDER BY id DESC LIMIT 1",
       "SELECT id FROM users ORDER BY id DESC LIMIT 1"},
      {"SELECT name FROM users WHERE name = 'O''Brien'",
       "SELECT name FROM users WHERE (name = O'Brien)"},
      {"SELECT * FROM t WHERE (a) = 1", "SELECT * FROM t WHERE (a = 1)"},
      {"SELECT *, id FROM t", "SELECT *, id FROM t"},
      {"INSERT INTO notes (body) VALUES ('a'), ('b')", "INSERT INTO notes (body) VALUES (a), (b)"},
      {"INSERT INTO t VALUES (1) RETURNING id", "INSERT INTO t () VALUES (1) RETURNING id"},
      {"UPDATE users SET age = age + 1", "UPDATE users SET age = (age + 1)"},
      {"CREATE TABLE t (id INT)", "CREATE TABLE t (id INT)"},
      {"DROP TABLE t", "DROP TABLE t"},
      {"SHOW TABLES", "SHOW TABLES"},
  };
  // The rendering is compared rather than mere success, so a part that was read but dropped would
  // show up.
  for (const auto& c : accepted) EXPECT_EQ(Rendered(c.text), c.rendering) << c.text;
  // A line feed after the semicolon yields no token and adds no row.
  EXPECT_EQ(ParseAs<InsertStatement>("INSERT INTO t VALUES (1);\n").rows.size(), 1u);
}

// A token left after a complete UPDATE or DELETE would otherwise drop the condition and change
// every row.
TEST(ParserTest, UpdateAndDeleteRefuseLeftoverTokens) {
  // A misspelled "WHER id = 1" must fail here: if the statement ended after the table name, it
  // would apply to the whole table. For the same reason "DELETE FROM users u" is refused, although
  // a SELECT takes u as an alias.
  const struct {
    const char* text;
    // Without a comma "b = 2" is no second assignment, so b is the leftover. A second "=" after "a
    // = 1" is refused because a comparison takes one operator.
    const char* message;
  } cases[] = {
      {"DELETE FROM users u WHERE id = 1", "unexpected token after end of statement: u"},
      {"DELETE FROM main.users WHERE id = 1", "unexpected token after end of statement: ."},
      {"DELETE FROM users WHER id = 1", "unexpected token after end of statement: WHER"},
      {"DELETE FROM t WHERE a = 1 = 2", "unexpected token after end of statement: ="},
      {"DELETE FROM t WHERE a = 1; DELETE FROM t",
       "unexpected token after end of statement: DELETE"},
      {"DELETE FROM t;;", "unexpected token after end of statement: ;"},
      {"UPDATE users SET a = 1 b = 2", "unexpected token after end of statement: b"},
      {"UPDATE users SET a = 1 b = 2 WHERE id = 1", "unexpected token after end of statement: b"},
      {"UPDATE users SET a = 1 WHERE id = 1 LIMIT 1",
       "unexpected token after end of statement: LIMIT"},
      {"UPDATE users SET a = 'x'; y", "unexpected token after end of statement: y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.message) << c.text;

  // Shows that the strict end check still lets one final semicolon through, with and without a
  // condition.
  const struct {
    const char* text;
    const char* rendering;
  } accepted[] = {
      {"DELETE FROM users;", "DELETE FROM users"},
      {"DELETE FROM users WHERE id = 1;", "DELETE FROM users WHERE (id = 1)"},
      {"UPDATE users SET a = 1;", "UPDATE users SET a = 1"},
      {"UPDATE users SET a = 1, b = TRUE WHERE id = 1;",
       "UPDATE users SET a = 1, b = true WHERE (id = 1)"},
  };
  for (const auto& c : accepted) EXPECT_EQ(Rendered(c.text), c.rendering) << c.text;
  // A missing condition is an empty optional and not some condition that is true, so code that
  // runs the statement can tell the two apart.
  EXPECT_FALSE(ParseAs<DeleteStatement>("DELETE FROM users;").where.has_value());
}

// A bare JOIN counts as INNER, and OUTER may follow a join kind without changing it: "LEFT JOIN"
// and "left outer JOIN" both give "LEFT".
TEST(ParserTest, Joins) {
  const struct {
    const char* text;
    // The join types in the order written, in capitals whatever the case of the text.
    std::vector<std::string> types;
  } cases[] = {
      {"SELECT * FROM a JOIN b ON a.id = b.aid", {"INNER"}},
      {"SELECT * FROM a inner join b ON a.id = b.aid", {"INNER"}},
      {"SELECT * FROM a INNER OUTER JOIN b ON a.id = b.aid", {"INNER"}},
      {"SELECT * FROM a LEFT JOIN b ON a.id = b.aid", {"LEFT"}},
      {"SELECT * FROM a left outer JOIN b ON a.id = b.aid", {"LEFT"}},
      {"SELECT * FROM a RIGHT OUTER JOIN b ON a.id = b.aid", {"RIGHT"}},
      {"SELECT * FROM a Full Join b ON a.id = b.aid", {"FULL"}},
      {"SELECT * FROM a JOIN b ON a.id = b.aid LEFT JOIN c ON b.id = c.bid", {"INNER", "LEFT"}},
  };
  for (const auto& c : cases) {
    const SelectStatement select = ParseAs<SelectStatement>(c.text);
    std::vector<std::string> types;
    // Collecting the types into one list checks their number and their order in a single
    // comparison.
    for (const JoinClause& join : select.joins) types.push_back(join.join_type);
    EXPECT_EQ(types, c.types) << c.text;
  }
  const SelectStatement two =
      ParseAs<SelectStatement>("SELECT * FROM a JOIN B ON a.id = B.aid JOIN c ON b.id = c.bid");
  // Stops the test before the indexing below when a join is missing.
  ASSERT_EQ(two.joins.size(), 2u);
  EXPECT_EQ(two.joins[0].right_table.value, "B");
  // The condition keeps B as written, matching the table name: conditions do not fold letter case.
  EXPECT_EQ(two.joins[0].on_condition.String(), "(a.id = B.aid)");
  EXPECT_EQ(two.joins[1].right_table.value, "c");
  // The ON conditions stay with their joins and are not taken for a WHERE.
  EXPECT_FALSE(two.where.has_value());
}

// Letter case is treated by place. A bare name is folded to lower case in the select list and the
// INSERT column list, and kept as written for tables, conditions and SET columns. The keywords
// date, time and email, where they serve as column names, are folded in conditions and SET too.
TEST(ParserTest, LetterCaseByPlace) {
  // Select list: both parts folded; table names kept as written.
  const SelectStatement select = ParseAs<SelectStatement>("select ID, Users.Name from Users");
  ASSERT_EQ(select.items.size(), 2u);
  // These pointers lead into the tree owned by select, so select has to stay alive while they are
  // used.
  const Identifier* first = select.items[0].expression->As<Identifier>();
  const Identifier* second = select.items[1].expression->As<Identifier>();
  ASSERT_TRUE(first != nullptr && second != nullptr);
  EXPECT_EQ(first->token_literal, "id");
  // For a dotted name token_literal holds the whole text, while table and value hold its two
  // parts.
  EXPECT_EQ(second->token_literal, "users.name");
  EXPECT_EQ(second->table, "users");
  EXPECT_EQ(second->value, "name");
  EXPECT_EQ(select.table_name().value, "Users");
  EXPECT_EQ(select.table_name().token_literal, "Users");
  // The table part belongs to dotted column names, so it stays empty for the name after FROM.
  EXPECT_EQ(select.table_name().table, "");

  // The select list also takes the keywords date, time and email, on either side of a dot.
  EXPECT_EQ(Rendered("SELECT Date, T.Email, email.TIME FROM t"),
            "SELECT date, t.email, email.time FROM t");
  EXPECT_EQ(Rendered("SELECT (a, b) FROM t"), "SELECT a, b FROM t");
  EXPECT_EQ(Rendered("SELECT a, b) FROM t"), "SELECT a, b FROM t");

  // INSERT column list: folded; table as written.
  const InsertStatement insert =
      ParseAs<InsertStatement>("INSERT INTO Users (Id, Name) VALUES (1, 'Ann')");
  ASSERT_EQ(insert.columns.size(), 2u);
  EXPECT_EQ(insert.columns[0].value, "id");
  EXPECT_EQ(insert.columns[1].value, "name");
  EXPECT_EQ(insert.table_name.value, "Users");
  // Leaving out the column list is allowed and gives an empty vector, not an error.
  EXPECT_TRUE(ParseAs<InsertStatement>("INSERT INTO users VALUES (1, 'Ann')").columns.empty());

  // Conditions: names as written, the keywords date, time, email folded.
  const struct {
    // The case null_count shows that NULL is recognized as a whole word: a name that merely begins
    // with it remains a name.
    const char* where;
    const char* token_literal;
    const char* table;
    const char* value;
  } names[] = {
      {"Name = 'x'", "Name", "", "Name"},
      {"T.Name = 'x'", "T.Name", "T", "Name"},
      {"DATE = '2024-01-01'", "date", "", "date"},
      {"Time > '10:00'", "time", "", "time"},
      {"Email = 'a@b.c'", "email", "", "email"},
      {"null_count = 1", "null_count", "", "null_count"},
  };
  for (const auto& n : names) {
    const std::string text = std::string("SELECT * FROM t WHERE ") + n.where;
    const SelectStatement s = ParseAs<SelectStatement>(text);
    ASSERT_TRUE(s.where.has_value()) << text;
    // Starts at the root of the condition and steps down to the left operand when the root is a
    // comparison. In "Name = 'x'" the root is the "=" and the left operand is Name.
    const Expression* left = &*s.where;
    if (const auto* binary = left->As<BinaryExpression>()) left = binary->left.get();
    const Identifier* identifier = left->As<Identifier>();
    ASSERT_NE(identifier, nullptr) << text;
    // "T.Name" must give "T.Name", "T" and "Name", unfolded, while "DATE" gives "date" for both
    // the literal and the value.
    EXPECT_EQ(identifier->token_literal, n.token_literal) << text;
    EXPECT_EQ(identifier->table, n.table) << text;
    EXPECT_EQ(identifier->value, n.value) << text;
  }
  // A dot after the keyword is not consumed, and is then refused as a leftover.
  EXPECT_EQ(ErrorOf("SELECT * FROM t WHERE Email.x = 1"),
            "unexpected token after end of statement: .");

  // SET columns: identifiers as written, the keywords folded.
  const struct {
    const char* text;
    const char* column;
  } sets[] = {
      {"UPDATE users SET Email = 'x'", "email"},
      {"UPDATE users SET EMAIL = 'x'", "email"},
      {"UPDATE users SET Name = 'x'", "Name"},
      {"UPDATE users SET date = '2024-01-01'", "date"},
  };
  // The column is compared exactly, so "Email" must become "email" while "Name" must not become
  // "name".
  for (const auto& s : sets) {
    const UpdateStatement update = ParseAs<UpdateStatement>(s.text);
    ASSERT_EQ(update.updates.size(), 1u) << s.text;
    EXPECT_EQ(update.updates[0].column, s.column) << s.text;
  }
  // Case matters for keys: Name and name are two assignments.
  EXPECT_EQ(ParseAs<UpdateStatement>("UPDATE t SET Name = 'a', name = 'b'").updates.size(), 2u);
}

// Quotes do two things: they keep the letters and blanks of a name, and they stop the word from
// acting as grammar. The test goes through both effects for columns, aliases, tables, types and
// databases.
TEST(ParserTest, QuotedNamesAreTakenExactlyAndAreNeverWords) {
  // The select list, its aliases and the INSERT column list fold bare names only.
  const SelectStatement select = ParseAs<SelectStatement>(
      "SELECT \"First Name\", \"T\".\"Due Date\" AS \"When\" FROM \"Odd Table\" \"T\"");
  ASSERT_EQ(select.items.size(), 2u);
  const Identifier* first = select.items[0].expression->As<Identifier>();
  const Identifier* second = select.items[1].expression->As<Identifier>();
  ASSERT_TRUE(first != nullptr && second != nullptr);
  // A bare name would have been folded to lower case here; quoted, it keeps its capitals and its
  // blank.
  EXPECT_EQ(first->value, "First Name");
  EXPECT_EQ(second->table, "T");
  EXPECT_EQ(second->value, "Due Date");
  EXPECT_EQ(select.items[1].alias, "When");
  EXPECT_EQ(select.table_name().value, "Odd Table");
  const InsertStatement insert = ParseAs<InsertStatement>(
      "INSERT INTO \"a\"\"b\" (\"Id\", Name, \"null\") VALUES (1, 'x', 2)");
  ASSERT_EQ(insert.columns.size(), 3u);
  // The doubled quotes in the text stand for one quote inside the name.
  EXPECT_EQ(insert.table_name.value, "a\"b");
  EXPECT_EQ(insert.columns[0].value, "Id");
  // Name was written bare in the same list, so it is folded while its quoted neighbour "Id" is
  // not.
  EXPECT_EQ(insert.columns[1].value, "name");
  EXPECT_EQ(insert.columns[2].value, "null");

  // Words of the grammar, quoted, are names: a column "null", "not", "primary", "order".
  EXPECT_EQ(ErrorOf("CREATE TABLE \"table\" (\"null\" INT \"primary\")"),
            "expected , or ), got primary");
  const CreateTableStatement words = ParseAs<CreateTableStatement>(
      "CREATE TABLE \"table\" (\"null\" INT NOT NULL, \"order\" TEXT PRIMARY KEY)");
  ASSERT_EQ(words.columns.size(), 2u);
  EXPECT_EQ(words.name, "table");
  EXPECT_EQ(words.columns[0].name, "null");
  // The column is named null and carries NOT NULL at the same time, which shows that the quoted
  // word and the bare words are kept apart.
  EXPECT_TRUE(words.columns[0].not_null);
  EXPECT_EQ(words.columns[1].name, "order");
  EXPECT_TRUE(words.columns[1].primary_key);
  // A quoted word is no type name either, although the message prints it without its quotes.
  EXPECT_EQ(ErrorOf("CREATE TABLE t (a \"INT\")"), "unknown column type: INT");
  const SelectStatement where =
      ParseAs<SelectStatement>("SELECT * FROM t WHERE \"not\" IS NULL ORDER BY \"limit\"");
  ASSERT_TRUE(where.where.has_value());
  // Read as the word NOT, the quoted name would start a negation. The root must instead be the IS
  // NULL test with the column as its operand.
  const auto* is_null = where.where->As<IsNullExpression>();
  ASSERT_NE(is_null, nullptr);
  EXPECT_EQ(is_null->operand->As<Identifier>()->value, "not");
  // Unquoted, null would be the literal; the kind of the node shows that a column was read.
  EXPECT_EQ(ParseAs<SelectStatement>("SELECT \"null\" FROM t").items[0].expression->KindName(),
            "Identifier");

  // Names that make directories must be directory names.
  const struct {
    // A name that is "." or "..", or that holds a slash, could point outside the directory meant
    // for it. It is refused while parsing, with the message used for a missing or wrong name at
    // that place.
    const char* text;
    const char* message;
  } directories[] = {
      {"CREATE DATABASE \"..\"", "expected database name, got .."},
      {"DROP DATABASE \"a/b\"", "expected database name, got a/b"},
      {"USE \".\"", "expected database name after USE, got ."},
      {"ALTER DATABASE a RENAME TO \"../b\"", "expected new database name, got ../b"},
      {"ALTER DATABASE \"..\" RENAME TO b", "expected database name, got .."},
      {"CREATE TABLE \"../t\" (a INT)", "expected table name, got ../t"},
      {"ALTER TABLE t RENAME TO \"..\"", "expected new table name, got .."},
  };
  for (const auto& d : directories) EXPECT_EQ(ErrorOf(d.text), d.message) << d.text;
  // The rule concerns path parts and not blanks, so a name of two words is accepted.
  EXPECT_EQ(ParseAs<CreateDatabaseStatement>("CREATE DATABASE \"My Shop\"").name, "My Shop");
  EXPECT_EQ(ParseAs<UseDatabaseStatement>("USE \"My Shop\"").name, "My Shop");

  // A name that is not one word renders quoted again, so that the rendering reads back.
  const struct {
    // The cases cover a blank, a quote, a leading digit and a minus sign, which a bare word cannot
    // hold in that place. A quote inside a name is doubled again: the name made of one quote
    // renders as four.
    const char* text;
    const char* rendered;
  } renderings[] = {
      {"SELECT \"a b\", \"x\"\"y\".c FROM \"x\"\"y\" AS \"w z\" WHERE \"\"\"\" = 1",
       "SELECT \"a b\", \"x\"\"y\".c FROM \"x\"\"y\" AS \"w z\" WHERE (\"\"\"\" = 1)"},
      {"UPDATE \"1t\" SET \"a-b\" = 2", "UPDATE \"1t\" SET \"a-b\" = 2"},
      {"CREATE TABLE \"t t\" (\"c c\" INT)", "CREATE TABLE \"t t\" (\"c c\" INT)"},
      {"USE \"My Shop\"", "USE \"My Shop\""},
      {"SELECT \"Name\" FROM users", "SELECT Name FROM users"},
  };
  for (const auto& r : renderings) EXPECT_EQ(Rendered(r.text), r.rendered) << r.text;
}

// The statement gives the next number to hand out, and the parser stores the one before it as the
// last used: 100 becomes 99, and 0 becomes -1.
TEST(ParserTest, AlterTableAutoIncrement) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* text;
    // The range applies to this stored value and not to the number written. 9223372036854775808
    // does not fit 64 signed bits itself, but one less is kMax. At the other end,
    // -9223372036854775807 less one is kMin. Checking the written number first would refuse the
    // upper case.
    std::int64_t last_insert_id;
    const char* rendered;
  } cases[] = {
      {"ALTER TABLE t AUTO_INCREMENT = 100", 99, "ALTER TABLE t AUTO_INCREMENT = 100"},
      {"alter table t auto_increment 1;", 0, "ALTER TABLE t AUTO_INCREMENT = 1"},
      {"ALTER TABLE t AUTO_INCREMENT = 0", -1, "ALTER TABLE t AUTO_INCREMENT = 0"},
      {"ALTER TABLE t AUTO_INCREMENT = -5", -6, "ALTER TABLE t AUTO_INCREMENT = -5"},
      {"ALTER TABLE t AUTO_INCREMENT = 9223372036854775808", kMax,
       "ALTER TABLE t AUTO_INCREMENT = 9223372036854775808"},
      {"ALTER TABLE t AUTO_INCREMENT = -9223372036854775807", kMin,
       "ALTER TABLE t AUTO_INCREMENT = -9223372036854775807"},
  };
  for (const auto& c : cases) {
    const AlterTableStatement alter = ParseAs<AlterTableStatement>(c.text);
    EXPECT_EQ(alter.action, AlterTableStatement::Action::kSetAutoIncrement) << c.text;
    EXPECT_EQ(alter.name, "t") << c.text;
    EXPECT_EQ(alter.last_insert_id, c.last_insert_id) << c.text;
    // The rendering shows the number as written, not the stored one, and adds the "=" that the
    // text may leave out.
    EXPECT_EQ(Rendered(c.text), c.rendered);
  }
  const struct {
    const char* text;
    // The first two cases lie one step beyond the limits above: 9223372036854775809 less one is
    // above kMax, and -9223372036854775808 less one is below kMin. A fraction has a message of its
    // own, and the quoted word is not taken for the option.
    const char* message;
  } errors[] = {
      {"ALTER TABLE t AUTO_INCREMENT = 9223372036854775809",
       "AUTO_INCREMENT out of range: 9223372036854775809"},
      {"ALTER TABLE t AUTO_INCREMENT = -9223372036854775808",
       "AUTO_INCREMENT out of range: -9223372036854775808"},
      {"ALTER TABLE t AUTO_INCREMENT = 99999999999999999999999",
       "AUTO_INCREMENT out of range: 99999999999999999999999"},
      {"ALTER TABLE t AUTO_INCREMENT = 1.5", "AUTO_INCREMENT must be an integer, got 1.5"},
      {"ALTER TABLE t AUTO_INCREMENT = x", "expected a number after AUTO_INCREMENT, got x"},
      {"ALTER TABLE t AUTO_INCREMENT =", "expected a number after AUTO_INCREMENT, got "},
      {"ALTER TABLE t AUTO_INCREMENT = 5 6", "unexpected token after end of statement: 6"},
      {"ALTER TABLE t \"AUTO_INCREMENT\" = 5",
       "expected ADD, DROP or RENAME after table name, got AUTO_INCREMENT"},
  };
  for (const auto& e : errors) EXPECT_EQ(ErrorOf(e.text), e.message) << e.text;
}

// Repeating a column is not an error: the later value replaces the earlier one and no second entry
// is added.
TEST(ParserTest, UpdateKeepsLastValueOfRepeatedColumn) {
  const UpdateStatement update =
      ParseAs<UpdateStatement>("UPDATE users SET name = 'Bo', name = 'Cy'");
  // Must hold before the first entry is read below.
  ASSERT_EQ(update.updates.size(), 1u);
  // Compares the value inside the literal, so the test does not depend on how strings render.
  EXPECT_EQ(update.updates[0].value.As<Literal>()->value, value::Value("Cy"));
  EXPECT_EQ(update.table_name.value, "users");
}

}  // namespace
}  // namespace kelvane::sql
