#include "client/connection.h"

#include <poll.h>

#include <asio.hpp>
#include <cerrno>
#include <utility>

#include "server/socket_error.h"

namespace kelvane::client {

namespace {

using asio::ip::tcp;

}  // namespace

struct Connection::Socket {
  asio::io_context context;
  tcp::socket socket{context};
};

Expected<std::unique_ptr<Connection>> Connection::Open(const Address& address, int stop_fd) {
  const std::string peer = address.ToString();
  auto socket = std::make_unique<Socket>();
  asio::error_code ec;
  tcp::resolver resolver(socket->context);
  const auto endpoints = resolver.resolve(address.host, std::to_string(address.port), ec);
  if (ec) return Failf("connect {}: {}", peer, server::SocketErrorText(ec));
  asio::connect(socket->socket, endpoints, ec);
  if (ec) return Failf("connect {}: {}", peer, server::SocketErrorText(ec));
  return std::make_unique<Connection>(Passkey{}, std::move(socket), peer, stop_fd);
}

Connection::Connection(Passkey, std::unique_ptr<Socket> socket, std::string peer, int stop_fd)
    : socket_(std::move(socket)), peer_(std::move(peer)), stop_fd_(stop_fd) {}

Connection::~Connection() {
  asio::error_code ignored;
  socket_->socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket_->socket.close(ignored);
}

std::unexpected<Error> Connection::Broken(std::string reason) {
  broken_ = true;
  return Fail(std::move(reason));
}

Expected<std::string> Connection::RoundTrip(std::string_view request) {
  if (broken_) return Failf("connection to {} is closed", peer_);
  asio::error_code ec;
  asio::write(socket_->socket, asio::buffer(request.data(), request.size()), ec);
  if (ec) return Broken(fmt::format("send to {}: {}", peer_, server::SocketErrorText(ec)));

  char chunk[64 * 1024];
  while (true) {
    if (const auto feed = pending_.find('\n'); feed != std::string::npos) {
      std::string line = pending_.substr(0, feed);
      pending_.erase(0, feed + 1);
      if (replies_to_drop_ == 0) return line;
      --replies_to_drop_;
      continue;
    }
    pollfd fds[3] = {{socket_->socket.native_handle(), POLLIN, 0},
                     {stop_fd_, POLLIN, 0},
                     {interrupt_fd_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return Broken(fmt::format("wait for {}: {}", peer_, SystemErrorText(errno)));
    }
    if ((fds[1].revents & POLLIN) != 0) {
      // The shell ends at its next prompt, so the reply left on the way does not matter.
      return Fail("interrupted while waiting for the server");
    }
    if ((fds[2].revents & POLLIN) != 0) {
      // The shell goes on: the reply to this request, when it comes, belongs to nobody.
      ++replies_to_drop_;
      return Fail("interrupted while waiting for the server");
    }
    const std::size_t got = socket_->socket.read_some(asio::buffer(chunk), ec);
    if (ec == asio::error::eof) {
      return Broken(fmt::format("connection to {} closed by the server", peer_));
    }
    if (ec) return Broken(fmt::format("receive from {}: {}", peer_, server::SocketErrorText(ec)));
    pending_.append(chunk, got);
  }
}

}  // namespace kelvane::client
