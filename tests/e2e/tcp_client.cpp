/*
 * Talks to a server on the loopback address through one blocking socket. Incoming bytes pass
 * through a single buffer, pending_: Fill appends what the socket delivers, ReadLine cuts lines
 * off its front and ReadToEnd takes all of it. Each read turns its limit into one deadline at the
 * start, so many small arrivals cannot stretch the wait. A timeout leaves the client usable, while
 * the end of the connection is remembered in ended_ and stops further reading.
 */
#include "e2e/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kelvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

TcpClient::TcpClient(int port) : TcpClient(port, 0) {}

TcpClient::TcpClient(int port, int receive_buffer_bytes) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // A size of 0 leaves the system's default buffer in place.
  if (receive_buffer_bytes > 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes,
                                               sizeof receive_buffer_bytes) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    // Resetting the descriptor makes connected() false and keeps the destructor from closing it a
    // second time.
    fd_ = -1;
  }
}

TcpClient::~TcpClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool TcpClient::Send(std::string_view text) {
  while (!text.empty()) {
    // The system may take just part of the text: if 4 of 10 bytes go out, the loop sends the other
    // 6. MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE
    // would kill the test program.
    const ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void TcpClient::CloseSending() { ::shutdown(fd_, SHUT_WR); }

bool TcpClient::Fill(Clock::time_point deadline) {
  if (ended_ || fd_ < 0) return false;
  while (true) {
    // Rounding up keeps a remainder such as 0.3 ms as a 1 ms wait instead of giving up early. The
    // time left is worked out again on each pass, so interrupted calls do not extend the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd poll_fd = {fd_, POLLIN, 0};
    const int ready = ::poll(&poll_fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 is an orderly close and a negative value a failure; both end the stream for good.
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    pending_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

std::optional<std::string> TcpClient::ReadLine(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    // The buffer is searched before the socket is read, since one arrival can hold several lines.
    // With "a\nb" buffered, the call returns "a\n" and keeps "b" for later, even if the connection
    // has ended.
    const std::size_t feed = pending_.find('\n');
    if (feed != std::string::npos) {
      std::string line = pending_.substr(0, feed + 1);
      pending_.erase(0, feed + 1);
      return line;
    }
    if (!Fill(deadline)) return std::nullopt;
  }
}

std::optional<std::string> TcpClient::ReadToEnd(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Fill(deadline)) {
  }
  // On a timeout the bytes received so far stay in pending_, where a later read finds them.
  if (!ended_) return std::nullopt;
  std::string all;
  all.swap(pending_);
  return all;
}

std::optional<std::string> TcpClient::Ask(std::string_view request) {
  if (!Send(request)) return std::nullopt;
  // Returns the oldest unread line, so earlier replies must have been read before asking again.
  return ReadLine();
}

bool TcpClient::WaitUntilUnread(std::size_t bytes, std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (fd_ >= 0) {
    // Counts bytes still in the system's buffer, not those already moved to pending_. It is polled
    // because waiting for readability would end at the first byte.
    int unread = 0;
    if (::ioctl(fd_, FIONREAD, &unread) != 0) return false;
    if (static_cast<std::size_t>(unread) >= bytes) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int FreePort() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  socklen_t length = sizeof address;
  int port = -1;
  // The port is still 0 here, which asks the system to choose one; getsockname then writes the
  // chosen port into the same structure. If either call fails, the result stays -1.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin6_port);
  }
  ::close(fd);
  return port;
}

}  // namespace kelvane::testing
