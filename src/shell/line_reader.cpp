#include "shell/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane::shell {

LineReader::LineReader(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

bool LineReader::Next(std::string* line) {
  if (end_ != InputEnd::kNone) return false;
  // Lines already buffered count as input not yet taken: after a stop none of them runs.
  if (StopRequested(false)) {
    end_ = InputEnd::kStopped;
    return false;
  }
  std::size_t scanned = start_;
  while (true) {
    const std::size_t feed = buffer_.find('\n', scanned);
    if (feed != std::string::npos) {
      std::size_t length = feed - start_;
      if (length > 0 && buffer_[feed - 1] == '\r') --length;
      line->assign(buffer_, start_, length);
      start_ = feed + 1;
      return true;
    }
    scanned = buffer_.size();
    const std::size_t pending = buffer_.size() - start_;
    if (pending >= kMaxLineBytes) {
      end_ = InputEnd::kTooLong;
      return false;
    }
    if (eof_) {
      if (pending == 0) {
        end_ = InputEnd::kEndOfInput;
        return false;
      }
      line->assign(buffer_, start_, pending);
      start_ = buffer_.size();
      return true;
    }
    // Fill moves the unread bytes to the front of the buffer.
    scanned -= start_;
    if (!Fill()) return false;
  }
}

bool LineReader::StopRequested(bool wait) {
  if (stop_fd_ < 0) return false;
  pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
  while (true) {
    const int ready = ::poll(fds, wait ? 2 : 1, wait ? -1 : 0);
    if (ready >= 0) return (fds[0].revents & POLLIN) != 0;
    // A failed poll says nothing about the input; the read that follows reports its state.
    if (errno != EINTR) return false;
  }
}

bool LineReader::Fill() {
  buffer_.erase(0, start_);
  start_ = 0;
  if (StopRequested(true)) {
    end_ = InputEnd::kStopped;
    return false;
  }
  const std::size_t room = kMaxLineBytes - buffer_.size();
  const std::size_t old_size = buffer_.size();
  buffer_.resize(old_size + room);
  ssize_t got;
  do {
    got = ::read(fd_, buffer_.data() + old_size, room);
  } while (got < 0 && errno == EINTR);
  buffer_.resize(old_size + (got > 0 ? static_cast<std::size_t>(got) : 0));
  if (got < 0) {
    end_ = InputEnd::kReadFailed;
    return false;
  }
  if (got == 0) eof_ = true;
  return true;
}

}  // namespace kelvane::shell
