/*
 * Pins the text and the kind names that the syntax tree gives for statements, expressions and
 * literals. Many of the trees come from ParseText, so those cases exercise the parser and the
 * rendering together; others are built by hand to reach the nodes directly. Comparisons are on
 * exact strings, so letter case, parentheses and the spelling of numbers all count. The last test
 * compares a cloned condition with its source, both by text and by node address.
 */
#include "sql/ast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/parse_text.h"

namespace kelvane::sql {
namespace {

// A parse error comes back as text starting with "error: ", so a case that does not parse shows
// its message in the failed comparison instead of dereferencing a missing statement.
std::string Rendered(std::string_view text) {
  Expected<Statement> statement = ParseText(text);
  if (!statement) return "error: " + statement.error().message();
  return StatementString(*statement);
}

// Statement keywords come out in upper case and column names in lower case, but table and database
// names and the words and/or keep the case they were typed in. Conditions get parentheses, which
// makes precedence visible: a = 1 OR b = 'x' AND c <> 2.5 groups the AND first. Plain strings lose
// their quotes, and numbers keep their spelling, as in 007 and 2.50.
TEST(AstTest, RendersParsedStatements) {
  const struct {
    const char* text;
    const char* rendering;
  } cases[] = {
      {"select Name, users.Email from Users where age >= 18 and active = true",
       "SELECT name, users.email FROM Users WHERE ((age >= 18) and (active = true))"},
      {"SELECT * FROM t WHERE a = 1 OR b = 'x' AND c <> 2.5",
       "SELECT * FROM t WHERE ((a = 1) OR ((b = x) AND (c <> 2.5)))"},
      {"SELECT u.id FROM u LEFT OUTER JOIN o ON u.id = o.uid",
       "SELECT u.id FROM u LEFT JOIN o ON (u.id = o.uid)"},
      {"INSERT INTO t VALUES (1, 'a', date '2024-01-13')",
       "INSERT INTO t () VALUES (1, a, DATE '2024-01-13')"},
      {"DELETE FROM t", "DELETE FROM t"},
      {"alter database a rename to b", "ALTER DATABASE a RENAME TO b"},
      {"create database Shop;", "CREATE DATABASE Shop"},
      {"DROP DATABASE shop", "DROP DATABASE shop"},
      {"use shop", "USE shop"},
      {"INSERT INTO t (Id, T.Name) VALUES (007, TRUE)",
       "INSERT INTO t (id, t.name) VALUES (007, true)"},
      {"SELECT * FROM a JOIN b ON a.id = b.aid FULL JOIN c ON b.id = c.bid WHERE x != 2.50",
       "SELECT * FROM a INNER JOIN b ON (a.id = b.aid) FULL JOIN c ON (b.id = c.bid) "
       "WHERE (x != 2.50)"},
      {"UPDATE t SET name = 'Bo', age = 30 WHERE id = 1",
       "UPDATE t SET name = Bo, age = 30 WHERE (id = 1)"},
      {"DELETE FROM t WHERE (a = 1 OR b = 2) AND c = 3",
       "DELETE FROM t WHERE (((a = 1) OR (b = 2)) AND (c = 3))"},
      {"SELECT * FROM t WHERE t = time '9:05' or e = Email 'a@b.co' or f = FALSE",
       "SELECT * FROM t WHERE (((t = TIME '9:05') or (e = EMAIL 'a@b.co')) or (f = false))"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rendered(c.text), c.rendering) << c.text;
}

// Assignments render in the order each column was first assigned; a repeat replaces in place.
TEST(AstTest, UpdateAssignmentsKeepFirstAssignmentOrder) {
  EXPECT_EQ(Rendered("UPDATE t SET b = 1, a = 2, b = 3, c = 'x'"),
            "UPDATE t SET b = 3, a = 2, c = x");
  Expected<Statement> statement = ParseText("UPDATE t SET b = 1, a = 2, b = 3");
  ASSERT_TRUE(statement.has_value());
  const auto& update = std::get<UpdateStatement>(*statement);
  // Three assignments leave two entries, b with 3 and then a. The size check also guards the
  // indexing below.
  ASSERT_EQ(update.updates.size(), 2u);
  EXPECT_EQ(update.updates[0].column, "b");
  EXPECT_EQ(update.updates[0].value.As<Literal>()->value, value::Value(3));
  EXPECT_EQ(update.updates[1].column, "a");
}

TEST(AstTest, RendersHandBuiltNodes) {
  Identifier plain{"x", "x", ""};
  Identifier qualified{"t.x", "x", "t"};
  EXPECT_EQ(plain.String(), "x");
  EXPECT_EQ(qualified.String(), "t.x");

  // Rendering uses a literal's text, not its value: 1.5 with the text "1.50" prints as 1.50, and
  // the empty string prints as nothing, leaving "(x = )". The operator "Or" is kept as given, both
  // in the rendering and as the token literal.
  Expression condition = Expression::Logical(
      Expression::Binary(qualified, "<=", Literal{"1.50", value::Value(1.5), LiteralKind::kFloat, std::nullopt}),
      "Or", Expression::Binary(plain, "=", Literal{"", value::Value(""), LiteralKind::kString, std::nullopt}));
  EXPECT_EQ(condition.String(), "((t.x <= 1.50) Or (x = ))");
  EXPECT_EQ(condition.TokenLiteral(), "Or");

  JoinClause join{"RIGHT", Identifier{"Orders", "Orders", ""}, condition.Clone(), ""};
  EXPECT_EQ(join.String(), "RIGHT JOIN Orders ON ((t.x <= 1.50) Or (x = ))");

  SelectStatement select;
  // An item holding std::nullopt renders as *. No join or condition is set, so the text ends after
  // the table name.
  select.items.push_back(SelectItem{std::nullopt, ""});
  select.from.name = Identifier{"T", "T", ""};
  EXPECT_EQ(StatementString(Statement(std::move(select))), "SELECT * FROM T");
}

TEST(AstTest, KindNames) {
  const Literal one{"1", value::Value(1), LiteralKind::kInt, std::nullopt};
  const Identifier a{"a", "a", ""};
  EXPECT_EQ(Expression(a).KindName(), "Identifier");
  EXPECT_EQ(Expression(one).KindName(), "Literal");
  EXPECT_EQ(Expression::Binary(a, "=", one).KindName(), "BinaryExpression");
  EXPECT_EQ(Expression::Logical(a, "AND", one).KindName(), "LogicalExpression");
  EXPECT_EQ(Expression::Logical(a, "AND", one).kind(), Expression::Kind::kLogical);

  const struct {
    const char* text;
    const char* name;
  } statements[] = {
      {"SELECT * FROM t", "SelectStatement"},
      {"INSERT INTO t VALUES (1)", "InsertStatement"},
      {"UPDATE t SET a = 1", "UpdateStatement"},
      {"DELETE FROM t", "DeleteStatement"},
      {"CREATE DATABASE d", "CreateDatabaseStatement"},
      {"DROP DATABASE d", "DropDatabaseStatement"},
      {"ALTER DATABASE d RENAME TO e", "AlterDatabaseStatement"},
      {"USE d", "UseDatabaseStatement"},
  };
  for (const auto& s : statements) {
    Expected<Statement> statement = ParseText(s.text);
    // An ASSERT rather than an EXPECT, because the next line dereferences the statement, which is
    // there only if parsing succeeded.
    ASSERT_TRUE(statement.has_value()) << s.text;
    EXPECT_EQ(StatementKindName(*statement), s.name);
  }
}

TEST(AstTest, LiteralKindNames) {
  const struct {
    LiteralKind kind;
    const char* name;
  } cases[] = {
      {LiteralKind::kInt, "INT"},       {LiteralKind::kFloat, "FLOAT"},
      {LiteralKind::kString, "STRING"}, {LiteralKind::kBool, "BOOL"},
      {LiteralKind::kDate, "DATE"},     {LiteralKind::kTime, "TIME"},
      {LiteralKind::kEmail, "EMAIL"},
  };
  for (const auto& c : cases) EXPECT_EQ(LiteralKindName(c.kind), c.name);
}

TEST(AstTest, CloneIsDeepAndEqualInText) {
  Expected<Statement> statement =
      ParseText("SELECT * FROM t WHERE (a = 1 OR b.c <> 'x') AND d = DATE '2024-02-29'");
  ASSERT_TRUE(statement.has_value());
  const Expression& where = *std::get<SelectStatement>(*statement).where;
  const Expression copy = where.Clone();
  EXPECT_EQ(copy.String(), where.String());
  const auto* original_node = where.As<LogicalExpression>();
  const auto* copied_node = copy.As<LogicalExpression>();
  ASSERT_NE(original_node, nullptr);
  ASSERT_NE(copied_node, nullptr);
  // Equal text would not tell a deep copy from one that shares its children, so the child
  // addresses must differ on both sides.
  EXPECT_NE(original_node->left.get(), copied_node->left.get());
  EXPECT_NE(original_node->right.get(), copied_node->right.get());
  // The root is the AND, its right side is d = DATE '2024-02-29', and the right side of that is
  // the date literal, whose kind must survive the copy.
  EXPECT_EQ(copied_node->right->As<BinaryExpression>()->right->As<Literal>()->kind,
            LiteralKind::kDate);
}

}  // namespace
}  // namespace kelvane::sql
