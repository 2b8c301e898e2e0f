#include "server/server.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "app/seed_tree.h"
#include "app/seeding.h"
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

  testing::TempDir dir_;
  std::string base_;
  storage::Registry registry_;
  int stop_fd_ = -1;
};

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
