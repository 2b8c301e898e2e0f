// LineReader: reads the shell's input one line at a time from a file descriptor.
//
// A line ends at a line feed; one carriage return right before the line feed is dropped; a last
// line without a line feed is still read. A line may take at most kMaxLineBytes bytes including
// its line end: the reader never holds more than that many unread bytes, so a longer line ends
// the input instead of growing the buffer.
//
// The reader can also watch a second descriptor, the stop descriptor: once that one is readable
// (an eventfd or the read end of a pipe that a signal thread writes), the reader hands out no
// further line, even one already buffered, and a read blocked on the input returns at once.
//
// Not thread-safe: one thread reads. The stop descriptor may be signalled from any thread.

#ifndef KELVANE_SHELL_LINE_READER_H_
#define KELVANE_SHELL_LINE_READER_H_

#include <cstddef>
#include <string>

namespace kelvane::shell {

// The longest line, its line end included.
inline constexpr std::size_t kMaxLineBytes = 65536;

// Why the reader stopped handing out lines.
enum class InputEnd {
  kNone,  // not ended yet
  kEndOfInput,
  kTooLong,  // no line feed within kMaxLineBytes bytes
  kReadFailed,
  kStopped,  // the stop descriptor became readable
};

class LineReader {
 public:
  // Reads from `fd`, which must stay open for the reader's life; the reader never closes it.
  // `stop_fd` is the stop descriptor, or -1 for none.
  explicit LineReader(int fd, int stop_fd = -1);

  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Stores the next line, without its line end, in *line and returns true. Returns false once
  // the input has ended for any reason (see end()); every later call returns false too.
  bool Next(std::string* line);

  // Why Next returned false (kNone while it has not).
  InputEnd end() const { return end_; }

 private:
  // Whether the stop descriptor is readable; waits for it or the input when `wait` is set.
  // Returns false when the input is ready (or polling is not needed).
  bool StopRequested(bool wait);
  // Reads more bytes into the buffer; false with end_ set when there are none.
  bool Fill();

  const int fd_;
  const int stop_fd_;
  std::string buffer_;
  std::size_t start_ = 0;  // first unread byte of buffer_
  bool eof_ = false;
  InputEnd end_ = InputEnd::kNone;
};

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_LINE_READER_H_
