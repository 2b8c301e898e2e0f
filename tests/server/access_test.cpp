// The server with a users file, in the process: logins, roles, and the users file read again.

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/seed_tree.h"
#include "app/seeding.h"
#include "e2e/tcp_client.h"
#include "server/authenticator.h"
#include "server/server.h"
#include "storage/registry.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace kelvane::server {
namespace {

namespace fs = std::filesystem;

using testing::ScopedLogCapture;
using testing::TcpClient;

// Builds the one-line JSON answer expected for a statement without rows. Both texts go in
// unescaped, so a caller whose text holds quotes writes the backslashes itself. Tests compare
// whole replies with this, so member order and the closing newline count too.
std::string Reply(const std::string& message, const std::string& error) {
  return "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"" + message +
         "\",\"RowsAffected\":" + "0,\"Error\":\"" + error + "\"}\n";
}

const std::string kLoginFailed = Reply("", "login failed: wrong user name or password");

std::string UserLine(const std::string& name, const std::string& role,
                     const std::string& password) {
  return name + ":" + role + ":" + HashPassword(password, kMinIterations).value() + "\n";
}

std::string Login(const std::string& user, const std::string& password) {
  return "{\"user\":\"" + user + "\",\"password\":\"" + password + "\"}";
}

std::string Query(const std::string& sql) { return "{\"query\":\"" + sql + "\"}"; }

// Wakes whoever waits on the eventfd `fd`: the write adds one to its counter, which makes it
// readable. An eventfd refuses writes shorter than eight bytes, hence the 64-bit type.
void Signal(int fd) {
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
}

// Runs a server on its own thread over a seeded temporary database, with ann, bob and root as
// reader, writer and admin. A test calls Start once and then connects; the destructor stops the
// thread. Members are built in declaration order, so dir_ must stay ahead of base_, registry_ and
// users_file_, which derive from it.
class AccessTest : public ::testing::Test {
 protected:
  AccessTest() : base_((dir_ / "databases").string()), registry_(base_) {
    fs::create_directories(base_);
    EXPECT_TRUE(app::EnsureDatabaseSeeded(base_, app::SeedFiles(), "main").has_value());
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    // Non-blocking, so that a read with no reload pending fails at once with EAGAIN instead of
    // holding up the reader.
    reload_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    WriteUsers(UserLine("ann", "read", "ann pw") + UserLine("bob", "write", "bob pw") +
               UserLine("root", "admin", "root pw"));
  }

  ~AccessTest() override {
    // Not joinable when Start was never called or gave up before making the thread. Otherwise the
    // thread has to end before the descriptors are closed and server_ is destroyed, and destroying
    // a joinable std::thread would terminate the process.
    if (serving_.joinable()) {
      Signal(stop_fd_);
      serving_.join();
    }
    ::close(stop_fd_);
    ::close(reload_fd_);
  }

  void WriteUsers(const std::string& content) { testing::WriteFileOrDie(users_file_, content); }

  // Starts a server with the users file on a free loopback port.
  void Start(Limits limits = {}) {
    // The users file must be written before this point. The fixture keeps its own share of the
    // Authenticator, so a test can ask it directly about the throttle.
    auto users = Authenticator::Load(users_file_.string());
    ASSERT_TRUE(users.has_value()) << users.error().message();
    users_ = *std::move(users);
    server_ = std::make_unique<Server>(
        &registry_, stop_fd_, limits,
        Access{.users = users_, .allow_remote = false, .tls = nullptr, .reload_fd = reload_fd_});
    // Port 0 lets the kernel pick a free port. Listening comes before the thread starts, so
    // bound_port is known and clients can connect as soon as Start returns.
    ASSERT_TRUE(server_->Listen(0, "127.0.0.1"));
    serving_ = std::thread([this] { server_->Serve(); });
  }

  std::unique_ptr<TcpClient> Connect() {
    auto client = std::make_unique<TcpClient>(server_->bound_port());
    EXPECT_TRUE(client->connected());
    return client;
  }

  // A client signed in as `user`.
  std::unique_ptr<TcpClient> SignedIn(const std::string& user, const std::string& password) {
    auto client = Connect();
    const auto welcome = client->Ask(Login(user, password));
    EXPECT_TRUE(welcome.has_value() &&
                welcome->find("Signed in as '" + user + "'") != std::string::npos)
        << welcome.value_or("(nothing)");
    return client;
  }

  testing::TempDir dir_;
  std::string base_;
  storage::Registry registry_;
  fs::path users_file_ = dir_ / "users";
  int stop_fd_ = -1;
  int reload_fd_ = -1;
  std::shared_ptr<Authenticator> users_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
};

TEST_F(AccessTest, TheRightPasswordSignsInAndEveryFailureReadsTheSame) {
  const ScopedLogCapture capture;
  Start();
  auto ann = Connect();
  EXPECT_EQ(ann->Ask(Login("ann", "ann pw")), Reply("Signed in as 'ann' with role 'read'", ""));
  EXPECT_EQ(ann->Ask(Query("USE main")), Reply("Switched to database 'main'", ""));

  // In turn a wrong password, an unknown name with a real password, a known name in the wrong case
  // and an empty password. All four must get the same bytes, so that the answer does not tell
  // which names exist.
  for (const std::string& login : {Login("ann", "wrong"), Login("nobody", "ann pw"),
                                   Login("ANN", "ann pw"), Login("ann", "")}) {
    SCOPED_TRACE(login);
    // A failed login ends its connection, so each attempt opens a new one. The long read limit
    // leaves room for the pause that repeated failures bring.
    auto client = Connect();
    ASSERT_TRUE(client->Send(login));
    // One answer, then the connection is closed.
    EXPECT_EQ(client->ReadToEnd(std::chrono::minutes(1)), kLoginFailed);
  }
  // The log names the user and the address, never the password.
  const auto failures = capture.EventsWithMessage("login failed");
  ASSERT_EQ(failures.size(), 4u);
  EXPECT_EQ(failures[0].Attr("user"), "ann");
  EXPECT_EQ(failures[0].Attr("remote"), "127.0.0.1");
  const auto signed_in = capture.EventsWithMessage("signed in");
  ASSERT_EQ(signed_in.size(), 1u);
  EXPECT_EQ(signed_in[0].AttrsText(), "user=ann role=read remote=127.0.0.1");
  for (const auto& event : capture.Events()) {
    EXPECT_EQ(event.AttrsText().find("pw"), std::string::npos) << event.AttrsText();
  }
  // Four failures from this address: the next attempt waits.
  EXPECT_GT(users_->Admit("127.0.0.1"), LoginThrottle::Clock::now());
}

TEST_F(AccessTest, TheFirstRequestMustBeALogin) {
  Start();
  const struct {
    std::string request;
    std::string reply;
  } cases[] = {
      {Query("USE main"),
       Reply("",
             "login required: the first request must be {\\\"user\\\": \\\"...\\\", "
             "\\\"password\\\": \\\"...\\\"}")},
      {"{\"user\":\"ann\"}",
       Reply("",
             "Invalid request format: a login request needs the text members user and "
             "password")},
      {"{\"user\":\"ann\",\"password\":\"" + std::string(5000, 'x') + "\"}",
       Reply("", "Invalid request format: request exceeds the limit of 4096 bytes")},
  };
  // A statement in place of a login, a login without its password, and one over 4096 bytes, as the
  // 5000 letters alone exceed the limit. Each ends its connection, hence a new client every time.
  // The result of Send is dropped because the server may answer and close before the long request
  // is fully sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    auto client = Connect();
    (void)client->Send(c.request);
    EXPECT_EQ(client->ReadToEnd(), c.reply);
  }
}

TEST_F(AccessTest, EachRoleRunsTheStatementsOfItsRoleAndBelow) {
  Start();
  struct Statement {
    std::string sql;
    std::string name;
    int needs;  // 0 read, 1 write, 2 admin
  };
  // Each line leaves the database as the next one expects it, whoever ran it.
  const std::vector<Statement> statements = {
      {"USE main", "USE", 0},
      {"SELECT id FROM users WHERE id = 1", "SELECT", 0},
      {"INSERT INTO logs (action, timestamp) VALUES ('x', 'y')", "INSERT", 1},
      {"UPDATE logs SET action = 'z' WHERE action = 'x'", "UPDATE", 1},
      {"DELETE FROM logs WHERE action = 'z'", "DELETE", 1},
      {"CREATE DATABASE scratch", "CREATE DATABASE", 2},
      {"ALTER DATABASE scratch RENAME TO scratched", "ALTER DATABASE", 2},
      {"DROP DATABASE scratched", "DROP DATABASE", 2},
  };
  const struct {
    std::string user;
    std::string password;
    std::string role;
    int rank;
  } users[] = {
      {"ann", "ann pw", "read", 0}, {"bob", "bob pw", "write", 1}, {"root", "root pw", "admin", 2}};
  // Users go from the lowest role to the highest, so scratch does not exist while ann and bob try
  // to rename or drop it. They must still read "permission denied" and not that the database is
  // missing. Only root's run creates, renames and drops it, which leaves nothing behind.
  for (const auto& user : users) {
    auto client = SignedIn(user.user, user.password);
    for (const Statement& statement : statements) {
      SCOPED_TRACE(user.user + ": " + statement.sql);
      const auto reply = client->Ask(Query(statement.sql));
      ASSERT_TRUE(reply.has_value());
      const std::string refusal =
          "\"Error\":\"permission denied: " + statement.name + " needs role '" +
          (statement.needs == 0   ? "read"
           : statement.needs == 1 ? "write"
                                  : "admin") +
          "', and user '" + user.user + "' has role '" + user.role + "'\"}\n";
      // A role covers those below it: bob with rank 1 passes needs 0 and 1 and is refused 2. Only
      // the end of the reply is compared, because a SELECT fills in columns and rows ahead of it.
      if (statement.needs <= user.rank) {
        EXPECT_TRUE(reply->ends_with("\"Error\":\"\"}\n")) << *reply;
      } else {
        EXPECT_TRUE(reply->ends_with(refusal)) << *reply;
      }
    }
  }
  // Nothing the refused statements would have done happened.
  auto root = SignedIn("root", "root pw");
  EXPECT_TRUE(root->Ask(Query("DROP DATABASE scratched"))->find("does not exist") !=
              std::string::npos);
}

TEST_F(AccessTest, TheUsersFileIsReadAgainOnTheReloadSignal) {
  const ScopedLogCapture capture;
  Start();
  auto ann = SignedIn("ann", "ann pw");
  EXPECT_EQ(ann->Ask(Query("USE main")), Reply("Switched to database 'main'", ""));
  auto bob = SignedIn("bob", "bob pw");
  {
    // carol is unknown before the reload, so her later login can only come from the new file.
    auto carol = Connect();
    ASSERT_TRUE(carol->Send(Login("carol", "carol pw")));
    EXPECT_EQ(carol->ReadToEnd(), kLoginFailed);
  }

  // carol joins, ann becomes a writer, bob leaves.
  WriteUsers(UserLine("ann", "write", "ann pw") + UserLine("carol", "read", "carol pw") +
             UserLine("root", "admin", "root pw"));
  Signal(reload_fd_);
  std::vector<testing::LoggedEvent> reloaded;
  // The log event is the sign used here that the reload is done, so the test polls for it, for at
  // least 30 seconds (600 times 50 ms) before giving up. Going on earlier could meet the old
  // users.
  for (int i = 0; i < 600 && reloaded.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reloaded = capture.EventsWithMessage("users file reloaded");
  }
  ASSERT_EQ(reloaded.size(), 1u);
  EXPECT_EQ(reloaded[0].Attr("users"), "#3");

  (void)SignedIn("carol", "carol pw");
  // A connection signed in before keeps going under the role the file gives now.
  const auto inserted = ann->Ask(Query("INSERT INTO logs (action, timestamp) VALUES ('a', 'b')"));
  ASSERT_TRUE(inserted.has_value());
  // ann signed in as a reader and has not logged in again, so this passes only if her role is
  // looked up after sign-in.
  EXPECT_EQ(*inserted, Reply("INSERT 1", ""));
  // A user no longer in the file is told so, and the connection ends.
  ASSERT_TRUE(bob->Send(Query("USE main")));
  EXPECT_EQ(bob->ReadToEnd(), Reply("", "user 'bob' is no longer in the users file"));

  // A file that does not read keeps the users as they are.
  WriteUsers("broken\n");
  Signal(reload_fd_);
  std::vector<testing::LoggedEvent> failed;
  for (int i = 0; i < 600 && failed.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    failed = capture.EventsWithMessage("users file not reloaded");
  }
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::kError);
  EXPECT_EQ(failed[0].Attr("error"),
            "users file " + users_file_.string() + ": line 1: want name:role:hash");
  (void)SignedIn("carol", "carol pw");
}

TEST(NoUsersTest, ALoginIsAnsweredAndTheConnectionGoesOn) {
  testing::TempDir dir;
  const std::string base = (dir / "databases").string();
  fs::create_directories(base);
  ASSERT_TRUE(app::EnsureDatabaseSeeded(base, app::SeedFiles(), "main").has_value());
  storage::Registry registry(base);
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  Server server(&registry, stop_fd);
  ASSERT_TRUE(server.Listen(0));
  std::thread serving([&] { server.Serve(); });
  {
    TcpClient client(server.bound_port());
    // An error, but unlike a failed login it leaves the connection open, as the USE on the same
    // client shows.
    EXPECT_EQ(client.Ask(Login("ann", "pw")),
              Reply("",
                    "this server checks no logins (it runs without -users): send statements "
                    "without one"));
    EXPECT_EQ(client.Ask(Query("USE main")), Reply("Switched to database 'main'", ""));
    // Only the first request may be a login; later ones are statements as they always were.
    const auto later = client.Ask(Login("ann", "pw"));
    ASSERT_TRUE(later.has_value());
    EXPECT_NE(later->find("\"Error\":\"parse error: "), std::string::npos) << *later;
  }
  Signal(stop_fd);
  // Serve must have returned before stop_fd is closed and `server` and `registry` go out of scope.
  serving.join();
  ::close(stop_fd);
}

}  // namespace
}  // namespace kelvane::server
