#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "wire/stream.h"

namespace kelvane::wire {
namespace {

// Both ends of a connected stream socket pair, closed at the end of the test.
class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  ~SocketPair() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int ours() const { return fds_[0]; }
  int theirs() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

TEST(SendAllTest, SendsEverythingToAReaderThatKeepsUp) {
  const SocketPair pair;
  const std::string bytes(4 << 20, 'r');
  std::string received;
  std::thread reader([&] {
    char chunk[65536];
    while (received.size() < bytes.size()) {
      const ssize_t n = ::read(pair.theirs(), chunk, sizeof chunk);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  const Status sent = SendAll(pair.ours(), bytes, Clock::now() + std::chrono::minutes(5));
  reader.join();
  EXPECT_TRUE(sent.has_value()) << sent.error().message();
  EXPECT_EQ(received, bytes);
}

TEST(SendAllTest, GivesUpAtTheDeadlineWhenNobodyReads) {
  const SocketPair pair;
  const std::string bytes(16 << 20, 'x');
  const Status sent = SendAll(pair.ours(), bytes, Clock::now() + std::chrono::milliseconds(200));
  ASSERT_FALSE(sent.has_value());
  // Callers name the operation and the peer (the server: "write tcp <local>-><remote>: ").
  EXPECT_EQ(sent.error().message(), "i/o timeout");
}

TEST(SendAllTest, FailsAtOnceOnASocketShutForWriting) {
  const SocketPair pair;
  ASSERT_EQ(::shutdown(pair.ours(), SHUT_RDWR), 0);
  // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
  const Status sent = SendAll(pair.ours(), "reply\n", Clock::now() + std::chrono::hours(1));
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message(), "broken pipe");
}

}  // namespace
}  // namespace kelvane::wire
