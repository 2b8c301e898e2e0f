// The shell of the real program over pipes: what a user sees, what quitting saves, line ends,
// the line limit, and an interrupt while the shell waits for input.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/program.h"
#include "e2e/transcript.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using testing::ChildProcess;
using testing::FindLog;
using testing::LogLines;
using testing::ProgramRun;
using testing::ReadFileOrEmpty;
using testing::RunKelvane;
using testing::TempDir;
using testing::WithoutLogLines;

// Opening output shared by the tests below. It ends before the first prompt, so each expectation
// adds its own "> ".
constexpr const char* kStart =
    "Starting Kelvane application...\n"
    "Welcome to Ravlin\n"
    "Type 'exit' or '\\q' to quit.\n";

// The statements build on each other. The DELETE removes ids 1 to 14, so the join sees the six
// users 15 to 20 plus the new zed, which makes 7 rows. Since user15 survives, inserting that name
// again breaks the unique constraint. Each error must leave the session running for the next line.
TEST(ShellSessionTest, CommandsTablesAndErrorsOfEveryStageThenExitSaves) {
  const TempDir dir;
  const ProgramRun run =
      RunKelvane({}, dir.path(),
                 "ls\n"
                 "ls tables\n"
                 "USE main\n"
                 "DELETE FROM users WHERE id < 15\n"
                 "INSERT INTO users (username, email, is_active) VALUES ('zed', "
                 "'zed@example.org', true)\n"
                 "SELECT users.username, users.age, orders.total FROM users LEFT "
                 "JOIN orders ON users.id = orders.user_id\n"
                 "SELECT # FROM users\n"
                 "SELEKT * FROM users\n"
                 "SELECT * FROM nosuch\n"
                 "INSERT INTO users (username, email, is_active) VALUES "
                 "('user15', 'x@example.org', true)\n"
                 "USE nosuchdb\n"
                 "   \n"
                 "exit\n"
                 "ls\n");
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // Two kinds of missing value differ here: zed's own age is stored as null and prints NULL, while
  // a user without an order gets <nil> in the joined column. In the lexer error, # is at column 8
  // because SELECT takes columns 1 to 6 and the space column 7. The closing "> > " is the prompt
  // answered by the blank line and the one answered by exit; the ls after exit gets no reply.
  EXPECT_EQ(WithoutLogLines(run.out),
            std::string(kStart) +
                "> Available databases:\n"
                "  - main\n"
                "> Error listing tables: no database selected\n"
                "> Switched to database 'main'\n"
                "> DELETE 14\n"
                "> INSERT 1\n"
                "> Returned 7 rows\n"
                "users.username (TEXT)  users.age (INT)  orders.total (FLOAT)\n"
                "---                    ---              ---\n"
                "user15                 39               1060\n"
                "user16                 23               430\n"
                "user17                 32               <nil>\n"
                "user18                 37               <nil>\n"
                "user19                 28               <nil>\n"
                "user20                 34               <nil>\n"
                "zed                    NULL             <nil>\n"
                "> Error: lexer error: illegal token at line 1, col 8: #\n"
                "> Error: parse error: unexpected token 3, expected a valid SQL statement (SELECT, "
                "INSERT, UPDATE, DELETE, CREATE, DROP, ALTER, USE)\n"
                "> Error: planning error: table not found: nosuch\n"
                "> Error: execution error: constraint violation in users.username - (unique) - "
                "value=user15 - duplicate value\n"
                "> Error: failed to load database 'nosuchdb': failed to read database meta: open "
                "databases/nosuchdb/meta.json: no such file or directory\n"
                "> > ");

  // Quitting saved the changed rows, after the shutdown record.
  const std::vector<std::string> logs = LogLines(run.out);
  const int shutting_down = FindLog(logs, "msg=\"Shutting down - saving databases...\"");
  const int saved = FindLog(logs, "msg=\"Database saved successfully\" name=main");
  // This check is needed beside the next one: with a negative index for a missing shutdown record,
  // the order comparison alone could still pass.
  EXPECT_GE(shutting_down, 0) << run.out;
  EXPECT_GT(saved, shutting_down) << run.out;
  // The file is read after the process has ended, so it shows what reached the disk. One inserted
  // and one deleted row are looked for, which covers both kinds of change.
  const std::string users = ReadFileOrEmpty(dir / "databases/main/users/data.json");
  EXPECT_NE(users.find("\"username\": \"zed\""), std::string::npos) << users;
  EXPECT_EQ(users.find("\"username\": \"user14\""), std::string::npos) << users;
}

// The lines before the limit case end in CR LF and must work as if they ended in a plain line
// feed. Each SELECT asks for a different id, so the output tells which of the lines were executed.
TEST(ShellSessionTest, CrlfLinesAndTheLineLimit) {
  const TempDir dir;
  std::string longest = "SELECT id FROM users WHERE id = 2";
  // Trailing spaces pad the statement without changing its meaning, so length is what is being
  // tested. 65535 characters plus the line feed make 65536 bytes, which is still accepted.
  longest.resize(65535, ' ');  // with its line feed exactly at the limit
  std::string too_long = "SELECT id FROM users WHERE id = 3";
  // One character more gives 65537 bytes with the line feed, the smallest length that must be
  // refused.
  too_long.resize(65536, ' ');
  const ProgramRun run =
      RunKelvane({}, dir.path(),
                 "USE main\r\n"
                 "SELECT id FROM users WHERE id = 1\r\n" +
                     longest + "\n" + too_long + "\n" +
                     "INSERT INTO users (username, email, is_active) VALUES ('late', "
                     "'late@example.org', true)\n");
  ASSERT_FALSE(run.timed_out);
  // An over-long line is a failure for the caller too: status 1, where exit and end of input give
  // 0.
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_EQ(WithoutLogLines(run.out), std::string(kStart) +
                                          "> Switched to database 'main'\n"
                                          "> Returned 1 rows\nid (INT)\n---\n1\n"
                                          "> Returned 1 rows\nid (INT)\n---\n2\n"
                                          "> Error: line exceeds 65536 bytes; session ended\n");
  // The over-long line ended the shell with one error line, and the shutdown step still ran.
  EXPECT_GE(FindLog(LogLines(run.out), "msg=\"Database saved successfully\""), 0) << run.out;
  // The INSERT follows the over-long line. Its absence from the saved table shows that the shell
  // did not skip the bad line and carry on.
  EXPECT_EQ(ReadFileOrEmpty(dir / "databases/main/users/data.json").find("late"),
            std::string::npos);

  // A carriage return after exit must not turn it into an unknown statement. The second line
  // proves that quitting took effect at once, since ls would otherwise print something after the
  // prompt.
  const ProgramRun quit = RunKelvane({}, dir.path(), "exit\r\nls\r\n");
  EXPECT_EQ(quit.exit_status, 0) << quit.err;
  EXPECT_EQ(WithoutLogLines(quit.out), std::string(kStart) + "> ");
}

// SIGHUP (the terminal closed) ends the shell as SIGINT and SIGTERM do on a pipe.
TEST(ShellSessionTest, SigintSigtermAndSighupEndAShellWaitingForInputAndSave) {
  // The default action of all three signals is to terminate the process, which would lose the
  // inserted row. The checks are the same for each of them.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // Each signal gets a fresh directory. With a shared one, ann would already be saved from the
    // previous pass, and her unique username would make the next INSERT fail.
    const TempDir dir;
    // The child is started directly because its input has to stay open. With the input closed, the
    // shell would end by itself and the signal would prove nothing.
    auto shell = ChildProcess::Start(testing::KelvaneBinary(), {}, dir.path());
    ASSERT_NE(shell, nullptr);
    shell->Write(
        "USE main\n"
        "INSERT INTO users (username, email, is_active) VALUES ('ann', 'ann@example.org', "
        "true)\n");
    // Waiting for the prompt after the reply, and not just for the reply, makes sure that the
    // INSERT is finished before the signal is sent.
    ASSERT_TRUE(shell->WaitForOutput("INSERT 1\n> ")) << shell->out();

    // The shell now waits for a line that never comes; its input stays open.
    shell->Signal(signal);
    const ProgramRun run = shell->Wait();
    ASSERT_FALSE(run.timed_out) << run.out;
    // The process must leave through its own exit path with status 0, not be killed by the signal.
    EXPECT_FALSE(run.signaled);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const std::vector<std::string> logs = LogLines(run.out);
    const int shutting_down = FindLog(logs, "msg=\"Shutting down - saving databases...\"");
    EXPECT_GE(shutting_down, 0) << run.out;
    // The save has to come after the shutdown record, which ties it to the shutdown and not to the
    // INSERT itself.
    EXPECT_GT(FindLog(logs, "msg=\"Database saved successfully\" name=main"), shutting_down)
        << run.out;
    EXPECT_NE(ReadFileOrEmpty(dir / "databases/main/users/data.json").find("\"username\": \"ann\""),
              std::string::npos);
  }
}

}  // namespace
}  // namespace kelvane
