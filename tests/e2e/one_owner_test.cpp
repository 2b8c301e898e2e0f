// Two programs started in one folder: the one that loaded a database owns it until it ends, the
// other can neither load, drop nor rename it, and the owner's data reaches the disk intact.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "e2e/program.h"
#include "e2e/tcp_client.h"
#include "e2e/transcript.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using testing::FreePort;
using testing::ProgramRun;
using testing::ReadFileOrEmpty;
using testing::RunKelvane;
using testing::TcpClient;
using testing::TempDir;
using testing::WithoutLogLines;
namespace fs = std::filesystem;

// What the shell prints before its first prompt; both shell transcripts below are compared from
// this point on.
constexpr const char* kStart =
    "Starting Kelvane application...\n"
    "Welcome to Ravlin\n"
    "Type 'exit' or '\\q' to quit.\n";

TEST(OneOwnerTest, AShellCannotTakeADatabaseThatAServerHolds) {
  const TempDir dir;
  const int port = FreePort();
  ASSERT_GT(port, 0);
  auto server = testing::StartServer(port, dir.path());
  ASSERT_NE(server, nullptr);
  TcpClient client(port);
  ASSERT_TRUE(client.connected());
  // This makes the server load main, so it has to happen before the shell starts: the refusals
  // below depend on the server already holding the database.
  ASSERT_NE(client.Ask("{\"query\":\"USE main\"}")->find("Switched to database 'main'"),
            std::string::npos);
  // The new row gets id 21, which both later SELECTs use to find it again.
  const auto inserted = client.Ask(
      "{\"query\":\"INSERT INTO users (username, email, is_active) VALUES ('served', "
      "'served@example.org', true)\"}");
  ASSERT_TRUE(inserted.has_value());
  ASSERT_NE(inserted->find("\"Message\":\"INSERT 1\""), std::string::npos) << *inserted;

  // The shell's attempts fail and change nothing; what it does with other databases still works.
  const ProgramRun shell = RunKelvane({}, dir.path(),
                                      "USE main\n"
                                      "INSERT INTO users (username, email, is_active) VALUES "
                                      "('typed', 'typed@example.org', true)\n"
                                      "DROP DATABASE main\n"
                                      "ALTER DATABASE main RENAME TO other\n"
                                      "CREATE DATABASE shop\n"
                                      "USE shop\n"
                                      "ALTER DATABASE shop RENAME TO store\n"
                                      "ls\n");
  // Checked first, because a shell that had to be killed would leave a cut-off transcript and a
  // misleading comparison.
  ASSERT_FALSE(shell.timed_out) << shell.out;
  // Refused statements do not make the shell fail. The script has no exit line, so the shell ends
  // at the end of its input.
  EXPECT_EQ(shell.exit_status, 0) << shell.out;
  // Input is not echoed, so each answer directly follows its prompt. The INSERT is refused for a
  // different reason than the others: the failed USE left no database selected. The last prompt is
  // the one that meets the end of input.
  EXPECT_EQ(WithoutLogLines(shell.out),
            std::string(kStart) +
                "> Error: failed to load database 'main': database is in use by another process\n"
                "> Error: no database selected. Use 'USE <database_name>' to select one\n"
                "> Error: database is in use by another process\n"
                "> Error: database is in use by another process\n"
                "> Database 'shop' created\n"
                "> Switched to database 'shop'\n"
                "> Database renamed from 'shop' to 'store'\n"
                "> Available databases:\n"
                "  - main\n"
                "  - store\n"
                "> ");
  // The refused rename must not leave a directory under the new name either.
  EXPECT_FALSE(fs::exists(dir / "databases/other"));

  // The server still owns main, and its row is saved when it ends.
  const auto selected = client.Ask("{\"query\":\"SELECT username FROM users WHERE id = 21\"}");
  ASSERT_TRUE(selected.has_value());
  // The server answers in compact JSON, without the space after the colon that the data file
  // checked below has.
  EXPECT_NE(selected->find("{\"username\":\"served\"}"), std::string::npos) << *selected;
  // The file may be read only after Wait returns, since the row is expected on disk once the
  // server has ended.
  server->Signal(SIGTERM);
  const ProgramRun served = server->Wait();
  ASSERT_FALSE(served.timed_out) << served.out;
  // Zero shows that the server handled the signal and finished by itself; being killed by SIGTERM
  // would give 128 + 15 = 143.
  EXPECT_EQ(served.exit_status, 0) << served.out;
  const std::string users = ReadFileOrEmpty(dir / "databases/main/users/data.json");
  EXPECT_NE(users.find("\"username\": \"served\""), std::string::npos) << users;
  // The shell's row must be missing too, or its refused INSERT would have reached the owner's
  // data.
  EXPECT_EQ(users.find("\"username\": \"typed\""), std::string::npos) << users;

  // Once the server has ended, main is free again.
  const ProgramRun after = RunKelvane({}, dir.path(),
                                      "USE main\n"
                                      "SELECT username FROM users WHERE id = 21\n");
  EXPECT_EQ(after.exit_status, 0) << after.out;
  // A fresh process reads the row back from disk, which shows both that ownership ended with the
  // server and that the saved files load.
  EXPECT_EQ(WithoutLogLines(after.out), std::string(kStart) +
                                            "> Switched to database 'main'\n"
                                            "> Returned 1 rows\n"
                                            "username (TEXT)\n"
                                            "---\n"
                                            "served\n"
                                            "> ");
}

}  // namespace
}  // namespace kelvane
