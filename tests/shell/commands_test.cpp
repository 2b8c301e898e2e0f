// The commands the shell answers itself (help, \?, \d, \timing, unknown backslash commands), run
// through the whole shell over a seeded catalogue.

#include "shell/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/seed_tree.h"
#include "app/seeding.h"
#include "shell/describe.h"
#include "shell/help_text.h"
#include "shell/shell.h"
#include "shell/shell_run.h"
#include "storage/registry.h"
#include "testing/temp_dir.h"

namespace kelvane::shell {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory with a seeded database "main", so a test may delete rows or
// create databases without touching the others. Tests feed input to Run and compare everything
// printed, prompts included.
class ShellCommandsTest : public ::testing::Test {
 protected:
  ShellCommandsTest() : base_((dir_ / "databases").string()), registry_(base_) {
    fs::create_directories(base_);
    // Runs in a constructor, where gtest's ASSERT macros cannot be used, so a failed seeding is
    // recorded and the test body still runs.
    const Status seeded = app::EnsureDatabaseSeeded(base_, app::SeedFiles(), "main");
    EXPECT_TRUE(seeded.has_value()) << seeded.error().message();
  }

  // Everything the shell prints for `input` (on a pipe), and whether it ended well.
  std::string Run(const std::string& input, bool* ended_well = nullptr) {
    ShellRun run = RunShellToEnd(registry_, input);
    if (ended_well != nullptr) *ended_well = run.ended_well;
    // The move is spelled out because a member of a local object is not moved implicitly on
    // return.
    return std::move(run.printed);
  }

  // Declaration order matters: base_ is computed from dir_, and registry_ is built from base_.
  // Destruction runs the other way, so the registry is gone before the directory object.
  testing::TempDir dir_;
  std::string base_;
  storage::Registry registry_;
};

TEST_F(ShellCommandsTest, HelpAndBackslashQuestionPrintTheSameList) {
  const std::string help = HelpText(true);
  // Input from a pipe is not echoed, so the output is the greeting, then a prompt before each line
  // read. The last "> " is the prompt that meets the end of the input.
  EXPECT_EQ(Run("help\n\\?\n"), std::string(kGreeting) + "> " + help + "> " + help + "> ");
  // Every command is named; the note for connected shells is not there.
  for (const char* command : {"help", "\\?", "exit", "\\q", "ls", "ls tables", "\\d", "\\d TABLE",
                              "\\dt", "\\l", "\\timing", "Ctrl-R", "Tab", "Ctrl-C", "-> ", "';'"}) {
    EXPECT_NE(help.find(command), std::string::npos) << command;
  }
  EXPECT_EQ(help.find("Connected to a server"), std::string::npos);
  EXPECT_NE(HelpText(false).find("Connected to a server: ls, ls tables and \\d are not available"),
            std::string::npos);
}

// The examples are what a new user copies first: each must be in the help and run as shown.
TEST_F(ShellCommandsTest, EveryStatementExampleOfTheHelpRuns) {
  // All of these run in one session, so the order carries meaning. The database shop is created,
  // renamed to store and then dropped under its new name; USE main comes before everything that
  // needs tables; notes is created before it is altered and dropped; and the user ann is inserted
  // before being updated and deleted. A new example has to fit into that chain.
  const std::vector<std::string> examples = {
      "CREATE DATABASE shop",
      "ALTER DATABASE shop RENAME TO store",
      "DROP DATABASE store",
      "USE main",
      "SHOW TABLES",
      "CREATE TABLE notes (id INT PRIMARY KEY AUTO_INCREMENT, body TEXT NOT NULL)",
      "ALTER TABLE notes ADD COLUMN due DATE",
      "DROP TABLE notes",
      "SELECT username, age FROM users WHERE age > 30 AND is_active = true",
      "SELECT is_active, COUNT(*) AS n, AVG(age) FROM users GROUP BY is_active ORDER BY n DESC",
      "SELECT users.username, orders.total FROM users JOIN orders ON users.id = orders.user_id",
      "INSERT INTO users (username, email, is_active) VALUES ('ann', 'ann@example.com', true)",
      "UPDATE users SET age = 41 WHERE username = 'ann'",
      "UPDATE inventory SET quantity = quantity - 1 WHERE product_id = 7",
      "DELETE FROM users WHERE username = 'ann'",
      "SELECT * FROM users WHERE (age < 25 OR age > 35) AND is_active = true",
  };
  const std::string help = HelpText(true);
  std::string input;
  for (const std::string& example : examples) {
    // The help shows this one only from its WHERE clause on. "SELECT * FROM users " is 20
    // characters long, so substr(20) starts at "WHERE (age < 25", while the full statement still
    // goes into the input.
    const std::string shown =
        example.starts_with("SELECT * FROM users WHERE (") ? example.substr(20) : example;
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
    input += example + "\n";
  }
  const std::string printed = Run(input);
  EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;
  // The four results must follow one another directly, each with exactly one row: the insert of
  // ann, her update, the inventory update for product 7 and the delete.
  EXPECT_NE(printed.find("INSERT 1\n> UPDATE 1\n> UPDATE 1\n> DELETE 1\n"), std::string::npos)
      << printed;
}

TEST_F(ShellCommandsTest, DescribeListsTablesWithTheirLiveRowCounts) {
  // The first \d comes before any USE and only gets an error. The delete removes ids 1 to 4, so
  // users drops from its 20 seeded rows to 16 in the second listing.
  const std::string printed =
      Run("\\d\n"
          "USE main\n"
          "DELETE FROM users WHERE id < 5\n"
          "\\d\n");
  EXPECT_EQ(printed, std::string(kGreeting) +
                         "> Error: no database selected\n"
                         "> Switched to database 'main'\n"
                         "> DELETE 4\n"
                         "> table        rows\n"
                         "---          ---\n"
                         "inventory    20\n"
                         "logs         20\n"
                         "order_items  45\n"
                         "orders       20\n"
                         "products     20\n"
                         "users        16\n"
                         "> ");
}

TEST_F(ShellCommandsTest, DescribeTableShowsEachColumnWithItsTypeAndFlags) {
  // Extra blanks around the table name are ignored, so the second description equals the first.
  // Table names are case-sensitive, so Users is not found, and two names are refused instead of
  // the second being dropped.
  const std::string printed =
      Run("USE main\n"
          "\\d users\n"
          "\\d   users  \n"
          "\\d nosuch\n"
          "\\d Users\n"
          "\\d users orders\n");
  // The primary key column also shows as unique and not null. Of all the columns only age accepts
  // nulls.
  const std::string users =
      "Table 'users' (20 rows)\n"
      "column     type  primary key  unique  not null  auto increment\n"
      "---        ---   ---          ---     ---       ---\n"
      "id         INT   yes          yes     yes       yes\n"
      "username   TEXT  no           yes     yes       no\n"
      "email      TEXT  no           yes     yes       no\n"
      "age        INT   no           no      no        no\n"
      "is_active  BOOL  no           no      yes       no\n";
  EXPECT_EQ(printed, std::string(kGreeting) + "> Switched to database 'main'\n> " + users + "> " +
                         users +
                         "> Error: table not found: nosuch\n"
                         "> Error: table not found: Users\n"
                         "> Error: \\d takes at most one table name, as in \\d users\n"
                         "> ");
}

TEST_F(ShellCommandsTest, DescribeOfADatabaseWithoutTables) {
  // Works on the registry directly, without a shell run. In the call below, the first * unwraps
  // the result of Get and the second reaches the database itself.
  ASSERT_TRUE(registry_.Create("empty").has_value());
  auto db = registry_.Get("empty");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(DescribeDatabase(**db), "No tables found in current database.\n");
}

TEST_F(ShellCommandsTest, TimingPrintsTheTimeAfterEachStatementWhileOn) {
  // Without an argument \timing switches the state; with on or off it sets it, so a repeated "on"
  // leaves it on. A statement gets its time even when it fails to parse, as SELEKT does, but ls
  // gets none. The second USE main runs with timing off and shows that the line is gone.
  const std::string printed =
      Run("\\timing\n"
          "USE main\n"
          "SELECT id FROM users WHERE id = 1\n"
          "SELEKT\n"
          "ls\n"
          "\\timing\n"
          "USE main\n"
          "\\timing on\n"
          "\\timing on\n"
          "\\timing off\n"
          "\\timing maybe\n");
  // A regular expression because the times differ from run to run; only their form is fixed,
  // digits with exactly three decimals. The parse error is matched up to its line end, so its
  // wording may change but it cannot swallow later lines. As regex_match has to cover the whole
  // output, an extra Time line anywhere fails the test.
  const std::regex expected(
      "Welcome to Ravlin\nType 'exit' or '\\\\q' to quit\\.\n"
      "> Timing is on\\.\n"
      "> Switched to database 'main'\nTime: [0-9]+\\.[0-9]{3} ms\n"
      "> Returned 1 rows\nid \\(INT\\)\n---\n1\nTime: [0-9]+\\.[0-9]{3} ms\n"
      "> Error: parse error: [^\n]*\nTime: [0-9]+\\.[0-9]{3} ms\n"
      "> Available databases:\n  - main\n"
      "> Timing is off\\.\n"
      "> Switched to database 'main'\n"
      "> Timing is on\\.\n"
      "> Timing is on\\.\n"
      "> Timing is off\\.\n"
      "> Error: \\\\timing takes on or off, or nothing to switch\n"
      "> ");
  EXPECT_TRUE(std::regex_match(printed, expected)) << printed;
}

TEST_F(ShellCommandsTest, UnknownBackslashCommandsGetOneLineNamingHelp) {
  bool ended_well = false;
  // The error names the command word alone, so "\dx users" is reported as \dx, and a lone
  // backslash counts as a command too. Letter case matters: \Q is unknown. "\q" with trailing
  // blanks still quits, which is why nothing is printed for the USE main after it.
  const std::string printed = Run("\\x\n\\\n\\dx users\n\\Q\n\\q  \nUSE main\n", &ended_well);
  EXPECT_EQ(printed, std::string(kGreeting) +
                         "> Error: unknown command \\x; type help for the list of commands\n"
                         "> Error: unknown command \\; type help for the list of commands\n"
                         "> Error: unknown command \\dx; type help for the list of commands\n"
                         "> Error: unknown command \\Q; type help for the list of commands\n"
                         "> ");
  EXPECT_TRUE(ended_well);
}

// A statement's habit carries over to the commands: semicolons that end a backslash command are
// dropped, so "\d users;" describes users.
TEST_F(ShellCommandsTest, SemicolonsThatEndABackslashCommandAreIgnored) {
  const std::string described = Run("USE main\n\\d users\n");
  // From its prompt to the prompt after it.
  const std::size_t from = described.rfind("> Table 'users'");
  ASSERT_NE(from, std::string::npos) << described;
  // The last two characters are the "> " prompt that met the end of the input; they are cut off.
  // The leading prompt stays, so copies of this text can be joined to form the output of several
  // commands in a row.
  const std::string users = described.substr(from, described.size() - 2 - from);
  bool ended_well = false;
  // Any number of semicolons goes, with or without a blank before them. One in the middle is no
  // ending, so "\d users; orders" still has two arguments. The ls after "\q;" must never run.
  const std::string printed =
      Run("USE main\n"
          "\\d users;\n"
          "\\d users ;\n"
          "\\d users;;\n"
          "\\d;\n"
          "\\timing on;\n"
          "\\timing off ;\n"
          "\\d users; orders\n"
          "\\;\n"
          "\\q;\n"
          "ls\n",
          &ended_well);
  const std::string tables =
      "> table        rows\n"
      "---          ---\n"
      "inventory    20\n"
      "logs         20\n"
      "order_items  45\n"
      "orders       20\n"
      "products     20\n"
      "users        20\n";
  // In the line for "\;" the first semicolon belongs to the command name, which keeps it, and the
  // second is the message's own punctuation.
  EXPECT_EQ(printed, std::string(kGreeting) + "> Switched to database 'main'\n" + users + users +
                         users + tables +
                         "> Timing is on.\n"
                         "> Timing is off.\n"
                         "> Error: \\d takes at most one table name, as in \\d users\n"
                         "> Error: unknown command \\;; type help for the list of commands\n"
                         "> ");
  EXPECT_TRUE(ended_well);
}

// \dt and \l as in psql: the tables with their row counts, and the databases.
TEST_F(ShellCommandsTest, DtListsTablesAndLListsDatabases) {
  // Created before the shell starts and left without tables, so it shows up in \l and gives \dt an
  // empty database to list.
  ASSERT_TRUE(registry_.Create("shop").has_value());
  // \l works before any database is selected, \dt does not. Deleting the orders above id 15 takes
  // 5 of the 20 rows, so the listing must say 15. Neither command accepts an argument.
  const std::string printed =
      Run("\\dt\n"
          "\\l\n"
          "\\l;\n"
          "USE main\n"
          "DELETE FROM orders WHERE id > 15\n"
          "\\dt\n"
          "\\dt users\n"
          "\\l main\n"
          "USE shop\n"
          "\\dt;\n");
  const std::string databases =
      "> Available databases:\n"
      "  - main\n"
      "  - shop\n";
  EXPECT_EQ(printed, std::string(kGreeting) + "> Error: no database selected\n" + databases +
                         databases +
                         "> Switched to database 'main'\n"
                         "> DELETE 5\n"
                         "> table        rows\n"
                         "---          ---\n"
                         "inventory    20\n"
                         "logs         20\n"
                         "order_items  45\n"
                         "orders       15\n"
                         "products     20\n"
                         "users        20\n"
                         "> Error: \\dt takes no table name; \\d TABLE describes one table\n"
                         "> Error: \\l takes no arguments\n"
                         "> Switched to database 'shop'\n"
                         "> No tables found in current database.\n"
                         "> ");
}

TEST(IsShellCommandTest, HelpAndBackslashLinesOnly) {
  // Either the line is exactly "help" or its first character is a backslash; what follows the
  // backslash is not checked here, so a lone one counts as well.
  for (const char* line : {"help", "\\?", "\\d", "\\d users", "\\", "\\q "}) {
    EXPECT_TRUE(IsShellCommand(line)) << line;
  }
  // Nothing is trimmed or folded: a blank before or after help, a blank before the backslash, or
  // capitals make it an ordinary line. A backslash inside a statement does not count, and neither
  // does ls.
  for (const char* line : {"HELP", " help", "help ", " \\d", "ls", "SELECT '\\d'"}) {
    EXPECT_FALSE(IsShellCommand(line)) << line;
  }
}

}  // namespace
}  // namespace kelvane::shell
