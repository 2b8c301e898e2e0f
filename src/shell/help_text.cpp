/*
 * Builds the help command's text from a table of shell commands and several fixed sections.
 * HelpText writes the commands through a TabWriter that aligns them, then appends the sections as
 * they stand: statements, editing keys, durability and, for a shell without a catalogue, a note on
 * what it lacks. Each section begins with an empty line and ends with a line feed, so they can be
 * joined without separators. The wording describes behaviour that lives elsewhere and has to be
 * changed along with it.
 */
#include "shell/help_text.h"

#include <fmt/format.h>

#include "shell/tab_writer.h"

namespace kelvane::shell {

namespace {

// Command, what it does, an example: aligned into columns when printed.
constexpr const char* kCommands[][3] = {
    {"help, \\?", "this list", "help"},
    {"exit, \\q", "leave the shell (Ctrl-D on an empty line too)", "exit"},
    {"ls, list", "list the databases", "ls"},
    {"ls tables", "list the tables of the selected database", "ls tables"},
    {"\\d", "tables of the selected database and row counts", "\\d"},
    {"\\d TABLE", "a table's columns: type, keys, not null, ...", "\\d users"},
    {"\\dt", "the same list of tables, as in psql", "\\dt"},
    {"\\l", "list the databases, as in psql", "\\l"},
    {"\\timing [on|off]", "print the time each statement takes", "\\timing"},
    {"\\bind [VALUES]", "values (a JSON array) for the next statement's ?s",
     "\\bind [\"O'Brien\", 3]"},
};

// One string made of adjacent literals, so a printed line ends only where a \n stands: "ORDER BY n
// " and "DESC;\n" come out as a single line. It is appended without passing through fmt or the
// TabWriter, so the columns are aligned by hand with spaces, and braces would need no doubling.
// Brackets mark optional parts and | separates alternatives, except in || on texts, which is an
// operator.
constexpr const char* kStatements =
    "\n"
    "Statements (keywords in any letter case), each with an example. On a terminal a statement\n"
    "runs when a line ends with ';' and may span several lines (the prompt is -> until then);\n"
    "from a pipe or a file each line is one statement and the ';' may be left out.\n"
    "  CREATE DATABASE name\n"
    "      CREATE DATABASE shop;\n"
    "  ALTER DATABASE name RENAME TO new_name\n"
    "      ALTER DATABASE shop RENAME TO store;\n"
    "  DROP DATABASE name\n"
    "      DROP DATABASE store;\n"
    "  USE name\n"
    "      USE main;\n"
    "  SHOW DATABASES | SHOW TABLES | DESCRIBE table\n"
    "      SHOW TABLES;\n"
    "  CREATE TABLE [IF NOT EXISTS] table (column type [PRIMARY KEY] [UNIQUE] [NOT NULL]\n"
    "         [AUTO_INCREMENT], ...)   types: INT FLOAT TEXT BOOL DATE TIME EMAIL\n"
    "      CREATE TABLE notes (id INT PRIMARY KEY AUTO_INCREMENT, body TEXT NOT NULL);\n"
    "  ALTER TABLE table ADD COLUMN column type | DROP COLUMN column | RENAME TO new_name\n"
    "         | AUTO_INCREMENT = n   (the next number handed out; last_insert_id becomes n - 1)\n"
    "      ALTER TABLE notes ADD COLUMN due DATE;\n"
    "      ALTER TABLE notes AUTO_INCREMENT = 100;\n"
    "  DROP TABLE [IF EXISTS] table\n"
    "      DROP TABLE notes;\n"
    "  CREATE INDEX [IF NOT EXISTS] name ON table (column) | DROP INDEX [IF EXISTS] name\n"
    "      CREATE INDEX orders_user_id ON orders (user_id);\n"
    "  SELECT * | column, ... FROM table [WHERE condition]\n"
    "      SELECT username, age FROM users WHERE age > 30 AND is_active = true;\n"
    "  SELECT [DISTINCT] expression [AS label], ... FROM table [alias] [JOIN ...]\n"
    "         [WHERE condition] [GROUP BY expression, ...] [HAVING condition]\n"
    "         [ORDER BY expression [ASC|DESC], ...] [LIMIT n [OFFSET m]]\n"
    "      SELECT is_active, COUNT(*) AS n, AVG(age) FROM users GROUP BY is_active ORDER BY n "
    "DESC;\n"
    "  SELECT table.column, ... FROM table [INNER|LEFT|RIGHT|FULL [OUTER]] JOIN table\n"
    "         ON table.column = table.column [JOIN ...] [WHERE condition]\n"
    "      SELECT users.username, orders.total FROM users JOIN orders ON users.id = "
    "orders.user_id;\n"
    "  INSERT INTO table (column, ...) VALUES (value, ...), ... [RETURNING column, ...]\n"
    "      INSERT INTO users (username, email, is_active) VALUES ('ann', 'ann@example.com', "
    "true);\n"
    "  UPDATE table SET column = expression, ... [WHERE condition] [RETURNING column, ...]\n"
    "      UPDATE users SET age = 41 WHERE username = 'ann';\n"
    "      UPDATE inventory SET quantity = quantity - 1 WHERE product_id = 7;\n"
    "  DELETE FROM table [WHERE condition]\n"
    "      DELETE FROM users WHERE username = 'ann';\n"
    "\n"
    "A condition compares values (=, !=, <>, <, <=, >, >=), or tests IS [NOT] NULL,\n"
    "[NOT] IN (...), [NOT] BETWEEN ... AND ..., [NOT] LIKE 'pattern' (% and _), combined with\n"
    "NOT, AND, OR and parentheses:  WHERE (age < 25 OR age > 35) AND is_active = true\n"
    "Expressions: columns, values, + - * / %, || on texts. Aggregates: COUNT(*), COUNT(x),\n"
    "COUNT(DISTINCT x), SUM, AVG, MIN, MAX.\n"
    "Values: 42, -5, 9.99, 'text', 'O''Brien', true, false, NULL, DATE '2026-01-17',\n"
    "TIME '10:30:00', EMAIL 'ann@example.com'; CHAR(n, ...) makes a text of code points:\n"
    "'line 1' || CHAR(10) || 'line 2'.\n"
    "Names: letters, digits and _, or any text in double quotes (\"first name\", \"a\"\"b\"),\n"
    "taken exactly as written (a quoted name is never a keyword, nor folded to lower case).\n";

// Restates what the line editor does: the keys in its kBindings, the file named by
// DefaultHistoryPath, and the completion order given in completion.h. Ctrl-C has two meanings here
// because the editor reads it as a key while a line is typed, whereas during a statement it
// arrives as a signal that WriteUnlessInterrupted checks for between blocks.
constexpr const char* kEditing =
    "\n"
    "On a terminal: arrow keys, Home/End and Alt-B/Alt-F (or Ctrl-Left/Right) move, Up/Down and\n"
    "Ctrl-R search the history (~/.kelvane_history), Tab completes keywords and names (table\n"
    "names first after FROM, JOIN, INTO and UPDATE). Ctrl-C discards the line and the statement\n"
    "gathered so far; while a statement runs or prints, it stops the printing (the statement's\n"
    "effect stands). Commands act at the start of a statement; backslash commands at any line.\n";

// Printed whatever `catalogue` is, since -sync belongs to the program that holds the databases,
// which may be a server and not this shell.
constexpr const char* kDurability =
    "\n"
    "Durability (-sync of the program that holds the databases): each change goes to a journal\n"
    "in its database's folder before it is answered. full (the default): on disk before the "
    "answer,\n"
    "so a kill or a power cut loses nothing answered. normal: written before the answer, on disk\n"
    "within a second: a kill loses nothing, a power cut at most the last second. off: no\n"
    "journal, changes are saved only at a clean exit (and before a rename). The next USE after\n"
    "a crash replays the journal; a checkpoint saves the tables and empties it.\n";

// The command table is the same for both kinds of shell and still lists these commands, so this
// note has to name each one that does not work over a connection. A new command that needs the
// catalogue belongs here too.
constexpr const char* kCatalogueMissing =
    "\n"
    "Connected to a server: ls, ls tables and \\d are not available (nor \\dt and \\l), and Tab\n"
    "completes keywords only, since the server's protocol carries statements alone.\n";

}  // namespace

std::string HelpText(bool catalogue) {
  std::string text = "Shell commands (typed alone on a line):\n";
  // The writer puts its output into `text` itself, after the heading already there.
  TabWriter table(&text, 0, 2);
  for (const auto& [command, meaning, example] : kCommands) {
    // Tabs separate the three cells, so no entry of kCommands may contain one. The two leading
    // spaces belong to the first cell and indent the row. The entries are arguments and not part
    // of the format string, so fmt leaves any braces in them alone.
    table.Write(fmt::format("  {}\t{}\t{}\n", command, meaning, example));
  }
  // Has to come before the sections are appended to the same string, so that the whole table
  // stands ahead of them.
  table.Flush();
  text += kStatements;
  text += kEditing;
  text += kDurability;
  if (!catalogue) text += kCatalogueMissing;
  return text;
}

}  // namespace kelvane::shell
