/*
 * Connects a socket, wraps it in a plain or TLS stream, and exchanges lines over that stream. Open
 * does the setup, and RoundTrip then works through the stream alone. Unread bytes in pending_ and
 * the count in replies_to_drop_ carry over between calls, while broken_, once set, stays set and
 * refuses further requests.
 */
#include "client/connection.h"

#include <asio.hpp>
#include <utility>

#include "server/socket_error.h"
#include "wire/tls.h"

namespace kelvane::client {

namespace {

using asio::ip::tcp;

// How long the TLS handshake may take once the connection is made.
constexpr std::chrono::seconds kHandshakeTimeout{30};

}  // namespace

// Members are destroyed in reverse order: the stream before the socket whose descriptor it uses,
// and the socket before its context.
struct Connection::Socket {
  asio::io_context context;
  tcp::socket socket{context};
  std::unique_ptr<wire::Stream> stream;
};

Expected<std::unique_ptr<Connection>> Connection::Open(const Address& address, int stop_fd,
                                                       const ConnectOptions& options) {
  const std::string peer = address.ToString();
  std::shared_ptr<const wire::TlsClientContext> tls;
  // Made before the host is resolved, so a failure here opens no connection.
  if (options.tls) {
    auto made = wire::TlsClientContext::Make(options.ca_file);
    if (!made) return Fail(std::move(made.error()).Wrap(fmt::format("connect {}: ", peer)));
    tls = *std::move(made);
  }
  auto socket = std::make_unique<Socket>();
  asio::error_code ec;
  tcp::resolver resolver(socket->context);
  const auto endpoints = resolver.resolve(address.host, std::to_string(address.port), ec);
  if (ec) return Failf("connect {}: {}", peer, server::SocketErrorText(ec));
  asio::connect(socket->socket, endpoints, ec);
  if (ec) return Failf("connect {}: {}", peer, server::SocketErrorText(ec));
  // native_handle does not release the descriptor; the asio socket goes on owning it.
  const int fd = socket->socket.native_handle();
  if (tls != nullptr) {
    // The deadline is counted from here, so time spent resolving and connecting does not use it
    // up.
    auto stream = tls->Connect(fd, address.host, wire::Clock::now() + kHandshakeTimeout, stop_fd);
    if (!stream) return Fail(std::move(stream.error()).Wrap(fmt::format("connect {}: ", peer)));
    socket->stream = *std::move(stream);
  } else {
    socket->stream = std::make_unique<wire::PlainStream>(fd, stop_fd);
  }
  return std::make_unique<Connection>(Passkey{}, std::move(socket), peer, stop_fd);
}

Connection::Connection(Passkey, std::unique_ptr<Socket> socket, std::string peer, int stop_fd)
    : socket_(std::move(socket)), peer_(std::move(peer)), stop_fd_(stop_fd) {}

Connection::~Connection() {
  // The stream is closed first, while its descriptor is still open.
  socket_->stream->Close();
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
  wire::Stream& stream = *socket_->stream;
  // Part of the line may have gone out before the failure, so another request could not follow it
  // cleanly.
  if (Status sent = stream.Write(request, wire::kNoDeadline); !sent) {
    return Broken(fmt::format("send to {}: {}", peer_, sent.error().message()));
  }
  char chunk[64 * 1024];
  while (true) {
    // Buffered lines are used up before reading more. With replies_to_drop_ at 1 and pending_
    // holding "a\nb\n", "a" is dropped and "b" returned.
    if (const auto feed = pending_.find('\n'); feed != std::string::npos) {
      std::string line = pending_.substr(0, feed);
      pending_.erase(0, feed + 1);
      if (replies_to_drop_ == 0) return line;
      --replies_to_drop_;
      continue;
    }
    stream.set_second_cancel_fd(interrupt_fd_);
    auto got = stream.Read(std::span<char>(chunk, sizeof chunk), wire::kNoDeadline);
    if (!got) {
      // A reply received halfway stays in pending_ and is completed by a later read, so the drop
      // count is in whole lines.
      if (stream.interrupted() && stream.interrupted_by() == interrupt_fd_) {
        // The shell goes on: the reply to this request, when it comes, belongs to nobody.
        ++replies_to_drop_;
        return Fail("interrupted while waiting for the server");
      }
      // The shell ends at its next prompt, so the reply left on the way does not matter.
      if (stream.interrupted()) return Fail("interrupted while waiting for the server");
      return Broken(fmt::format("receive from {}: {}", peer_, got.error().message()));
    }
    // Zero bytes means the end of the stream; an incomplete line in pending_ is not returned as a
    // reply.
    if (*got == 0) return Broken(fmt::format("connection to {} closed by the server", peer_));
    pending_.append(chunk, *got);
  }
}

}  // namespace kelvane::client
