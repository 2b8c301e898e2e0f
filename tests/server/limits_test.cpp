// The server's limits, in the process: the request deadline, the bound on bytes held for
// unfinished requests, and the connection limit.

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
#include "server/server.h"
#include "storage/registry.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace kelvane::server {
namespace {

namespace fs = std::filesystem;

using testing::ScopedLogCapture;
using testing::TcpClient;

constexpr const char* kUseMainReply =
    "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"Switched to database "
    "'main'\",\"RowsAffected\":0,\"Error\":\"\"}\n";

std::string ErrorReply(const std::string& error) {
  return "{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":\"\",\"RowsAffected\":0,"
         "\"Error\":\"" +
         error + "\"}\n";
}

// Waits up to a minute for `capture` to hold `count` events with `message`.
std::vector<testing::LoggedEvent> AwaitEvents(const ScopedLogCapture& capture,
                                              std::string_view message, std::size_t count = 1) {
  std::vector<testing::LoggedEvent> events;
  for (int i = 0; i < 1200; ++i) {
    events = capture.EventsWithMessage(message);
    if (events.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return events;
}

class LimitsTest : public ::testing::Test {
 protected:
  LimitsTest() : base_((dir_ / "databases").string()), registry_(base_) {
    fs::create_directories(base_);
    EXPECT_TRUE(app::EnsureDatabaseSeeded(base_, app::SeedFiles(), "main").has_value());
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  }
  ~LimitsTest() override {
    if (serving_.joinable()) {
      const std::uint64_t one = 1;
      EXPECT_EQ(::write(stop_fd_, &one, sizeof one), static_cast<ssize_t>(sizeof one));
      serving_.join();
    }
    ::close(stop_fd_);
  }

  void Start(Limits limits) {
    server_ = std::make_unique<Server>(&registry_, stop_fd_, limits);
    ASSERT_TRUE(server_->Listen(0));
    serving_ = std::thread([this] { server_->Serve(); });
  }

  std::unique_ptr<TcpClient> Connect() {
    auto client = std::make_unique<TcpClient>(server_->bound_port());
    EXPECT_TRUE(client->connected());
    return client;
  }

  testing::TempDir dir_;
  std::string base_;
  storage::Registry registry_;
  int stop_fd_ = -1;
  std::unique_ptr<Server> server_;
  std::thread serving_;
};

TEST_F(LimitsTest, ARequestThatDoesNotArriveWholeInTimeEndsItsConnection) {
  const ScopedLogCapture capture;
  Start(Limits{.request_timeout = std::chrono::milliseconds(300)});
  auto idle = Connect();
  auto slow = Connect();
  ASSERT_TRUE(slow->Send("{\"query\":\"USE ma"));
  const auto ended = slow->ReadToEnd(std::chrono::minutes(1));
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(
      ended->starts_with("{\"Columns\":null,\"Metadata\":null,\"Rows\":null,\"Message\":"
                         "\"\",\"RowsAffected\":0,\"Error\":\"Invalid request format: "
                         "read tcp 127.0.0.1:"))
      << *ended;
  EXPECT_TRUE(ended->ends_with(": i/o timeout\"}\n")) << *ended;
  EXPECT_EQ(AwaitEvents(capture, "decode error").size(), 1u);

  // A connection idle between requests has no deadline: past the request deadline it is still
  // served.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(idle->Ask("{\"query\":\"USE main\"}"), kUseMainReply);
  // White space between requests starts no request.
  ASSERT_TRUE(idle->Send("\n \n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(idle->Ask("{\"query\":\"USE main\"}"), kUseMainReply);
}

TEST_F(LimitsTest, UnfinishedRequestsShareOneBoundAcrossConnections) {
  const ScopedLogCapture capture;
  Start(Limits{.max_request_bytes = 1 << 20, .max_pending_bytes = 100 * 1024});
  // An unfinished request of 150 KiB holds 86 KiB of the budget beyond its connection's free
  // 64 KiB: one fits the bound, a second does not.
  const std::string unfinished =
      "{\"query\":\"SELECT id FROM users WHERE username = '" + std::string(150 * 1024, 'x');
  const std::size_t held = unfinished.size() - 64 * 1024;
  const auto await_pending = [&](std::size_t bytes) {
    for (int i = 0; i < 1200 && server_->pending_bytes() != bytes; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return server_->pending_bytes();
  };
  auto first = Connect();
  ASSERT_TRUE(first->Send(unfinished));
  ASSERT_EQ(await_pending(held), held);

  auto second = Connect();
  ASSERT_TRUE(second->Send(unfinished));
  EXPECT_EQ(second->ReadToEnd(),
            ErrorReply("Invalid request format: server busy: unfinished requests hold its limit "
                       "of 102400 bytes; send again later"));
  const auto refusals = AwaitEvents(capture, "decode error");
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].Attr("error"),
            "server busy: unfinished requests hold its limit of 102400 bytes; send again later");
  EXPECT_EQ(server_->pending_bytes(), held);

  // The first is still open and, once its request is complete, answered; what it held is given
  // back, and another request of the same size passes.
  ASSERT_TRUE(first->Send("'\"}"));
  const auto answer = first->ReadLine();
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find("no database selected"), std::string::npos) << *answer;
  EXPECT_EQ(await_pending(0), 0u);
  auto third = Connect();
  ASSERT_TRUE(third->Send(unfinished + "'\"}"));
  const auto third_answer = third->ReadLine();
  ASSERT_TRUE(third_answer.has_value());
  EXPECT_NE(third_answer->find("no database selected"), std::string::npos) << *third_answer;
}

TEST_F(LimitsTest, ConnectionsBeyondTheLimitAreAnsweredOnceAndEachEpisodeLoggedOnce) {
  const ScopedLogCapture capture;
  Start(Limits{.max_connections = 2});
  auto a = Connect();
  auto b = Connect();
  // Both are being served once they have answered.
  EXPECT_EQ(a->Ask("{\"query\":\"USE main\"}"), kUseMainReply);
  EXPECT_EQ(b->Ask("{\"query\":\"USE main\"}"), kUseMainReply);

  const std::string too_many =
      ErrorReply("too many connections: this server serves at most 2 at once");
  for (int i = 0; i < 3; ++i) {
    auto extra = Connect();
    EXPECT_EQ(extra->ReadToEnd(), too_many);
  }
  const auto warned = AwaitEvents(capture, "too many connections");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::kWarn);
  EXPECT_EQ(warned[0].AttrsText(), "connections=#2 limit=#2");

  // One leaves: the next is served, and the episode's end is logged with its count.
  ASSERT_TRUE(a->Send("{\"query\":\"exit\"}"));
  EXPECT_EQ(a->ReadToEnd(), "");
  std::unique_ptr<TcpClient> next;
  for (int i = 0; i < 600; ++i) {
    next = Connect();
    const auto reply = next->Ask("{\"query\":\"USE main\"}");
    if (reply == kUseMainReply) break;
    // The server may not have seen the first one go yet.
    EXPECT_EQ(reply, too_many);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto again = AwaitEvents(capture, "connections accepted again");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].Attr("connections"), "#1");
  const std::string refused = again[0].Attr("refused");
  ASSERT_TRUE(refused.starts_with("#")) << refused;
  EXPECT_GE(std::stoi(refused.substr(1)), 3);
  EXPECT_EQ(capture.EventsWithMessage("too many connections").size(), 1u);
}

}  // namespace
}  // namespace kelvane::server
