#include "server/server.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "log/logger.h"
#include "server/request_framer.h"
#include "server/socket_error.h"
#include "server/timed_send.h"
#include "server/wire.h"

namespace kelvane::server {

namespace {

using asio::ip::tcp;

// How many bytes one read takes from a connection.
constexpr std::size_t kReadChunk = 64 * 1024;

// "127.0.0.1:4444" or "[::1]:4444"; addresses of IPv4 clients on the dual-stack listener are
// shown in their IPv4 form.
std::string EndpointText(const tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

}  // namespace

struct Server::Listener {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  int port = 0;
};

struct Server::Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}

  tcp::socket socket;
  // "local->remote", for failure texts.
  std::string addresses;
  // Guarded by Server::mutex_: the descriptor while the connection may still read (-1 after),
  // and whether its thread has finished its work and may be joined.
  int fd = -1;
  bool done = false;
  std::thread thread;
};

Server::Server(storage::Registry* registry, int stop_fd, Limits limits)
    : registry_(registry),
      stop_fd_(stop_fd),
      limits_(limits),
      listener_(std::make_unique<Listener>()) {}

Server::~Server() {
  // Serve joins every connection before it returns; this covers a Serve that never ran.
  StopConnections();
}

bool Server::Listen(std::int64_t port) {
  const auto fail = [port](std::string_view operation, const asio::error_code& ec) {
    log::Error("Failed to bind to port",
               {{"port", port},
                {"error", Error(fmt::format("listen tcp :{}: {}: {}", port, operation,
                                            SocketErrorText(ec)))}});
    return false;
  };
  if (port < 0 || port > 65535) {
    log::Error("Failed to bind to port",
               {{"port", port},
                {"error", Error(fmt::format("listen tcp: address {}: invalid port", port))}});
    return false;
  }
  tcp::acceptor& acceptor = listener_->acceptor;
  asio::error_code ec;
  // One dual-stack socket serves IPv4 and IPv6 clients alike; without IPv6, IPv4 alone.
  acceptor.open(tcp::v6(), ec);
  const bool dual_stack = !ec;
  if (!dual_stack) {
    ec.clear();
    acceptor.open(tcp::v4(), ec);
    if (ec) return fail("socket", ec);
  } else {
    acceptor.set_option(asio::ip::v6_only(false), ec);
  }
  // Lets a restarted server take its port at once while old connections linger in TIME_WAIT;
  // a port that another program listens on still fails to bind.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  const tcp::endpoint endpoint(dual_stack ? asio::ip::address(asio::ip::address_v6::any())
                                          : asio::ip::address(asio::ip::address_v4::any()),
                               static_cast<unsigned short>(port));
  asio::error_code ignored;
  if (acceptor.bind(endpoint, ec); ec) {
    acceptor.close(ignored);
    return fail("bind", ec);
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    acceptor.close(ignored);
    return fail("listen", ec);
  }
  // Accept only when poll reports a pending connection; non-blocking so that a connection that
  // vanishes in between cannot leave the loop stuck in accept.
  acceptor.non_blocking(true, ec);
  listener_->port = acceptor.local_endpoint(ec).port();
  log::Info("Running on port", {{"port", port}});
  return true;
}

int Server::bound_port() const { return listener_->port; }

void Server::Serve() {
  tcp::acceptor& acceptor = listener_->acceptor;
  std::chrono::milliseconds pause{0};
  while (acceptor.is_open()) {
    // During a pause only the stop is watched: the listener stays readable while the connection
    // that could not be taken waits in its queue.
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {acceptor.native_handle(), POLLIN, 0}};
    const bool pausing = pause.count() > 0;
    pollfd* const watched = stop_fd_ >= 0 ? fds : fds + 1;
    const nfds_t count = (stop_fd_ >= 0 ? 1 : 0) + (pausing ? 0 : 1);
    const int ready = ::poll(watched, count, pausing ? static_cast<int>(pause.count()) : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int poll_errno = errno;
      const AcceptBackoff::Decision decision = backoff_.OnFailure(poll_errno);
      if (decision.log) {
        log::Error("Failed to accept connection",
                   {{"error", SystemError("poll", "listener", poll_errno)}});
      }
      pause = decision.pause;
      continue;
    }
    if (stop_fd_ >= 0 && (fds[0].revents & POLLIN) != 0) break;
    pause = Accept();
    ReapFinished();
  }
  asio::error_code ignored;
  acceptor.close(ignored);
  StopConnections();
}

std::chrono::milliseconds Server::Accept() {
  tcp::acceptor& acceptor = listener_->acceptor;
  asio::error_code ec;
  tcp::socket socket(listener_->context);
  acceptor.accept(socket, ec);
  // Nothing to take after all, or a client that gave up before it was taken: neither is a
  // failure of the server.
  if (ec == asio::error::would_block || ec == asio::error::try_again ||
      ec == asio::error::connection_aborted || ec == asio::error::interrupted) {
    return std::chrono::milliseconds::zero();
  }
  if (ec) {
    const AcceptBackoff::Decision decision =
        backoff_.OnFailure(ec.category() == asio::system_category() ? ec.value() : 0);
    if (decision.log) {
      asio::error_code ignored;
      const std::string listening = EndpointText(acceptor.local_endpoint(ignored));
      log::Error("Failed to accept connection",
                 {{"error", Error(fmt::format("accept tcp {}: accept4: {}", listening,
                                              SocketErrorText(ec)))}});
    }
    return decision.pause;
  }
  backoff_.OnSuccess();
  auto connection = std::make_unique<Connection>(std::move(socket));
  asio::error_code local_ec;
  asio::error_code remote_ec;
  const tcp::endpoint local = connection->socket.local_endpoint(local_ec);
  const tcp::endpoint remote = connection->socket.remote_endpoint(remote_ec);
  connection->addresses = fmt::format("{}->{}", local_ec ? "?" : EndpointText(local),
                                      remote_ec ? "?" : EndpointText(remote));
  StartConnection(std::move(connection));
  return std::chrono::milliseconds::zero();
}

void Server::StartConnection(std::unique_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  Connection& entry = *connection;
  entry.fd = entry.socket.native_handle();
  const std::uint64_t id = next_id_++;
  connections_.emplace(id, std::move(connection));
  try {
    // The thread touches fd and done only under the lock, so it may start before `thread` is
    // assigned.
    entry.thread = std::thread([this, &entry] { HandleConnection(entry); });
  } catch (const std::system_error& e) {
    log::Error("Failed to accept connection",
               {{"error", Error(fmt::format("start connection thread: {}", e.what()))}});
    connections_.erase(id);
  }
}

void Server::HandleConnection(Connection& connection) {
  tcp::socket& socket = connection.socket;
  engine::Engine engine(nullptr, registry_);
  RequestFramer framer(limits_.max_request_bytes);
  std::vector<char> chunk(kReadChunk);

  const auto reply = [&](const query::Result& result) -> Status {
    auto text = EncodeReply(result);
    if (!text) return Fail(text.error());
    return SendWithin(socket.native_handle(), *text,
                      std::chrono::steady_clock::now() + limits_.write_timeout,
                      connection.addresses);
  };
  const auto refuse = [&](const Error& error) {
    log::Error("decode error", {{"error", error}});
    query::Result result;
    result.error = fmt::format("Invalid request format: {}", error.message());
    // The connection closes either way; a client that cannot take the reply loses nothing more.
    (void)reply(result);
  };

  while (true) {
    std::string text;
    auto step = framer.Take(&text);
    if (!step) {
      // A value cut short by our own shutdown is not the client's mistake.
      if (!stopping_.load()) refuse(step.error());
      break;
    }
    if (*step == RequestFramer::Step::kEnd) break;
    if (*step == RequestFramer::Step::kNeedMore) {
      asio::error_code ec;
      // Never more than the framer takes: a value beyond the bound is not buffered.
      const std::size_t got =
          socket.read_some(asio::buffer(chunk.data(), std::min(chunk.size(), framer.room())), ec);
      if (ec == asio::error::eof) {
        framer.CloseInput();
      } else if (ec) {
        if (!stopping_.load()) {
          refuse(Error(fmt::format("read tcp {}: {}", connection.addresses, SocketErrorText(ec))));
        }
        break;
      } else {
        framer.Append(std::string_view(chunk.data(), got));
      }
      continue;
    }

    auto query = DecodeRequest(text);
    if (!query) {
      refuse(query.error());
      break;
    }
    // Requests that arrive while the server stops are not started.
    if (stopping_.load()) break;
    if (*query == "exit" || *query == "\\q") break;

    auto result = engine.Execute(*query);
    if (!result) {
      query::Result failure;
      failure.error = result.error().message();
      result = std::move(failure);
    }
    if (Status sent = reply(*result); !sent) {
      // A reply cut off by our own shutdown is no failure worth a record.
      if (!stopping_.load()) log::Error("encode error", {{"error", sent.error()}});
      break;
    }
  }

  {
    // Once unregistered nobody else touches the descriptor, so it can be closed.
    std::lock_guard lock(mutex_);
    connection.fd = -1;
    connection.done = true;
  }
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void Server::ReapFinished() {
  std::vector<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->second->done) {
        finished.push_back(std::move(it->second));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : finished) connection->thread.join();
}

void Server::StopConnections() {
  std::map<std::uint64_t, std::unique_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    stopping_.store(true);
    // Reads blocked on these sockets now see the end of input, and a send blocked on a client
    // that does not read fails at once instead of holding up the save. A statement already
    // running still finishes; its reply is not sent.
    for (auto& [id, connection] : connections_) {
      if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
    }
    all.swap(connections_);
  }
  for (auto& [id, connection] : all) {
    if (connection->thread.joinable()) connection->thread.join();
  }
}

bool Start(std::int64_t port, storage::Registry* registry, int stop_fd, Limits limits) {
  Server server(registry, stop_fd, limits);
  if (!server.Listen(port)) return false;
  server.Serve();
  return true;
}

}  // namespace kelvane::server
