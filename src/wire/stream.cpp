#include "wire/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace kelvane::wire {

namespace {

// The milliseconds poll may wait on the way to `deadline`; -1 for none. A long wait is cut into
// minutes so that the number stays in range.
int WaitMs(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

// Waits for `events` on `fd`; a wait for input also ends once one of `cancel_fds` (-1: none) is
// readable, which is stored in `*interrupted_by`.
Status WaitForFd(int fd, short events, Deadline deadline, std::span<const int> cancel_fds,
                 bool* interrupted, int* interrupted_by) {
  while (true) {
    if (deadline != kNoDeadline && Clock::now() >= deadline) {
      return Fail(std::string(kTimeoutReason));
    }
    pollfd fds[3] = {{fd, events, 0}};
    nfds_t watched = 1;
    if (events == POLLIN) {
      for (const int cancel_fd : cancel_fds) {
        if (cancel_fd >= 0) fds[watched++] = {cancel_fd, POLLIN, 0};
      }
    }
    const int ready = ::poll(fds, watched, WaitMs(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemErrorText(errno));
    }
    for (nfds_t i = 1; i < watched; ++i) {
      if ((fds[i].revents & POLLIN) != 0) {
        *interrupted = true;
        *interrupted_by = fds[i].fd;
        return Fail("interrupted");
      }
    }
    // Readiness, an error or a hang-up: the next call on the socket tells which.
    if (fds[0].revents != 0) return Ok();
  }
}

}  // namespace

Stream::Stream(int fd, int cancel_fd) : fd_(fd), cancel_fd_(cancel_fd) {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

Status Stream::WaitFor(short events, Deadline deadline) {
  const int cancel_fds[] = {cancel_fd_, second_cancel_fd_};
  return WaitForFd(fd_, events, deadline, cancel_fds, &interrupted_, &interrupted_by_);
}

Status SendAll(int fd, std::string_view bytes, Deadline deadline) {
  bool unused = false;
  int unused_fd = -1;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(SystemErrorText(errno));
    // Woken by room in the send buffer, by the peer going away, or by our own shutdown.
    if (Status ready = WaitForFd(fd, POLLOUT, deadline, {}, &unused, &unused_fd); !ready) {
      return ready;
    }
  }
  return Ok();
}

PlainStream::PlainStream(int fd, int cancel_fd) : Stream(fd, cancel_fd) {}

Expected<std::size_t> PlainStream::Read(std::span<char> into, Deadline deadline) {
  interrupted_ = false;
  while (true) {
    const ssize_t got = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(SystemErrorText(errno));
    if (Status ready = WaitFor(POLLIN, deadline); !ready) return Fail(ready.error());
  }
}

Status PlainStream::Write(std::string_view bytes, Deadline deadline) {
  return SendAll(fd_, bytes, deadline);
}

Expected<std::optional<unsigned char>> PeekByte(int fd, Deadline deadline) {
  bool unused = false;
  int unused_fd = -1;
  while (true) {
    unsigned char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 1) return byte;
    if (got == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail(SystemErrorText(errno));
    if (Status ready = WaitForFd(fd, POLLIN, deadline, {}, &unused, &unused_fd); !ready) {
      return Fail(ready.error());
    }
  }
}

}  // namespace kelvane::wire
