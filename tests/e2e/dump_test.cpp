// The real program with -dump: the script on standard output and nothing else there, the load
// error on standard error, and no trace under databases/: no seeding, no save, no lock file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/seed_tree.h"
#include "e2e/program.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using testing::ChildProcess;
using ::testing::EndsWith;
using testing::FilesUnder;
using ::testing::HasSubstr;
using testing::ProgramRun;
using testing::RunKelvane;
using ::testing::StartsWith;
using testing::TempDir;
using testing::WriteFileOrDie;
namespace fs = std::filesystem;

void WriteSeed(const TempDir& dir) {
  for (const app::SeedFile& file : app::SeedFiles()) {
    WriteFileOrDie(dir / ("databases/" + std::string(file.path)), file.content);
  }
}

TEST(DumpProgramTest, WritesOnlyTheScriptAndTouchesNothingUnderDatabases) {
  const TempDir dir;
  WriteSeed(dir);
  const auto before = FilesUnder(dir.path());
  const struct {
    std::vector<std::string> args;
    std::string engine;
  } cases[] = {
      {{"-dump", "main"}, "PostgreSQL"},
      {{"-dump=main", "-dialect", "postgres"}, "PostgreSQL"},
      {{"-dialect=sqlite", "-dump", "main"}, "SQLite"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = RunKelvane(c.args, dir.path());
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, StartsWith("-- Kelvane dump of database main for " + c.engine +
                                    ": 6 "
                                    "tables.\n"));
    EXPECT_THAT(run.out, EndsWith("\nCOMMIT;\n"));
    // No banner and no log line: standard output is the script alone.
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("Starting Kelvane")));
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("level=")));
  }
  EXPECT_EQ(FilesUnder(dir.path()), before);
}

TEST(DumpProgramTest, TheKelvaneDialectIsAScriptOfOneStatementALine) {
  const TempDir dir;
  WriteSeed(dir);
  const auto before = FilesUnder(dir.path());
  const ProgramRun run = RunKelvane({"-dump", "main", "-dialect", "kelvane"}, dir.path());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, StartsWith("CREATE DATABASE main; -- Kelvane dump of database main: 6 "
                                  "tables.\nUSE main;\nCREATE TABLE inventory ("));
  EXPECT_THAT(run.out, HasSubstr("\nCREATE TABLE users (id INT PRIMARY KEY AUTO_INCREMENT, "));
  // No transaction, no comment line of its own: each line is a statement the shell runs.
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("BEGIN")));
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("\n--")));
  EXPECT_EQ(FilesUnder(dir.path()), before);

  // Read back by the shell in a fresh folder, whose sample database goes first.
  const TempDir fresh;
  const ProgramRun restored =
      RunKelvane({"-log-level", "warn", "-seq", ""}, fresh.path(),
                 "DROP DATABASE main\n" + run.out +
                     "SELECT COUNT(*) FROM users\nINSERT INTO users (username, email, is_active) "
                     "VALUES ('new', 'new@example.com', true) RETURNING id\n");
  EXPECT_EQ(restored.exit_status, 0);
  EXPECT_THAT(restored.out, ::testing::Not(HasSubstr("Error")));
  EXPECT_THAT(restored.out, HasSubstr("COUNT(*) (INT)\n---\n20\n"));
  EXPECT_THAT(restored.out, HasSubstr("INSERT 1\nid (INT)\n---\n21\n"));
}

TEST(DumpProgramTest, ADatabaseThatDoesNotLoadGivesItsErrorAndStatusOne) {
  const TempDir dir;
  // Without databases/main the program seeds it on start; the dump must not.
  ProgramRun run = RunKelvane({"-dump", "main"}, dir.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "failed to read database meta: open databases/main/meta.json: no such file or "
            "directory\n");
  EXPECT_FALSE(fs::exists(dir / "databases"));

  WriteFileOrDie(dir / "databases/bad/meta.json", "{\"name\": \"bad\"}");
  WriteFileOrDie(dir / "databases/bad/t/meta.json", "{\"name\": \"t\", \"columns\": [");
  run = RunKelvane({"-dump", "bad", "-dialect", "sqlite"}, dir.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, StartsWith("failed to load table t: "));
}

TEST(DumpProgramTest, ADatabaseHeldByARunningProgramIsRefused) {
  const TempDir dir;
  WriteSeed(dir);
  auto shell = ChildProcess::Start(testing::KelvaneBinary(), {}, dir.path());
  ASSERT_NE(shell, nullptr);
  shell->Write("USE main\n");
  ASSERT_TRUE(shell->WaitForOutput("Switched to database")) << shell->out();

  const ProgramRun run = RunKelvane({"-dump", "main"}, dir.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "database is in use by another process\n");

  shell->Write("exit\n");
  EXPECT_EQ(shell->Wait().exit_status, 0);
  // Once the holder is gone, the dump goes through.
  EXPECT_EQ(RunKelvane({"-dump", "main"}, dir.path()).exit_status, 0);
}

TEST(DumpProgramTest, ABadDialectIsABadCommandLine) {
  const TempDir dir;
  const ProgramRun run = RunKelvane({"-dump", "main", "-dialect", "mysql"}, dir.path());
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, StartsWith("invalid value \"mysql\" for flag -dialect: must be postgres or "
                                  "sqlite\nUsage of "));
  EXPECT_FALSE(fs::exists(dir / "databases"));
}

}  // namespace
}  // namespace kelvane
