// The server against a client on another machine: a client in a network namespace that the test
// makes, joined to the test's namespace by a veth pair. Skipped where namespaces cannot be made.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/network_namespace.h"
#include "e2e/program.h"
#include "e2e/tcp_client.h"
#include "e2e/transcript.h"
#include "server/password_hash.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using testing::ChildProcess;
using testing::NetworkNamespace;
using testing::ProgramRun;
using testing::TempDir;

// Each test starts a server with its own options, runs the example Python client from inside the
// namespace against the server's outside address, and checks the client's exit status and output
// beside the server's log. SetUp makes the namespace and picks the port, and StartServer has to
// come before RemoteClient. The server's log is collected while the test waits on the
// ChildProcess, so a test that expects a log line waits for it before it counts warnings.
constexpr const char* kPython = "/usr/bin/python3";

class ProtectedModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    namespace_ = NetworkNamespace::Make(&why_not);
    // Skipping in SetUp also keeps the test body from running, so the tests can use namespace_
    // without a null check.
    if (namespace_ == nullptr) GTEST_SKIP() << why_not;
    port_ = testing::FreePort();
    ASSERT_GT(port_, 0);
  }

  void StartServer(const std::vector<std::string>& extra_args) {
    std::vector<std::string> args = {"-seq", "", "-log-level", "info"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    server_ = testing::StartServer(port_, server_dir_.path(), args);
    ASSERT_NE(server_, nullptr);
  }

  // The example client run inside the namespace against the server's outside address.
  ProgramRun RemoteClient(const std::vector<std::string>& statements,
                          const std::vector<std::string>& extra_args = {},
                          const std::vector<std::string>& environment = {}) {
    std::vector<std::string> args = {
        std::string(KELVANE_SOURCE_DIR) + "/examples/kelvane_client.py", "--host",
        namespace_->outside_address(), "--port", std::to_string(port_)};
    // Options go before the statements: {"--user", "ann"} with {"USE main"} ends the command line
    // as --user ann "USE main".
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.insert(args.end(), statements.begin(), statements.end());
    return namespace_->Run(kPython, args, client_dir_.path(), environment);
  }

  // Members are destroyed in reverse order: the server is killed and reaped first, while the
  // objects for its working directory and the namespace still exist.
  std::unique_ptr<NetworkNamespace> namespace_;
  TempDir server_dir_;
  TempDir client_dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(ProtectedModeTest, WithoutUsersOnlyClientsOnThisMachineAreServed) {
  StartServer({});
  const ProgramRun remote = RemoteClient({"USE main"});
  EXPECT_EQ(remote.exit_status, 1) << remote.err;
  EXPECT_EQ(remote.out,
            "Error: this server serves only clients on its own machine: start it with -users FILE "
            "to let remote clients sign in, or with -insecure-allow-remote to serve them without "
            "a login\n");
  // The log names the client by its address inside the namespace, not by the outside address it
  // dialled.
  ASSERT_TRUE(server_->WaitForOutput(
      fmt::format("msg=\"remote client refused\" remote={}", namespace_->inside_address())))
      << server_->out();
  EXPECT_EQ(testing::CountLogs(server_->out(), "level=WARN"), 1) << server_->out();

  // A client on this machine is served as ever, by the same server.
  testing::TcpClient local(port_);
  const auto reply = local.Ask("{\"query\":\"USE main\"}");
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(reply->find("Switched to database 'main'"), std::string::npos) << *reply;
}

TEST_F(ProtectedModeTest, InsecureAllowRemoteServesRemoteClientsAndSaysSoAtStart) {
  StartServer({"-insecure-allow-remote"});
  ASSERT_TRUE(
      server_->WaitForOutput("msg=\"clients on other machines are served without a login\" "
                             "option=-insecure-allow-remote\n"))
      << server_->out();
  EXPECT_EQ(testing::CountLogs(server_->out(), "level=WARN"), 1) << server_->out();
  const ProgramRun remote = RemoteClient({"USE main", "SELECT id FROM users WHERE id = 2"});
  EXPECT_EQ(remote.exit_status, 0) << remote.err;
  EXPECT_EQ(remote.out, "Switched to database 'main'\nReturned 1 rows\n[\"id\"]\n{\"id\": 2}\n");
}

TEST_F(ProtectedModeTest, WithUsersRemoteClientsSignIn) {
  // The file must exist before the start, and "-users users" finds it because the server runs in
  // server_dir_. The low iteration count keeps the hashing short.
  testing::WriteFileOrDie(
      server_dir_ / "users",
      "ann:read:" + server::HashPassword("ann's pw", server::kMinIterations).value() + "\n");
  StartServer({"-users", "users"});
  // Passwords may now cross the network, and this server does not encrypt them.
  EXPECT_TRUE(server_->WaitForOutput("msg=\"passwords are sent without TLS")) << server_->out();
  const ProgramRun remote =
      RemoteClient({"USE main"}, {"--user", "ann"}, {"KELVANE_PASSWORD=ann's pw"});
  EXPECT_EQ(remote.exit_status, 0) << remote.err;
  EXPECT_EQ(remote.out, "Signed in as 'ann' with role 'read'\nSwitched to database 'main'\n");
  ASSERT_TRUE(server_->WaitForOutput(
      fmt::format("msg=\"signed in\" user=ann role=read remote={}", namespace_->inside_address())))
      << server_->out();

  const ProgramRun wrong =
      RemoteClient({"USE main"}, {"--user", "ann"}, {"KELVANE_PASSWORD=guess"});
  EXPECT_EQ(wrong.exit_status, 1);
  // A failed login is reported on standard error, unlike the refusal in the first test, which is
  // printed on standard output.
  EXPECT_EQ(wrong.err, "Error: login failed: wrong user name or password\n");
}

TEST_F(ProtectedModeTest, AServerListeningOnLoopbackCannotBeReachedFromOutside) {
  StartServer({"-listen", "127.0.0.1", "-insecure-allow-remote"});
  // Nothing but loopback listens, so nothing is exposed and no warning is due.
  EXPECT_EQ(testing::CountLogs(server_->out(), "level=WARN"), 0) << server_->out();
  // Even with remote clients allowed by option, the connection fails: no socket listens on the
  // outside address, so it is refused before the server could answer.
  const ProgramRun remote = RemoteClient({"USE main"});
  EXPECT_EQ(remote.exit_status, 1);
  EXPECT_NE(remote.err.find("Connection refused"), std::string::npos) << remote.err;
}

}  // namespace
}  // namespace kelvane
