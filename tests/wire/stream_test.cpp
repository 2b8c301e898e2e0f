/*
 * Checks reading, writing and peeking over a connected pair of local sockets, with the code under
 * test on one end and mostly raw system calls playing the peer on the other. Each test makes its
 * own pair, so no state passes between them. A deadline or a cancel must come back as an error,
 * while the end of input is a success that carries no bytes.
 */
#include "wire/stream.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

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

// For waits that are meant to run out; Later bounds waits that should succeed, so that a hang
// becomes a failure.
Deadline Soon() { return Clock::now() + std::chrono::milliseconds(200); }
Deadline Later() { return Clock::now() + std::chrono::minutes(1); }

TEST(PlainStreamTest, ReadsWhatArrivesAndZeroAtTheEnd) {
  const SocketPair pair;
  PlainStream stream(pair.ours());
  ASSERT_EQ(::write(pair.theirs(), "hello", 5), 5);
  char buffer[16];
  auto got = stream.Read(buffer, Later());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(std::string(buffer, *got), "hello");

  ASSERT_EQ(::shutdown(pair.theirs(), SHUT_WR), 0);
  got = stream.Read(buffer, Later());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, 0u);
}

TEST(PlainStreamTest, AReadEndsAtItsDeadlineOrWhenCancelled) {
  const SocketPair pair;
  char buffer[16];
  PlainStream stream(pair.ours());
  auto got = stream.Read(buffer, Soon());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "i/o timeout");
  EXPECT_FALSE(stream.interrupted());

  // The count starts at 0, so the descriptor is not readable until the canceller adds 1. The Read
  // has no deadline, so that write has to end it.
  const int cancel = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(cancel, 0);
  PlainStream cancellable(pair.ours(), cancel);
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint64_t one = 1;
    (void)::write(cancel, &one, sizeof one);
  });
  got = cancellable.Read(buffer, kNoDeadline);
  // Joined before the close, so that the thread cannot write to a closed descriptor.
  canceller.join();
  ::close(cancel);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "interrupted");
  EXPECT_TRUE(cancellable.interrupted());
}

TEST(PlainStreamTest, AShutdownFromAnotherThreadEndsAWaitWithoutDeadline) {
  const SocketPair pair;
  PlainStream stream(pair.ours());
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::shutdown(pair.ours(), SHUT_RDWR);
  });
  char buffer[16];
  const auto got = stream.Read(buffer, kNoDeadline);
  stopper.join();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, 0u);
}

TEST(PlainStreamTest, WritesFailAtTheirDeadlineOnAPeerThatDoesNotRead) {
  const SocketPair pair;
  PlainStream stream(pair.ours());
  // 16 MiB is meant to be more than the socket buffers hold, so the Write has to wait for a reader
  // that never comes.
  const Status written = stream.Write(std::string(16 << 20, 'w'), Soon());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "i/o timeout");
}

TEST(PeekByteTest, LooksWithoutTaking) {
  const SocketPair pair;
  ASSERT_EQ(::write(pair.theirs(), "{x", 2), 2);
  // The outer value tells success from error, the inner one a byte from the end of input.
  auto first = PeekByte(pair.ours(), Later());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(**first, '{');
  char buffer[4];
  // Getting both bytes shows that the peek took neither. It also drains the socket, so the next
  // peek finds nothing and runs into its deadline.
  ASSERT_EQ(::read(pair.ours(), buffer, sizeof buffer), 2);

  EXPECT_EQ(PeekByte(pair.ours(), Soon()).error().message(), "i/o timeout");
  ::shutdown(pair.theirs(), SHUT_WR);
  first = PeekByte(pair.ours(), Later());
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_FALSE(first->has_value());
}

}  // namespace
}  // namespace kelvane::wire
