#include "server/timed_send.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace kelvane::server {

Status SendWithin(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                  std::string_view peer) {
  using Clock = std::chrono::steady_clock;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Failf("write tcp {}: {}", peer, SystemErrorText(errno));
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Failf("write tcp {}: i/o timeout", peer);
    // Woken by room in the send buffer, by the peer going away, or by our own shutdown.
    pollfd ready = {fd, POLLOUT, 0};
    const int wait_ms = static_cast<int>(std::min<long long>(left.count(), 60'000));
    if (::poll(&ready, 1, wait_ms) < 0 && errno != EINTR) {
      return Failf("write tcp {}: {}", peer, SystemErrorText(errno));
    }
  }
  return Ok();
}

}  // namespace kelvane::server
