/*
 * Words a socket error by its category: platform codes through SystemErrorText, others with asio's
 * own message except EOF.
 */
#include "server/socket_error.h"

#include "base/error.h"

namespace kelvane::server {

std::string SocketErrorText(const asio::error_code& ec) {
  if (ec.category() == asio::system_category()) return SystemErrorText(ec.value());
  if (ec == asio::error::eof) return "EOF";
  return ec.message();
}

}  // namespace kelvane::server
