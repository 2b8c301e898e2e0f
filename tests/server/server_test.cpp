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
#include "e2e/temp_dir.h"
#include "log/recording_handler.h"
#include "storage/registry.h"

namespace kelvane::server {
namespace {

namespace fs = std::filesystem;

using testing::ScopedLogCapture;
using testing::TcpClient;

// The text of attribute `key` of `record`, or "" when it has none.
std::string AttrText(const log::Record& record, std::string_view key) {
  for (const log::Attr& attr : record.attrs) {
    if (attr.key == key) return attr.value.text();
  }
  return "";
}

std::int64_t AttrNumber(const log::Record& record, std::string_view key) {
  for (const log::Attr& attr : record.attrs) {
    if (attr.key == key && attr.value.kind() == log::AttrValue::Kind::kInt) {
      return attr.value.number();
    }
  }
  return -1;
}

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
    EXPECT_EQ(AttrNumber(failures[0], "port"), c.port);
    EXPECT_EQ(failures[0].attrs[1].key, "error");
    EXPECT_EQ(failures[0].attrs[1].value.kind(), log::AttrValue::Kind::kError);
    EXPECT_EQ(AttrText(failures[0], "error"), c.error);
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
  EXPECT_EQ(AttrNumber(running[0], "port"), 0);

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

}  // namespace
}  // namespace kelvane::server
