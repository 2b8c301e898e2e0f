/*
 * Checks how LineReader cuts a descriptor's bytes into lines and which InputEnd it reports once
 * Next returns false. Text cases go through an in-memory InputFile and ReadLines, which drains the
 * reader into a ReadAll; the failure and stop cases use a Pipe, since they need a descriptor that
 * cannot be read or that blocks. The end is asked for only after Next has returned false.
 */
#include "shell/line_reader.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::shell {
namespace {

// A descriptor holding `content` and positioned at its start, closed on destruction.
class InputFile {
 public:
  explicit InputFile(const std::string& content) : fd_(memfd_create("input", 0)) {
    EXPECT_GE(fd_, 0);
    std::size_t done = 0;
    // write may take fewer bytes than asked for, so it is repeated. Reading shares the file offset
    // with writing, hence the seek back to the start afterwards; without it the reader would find
    // the end of the file at once.
    while (done < content.size()) {
      const ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(done, content.size());
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~InputFile() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Both ends stay open for the object's lifetime. While the write end is open, reading the empty
// pipe blocks instead of reporting the end of input.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // If pipe() fails, the destructor closes -1, which does nothing, and not some unrelated
  // descriptor.
  int fds[2] = {-1, -1};
};

struct ReadAll {
  std::vector<std::string> lines;
  InputEnd end = InputEnd::kNone;
};

ReadAll ReadLines(LineReader& reader) {
  ReadAll all;
  std::string line;
  while (reader.Next(&line)) all.lines.push_back(line);
  all.end = reader.end();
  return all;
}

ReadAll ReadLines(const std::string& content) {
  // Declared before the reader so that the descriptor outlives it.
  InputFile file(content);
  LineReader reader(file.fd());
  return ReadLines(reader);
}

struct LineCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
  InputEnd end;
};

TEST(LineReaderTest, SplitsLinesAsTheShellSeesThem) {
  // A line may hold 65535 bytes before its line feed, and a carriage return counts: 65534 x's plus
  // CRLF pass, 65535 plus CRLF do not. A line over the limit ends the input, so the "exit" after
  // it is not handed out.
  const std::string x65534(65534, 'x');
  const std::string x65535(65535, 'x');
  const std::string x65536(65536, 'x');
  const std::vector<LineCase> cases = {
      {"plain lines", "USE main\nls\n", {"USE main", "ls"}, InputEnd::kEndOfInput},
      {"carriage return before line feed dropped",
       "exit\r\nls\r\n",
       {"exit", "ls"},
       InputEnd::kEndOfInput},
      {"only one carriage return dropped", "a\r\r\n", {"a\r"}, InputEnd::kEndOfInput},
      {"carriage return elsewhere kept", "a\rb\n", {"a\rb"}, InputEnd::kEndOfInput},
      {"last line without line feed", "ls\nexit", {"ls", "exit"}, InputEnd::kEndOfInput},
      {"last line keeps its carriage return", "exit\r", {"exit\r"}, InputEnd::kEndOfInput},
      {"empty lines", "\n\n", {"", ""}, InputEnd::kEndOfInput},
      {"no input", "", {}, InputEnd::kEndOfInput},
      {"longest line with line feed", x65535 + "\nls\n", {x65535, "ls"}, InputEnd::kEndOfInput},
      {"one byte too long", "ls\n" + x65536 + "\nexit\n", {"ls"}, InputEnd::kTooLong},
      {"longest line with CRLF", x65534 + "\r\nls\n", {x65534, "ls"}, InputEnd::kEndOfInput},
      {"CRLF counts towards the limit", x65535 + "\r\nls\n", {}, InputEnd::kTooLong},
      {"longest last line without line feed", x65535, {x65535}, InputEnd::kEndOfInput},
      {"too long last line without line feed", x65536, {}, InputEnd::kTooLong},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadAll all = ReadLines(c.input);
    EXPECT_EQ(all.lines, c.lines);
    EXPECT_EQ(all.end, c.end);
  }
}

TEST(LineReaderTest, ReadsManyLinesAcrossBufferRefills) {
  std::string input;
  std::vector<std::string> expected;
  for (int i = 0; i < 20000; ++i) {
    expected.push_back("SELECT * FROM users WHERE id = " + std::to_string(i));
    input += expected.back() + (i % 2 == 0 ? "\n" : "\r\n");
  }
  ASSERT_GT(input.size(), 4 * kMaxLineBytes);
  const ReadAll all = ReadLines(input);
  EXPECT_EQ(all.lines, expected);
  EXPECT_EQ(all.end, InputEnd::kEndOfInput);
}

TEST(LineReaderTest, ReadFailureEndsTheInput) {
  Pipe pipe;
  // The write end of a pipe cannot be read.
  LineReader reader(pipe.fds[1]);
  std::string line;
  EXPECT_FALSE(reader.Next(&line));
  EXPECT_EQ(reader.end(), InputEnd::kReadFailed);
  // The failure sticks: a further call returns false again.
  EXPECT_FALSE(reader.Next(&line));
}

TEST(LineReaderTest, StopEndsABlockedReadAndDropsBufferedLines) {
  Pipe input;
  // Signalled once and used by both readers below, so a reader has to leave the count in place
  // when it stops.
  const int stop = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(stop, 0);
  ASSERT_EQ(::write(input.fds[1], "one\ntwo\n", 8), 8);
  LineReader reader(input.fds[0], stop);
  std::string line;
  ASSERT_TRUE(reader.Next(&line));
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(reader.Next(&line));
  EXPECT_EQ(line, "two");

  // The reader now waits on an empty pipe whose writer stays open; only the stop can end it.
  std::thread stopper([stop] {
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  EXPECT_FALSE(reader.Next(&line));
  EXPECT_EQ(reader.end(), InputEnd::kStopped);
  // Joined before the descriptor is closed, so the thread cannot write to a closed one. It does
  // not matter whether its write comes before or after the reader starts waiting, as the count
  // stays set.
  stopper.join();

  // With the stop already signalled, lines waiting in the input are not handed out.
  InputFile file("three\nfour\n");
  // A file is always ready to read, so here the stop competes with available input and has to win.
  LineReader second(file.fd(), stop);
  EXPECT_FALSE(second.Next(&line));
  EXPECT_EQ(second.end(), InputEnd::kStopped);
  ::close(stop);
}

}  // namespace
}  // namespace kelvane::shell
