/*
 * Passes the deadline through to the wire layer's send and names the operation and peer in front
 * of any failure.
 */
#include "server/timed_send.h"

#include "wire/stream.h"

namespace kelvane::server {

Status SendWithin(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline,
                  std::string_view peer) {
  if (Status sent = wire::SendAll(fd, bytes, deadline); !sent) {
    return Fail(std::move(sent.error()).Wrap(fmt::format("write tcp {}: ", peer)));
  }
  return Ok();
}

}  // namespace kelvane::server
