// The commands the shell answers itself, in the real program over pipes: no line editing, no
// escape sequences, the same prompts as for statements.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e/program.h"
#include "e2e/transcript.h"
#include "shell/help_text.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using testing::ProgramRun;
using testing::RunKelvane;
using testing::TempDir;
using testing::WithoutLogLines;

// One run feeds ten input lines and compares the whole dialogue at once, so the order matters. The
// first \d comes before USE and must be refused, the SELECT sits between the two \timing toggles
// so that its result carries a time line, and the SELECT after \q must get no answer.
TEST(ShellCommandsOverPipesTest, HelpDescribeTimingAndUnknownCommands) {
  const TempDir dir;
  const ProgramRun run = RunKelvane({"-seq", ""}, dir.path(),
                                    "help\n"
                                    "\\d\n"
                                    "USE main\n"
                                    "\\d order_items\n"
                                    "\\timing\n"
                                    "SELECT id FROM users WHERE id = 1\n"
                                    "\\timing\n"
                                    "\\z\n"
                                    "\\q\n"
                                    "SELECT id FROM users\n");
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  // Most of the dialogue is fixed text, but it is a regex because the elapsed time differs from
  // run to run. The help text is therefore escaped: the replacement puts a backslash before each
  // metacharacter it finds, so "[" becomes "\[" and matches itself. The row count of order_items
  // comes from the seeded data and changes with it.
  const std::regex expected(
      "Starting Kelvane application\\.\\.\\.\n"
      "Welcome to Ravlin\nType 'exit' or '\\\\q' to quit\\.\n"
      "> " +
      std::regex_replace(shell::HelpText(true), std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)") +
      "> Error: no database selected\n"
      "> Switched to database 'main'\n"
      "> Table 'order_items' \\(45 rows\\)\n"
      "column      type   primary key  unique  not null  auto increment\n"
      "---         ---    ---          ---     ---       ---\n"
      "id          INT    yes          yes     yes       yes\n"
      "order_id    INT    no           no      yes       no\n"
      "product_id  INT    no           no      yes       no\n"
      "quantity    INT    no           no      yes       no\n"
      "price       FLOAT  no           no      yes       no\n"
      "> Timing is on\\.\n"
      "> Returned 1 rows\nid \\(INT\\)\n---\n1\nTime: [0-9]+\\.[0-9]{3} ms\n"
      "> Timing is off\\.\n"
      "> Error: unknown command \\\\z; type help for the list of commands\n"
      "> ");
  const std::string shell = WithoutLogLines(run.out);
  // The match must cover the complete output, so an answer to the line after \q would fail here.
  EXPECT_TRUE(std::regex_match(shell, expected)) << shell;
  // Nothing a terminal would need: no escape sequence, no carriage return.
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace kelvane
