// kelvane -connect: the shell against a real server started by the test, over pipes and on a
// terminal.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/large_table.h"
#include "e2e/program.h"
#include "e2e/tcp_client.h"
#include "e2e/terminal_program.h"
#include "e2e/transcript.h"
#include "shell/help_text.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using testing::ChildProcess;
using testing::FreePort;
using testing::ProgramRun;
using testing::RunKelvane;
using testing::TempDir;
using testing::WithoutLogLines;

constexpr const char* kGreeting = "Welcome to Ravlin\nType 'exit' or '\\q' to quit.\n";

// Statements whose printed results cover every kind of cell: integers, whole and fractional
// floats, texts, booleans, <nil> from an outer join, NULL for an entry a row lacks, an empty
// result, a change, errors of several stages, and values bound to placeholders (which hold for
// one statement only).
constexpr const char* kStatements =
    "SELECT id FROM users\n"
    "USE main\n"
    "SELECT * FROM products WHERE id <= 3 OR price < 10\n"
    "SELECT users.username, users.age, orders.total FROM users LEFT JOIN orders ON "
    "users.id = orders.user_id WHERE users.id > 15\n"
    "INSERT INTO users (username, email, is_active) VALUES ('zed', 'zed@example.org', true)\n"
    "SELECT id, username, age FROM users WHERE username = 'zed'\n"
    "UPDATE users SET age = 41 WHERE username = 'zed'\n"
    "SELECT id FROM users WHERE id > 100\n"
    "SELECT # FROM users\n"
    "SELEKT\n"
    "SELECT * FROM nosuch\n"
    "INSERT INTO users (username, email, is_active) VALUES ('zed', 'z2@example.org', true)\n"
    "DELETE FROM users WHERE username = 'zed'\n"
    "\\bind [\"O'Brien\", \"ob@example.org\", true, 42]\n"
    "INSERT INTO users (username, email, is_active, age) VALUES (?, ?, ?, ?) RETURNING username, "
    "age\n"
    "SELECT username FROM users WHERE username = ?\n"
    "\\bind [\"O'Brien\"]\n"
    "SELECT username, email FROM users WHERE username = ?\n"
    "\\bind [2.0]\n"
    "SELECT id / ? AS half FROM products WHERE id = 3\n"
    "\\bind [1, 2\n"
    "\\bind {\"a\": 1}\n"
    "\\bind [[1]]\n";

class ClientModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    ASSERT_GT(port_, 0);
    server_ = testing::StartServer(port_, server_dir_.path(), {"-seq", "", "-log-level", "info"});
    ASSERT_NE(server_, nullptr);
  }

  std::string Address() const { return fmt::format("127.0.0.1:{}", port_); }

  TempDir server_dir_;
  TempDir client_dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

// Whatever the statements, the connected shell prints what the local shell prints.
TEST_F(ClientModeTest, PrintsEveryResultAsTheLocalShellDoes) {
  const ProgramRun remote =
      RunKelvane({"-connect", Address()}, client_dir_.path(), std::string(kStatements) + "exit\n");
  ASSERT_FALSE(remote.timed_out);
  EXPECT_EQ(remote.exit_status, 0) << remote.err;
  EXPECT_EQ(remote.err, "");

  const TempDir local_dir;
  const ProgramRun local =
      RunKelvane({"-seq", ""}, local_dir.path(), std::string(kStatements) + "exit\n");
  ASSERT_EQ(local.exit_status, 0) << local.err;
  std::string local_shell = WithoutLogLines(local.out);
  const std::string banner = "Starting Kelvane application...\n";
  ASSERT_TRUE(local_shell.starts_with(banner)) << local_shell;
  local_shell.erase(0, banner.size());

  // The client writes no log lines and no banner: only its own line, then the shell.
  EXPECT_EQ(remote.out, fmt::format("Connected to {}\n", Address()) + local_shell);
  for (const char* shown : {"<nil>", "NULL", "999.99", "true", "Returned 0 rows"}) {
    EXPECT_NE(remote.out.find(shown), std::string::npos) << shown << "\n" << remote.out;
  }
  EXPECT_NE(remote.out.find("> Error: planning error: table not found: nosuch\n"),
            std::string::npos)
      << remote.out;
  for (const char* bound :
       {"> INSERT 1\nusername (TEXT)  age (INT)\n---              ---\nO'Brien          42\n",
        "> Error: parameter error: statement has 1 parameters, but the request sent 0\n",
        "\nO'Brien          ob@example.org\n", "half (FLOAT)\n---\n1.5\n",
        "> Error: \\bind takes a JSON array of values, as in \\bind [\"O'Brien\", 3]: invalid "
        "JSON in params\n",
        "> Error: \\bind takes a JSON array of values, as in \\bind [\"O'Brien\", 3]: params must "
        "be an array of values\n"}) {
    EXPECT_NE(remote.out.find(bound), std::string::npos) << bound << "\n" << remote.out;
  }
  // The client's changes went to the server's databases.
  EXPECT_TRUE(server_->WaitForOutput("msg=\"Database loaded successfully\" name=main"))
      << server_->out();
  EXPECT_FALSE(std::filesystem::exists(client_dir_ / "databases"));
}

TEST_F(ClientModeTest, CatalogueCommandsSayTheyAreNotAvailable) {
  const ProgramRun run = RunKelvane({"-connect", Address()}, client_dir_.path(),
                                    "help\n\\d\n\\d users\nls\nls tables\n\\timing\n\\x\n");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, fmt::format("Connected to {}\n", Address()) + kGreeting + "> " +
                         shell::HelpText(false) +
                         "> Error: \\d is not available over a connection (see help)\n"
                         "> Error: \\d is not available over a connection (see help)\n"
                         "> Error listing databases: not available over a connection\n"
                         "> Error listing tables: not available over a connection\n"
                         "> Timing is on.\n"
                         "> Error: unknown command \\x; type help for the list of commands\n"
                         "> ");
}

TEST_F(ClientModeTest, ALostServerEndsTheSessionWithStatusOne) {
  auto client =
      ChildProcess::Start(testing::KelvaneBinary(), {"-connect", Address()}, client_dir_.path());
  ASSERT_NE(client, nullptr);
  client->Write("USE main\n");
  ASSERT_TRUE(client->WaitForOutput("Switched to database 'main'\n> ")) << client->out();

  server_->Signal(SIGTERM);
  const ProgramRun server_run = server_->Wait();
  ASSERT_EQ(server_run.exit_status, 0) << server_run.out;

  client->Write("SELECT id FROM users WHERE id = 1\nUSE main\n");
  const ProgramRun run = client->Wait();
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 1);
  // One error line for the statement that found out; nothing after it runs.
  const std::vector<std::string> lines = testing::Lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("> Error: ")) << run.out;
  EXPECT_EQ(run.out.find("Switched to database 'main'"),
            run.out.rfind("Switched to database 'main'"))
      << run.out;
}

TEST(ClientModeStartTest, AnUnreachableServerEndsWithStatusOne) {
  const TempDir dir;
  const int port = FreePort();
  const ProgramRun run =
      RunKelvane({"-connect", fmt::format("127.0.0.1:{}", port)}, dir.path(), "USE main\n");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, fmt::format("Error: connect 127.0.0.1:{}: connection refused\n", port));
}

// On a terminal the connected shell edits and keeps history as the local one does.
TEST_F(ClientModeTest, OnATerminalTheConnectedShellEditsAndRecallsLines) {
  const TempDir home;
  auto shell = testing::TerminalProgram::Start(testing::KelvaneBinary(), {"-connect", Address()},
                                               client_dir_.path(),
                                               {{"HOME", home.path().string()}, {"TERM", "xterm"}});
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(shell->WaitFor("> ")) << shell->output();
  shell->Type("USE main;\r");
  ASSERT_TRUE(shell->WaitFor("Switched to database 'main'")) << shell->output();
  ASSERT_TRUE(shell->WaitFor("> ")) << shell->output();
  shell->Type("SELECT name FROM products WHERE id = 1;\r");
  ASSERT_TRUE(shell->WaitFor("Laptop")) << shell->output();
  ASSERT_TRUE(shell->WaitFor("> ")) << shell->output();
  // Up recalls the SELECT; Home goes to its start, and Alt-F past the first word.
  shell->Type(
      "\x1b[A\x1b[H\x1b"
      "fX\r");
  ASSERT_TRUE(shell->WaitFor("Error: parse error")) << shell->output();
  ASSERT_TRUE(shell->WaitFor("> ")) << shell->output();
  shell->Type("\x04");
  const ProgramRun run = shell->Wait();
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_NE(testing::ReadFileOrEmpty(home / ".kelvane_history").find("products"),
            std::string::npos);
}

// On a terminal the connected shell gathers a statement over lines until its ';', and Ctrl-C
// stops a long result there too; the session goes on.
TEST_F(ClientModeTest, OnATerminalStatementsSpanLinesAndCtrlCStopsALongResult) {
  constexpr int kRows = 100000;
  testing::WriteLargeTable(server_dir_.path(), "bulk", kRows);
  const TempDir home;
  auto shell = testing::TerminalProgram::Start(testing::KelvaneBinary(), {"-connect", Address()},
                                               client_dir_.path(),
                                               {{"HOME", home.path().string()}, {"TERM", "xterm"}});
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(shell->WaitFor("> ")) << shell->output();
  shell->Type("USE bulk;\r");
  ASSERT_TRUE(shell->WaitFor("Switched to database 'bulk'\r\n> ")) << shell->output();
  shell->Type("DELETE FROM lines\rWHERE id = 3;\r");
  ASSERT_TRUE(shell->WaitFor("-> ")) << shell->output();
  ASSERT_TRUE(shell->WaitFor("DELETE 1\r\n> ")) << shell->output();

  shell->Type("SELECT * FROM lines;\r");
  ASSERT_TRUE(shell->WaitFor("line 2 of a listing")) << shell->output();
  shell->Type("\x03");
  ASSERT_TRUE(shell->WaitFor("\r\x1b[K-- output cancelled\r\n> "))
      << shell->output().substr(0, 2000);
  EXPECT_EQ(shell->output().find(fmt::format("line {} of", kRows)), std::string::npos);
  shell->Type("SELECT id FROM lines WHERE id <= 4;\r");
  ASSERT_TRUE(shell->WaitFor("Returned 3 rows\r\nid (INT)\r\n---\r\n1\r\n2\r\n4\r\n> "))
      << shell->output().substr(shell->output().size() - 500);
  shell->Type("\x04");
  const ProgramRun run = shell->Wait();
  EXPECT_EQ(run.exit_status, 0);
}

// A stand-in for a query server on loopback that answers only when the test says so: the test
// sees each request arrive and decides when its reply goes out.
class HeldServer {
 public:
  HeldServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~HeldServer() {
    if (connection_ >= 0) ::close(connection_);
    if (listener_ >= 0) ::close(listener_);
  }
  HeldServer(const HeldServer&) = delete;
  HeldServer& operator=(const HeldServer&) = delete;

  int port() const { return port_; }

  // The next request line, without its line feed; nullopt when none comes within 30 seconds.
  std::optional<std::string> NextRequest() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    if (connection_ < 0) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, testing::PollTimeoutMs(deadline)) != 1) return std::nullopt;
      connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection_ < 0) return std::nullopt;
    }
    while (true) {
      if (const auto feed = pending_.find('\n'); feed != std::string::npos) {
        std::string line = pending_.substr(0, feed);
        pending_.erase(0, feed + 1);
        return line;
      }
      pollfd entry{connection_, POLLIN, 0};
      if (::poll(&entry, 1, testing::PollTimeoutMs(deadline)) != 1) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        continue;
      }
      char chunk[4096];
      const ssize_t got = ::read(connection_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Sends a reply whose message is `message`.
  void Reply(std::string_view message) {
    const std::string line = fmt::format(
        R"({{"Columns":null,"Metadata":null,"Rows":null,"Message":"{}","RowsAffected":0,)"
        R"("Error":""}})"
        "\n",
        message);
    ASSERT_EQ(::write(connection_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
  std::string pending_;
};

// Ctrl-C while the connected shell waits for a server that takes its time: the prompt comes back
// at once, and the late reply is dropped rather than shown as the next statement's.
TEST(ClientModeWaitTest, CtrlCEndsTheWaitAndTheLateReplyIsDropped) {
  HeldServer server;
  ASSERT_GT(server.port(), 0);
  const TempDir dir;
  const TempDir home;
  auto shell = testing::TerminalProgram::Start(
      testing::KelvaneBinary(), {"-connect", fmt::format("127.0.0.1:{}", server.port())},
      dir.path(), {{"HOME", home.path().string()}, {"TERM", "xterm"}});
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(shell->WaitFor("> ")) << shell->output();
  shell->Type("SELECT id FROM users\rWHERE id = 1;\r");
  // The statement went as one request, joined by its line feed.
  ASSERT_EQ(server.NextRequest(), R"({"query":"SELECT id FROM users\nWHERE id = 1;"})");

  // The shell now waits for the reply, with the terminal back in its usual mode.
  shell->Type("\x03");
  ASSERT_TRUE(shell->WaitFor("\r\x1b[K-- output cancelled\r\n> ")) << shell->output();
  server.Reply("reply to the first");
  shell->Type("USE main;\r");
  ASSERT_EQ(server.NextRequest(), R"({"query":"USE main;"})");
  server.Reply("reply to the second");
  ASSERT_TRUE(shell->WaitFor("reply to the second\r\n> ")) << shell->output();
  shell->Type("\x04");
  const ProgramRun run = shell->Wait();
  EXPECT_EQ(run.exit_status, 0) << run.out;
  EXPECT_EQ(run.out.find("reply to the first"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace kelvane
