// The text of a socket failure, for messages of the form "<operation> <peer>: <reason>".

#ifndef KELVANE_SERVER_SOCKET_ERROR_H_
#define KELVANE_SERVER_SOCKET_ERROR_H_

#include <asio.hpp>
#include <string>

namespace kelvane::server {

// The lower-case reason for a socket failure, as platform failures read elsewhere; "EOF" for
// the end of the stream.
std::string SocketErrorText(const asio::error_code& ec);

}  // namespace kelvane::server

#endif  // KELVANE_SERVER_SOCKET_ERROR_H_
