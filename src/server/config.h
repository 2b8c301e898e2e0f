// How a query server is set up: its limits, and who may use it how.
//
// Plain values, copied into the server when it is made.

#ifndef KELVANE_SERVER_CONFIG_H_
#define KELVANE_SERVER_CONFIG_H_

#include <chrono>
#include <cstddef>
#include <memory>

#include "server/authenticator.h"
#include "server/pending_bytes.h"
#include "server/request_framer.h"
#include "wire/tls.h"

namespace kelvane::server {

struct Limits {
  // The longest request value taken, in bytes.
  std::size_t max_request_bytes = RequestFramer::kDefaultMaxValueBytes;
  // How long one reply may take to be written before its connection is closed.
  std::chrono::milliseconds write_timeout = std::chrono::seconds(30);
  // How long a request may take to arrive whole once its first byte has come; also the time a
  // connection has for its TLS handshake and its login.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
  // The most connections served at once.
  std::size_t max_connections = 1000;
  // The most bytes held for unfinished requests across all connections (see pending_bytes.h).
  std::size_t max_pending_bytes = PendingBytes::kDefaultLimit;
};

struct Access {
  // Checks logins; null: no users, so statements run without a login, from this machine only
  // unless allow_remote holds.
  std::shared_ptr<Authenticator> users;
  // Without users: serve clients on other machines too.
  bool allow_remote = false;
  // Serves TLS connections only; null: plain connections.
  std::shared_ptr<const wire::TlsServerContext> tls;
  // Readable when the users file is to be read again (SIGHUP); -1: never. The server reads it
  // empty when it is a signalfd or an eventfd.
  int reload_fd = -1;
};

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_CONFIG_H_
