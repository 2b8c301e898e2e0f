// Exit statuses of the real program when something fails after start-up: a port the server cannot
// open and a database that cannot be saved at shutdown both end with status 1, after the usual
// shutdown records. (A busy port and an over-long shell line are covered beside their sessions.)

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/seed_tree.h"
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
using testing::WriteFileOrDie;
namespace fs = std::filesystem;

TEST(ExitStatusTest, APortNumberThatCannotBeOpenedEndsWithOneAfterShutdown) {
  for (const std::string port : {"70000", "-1"}) {
    const TempDir dir;
    const ProgramRun run = RunKelvane({"-server", "-port", port}, dir.path());
    ASSERT_FALSE(run.timed_out) << port;
    EXPECT_EQ(run.exit_status, 1) << port << "\n" << run.out;
    const std::vector<std::string> logs = LogLines(run.out);
    const int failed = FindLog(logs, "msg=\"Failed to bind to port\" port=" + port);
    EXPECT_GE(failed, 0) << run.out;
    EXPECT_GT(FindLog(logs, "msg=\"Shutting down - saving databases...\""), failed) << run.out;
  }
}

TEST(ExitStatusTest, ADatabaseThatFailsToSaveEndsWithOneAndTheOthersAreSaved) {
  const TempDir dir;
  // Two copies of the sample database: "main" (seeded by the program) and "copy".
  for (const app::SeedFile& file : app::SeedFiles()) {
    std::string path(file.path);
    path.replace(0, 4, "copy");
    WriteFileOrDie(dir / ("databases/" + path), file.content);
  }
  WriteFileOrDie(dir / "databases/copy/meta.json",
                 "{\"name\": \"copy\", \"version\": 1, \"tables\": [\"inventory\", \"logs\", "
                 "\"order_items\", \"orders\", \"products\", \"users\"]}");
  auto shell = ChildProcess::Start(testing::KelvaneBinary(), {}, dir.path());
  ASSERT_NE(shell, nullptr);
  shell->Write(
      "USE main\n"
      "USE copy\n"
      "INSERT INTO users (username, email, is_active) VALUES ('kept', 'kept@example.org', true)\n");
  ASSERT_TRUE(shell->WaitForOutput("INSERT 1\n> ")) << shell->out();

  // main's users table can no longer be written.
  fs::remove_all(dir / "databases/main/users");
  shell->Write("exit\n");
  const ProgramRun run = shell->Wait();
  ASSERT_FALSE(run.timed_out) << run.out;
  EXPECT_EQ(run.exit_status, 1) << run.out;
  const std::vector<std::string> logs = LogLines(run.out);
  const int shutting_down = FindLog(logs, "msg=\"Shutting down - saving databases...\"");
  EXPECT_GE(shutting_down, 0) << run.out;
  EXPECT_GT(FindLog(logs, "msg=\"failed to save database\" name=main"), shutting_down) << run.out;
  EXPECT_GT(FindLog(logs, "msg=\"Database saved successfully\" name=copy"), shutting_down)
      << run.out;
  EXPECT_NE(ReadFileOrEmpty(dir / "databases/copy/users/data.json").find("\"kept\""),
            std::string::npos);
}

}  // namespace
}  // namespace kelvane
