#include "shell/interrupts.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace kelvane::shell {
namespace {

// An output stream that keeps what is written to it and, once a given number of bytes have
// arrived, presses Ctrl-C: adds one to an eventfd, as the signal watcher does.
class Screen {
 public:
  Screen(int interrupt_fd, std::size_t interrupt_after)
      : interrupt_fd_(interrupt_fd), interrupt_after_(interrupt_after) {
    stream_ = fopencookie(
        this, "w", {.read = nullptr, .write = &Screen::Write, .seek = nullptr, .close = nullptr});
  }
  ~Screen() { std::fclose(stream_); }

  std::FILE* stream() const { return stream_; }
  const std::string& text() const { return text_; }

 private:
  static ssize_t Write(void* cookie, const char* data, std::size_t size) {
    auto* self = static_cast<Screen*>(cookie);
    const bool before = self->text_.size() < self->interrupt_after_;
    self->text_.append(data, size);
    if (before && self->text_.size() >= self->interrupt_after_) {
      const std::uint64_t one = 1;
      EXPECT_EQ(::write(self->interrupt_fd_, &one, sizeof one), 8);
    }
    return static_cast<ssize_t>(size);
  }

  const int interrupt_fd_;
  const std::size_t interrupt_after_;
  std::string text_;
  std::FILE* stream_ = nullptr;
};

// A listing of `lines` numbered lines.
std::string Listing(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += "row " + std::to_string(i) + " of the listing\n";
  return text;
}

class InterruptsTest : public ::testing::Test {
 protected:
  InterruptsTest() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) { EXPECT_GE(fd_, 0); }
  ~InterruptsTest() override { ::close(fd_); }

  void Press() {
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(fd_, &one, sizeof one), 8);
  }

  const int fd_;
};

TEST_F(InterruptsTest, PendingUntilCleared) {
  const Interrupts interrupts(fd_);
  EXPECT_FALSE(interrupts.Pending());
  Press();
  Press();
  EXPECT_TRUE(interrupts.Pending());
  Interrupts(fd_).Clear();
  EXPECT_FALSE(interrupts.Pending());
  // Clearing with nothing pending neither blocks nor fails.
  Interrupts(fd_).Clear();
  EXPECT_FALSE(interrupts.Pending());
  // Without a descriptor nothing is ever pending.
  EXPECT_FALSE(Interrupts().Pending());
}

TEST_F(InterruptsTest, WritesEverythingWhenNoCtrlCComes) {
  const std::string listing = Listing(5000);
  Screen screen(fd_, listing.size() + 1);
  EXPECT_TRUE(WriteUnlessInterrupted(screen.stream(), listing, Interrupts(fd_)));
  EXPECT_EQ(screen.text(), listing);
  // The same without a descriptor, and for text without a final line feed.
  Screen plain(fd_, 1000000);
  EXPECT_TRUE(WriteUnlessInterrupted(plain.stream(), "no line end", Interrupts()));
  EXPECT_EQ(plain.text(), "no line end");
}

TEST_F(InterruptsTest, ACtrlCDuringTheWritingStopsItAtTheEndOfALine) {
  const std::string listing = Listing(5000);
  // Ctrl-C comes with the first block written.
  Screen screen(fd_, 1);
  EXPECT_FALSE(WriteUnlessInterrupted(screen.stream(), listing, Interrupts(fd_)));
  ASSERT_FALSE(screen.text().empty());
  EXPECT_LT(screen.text().size(), listing.size() / 10);
  EXPECT_TRUE(listing.starts_with(screen.text()));
  EXPECT_TRUE(screen.text().ends_with('\n'));
}

TEST_F(InterruptsTest, ACtrlCBeforeTheWritingWritesNothing) {
  Press();
  Screen screen(fd_, 1000000);
  EXPECT_FALSE(WriteUnlessInterrupted(screen.stream(), Listing(3), Interrupts(fd_)));
  EXPECT_EQ(screen.text(), "");
}

}  // namespace
}  // namespace kelvane::shell
