#include "shell/statement_gatherer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::shell {
namespace {

TEST(StatementGathererTest, AStatementIsCompleteAtALineEndingWithASemicolonOutsideAString) {
  const struct {
    std::vector<std::string> lines;
    // Whether the statement is complete after each line.
    std::vector<bool> complete;
    std::string text;
    std::string history_entry;
  } cases[] = {
      {{"SELECT id FROM users;"}, {true}, "SELECT id FROM users;", "SELECT id FROM users;"},
      // The paste that ran its first line alone.
      {{"DELETE FROM orders", "WHERE id = 3;"},
       {false, true},
       "DELETE FROM orders\nWHERE id = 3;",
       "DELETE FROM orders WHERE id = 3;"},
      // White space after the semicolon is no text after it.
      {{"USE main; \t\r"}, {true}, "USE main; \t\r", "USE main; \t\r"},
      // A semicolon that is not the last thing on the line ends nothing.
      {{"SELECT 1; x", ";"}, {false, true}, "SELECT 1; x\n;", "SELECT 1; x ;"},
      // Blank lines inside a statement are kept.
      {{"SELECT id", "", "FROM users;"},
       {false, false, true},
       "SELECT id\n\nFROM users;",
       "SELECT id  FROM users;"},
      // Inside a string a semicolon is a character, and a line break belongs to the string.
      {{"INSERT INTO notes (title) VALUES ('a;", "b');"},
       {false, true},
       "INSERT INTO notes (title) VALUES ('a;\nb');",
       "INSERT INTO notes (title) VALUES ('a;\nb');"},
      {{"SELECT * FROM t WHERE a = 'x';"},
       {true},
       "SELECT * FROM t WHERE a = 'x';",
       "SELECT * FROM t WHERE a = 'x';"},
      // Two quotes in a row close and reopen: the string is still open after "'it''s;".
      {{"SELECT 'it''s;", "';"}, {false, true}, "SELECT 'it''s;\n';", "SELECT 'it''s;\n';"},
      {{"SELECT 'a' FROM t", "WHERE b = 'c'", "AND d = 1;"},
       {false, false, true},
       "SELECT 'a' FROM t\nWHERE b = 'c'\nAND d = 1;",
       "SELECT 'a' FROM t WHERE b = 'c' AND d = 1;"},
  };
  for (const auto& c : cases) {
    StatementGatherer gatherer;
    ASSERT_EQ(c.lines.size(), c.complete.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(gatherer.Add(c.lines[i]), c.complete[i]) << c.text << " line " << i;
      EXPECT_FALSE(gatherer.empty());
    }
    EXPECT_EQ(gatherer.text(), c.text);
    EXPECT_EQ(gatherer.history_entry(), c.history_entry);
    EXPECT_FALSE(gatherer.inside_string()) << c.text;
  }
}

TEST(StatementGathererTest, AQuoteInsideAQuotedNameOpensNoString) {
  const struct {
    std::vector<std::string> lines;
    std::vector<bool> complete;
  } cases[] = {
      {{"SELECT \"it's\" FROM t;"}, {true}},
      {{"SELECT \"it's\"", "FROM \"O'Neil\";"}, {false, true}},
      // A double quote inside a string is a character of the string.
      {{"SELECT 'say \"hi;", "' FROM t;"}, {false, true}},
      {{"INSERT INTO \"a\"\"b\" VALUES ('x\"y');"}, {true}},
  };
  for (const auto& c : cases) {
    StatementGatherer gatherer;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(gatherer.Add(c.lines[i]), c.complete[i]) << c.lines[i];
    }
    EXPECT_FALSE(gatherer.inside_string()) << c.lines.back();
  }
}

TEST(StatementGathererTest, ClearForgetsTheLinesAndAnOpenString) {
  StatementGatherer gatherer;
  EXPECT_TRUE(gatherer.empty());
  EXPECT_FALSE(gatherer.Add("SELECT 'open"));
  EXPECT_TRUE(gatherer.inside_string());
  gatherer.Clear();
  EXPECT_TRUE(gatherer.empty());
  EXPECT_FALSE(gatherer.inside_string());
  EXPECT_EQ(gatherer.text(), "");
  EXPECT_EQ(gatherer.history_entry(), "");
  // Had the open quote survived, this semicolon would count as inside a string.
  EXPECT_TRUE(gatherer.Add("USE main;"));
  EXPECT_EQ(gatherer.text(), "USE main;");
}

}  // namespace
}  // namespace kelvane::shell
