// A large result read by many slow clients at once: the server holds each client's rows, but
// never a whole encoded copy of its reply.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/generator.h"
#include "e2e/program.h"
#include "e2e/tcp_client.h"
#include "testing/temp_dir.h"

namespace kelvane {
namespace {

using testing::TcpClient;

// The resident memory of process `pid` in bytes, or 0 when it cannot be read.
std::size_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      std::istringstream fields(line.substr(6));
      std::size_t kilobytes = 0;
      fields >> kilobytes;
      return kilobytes * 1024;
    }
  }
  return 0;
}

TEST(ReplyMemoryTest, ManySlowReadersOfALargeResultCostNoEncodedCopies) {
  constexpr int kClients = 20;
  const testing::TempDir dir;
  const auto generated = bench::GenerateDatabase((dir / "databases/big").string(), "big",
                                                 {.users = 100'000, .orders_per_user = 0});
  ASSERT_TRUE(generated.has_value()) << generated.error().message();
  const int port = testing::FreePort();
  auto server = testing::StartServer(port, dir.path(), {"-seq", "", "-log-level", "info"});
  ASSERT_NE(server, nullptr);

  const std::string request = R"({"query":"USE big"}{"query":"SELECT * FROM users"})";
  // One reader first: the database is loaded, and the reply is what every later one must get.
  std::string reply;
  {
    TcpClient first(port);
    ASSERT_TRUE(first.Send(request));
    ASSERT_TRUE(first.ReadLine().has_value());
    const auto line = first.ReadLine(std::chrono::minutes(2));
    ASSERT_TRUE(line.has_value());
    reply = *line;
  }
  ASSERT_GT(reply.size(), 5u << 20);
  const std::size_t before = ResidentBytes(server->pid());
  ASSERT_GT(before, 0u);

  // Readers that take a few kilobytes and then stop, so that every reply is under way at once.
  std::vector<std::unique_ptr<TcpClient>> readers;
  for (int i = 0; i < kClients; ++i) {
    readers.push_back(std::make_unique<TcpClient>(port, 4096));
    ASSERT_TRUE(readers.back()->connected());
    ASSERT_TRUE(readers.back()->Send(request));
  }
  for (auto& reader : readers) ASSERT_TRUE(reader->WaitUntilUnread(1024));
  const std::size_t during = ResidentBytes(server->pid());
  const std::size_t grown = during > before ? during - before : 0;
  // Each reply in flight holds its rows (sixteen bytes a cell, long texts shared with the table)
  // and one block of text: about the reply's size per reader. Encoding each reply whole before
  // sending it took three and a half times that.
  EXPECT_LT(grown, 2 * kClients * reply.size())
      << "grown by " << grown << " bytes for " << kClients << " replies of " << reply.size();

  // Every reader then gets exactly the reply the first one got, all reading at once so that
  // none waits past the server's time limit for a reply.
  std::vector<int> same(kClients, 0);
  std::vector<std::thread> reading;
  for (int i = 0; i < kClients; ++i) {
    reading.emplace_back([&, i] {
      const auto use = readers[i]->ReadLine();
      const auto select = readers[i]->ReadLine(std::chrono::minutes(2));
      same[i] = use.has_value() && select == reply;
    });
  }
  for (std::thread& thread : reading) thread.join();
  for (int i = 0; i < kClients; ++i) EXPECT_TRUE(same[i]) << "reader " << i;
}

}  // namespace
}  // namespace kelvane
