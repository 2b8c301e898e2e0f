// The real program as a server with users and TLS, and its clients: client mode, the Python
// example, plain clients, SIGHUP, -hash-password and the start-up checks.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/program.h"
#include "e2e/tcp_client.h"
#include "e2e/transcript.h"
#include "server/password_hash.h"
#include "testing/temp_dir.h"
#include "wire/test_certificate.h"

namespace kelvane {
namespace {

using testing::ChildProcess;
using testing::CountLogs;
using testing::ProgramRun;
using testing::RunKelvane;
using testing::RunProgram;
using testing::TempDir;

// The fixture tests start the server in server_dir_, where SetUp has put a users file and a
// certificate, and run clients from client_dir_, judging them by exit status and output. Client
// and Example both go through env, which puts the password into the child's environment and then
// becomes the wanted program. The server's log reaches out() while the test waits on server_, so a
// log line is waited for before later steps rely on it. The plain TEST cases run the program
// directly, because they expect it to end by itself.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kEnv = "/usr/bin/env";

// Builds one line of the users file, name:role:hash. "ann" and "read" give "ann:read:" followed by
// the hash and a line feed. kMinIterations keeps the hashing cheap, since SetUp makes two such
// lines for each fixture test.
std::string UserLine(const std::string& name, const std::string& role,
                     const std::string& password) {
  return name + ":" + role + ":" + server::HashPassword(password, server::kMinIterations).value() +
         "\n";
}

class SecureServerTest : public ::testing::Test {
 protected:
  // Leaves the server unstarted, because the tests choose its options, but writes the users file
  // now, as the server reads it at start. ann may only read and root is an admin.
  void SetUp() override {
    port_ = testing::FreePort();
    ASSERT_GT(port_, 0);
    certificate_ = testing::MakeTestCertificate(server_dir_.path(), "server");
    testing::WriteFileOrDie(server_dir_ / "users", UserLine("ann", "read", "ann's pw") +
                                                       UserLine("root", "admin", "r00t"));
  }

  void StartServer(const std::vector<std::string>& extra_args = {}) {
    std::vector<std::string> args = {"-seq", "", "-log-level", "info", "-users", "users"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    server_ = testing::StartServer(port_, server_dir_.path(), args);
    ASSERT_NE(server_, nullptr);
  }

  void StartTlsServer() {
    StartServer(
        {"-tls-cert", certificate_.cert_file.string(), "-tls-key", certificate_.key_file.string()});
  }

  std::string Address(const std::string& host = "localhost") const {
    return fmt::format("{}:{}", host, port_);
  }

  // The program in client mode, with `password` in KELVANE_PASSWORD.
  ProgramRun Client(const std::vector<std::string>& args, const std::string& password,
                    const std::string& input) {
    // env takes leading NAME=value arguments as variables and runs the rest as a command, so the
    // password comes first, then the binary, then its options. The test's own environment stays as
    // it is.
    std::vector<std::string> command = {"KELVANE_PASSWORD=" + password, testing::KelvaneBinary()};
    command.insert(command.end(), args.begin(), args.end());
    // The client does not run in the server's directory, so a path such as the certificate's has
    // to be passed in a form that is valid from here.
    return RunProgram(kEnv, command, client_dir_.path(), input);
  }

  ProgramRun Example(const std::vector<std::string>& args, const std::string& password) {
    std::vector<std::string> command = {
        "KELVANE_PASSWORD=" + password, kPython,
        std::string(KELVANE_SOURCE_DIR) + "/examples/kelvane_client.py", "--port",
        std::to_string(port_)};
    command.insert(command.end(), args.begin(), args.end());
    return RunProgram(kEnv, command, client_dir_.path());
  }

  // server_ is declared last and so destroyed first: the program is killed before the object for
  // its working directory goes.
  TempDir server_dir_;
  TempDir client_dir_;
  testing::TestCertificate certificate_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(SecureServerTest, ClientModeSignsInOverTlsAndRunsWhatTheRoleAllows) {
  StartTlsServer();
  const ProgramRun run =
      Client({"-connect", Address(), "-tls-ca", certificate_.cert_file.string(), "-user", "ann"},
             "ann's pw",
             "USE main\n"
             "SELECT id FROM users WHERE id = 1\n"
             "DELETE FROM users WHERE id = 1\n");
  // A statement that the server refuses does not change the client's exit status: the DELETE error
  // goes to standard output with the other replies, and standard error stays empty.
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with(
      fmt::format("Connected to {}\nSigned in as 'ann' with role 'read'\n", Address())))
      << run.out;
  EXPECT_NE(run.out.find("> Switched to database 'main'\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("> Returned 1 rows\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("> Error: permission denied: DELETE needs role 'write', and user 'ann' "
                         "has role 'read'\n"),
            std::string::npos)
      << run.out;
  // The password shows nowhere: not in the client's output, not in the server's log.
  EXPECT_EQ(run.out.find("ann's pw"), std::string::npos);
  EXPECT_EQ(server_->out().find("ann's pw"), std::string::npos);
}

TEST_F(SecureServerTest, ClientModeLoginFailuresEndWithStatusOne) {
  StartTlsServer();
  const std::vector<std::string> args = {"-connect", Address(), "-tls-ca",
                                         certificate_.cert_file.string()};
  // One known user with a wrong password, and one unknown user with the password that is right for
  // ann. Both must get the same message, so the reply does not tell which of the two was wrong.
  for (const auto& [user, password] :
       {std::pair{"ann", "wrong"}, std::pair{"nobody", "ann's pw"}}) {
    std::vector<std::string> with_user = args;
    with_user.insert(with_user.end(), {"-user", user});
    const ProgramRun run = Client(with_user, password, "USE main\n");
    EXPECT_EQ(run.exit_status, 1) << user;
    EXPECT_EQ(run.err, "Error: login failed: wrong user name or password\n") << user;
    EXPECT_EQ(run.out, "") << user;
  }
  // Without -user the server asks for a login at the first statement and closes.
  const ProgramRun anonymous = Client(args, "", "USE main\nUSE main\n");
  // Unlike the refused DELETE in the test above, this ends with status 1: the server closes the
  // connection after the first statement, while a second one is still to be sent.
  EXPECT_EQ(anonymous.exit_status, 1);
  EXPECT_NE(anonymous.out.find("> Error: login required: the first request must be "),
            std::string::npos)
      << anonymous.out;
}

TEST_F(SecureServerTest, CertificatesThatCannotBeVerifiedAreRefused) {
  StartTlsServer();
  // The system's trusted certificates do not include the one the test made.
  const ProgramRun untrusted = Client({"-connect", Address(), "-tls"}, "", "");
  EXPECT_EQ(untrusted.exit_status, 1);
  EXPECT_EQ(untrusted.err,
            fmt::format("Error: connect {}: tls: certificate verify failed: self-signed "
                        "certificate\n",
                        Address()));
  // Trusted, but for other names than the one dialled.
  const ProgramRun wrong_name = Client(
      {"-connect", Address("127.0.0.2"), "-tls-ca", certificate_.cert_file.string()}, "", "");
  EXPECT_EQ(wrong_name.exit_status, 1);
  EXPECT_EQ(wrong_name.err,
            fmt::format("Error: connect {}: tls: certificate verify failed: IP address "
                        "mismatch\n",
                        Address("127.0.0.2")));
  ASSERT_TRUE(server_->WaitForOutput("msg=\"tls handshake failed\"")) << server_->out();
}

TEST_F(SecureServerTest, PlainClientsOfATlsServerAreToldSo) {
  StartTlsServer();
  // The refusal has the shape of an ordinary reply and is sent unencrypted, so that a client
  // without TLS can parse it and show its Error member.
  const std::string refusal =
      "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"\",\"RowsAffected\":0,"
      "\"Error\":\"this server takes TLS connections only: connect with TLS (in client mode: "
      "-tls)\"}\n";
  testing::TcpClient plain(port_);
  ASSERT_TRUE(plain.Send("{\"query\":\"USE main\"}"));
  // Reading to the end checks two things: the refusal is the only reply, and the server closes the
  // connection after it.
  EXPECT_EQ(plain.ReadToEnd(), refusal);

  const ProgramRun client = Client({"-connect", Address(), "-user", "ann"}, "ann's pw", "");
  EXPECT_EQ(client.exit_status, 1);
  EXPECT_EQ(client.err,
            "Error: this server takes TLS connections only: connect with TLS (in client mode: "
            "-tls)\n");
}

TEST_F(SecureServerTest, ThePythonExampleSignsInOverTls) {
  StartTlsServer();
  const ProgramRun run =
      Example({"--host", "localhost", "--tls-ca", certificate_.cert_file.string(), "--user", "ann",
               "USE main", "SELECT id, name FROM products WHERE id = 2"},
              "ann's pw");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Signed in as 'ann' with role 'read'\n"
            "Switched to database 'main'\n"
            "Returned 1 rows\n"
            "[\"id\", \"name\"]\n"
            "{\"id\": 2, \"name\": \"Mouse\"}\n");

  const ProgramRun refused = Example({"--host", "localhost", "--tls-ca",
                                      certificate_.cert_file.string(), "--user", "ann", "USE main"},
                                     "not it");
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, "Error: login failed: wrong user name or password\n");

  const ProgramRun untrusted = Example({"--host", "localhost", "--tls", "USE main"}, "");
  EXPECT_EQ(untrusted.exit_status, 1);
  EXPECT_NE(untrusted.err.find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << untrusted.err;
}

TEST_F(SecureServerTest, SighupReadsTheUsersFileAgainAndTheServerGoesOn) {
  StartServer({"-listen", "127.0.0.1"});
  // carol is not in the file from SetUp. This failure shows that her later login depends on the
  // reload.
  ProgramRun carol = Example({"--host", "127.0.0.1", "--user", "carol", "USE main"}, "c");
  EXPECT_EQ(carol.exit_status, 1);

  testing::WriteFileOrDie(server_dir_ / "users", UserLine("carol", "write", "c"));
  server_->Signal(SIGHUP);
  // Sending the signal does not wait for the reload; a login tried before this line appears could
  // still meet the old users.
  ASSERT_TRUE(server_->WaitForOutput("msg=\"users file reloaded\" path=users users=1"))
      << server_->out();
  carol = Example({"--host", "127.0.0.1", "--user", "carol", "USE main"}, "c");
  EXPECT_EQ(carol.exit_status, 0) << carol.err;
  EXPECT_EQ(carol.out, "Signed in as 'carol' with role 'write'\nSwitched to database 'main'\n");
  // The reload replaces the set of users instead of adding to it: ann is missing from the new file
  // and can no longer sign in.
  const ProgramRun ann = Example({"--host", "127.0.0.1", "--user", "ann", "USE main"}, "ann's pw");
  EXPECT_EQ(ann.exit_status, 1);

  // A broken file is reported and changes nothing.
  testing::WriteFileOrDie(server_dir_ / "users", "carol:write\n");
  server_->Signal(SIGHUP);
  // WaitForOutput searches the whole output so far, so it needs a text that the first reload did
  // not produce. The reload fails because the line "carol:write" lacks the hash field.
  ASSERT_TRUE(server_->WaitForOutput("msg=\"users file not reloaded\"")) << server_->out();
  carol = Example({"--host", "127.0.0.1", "--user", "carol", "USE main"}, "c");
  EXPECT_EQ(carol.exit_status, 0) << carol.err;

  // SIGTERM still stops it, with the usual save.
  server_->Signal(SIGTERM);
  const ProgramRun run = server_->Wait();
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(CountLogs(run.out, "msg=\"Shutting down - saving databases...\""), 1) << run.out;
}

TEST_F(SecureServerTest, StartUpWarnsWhenPasswordsTravelInTheClear) {
  StartServer();
  ASSERT_TRUE(server_->WaitForOutput("level=WARN source=src/server/server.cpp:")) << server_->out();
  EXPECT_TRUE(
      server_->WaitForOutput("msg=\"passwords are sent without TLS: anyone on the network "
                             "path can read them\" option=\"-users without -tls-cert\"\n"))
      << server_->out();
  // Checked without a wait of its own: the line has to be in what the waits above collected.
  // users=2 counts ann and root.
  EXPECT_NE(server_->out().find("msg=\"users file loaded\" path=users users=2"), std::string::npos)
      << server_->out();
}

TEST_F(SecureServerTest, ListenTakesOneAddressAndRefusesOnesThisMachineDoesNotHave) {
  StartServer({"-listen", "::1"});
  EXPECT_NE(server_->out().find(fmt::format("msg=Listening address=[::1]:{}", port_)),
            std::string::npos)
      << server_->out();
  // Only loopback: no warnings.
  EXPECT_EQ(CountLogs(server_->out(), "level=WARN"), 0) << server_->out();
  const ProgramRun served = Example({"--host", "::1", "--user", "ann", "USE main"}, "ann's pw");
  EXPECT_EQ(served.exit_status, 0) << served.err;
  const ProgramRun elsewhere = Example({"--host", "127.0.0.1", "USE main"}, "");
  EXPECT_EQ(elsewhere.exit_status, 1);

  // An address of the documentation range, which no interface here has.
  const ProgramRun unbound = RunKelvane(
      {"-server", "-port", std::to_string(testing::FreePort()), "-seq", "", "-listen", "192.0.2.1"},
      client_dir_.path());
  // The port is a newly picked free one, so the failure is about the address. The program ends by
  // itself; had the time limit killed it, the status would be 128 plus the signal number.
  EXPECT_EQ(unbound.exit_status, 1);
  EXPECT_NE(unbound.out.find("msg=\"Failed to bind to port\""), std::string::npos) << unbound.out;
  EXPECT_NE(unbound.out.find("bind: cannot assign requested address"), std::string::npos)
      << unbound.out;
}

TEST(SecureServerStartTest, UnreadableUsersOrCertificatesStopTheStart) {
  const TempDir dir;
  testing::WriteFileOrDie(dir / "users", "ann:boss:x\n");
  const ProgramRun bad_users = RunKelvane(
      {"-server", "-port", std::to_string(testing::FreePort()), "-seq", "", "-users", "users"},
      dir.path());
  EXPECT_EQ(bad_users.exit_status, 1);
  EXPECT_NE(bad_users.out.find("level=ERROR source=src/app/application.cpp"), std::string::npos)
      << bad_users.out;
  EXPECT_NE(bad_users.out.find("msg=\"failed to load users file\" error=\"users file users: line "
                               "1: unknown role 'boss' (want read, write or admin)\""),
            std::string::npos)
      << bad_users.out;
  EXPECT_EQ(bad_users.out.find("Running on port"), std::string::npos);

  const ProgramRun no_cert =
      RunKelvane({"-server", "-port", std::to_string(testing::FreePort()), "-seq", "", "-tls-cert",
                  "missing.pem", "-tls-key", "missing.key"},
                 dir.path());
  EXPECT_EQ(no_cert.exit_status, 1);
  EXPECT_NE(no_cert.out.find("msg=\"failed to load TLS certificate\" error=\"tls certificate: "
                             "open missing.pem: no such file or directory\""),
            std::string::npos)
      << no_cert.out;
}

TEST(HashPasswordTest, PrintsAHashThatTheServerAccepts) {
  const TempDir dir;
  const ProgramRun run = RunKelvane({"-hash-password"}, dir.path(), "my pass phrase\n");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(run.out.ends_with("\n"));
  // The first line feed is also the last character, so the output is a single line. The check
  // above makes sure that size() - 1 does not wrap on empty output.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
  const auto stored = server::ParseStoredHash(run.out.substr(0, run.out.size() - 1));
  ASSERT_TRUE(stored.has_value()) << stored.error().message();
  EXPECT_EQ(stored->iterations, server::kDefaultIterations);
  EXPECT_TRUE(server::VerifyPassword("my pass phrase", *stored));
  // The line feed that ended the input is not part of the password: only the text before it
  // verifies.
  EXPECT_FALSE(server::VerifyPassword("my pass phrase\n", *stored));
  // No banner, no log, no databases folder: a tool's run.
  EXPECT_FALSE(std::filesystem::exists(dir / "databases"));

  // No input at all and an empty line are told apart. 1025 bytes is one over the limit, and in the
  // last case the byte 0xE9 would have to start a three-byte UTF-8 sequence but is followed by a
  // line feed.
  const struct {
    std::string input;
    std::string error;
  } refused[] = {
      {"", "Error: no password given\n"},
      {"\n", "Error: the password is empty\n"},
      {std::string(1025, 'p') + "\n", "Error: password longer than 1024 bytes\n"},
      {"caf\xe9\n", "Error: the password is not valid UTF-8\n"},
  };
  for (const auto& c : refused) {
    const ProgramRun failed = RunKelvane({"-hash-password"}, dir.path(), c.input);
    EXPECT_EQ(failed.exit_status, 1) << c.error;
    EXPECT_EQ(failed.err, c.error);
    EXPECT_EQ(failed.out, "");
  }
}

// The README's recipe for a test certificate, as it is written there.
TEST_F(SecureServerTest, TheReadmeCertificateRecipeWorks) {
  // -x509 makes the certificate self-signed, so it can serve as its own -tls-ca below, and -nodes
  // leaves the key without a pass phrase. The files land in server_dir_, where the server finds
  // them by relative name.
  const ProgramRun made = RunProgram(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
       "365", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
       "-keyout", "key.pem", "-out", "cert.pem"},
      server_dir_.path());
  ASSERT_EQ(made.exit_status, 0) << made.err;
  StartServer({"-tls-cert", "cert.pem", "-tls-key", "key.pem"});
  // The client runs in another directory and so gets the certificate's path with its directory.
  // Address() dials localhost, one of the names in subjectAltName, and root is the admin from
  // SetUp.
  const ProgramRun run = Client(
      {"-connect", Address(), "-tls-ca", (server_dir_ / "cert.pem").string(), "-user", "root"},
      "r00t", "CREATE DATABASE shop\n");
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_NE(run.out.find("> Database 'shop' created\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace kelvane
