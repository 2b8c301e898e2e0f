#include "server/server.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/seed_tree.h"
#include "app/seeding.h"
#include "bench/generator.h"
#include "e2e/tcp_client.h"
#include "storage/registry.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace kelvane::server {
namespace {

namespace fs = std::filesystem;

using testing::Flatten;
using testing::ScopedLogCapture;
using testing::TcpClient;

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : base_((dir_ / "databases").string()), registry_(base_) {
    fs::create_directories(base_);
    EXPECT_TRUE(app::EnsureDatabaseSeeded(base_, app::SeedFiles(), "main").has_value());
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    EXPECT_GE(stop_fd_, 0);
  }
  ~ServerTest() override { ::close(stop_fd_); }

  void Stop() {
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(stop_fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  }

  // A database `big` whose users table answers SELECT * with megabytes, more than the buffers
  // between a server and a client that does not read can hold.
  void MakeBigDatabase() {
    const auto generated =
        bench::GenerateDatabase(base_ + "/big", "big", {.users = 100'000, .orders_per_user = 0});
    ASSERT_TRUE(generated.has_value()) << generated.error().message();
  }

  // Sends the large select on a client with a tiny receive buffer that never reads, and waits
  // until the reply has begun to arrive, so that the server is about to block in its send.
  std::unique_ptr<TcpClient> StalledClient(int port) {
    auto client = std::make_unique<TcpClient>(port, 4096);
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(client->Send(R"({"query":"USE big"}{"query":"SELECT * FROM users"})"));
    EXPECT_TRUE(client->WaitUntilUnread(1024));
    return client;
  }

  testing::TempDir dir_;
  std::string base_;
  storage::Registry registry_;
  int stop_fd_ = -1;
};

// Waits for `serving` to end; when it does not end within a minute, frees it by ending
// `stalled` and reports the failure.
void JoinWithin(std::thread& serving, std::unique_ptr<TcpClient>& stalled) {
  auto joined = std::async(std::launch::async, [&serving] { serving.join(); });
  if (joined.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the server waited for a client that does not read";
    stalled.reset();
  }
  joined.get();
}

TEST_F(ServerTest, ListenFailuresAreLoggedWithPortAndReason) {
  Server holder(&registry_, stop_fd_);
  ASSERT_TRUE(holder.Listen(0));
  const int busy = holder.bound_port();

  const struct {
    std::int64_t port;
    std::string error;
  } cases[] = {
      {busy, "listen tcp :" + std::to_string(busy) + ": bind: address already in use"},
      {70000, "listen tcp: address 70000: invalid port"},
      {-1, "listen tcp: address -1: invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const ScopedLogCapture capture;
    Server server(&registry_, stop_fd_);
    EXPECT_FALSE(server.Listen(c.port));
    const auto failures = capture.handler().WithMessage("Failed to bind to port");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].level, log::Level::kError);
    ASSERT_EQ(failures[0].attrs.size(), 2u);
    EXPECT_EQ(failures[0].attrs[0].key, "port");
    EXPECT_EQ(Flatten(failures[0]).Attr("port"), "#" + std::to_string(c.port));
    EXPECT_EQ(failures[0].attrs[1].key, "error");
    EXPECT_EQ(failures[0].attrs[1].value.kind(), log::AttrValue::Kind::kError);
    EXPECT_EQ(Flatten(failures[0]).Attr("error"), c.error);
    EXPECT_TRUE(capture.handler().WithMessage("Running on port").empty());
  }
}

TEST_F(ServerTest, StopEndsIdleConnectionsAndClosesTheListener) {
  const ScopedLogCapture capture;
  Server server(&registry_, stop_fd_);
  ASSERT_TRUE(server.Listen(0));
  const int port = server.bound_port();
  const auto running = capture.handler().WithMessage("Running on port");
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(Flatten(running[0]).Attr("port"), "#0");

  std::thread serving([&] { server.Serve(); });
  TcpClient busy(port);
  TcpClient idle(port);
  ASSERT_TRUE(busy.connected());
  ASSERT_TRUE(idle.connected());
  const auto reply = busy.Ask(R"({"query":"USE main"})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(reply->find("Switched to database 'main'"), std::string::npos);
  ASSERT_TRUE(busy.Send(R"({"query":"SELECT id FROM us)"));

  Stop();
  serving.join();
  // Both connections were ended by the server; the half-sent request is dropped quietly.
  EXPECT_EQ(busy.ReadToEnd(), "");
  EXPECT_EQ(idle.ReadToEnd(), "");
  EXPECT_FALSE(TcpClient(port).connected());
  EXPECT_TRUE(capture.handler().WithMessage("decode error").empty());
}

TEST_F(ServerTest, StopDoesNotWaitForAClientThatDoesNotRead) {
  MakeBigDatabase();
  const ScopedLogCapture capture;
  // A write limit far beyond the test's patience: only the shutdown can free the send.
  Server server(&registry_, stop_fd_, Limits{.write_timeout = std::chrono::hours(1)});
  ASSERT_TRUE(server.Listen(0));
  std::thread serving([&] { server.Serve(); });
  auto stalled = StalledClient(server.bound_port());

  Stop();
  JoinWithin(serving, stalled);
  // The reply cut off by the stop is no failure of the client's.
  EXPECT_TRUE(capture.handler().WithMessage("encode error").empty());
}

TEST_F(ServerTest, AReplyNotWrittenInTimeClosesOnlyItsConnection) {
  MakeBigDatabase();
  const ScopedLogCapture capture;
  Server server(&registry_, stop_fd_, Limits{.write_timeout = std::chrono::milliseconds(300)});
  ASSERT_TRUE(server.Listen(0));
  const int port = server.bound_port();
  std::thread serving([&] { server.Serve(); });
  auto stalled = StalledClient(port);

  std::vector<testing::LoggedEvent> failures;
  for (int i = 0; i < 600 && failures.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    failures = capture.EventsWithMessage("encode error");
  }
  ASSERT_EQ(failures.size(), 1u);
  const std::string error = failures[0].Attr("error");
  EXPECT_TRUE(error.starts_with("write tcp ")) << error;
  EXPECT_TRUE(error.ends_with(": i/o timeout")) << error;

  // The connection was closed: the stalled client gets what was sent, then the end.
  const auto rest = stalled->ReadToEnd(std::chrono::seconds(60));
  ASSERT_TRUE(rest.has_value());
  EXPECT_TRUE(rest->find("Switched to database 'big'") != std::string::npos);
  EXPECT_FALSE(rest->ends_with("\"Error\":\"\"}\n"));
  // Everyone else is served as before.
  TcpClient other(port);
  const auto reply = other.Ask(R"({"query":"USE main"})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(reply->find("Switched to database 'main'"), std::string::npos);

  Stop();
  JoinWithin(serving, stalled);
}

TEST_F(ServerTest, ARequestLongerThanTheBoundIsRefusedOnceAndItsConnectionClosed) {
  const ScopedLogCapture capture;
  Server server(&registry_, stop_fd_, Limits{.max_request_bytes = 1000});
  ASSERT_TRUE(server.Listen(0));
  const int port = server.bound_port();
  std::thread serving([&] { server.Serve(); });

  // Exactly the bound: served. The statement may end in blanks.
  std::string fits = R"({"query":"USE main)";
  fits += std::string(1000 - fits.size() - 2, ' ') + "\"}";
  ASSERT_EQ(fits.size(), 1000u);
  TcpClient client(port);
  const auto served = client.Ask(fits);
  ASSERT_TRUE(served.has_value());
  EXPECT_NE(served->find("Switched to database 'main'"), std::string::npos) << *served;

  // One byte more, and far more behind it: one refusal, then the end of the connection.
  std::string longer = fits;
  longer.insert(10, 1 + 64 * 1024, 'x');
  (void)client.Send(longer);
  EXPECT_EQ(client.ReadToEnd(),
            "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"\",\"RowsAffected\":0,"
            "\"Error\":\"Invalid request format: request exceeds the limit of 1000 bytes\"}\n");
  const auto refusals = capture.EventsWithMessage("decode error");
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].Attr("error"), "request exceeds the limit of 1000 bytes");

  Stop();
  serving.join();
}

}  // namespace
}  // namespace kelvane::server
