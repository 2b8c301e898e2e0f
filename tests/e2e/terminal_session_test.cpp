// The shell of the real program on a pseudo-terminal, as a person uses it: editing keys, history
// kept across sessions, statements over several lines, Ctrl-C and Ctrl-D, SIGHUP, and Tab
// completion.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/large_table.h"
#include "e2e/program.h"
#include "e2e/terminal_program.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using testing::ProgramRun;
using testing::ReadFileOrEmpty;
using testing::TempDir;
using testing::TerminalProgram;
using testing::WriteFileOrDie;
namespace fs = std::filesystem;

constexpr const char* kEnter = "\r";
constexpr const char* kCtrlC = "\x03";
constexpr const char* kCtrlD = "\x04";
constexpr const char* kCtrlR = "\x12";
constexpr const char* kUp = "\x1b[A";
constexpr const char* kLeft = "\x1b[D";
constexpr const char* kHome = "\x1b[H";
constexpr const char* kEnd = "\x1b[F";
constexpr const char* kAltB =
    "\x1b"
    "b";
constexpr const char* kCtrlLeft = "\x1b[1;5D";
constexpr const char* kBackspace = "\x7f";

// A shell on a terminal in `dir` with its home (and so its history file) in `home`.
class TerminalSessionTest : public ::testing::Test {
 protected:
  std::unique_ptr<TerminalProgram> StartShell() {
    auto shell =
        TerminalProgram::Start(testing::KelvaneBinary(), {"-seq", "", "-log-level", "warn"},
                               dir_.path(), {{"HOME", home_.path().string()}, {"TERM", "xterm"}});
    EXPECT_NE(shell, nullptr);
    if (shell != nullptr) {
      EXPECT_TRUE(shell->WaitFor("> ")) << shell->output();
    }
    return shell;
  }

  // Types `keys`, then Enter, and waits for `result` and the next prompt.
  static void Run(TerminalProgram& shell, const std::string& keys, const std::string& result) {
    shell.Type(keys + kEnter);
    ASSERT_TRUE(shell.WaitFor(result)) << shell.output();
    ASSERT_TRUE(shell.WaitFor("> ")) << shell.output();
  }

  fs::path HistoryFile() const { return home_ / ".kelvane_history"; }

  TempDir dir_;
  TempDir home_;
};

TEST_F(TerminalSessionTest, EditingKeysChangeTheLineBeforeItRuns) {
  auto shell = StartShell();
  ASSERT_NE(shell, nullptr);
  Run(*shell, "USE main;", "Switched to database 'main'");
  // Home and End: the missing first letter goes in front.
  Run(*shell, std::string("ELECT id FROM users WHERE id = 7") + kHome + "S" + kEnd + ";",
      "Returned 1 rows\r\nid (INT)\r\n---\r\n7\r\n");
  // A word back with Alt-B, then with Ctrl-Left: digits go in front of the last word.
  Run(*shell, std::string("SELECT id FROM users WHERE id = 9;") + kAltB + "1", "---\r\n19\r\n");
  Run(*shell, std::string("SELECT id FROM users WHERE id = 5;") + kCtrlLeft + "1", "---\r\n15\r\n");
  // Left and Backspace remove the character before the cursor.
  Run(*shell, std::string("SELECT id FROM users WHERE id = 34") + kLeft + kBackspace + kEnd + ";",
      "---\r\n4\r\n");
  // The escape sequences never reach the statement engine.
  EXPECT_EQ(shell->output().find("lexer error"), std::string::npos) << shell->output();
  shell->Type(std::string("exit") + kEnter);
  EXPECT_EQ(shell->Wait().exit_status, 0);
}

TEST_F(TerminalSessionTest, HistoryIsKeptAcrossSessionsAndSearchedWithCtrlR) {
  {
    auto shell = StartShell();
    ASSERT_NE(shell, nullptr);
    Run(*shell, "USE main;", "Switched to database 'main'");
    Run(*shell, "SELECT id FROM users WHERE id = 12;", "---\r\n12\r\n");
    Run(*shell, "SELECT id FROM users WHERE id = 3;", "---\r\n3\r\n");
    // Ctrl-D on an empty line ends the session as exit does.
    shell->Type(kCtrlD);
    const ProgramRun run = shell->Wait();
    EXPECT_EQ(run.exit_status, 0) << run.out;
  }
  const std::string history = ReadFileOrEmpty(HistoryFile());
  EXPECT_NE(history.find("id\\040=\\04012"), std::string::npos) << history;

  auto shell = StartShell();
  ASSERT_NE(shell, nullptr);
  // Up three times: the first line of the last session.
  Run(*shell, std::string(kUp) + kUp + kUp, "Switched to database 'main'");
  // Ctrl-R finds the latest line holding what is typed.
  Run(*shell, std::string(kCtrlR) + "= 12", "---\r\n12\r\n");
  shell->Type(std::string("exit") + kEnter);
  EXPECT_EQ(shell->Wait().exit_status, 0);
}

// The history file keeps the last 1,000 lines.
TEST_F(TerminalSessionTest, HistoryFileKeepsTheLastThousandLines) {
  // libedit's file form: a first line naming it, then one line per entry, with spaces and
  // backslashes escaped in octal.
  std::string old = "_HiStOrY_V2_\n";
  for (int i = 1; i <= 1200; ++i) old += "old_" + std::to_string(i) + "\n";
  WriteFileOrDie(HistoryFile(), old);

  auto shell = StartShell();
  ASSERT_NE(shell, nullptr);
  Run(*shell, "\\timing", "Timing is on.");
  shell->Type(std::string("exit") + kEnter);
  ASSERT_EQ(shell->Wait().exit_status, 0);

  const std::vector<std::string> lines = testing::Lines(ReadFileOrEmpty(HistoryFile()));
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines[0], "_HiStOrY_V2_");
  EXPECT_EQ(lines[1], "old_203");
  EXPECT_EQ(lines[998], "old_1200");
  EXPECT_EQ(lines[999], "\\134timing");  // the backslash in libedit's escaped form
  EXPECT_EQ(lines[1000], "exit");
}

// A history file that cannot be read or written changes nothing in the session.
TEST_F(TerminalSessionTest, AnUnusableHistoryFileIsNoError) {
  fs::create_directories(HistoryFile());
  auto shell = StartShell();
  ASSERT_NE(shell, nullptr);
  Run(*shell, "USE main;", "Switched to database 'main'");
  shell->Type(std::string("exit") + kEnter);
  const ProgramRun run = shell->Wait();
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.out.find("rror"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::is_directory(HistoryFile()));
}

TEST_F(TerminalSessionTest, CtrlCDiscardsTheLineAndCtrlDSavesAndEnds) {
  auto shell = StartShell();
  ASSERT_NE(shell, nullptr);
  Run(*shell, "USE main;", "Switched to database 'main'");
  Run(*shell,
      "INSERT INTO users (username, email, is_active) VALUES ('ann', 'ann@example.com', true);",
      "INSERT 1");
  // Half a statement, then Ctrl-C: a fresh prompt, and the program goes on.
  shell->Type(std::string("DELETE FROM users") + kLeft + kLeft + kCtrlC);
  ASSERT_TRUE(shell->WaitFor("^C\r\n> ")) << shell->output();
  Run(*shell, "SELECT id FROM users WHERE username = 'ann';", "---\r\n21\r\n");
  shell->Type(kCtrlD);
  const ProgramRun run = shell->Wait();
  EXPECT_EQ(run.exit_status, 0) << run.out;
  // The end saved the insert, and the discarded DELETE never ran.
  const std::string users = ReadFileOrEmpty(dir_ / "databases/main/users/data.json");
  EXPECT_NE(users.find("\"username\": \"ann\""), std::string::npos) << users;
  EXPECT_NE(users.find("\"username\": \"user1\""), std::string::npos) << users;
}

TEST_F(TerminalSessionTest, TabCompletesKeywordsTablesAndColumns) {
  auto shell = StartShell();
  ASSERT_NE(shell, nullptr);
  Run(*shell, "USE main;", "Switched to database 'main'");
  // A keyword in the case typed, a column, then after FROM the one table that "us" begins (the
  // keyword USE and the columns user_id and username are no table), then WHERE.
  Run(*shell, "sel\tusern\tfrom us\twh\tid = 5;",
      "Returned 1 rows\r\nusername (TEXT)\r\n---\r\nuser5\r\n");
  // Two tables begin with "ord": the first Tab adds what they share, the second lists them, and
  // not the column order_id, which is no table.
  const std::size_t listed_from = shell->output().size();
  shell->Type("SELECT * FROM ord\t\t");
  ASSERT_TRUE(shell->WaitFor("order_items")) << shell->output();
  ASSERT_TRUE(shell->WaitFor("orders")) << shell->output();
  EXPECT_EQ(shell->output().find("order_id", listed_from), std::string::npos) << shell->output();
  Run(*shell, "s WHERE id = 2;", "Returned 1 rows");
  EXPECT_EQ(shell->output().find("Error"), std::string::npos) << shell->output();
  shell->Type(std::string("exit") + kEnter);
  EXPECT_EQ(shell->Wait().exit_status, 0);
}

// The paste that used to run its first line alone: on a terminal a statement runs at the line
// that ends with ';', the lines before it shown with the continuation prompt, and the history
// keeps it as one entry.
TEST_F(TerminalSessionTest, APastedStatementRunsWholeAtItsSemicolon) {
  auto shell = StartShell();
  ASSERT_NE(shell, nullptr);
  // Only the terminal's greeting says how statements end.
  EXPECT_NE(shell->output().find("Welcome to Ravlin\r\nType 'exit' or '\\q' to quit.\r\n"
                                 "End a statement with ';' to run it (it may span several "
                                 "lines); 'help' lists the commands.\r\n> "),
            std::string::npos)
      << shell->output();
  Run(*shell, "USE main;", "Switched to database 'main'");
  shell->Type(std::string("DELETE FROM orders") + kEnter + "WHERE id = 3;" + kEnter);
  ASSERT_TRUE(shell->WaitFor("-> ")) << shell->output();
  ASSERT_TRUE(shell->WaitFor("DELETE 1\r\n> ")) << shell->output();
  // Without its semicolon a line only gathers; a blank line is part of the statement.
  shell->Type(std::string("SELECT id FROM orders") + kEnter);
  ASSERT_TRUE(shell->WaitFor("-> ")) << shell->output();
  shell->Type(kEnter);
  ASSERT_TRUE(shell->WaitFor("-> ")) << shell->output();
  Run(*shell, "WHERE id <= 4;", "Returned 3 rows\r\nid (INT)\r\n---\r\n1\r\n2\r\n4\r\n");
  // A semicolon inside a string ends nothing, and the line break stays in the string.
  shell->Type(std::string("INSERT INTO users (username, email, is_active) VALUES ('two;") + kEnter +
              "lines', 'two@example.org', true);" + kEnter);
  ASSERT_TRUE(shell->WaitFor("-> lines'")) << shell->output();
  ASSERT_TRUE(shell->WaitFor("INSERT 1\r\n> ")) << shell->output();
  shell->Type(std::string("exit") + kEnter);
  const ProgramRun run = shell->Wait();
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.out.find("rror"), std::string::npos) << run.out;

  const std::string orders = ReadFileOrEmpty(dir_ / "databases/main/orders/data.json");
  EXPECT_EQ(orders.find("\"id\": 3,"), std::string::npos) << orders;
  EXPECT_NE(orders.find("\"id\": 4,"), std::string::npos) << orders;
  EXPECT_NE(ReadFileOrEmpty(dir_ / "databases/main/users/data.json")
                .find("\"username\": \"two;\\nlines\""),
            std::string::npos);
  // One history entry per statement, in libedit's escaped form.
  const std::vector<std::string> history = testing::Lines(ReadFileOrEmpty(HistoryFile()));
  ASSERT_EQ(history.size(), 6u) << ReadFileOrEmpty(HistoryFile());
  EXPECT_EQ(history[1], "USE\\040main;");
  EXPECT_EQ(history[2], "DELETE\\040FROM\\040orders\\040WHERE\\040id\\040=\\0403;");
  EXPECT_EQ(history[3], "SELECT\\040id\\040FROM\\040orders\\040\\040WHERE\\040id\\040<=\\0404;");
  EXPECT_TRUE(history[4].starts_with("INSERT\\040INTO")) << history[4];
  EXPECT_EQ(history[5], "exit");
}

// Ctrl-C discards the whole statement gathered so far; backslash commands act while one is
// gathered, and the statement goes on after them.
TEST_F(TerminalSessionTest, CtrlCDiscardsTheGatheredStatementAndCommandsStillAct) {
  auto shell = StartShell();
  ASSERT_NE(shell, nullptr);
  Run(*shell, "USE main;", "Switched to database 'main'");
  shell->Type(std::string("DELETE FROM orders") + kEnter);
  ASSERT_TRUE(shell->WaitFor("-> ")) << shell->output();
  shell->Type(kCtrlC);
  // Back to the first prompt, with nothing gathered: the next line runs alone.
  ASSERT_TRUE(shell->WaitFor("^C\r\n> ")) << shell->output();
  Run(*shell, "WHERE id = 4;", "Error: parse error: ");

  shell->Type(std::string("SELECT id FROM orders") + kEnter);
  ASSERT_TRUE(shell->WaitFor("-> ")) << shell->output();
  shell->Type(std::string("\\d orders;") + kEnter);
  ASSERT_TRUE(shell->WaitFor("Table 'orders' (20 rows)")) << shell->output();
  ASSERT_TRUE(shell->WaitFor("-> ")) << shell->output();
  Run(*shell, "WHERE id = 4;", "Returned 1 rows\r\nid (INT)\r\n---\r\n4\r\n");
  // \q leaves even in the middle of a statement, which does not run.
  shell->Type(std::string("DELETE FROM orders") + kEnter);
  ASSERT_TRUE(shell->WaitFor("-> ")) << shell->output();
  shell->Type(std::string("\\q") + kEnter);
  const ProgramRun run = shell->Wait();
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.out.find("DELETE 20"), std::string::npos) << run.out;
  EXPECT_NE(ReadFileOrEmpty(dir_ / "databases/main/orders/data.json").find("\"id\": 4,"),
            std::string::npos);
}

// Ctrl-C while a long result prints stops it with one line; the session goes on.
TEST_F(TerminalSessionTest, CtrlCStopsALongResultAndTheSessionGoesOn) {
  constexpr int kRows = 100000;
  testing::WriteLargeTable(dir_.path(), "bulk", kRows);
  auto shell = StartShell();
  ASSERT_NE(shell, nullptr);
  Run(*shell, "USE bulk;", "Switched to database 'bulk'");
  shell->Type(std::string("SELECT * FROM lines;") + kEnter);
  ASSERT_TRUE(shell->WaitFor("line 2 of a listing")) << shell->output();
  shell->Type(kCtrlC);
  ASSERT_TRUE(shell->WaitFor("\r\x1b[K-- output cancelled\r\n> "))
      << shell->output().substr(0, 2000);
  // The listing stopped well before its end, and said so once.
  const std::string& out = shell->output();
  EXPECT_EQ(out.find(fmt::format("line {} of", kRows)), std::string::npos);
  EXPECT_EQ(out.find("-- output cancelled"), out.rfind("-- output cancelled"));
  // The next statement runs and prints in full.
  Run(*shell, "SELECT id FROM lines WHERE id = 99999;",
      "Returned 1 rows\r\nid (INT)\r\n---\r\n99999\r\n");
  Run(*shell, "DELETE FROM lines WHERE id > 10;", fmt::format("DELETE {}", kRows - 10));
  shell->Type(std::string("exit") + kEnter);
  const ProgramRun run = shell->Wait();
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadFileOrEmpty(dir_ / "databases/bulk/lines/data.json").find("\"id\": 11,"),
            std::string::npos);
}

// The terminal closing sends SIGHUP: the session ends as on SIGTERM, and its work is saved.
TEST_F(TerminalSessionTest, SighupEndsTheSessionAndSaves) {
  auto shell = StartShell();
  ASSERT_NE(shell, nullptr);
  Run(*shell, "USE main;", "Switched to database 'main'");
  Run(*shell,
      "INSERT INTO users (username, email, is_active) VALUES ('hup', 'hup@example.org', true);",
      "INSERT 1");
  shell->Signal(SIGHUP);
  const ProgramRun run = shell->Wait();
  ASSERT_FALSE(run.timed_out) << run.out;
  EXPECT_FALSE(run.signaled);
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(ReadFileOrEmpty(dir_ / "databases/main/users/data.json").find("\"username\": \"hup\""),
            std::string::npos);
}

}  // namespace
}  // namespace kelvane
