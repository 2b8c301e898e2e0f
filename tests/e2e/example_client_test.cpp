// The Python example client under examples/ against a real server: what the README shows it
// doing must keep working.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/program.h"
#include "e2e/tcp_client.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using testing::ChildProcess;
using testing::ProgramRun;
using testing::RunProgram;
using testing::TempDir;

// Runs the Python script as its own process against a real server process and checks its exit
// status and what it prints. The fixture picks a port and starts a server before each of its
// tests, and RunClient puts the connection options ahead of what the test passes in. The last test
// stands outside the fixture because it needs a port where nothing listens.
constexpr const char* kPython = "/usr/bin/python3";

class ExampleClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testing::FreePort();
    ASSERT_GT(port_, 0);
    // The port is chosen first because server and client must be given the same one. If an ASSERT_
    // fails in SetUp, GoogleTest skips the test body.
    server_ = testing::StartServer(port_, server_dir_.path(), {"-seq", ""});
    ASSERT_NE(server_, nullptr);
  }

  // `statements` comes last on the command line, so a test can lead it with further options such
  // as --params.
  ProgramRun RunClient(std::vector<std::string> statements, std::optional<std::string> input = {}) {
    std::vector<std::string> args = {
        std::string(KELVANE_SOURCE_DIR) + "/examples/kelvane_client.py", "--host", "127.0.0.1",
        "--port", std::to_string(port_)};
    args.insert(args.end(), statements.begin(), statements.end());
    return RunProgram(kPython, args, client_dir_.path(), std::move(input));
  }

  TempDir server_dir_;
  TempDir client_dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(ExampleClientTest, RunsStatementsGivenAsArguments) {
  const ProgramRun run =
      RunClient({"USE main", "SELECT id, name, price FROM products WHERE price > 500"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Switched to database 'main'\n"
            "Returned 1 rows\n"
            "[\"id\", \"name\", \"price\"]\n"
            "{\"id\": 1, \"name\": \"Laptop\", \"price\": 999.99}\n");
  EXPECT_EQ(run.err, "");
}

// The raw string is JSON, where \" is one quote, so the name sent holds both kinds of quote and is
// printed with the double one escaped again. Id 21 follows the 20 sample users.
TEST_F(ExampleClientTest, SendsParametersAsValues) {
  const ProgramRun run = RunClient(
      {"--params", R"(["O'Brien \"; DROP", "ob@example.org", true])", "USE main",
       "INSERT INTO users (username, email, is_active) VALUES (?, ?, ?) RETURNING id, username"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Switched to database 'main'\n"
            "INSERT 1\n"
            "[\"id\", \"username\"]\n"
            "{\"id\": 21, \"username\": \"O'Brien \\\"; DROP\"}\n");
}

// The blank line prints nothing, and the failed SELECT does not stop the UPDATE, whose id < 3
// takes ids 1 and 2. That one failure still makes the exit status 1.
TEST_F(ExampleClientTest, ReadsStatementsFromStandardInputAndReportsErrors) {
  const ProgramRun run = RunClient({},
                                   "USE main\n"
                                   "SELECT * FROM nosuch\n"
                                   "\n"
                                   "UPDATE users SET age = 30 WHERE id < 3\n");
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_EQ(run.out,
            "Switched to database 'main'\n"
            "Error: planning error: table not found: nosuch\n"
            "UPDATE 2\n");
}

TEST(ExampleClientStartTest, NoServerIsAnErrorOnTheErrorStream) {
  const TempDir dir;
  const ProgramRun run =
      RunProgram(kPython,
                 {std::string(KELVANE_SOURCE_DIR) + "/examples/kelvane_client.py", "--host",
                  "127.0.0.1", "--port", std::to_string(testing::FreePort()), "USE main"},
                 dir.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Error: "), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kelvane
