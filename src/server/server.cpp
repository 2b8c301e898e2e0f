#include "server/server.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "log/logger.h"
#include "server/listen_address.h"
#include "server/session.h"
#include "server/socket_error.h"
#include "wire/reply.h"
#include "wire/stream.h"

namespace kelvane::server {

namespace {

using asio::ip::tcp;

// Connections beyond the limit that may be answered at once over TLS (each needs a handshake on
// a thread of its own); more are closed without an answer.
constexpr std::size_t kMaxRefusing = 16;

// "127.0.0.1:4444" or "[::1]:4444"; addresses of IPv4 clients on the dual-stack listener are
// shown in their IPv4 form.
std::string EndpointText(const tcp::endpoint& endpoint) {
  const asio::ip::address address = endpoint.address();
  const std::string text = AddressText(address);
  if (text.find(':') != std::string::npos) return fmt::format("[{}]:{}", text, endpoint.port());
  return fmt::format("{}:{}", text, endpoint.port());
}

// Takes what the client has sent and nobody read, up to a bound, without waiting: a socket
// closed with unread input is reset instead of closed, and the reset may overtake the last reply
// on its way.
void DrainInput(int fd) {
  char scratch[4096];
  for (std::size_t taken = 0; taken < 256 * 1024;) {
    const ssize_t got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (got <= 0) return;
    taken += static_cast<std::size_t>(got);
  }
}

// What failures name the listening address by: ":4444" for every address, else the host with
// the port ("127.0.0.1:4444", "[::1]:4444", "localhost:4444").
std::string ListenText(const std::string& host, std::int64_t port) {
  if (host.empty()) return fmt::format(":{}", port);
  if (host.find(':') != std::string::npos && !host.starts_with('[')) {
    return fmt::format("[{}]:{}", host, port);
  }
  return fmt::format("{}:{}", host, port);
}

std::string TooManyConnections(std::size_t limit) {
  return fmt::format("too many connections: this server serves at most {} at once", limit);
}

}  // namespace

struct Server::Listener {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  bool loopback = false;
};

struct Server::Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}

  tcp::socket socket;
  Peer peer;
  // Beyond the limit: answered with one error instead of being served.
  bool refused = false;
  // Guarded by Server::mutex_: the descriptor while the connection may still read (-1 after),
  // and whether its thread has finished its work and may be joined.
  int fd = -1;
  bool done = false;
  std::thread thread;
};

Server::Server(storage::Registry* registry, int stop_fd, Limits limits, Access access)
    : registry_(registry),
      stop_fd_(stop_fd),
      limits_(limits),
      access_(std::move(access)),
      pending_(limits.max_pending_bytes) {}

Server::~Server() {
  // Serve joins every connection before it returns; this covers a Serve that never ran.
  StopConnections();
}

bool Server::Listen(std::int64_t port, const std::string& host) {
  const std::string shown = ListenText(host, port);
  const auto fail = [&](std::string message) {
    log::Error("Failed to bind to port", {{"port", port}, {"error", Error(std::move(message))}});
    listeners_.clear();
    return false;
  };
  if (port < 0 || port > 65535) {
    return fail(fmt::format("listen tcp: address {}: invalid port", port));
  }
  std::vector<asio::ip::address> addresses;
  bool dual_stack = false;
  if (host.empty()) {
    // One dual-stack socket serves IPv4 and IPv6 clients alike; without IPv6, IPv4 alone.
    dual_stack = true;
    addresses.push_back(asio::ip::address_v6::any());
  } else {
    auto resolved = ResolveListenHost(host);
    if (!resolved) return fail(fmt::format("listen tcp {}: {}", shown, resolved.error().message()));
    addresses = *std::move(resolved);
  }
  int bound = static_cast<int>(port);
  for (asio::ip::address address : addresses) {
    auto listener = std::make_unique<Listener>();
    tcp::acceptor& acceptor = listener->acceptor;
    asio::error_code ec;
    acceptor.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (ec && dual_stack) {
      ec.clear();
      address = asio::ip::address_v4::any();
      acceptor.open(tcp::v4(), ec);
    }
    if (ec) return fail(fmt::format("listen tcp {}: socket: {}", shown, SocketErrorText(ec)));
    if (address.is_v6()) acceptor.set_option(asio::ip::v6_only(!dual_stack), ec);
    // Lets a restarted server take its port at once while old connections linger in TIME_WAIT;
    // a port that another program listens on still fails to bind.
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    // With port 0 and several addresses, the later ones take the port the first one got.
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(bound));
    if (acceptor.bind(endpoint, ec); ec) {
      return fail(fmt::format("listen tcp {}: bind: {}", shown, SocketErrorText(ec)));
    }
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
      return fail(fmt::format("listen tcp {}: listen: {}", shown, SocketErrorText(ec)));
    }
    // Accept only when poll reports a pending connection; non-blocking so that a connection
    // that vanishes in between cannot leave the loop stuck in accept.
    acceptor.non_blocking(true, ec);
    bound = acceptor.local_endpoint(ec).port();
    listener->loopback = !dual_stack && IsLoopback(address);
    if (!host.empty()) {
      log::Info("Listening", {{"address", EndpointText(acceptor.local_endpoint(ec))}});
    }
    listeners_.push_back(std::move(listener));
  }
  port_ = bound;
  log::Info("Running on port", {{"port", port}});
  if (!loopback_only()) {
    // Only listeners on loopback keep other machines out whatever the access options say.
    if (access_.users == nullptr && access_.allow_remote) {
      log::Warn("clients on other machines are served without a login",
                {{"option", "-insecure-allow-remote"}});
    }
    if (access_.users != nullptr && access_.tls == nullptr) {
      log::Warn("passwords are sent without TLS: anyone on the network path can read them",
                {{"option", "-users without -tls-cert"}});
    }
  }
  return true;
}

int Server::bound_port() const { return port_; }

bool Server::loopback_only() const {
  return !listeners_.empty() &&
         std::ranges::all_of(listeners_, [](const auto& listener) { return listener->loopback; });
}

void Server::Serve() {
  std::chrono::milliseconds pause{0};
  std::vector<pollfd> fds;
  while (!listeners_.empty()) {
    // During a pause only the stop and the reload are watched: a listener stays readable while
    // the connection that could not be taken waits in its queue.
    fds.clear();
    fds.push_back({stop_fd_, POLLIN, 0});
    fds.push_back({access_.reload_fd, POLLIN, 0});
    const bool pausing = pause.count() > 0;
    if (!pausing) {
      for (const auto& listener : listeners_) {
        fds.push_back({listener->acceptor.native_handle(), POLLIN, 0});
      }
    }
    // poll skips entries with a negative descriptor.
    const int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()),
                             pausing ? static_cast<int>(pause.count()) : -1);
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
    if (access_.reload_fd >= 0 && (fds[1].revents & POLLIN) != 0) Reload();
    pause = std::chrono::milliseconds::zero();
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      pause = std::max(pause, Accept(*listeners_[i - 2]));
    }
    ReapFinished();
  }
  for (auto& listener : listeners_) {
    asio::error_code ignored;
    listener->acceptor.close(ignored);
  }
  StopConnections();
}

void Server::Reload() {
  // Takes the signal (or event) so that the descriptor is quiet until the next one.
  char drained[256];
  (void)::read(access_.reload_fd, drained, sizeof drained);
  if (access_.users == nullptr) {
    log::Info("users file not reloaded: the server runs without -users");
    return;
  }
  auto count = access_.users->Reload();
  if (!count) {
    log::Error("users file not reloaded",
               {{"path", access_.users->path()}, {"error", count.error()}});
    return;
  }
  log::Info("users file reloaded",
            {{"path", access_.users->path()}, {"users", static_cast<std::int64_t>(*count)}});
}

std::chrono::milliseconds Server::Accept(Listener& listener) {
  tcp::acceptor& acceptor = listener.acceptor;
  asio::error_code ec;
  tcp::socket socket(listener.context);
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
  Peer& peer = connection->peer;
  peer.addresses = fmt::format("{}->{}", local_ec ? "?" : EndpointText(local),
                               remote_ec ? "?" : EndpointText(remote));
  peer.remote = remote_ec ? "?" : AddressText(remote.address());
  peer.loopback = !remote_ec && IsLoopback(remote.address());
  peer.accepted_at = std::chrono::steady_clock::now();

  std::size_t served;
  {
    MutexLock lock(mutex_);
    served = served_;
  }
  if (served >= limits_.max_connections) {
    if (!limit_episode_) {
      limit_episode_ = true;
      log::Warn("too many connections",
                {{"connections", static_cast<std::int64_t>(served)},
                 {"limit", static_cast<std::int64_t>(limits_.max_connections)}});
    }
    ++refused_in_episode_;
    Refuse(std::move(connection));
    return std::chrono::milliseconds::zero();
  }
  if (limit_episode_) {
    log::Info("connections accepted again",
              {{"connections", static_cast<std::int64_t>(served)},
               {"refused", static_cast<std::int64_t>(refused_in_episode_)}});
    limit_episode_ = false;
    refused_in_episode_ = 0;
  }
  StartConnection(std::move(connection));
  return std::chrono::milliseconds::zero();
}

void Server::Refuse(std::unique_ptr<Connection> connection) {
  const std::string message = TooManyConnections(limits_.max_connections);
  if (access_.tls == nullptr) {
    // Plain: the answer fits the socket's buffer, so it goes out at once or not at all, and no
    // thread is spent on it.
    const auto reply = wire::EncodeReply(wire::ErrorReply(message));
    if (reply) {
      (void)wire::SendAll(connection->socket.native_handle(), *reply,
                          std::chrono::steady_clock::now());
    }
    DrainInput(connection->socket.native_handle());
    asio::error_code ignored;
    connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
    return;
  }
  {
    MutexLock lock(mutex_);
    if (refusing_ >= kMaxRefusing) return;  // closed unanswered by the socket's destructor
    ++refusing_;
  }
  connection->refused = true;
  if (!StartConnection(std::move(connection))) {
    MutexLock lock(mutex_);
    --refusing_;
  }
}

bool Server::StartConnection(std::unique_ptr<Connection> connection) {
  MutexLock lock(mutex_);
  Connection& entry = *connection;
  entry.fd = entry.socket.native_handle();
  entry.peer.fd = entry.fd;
  const std::uint64_t id = next_id_++;
  connections_.emplace(id, std::move(connection));
  if (!entry.refused) ++served_;
  try {
    // The thread touches fd and done only under the lock, so it may start before `thread` is
    // assigned.
    entry.thread = std::thread([this, &entry] { HandleConnection(entry); });
  } catch (const std::system_error& e) {
    log::Error("Failed to accept connection",
               {{"error", Error(fmt::format("start connection thread: {}", e.what()))}});
    if (!entry.refused) --served_;
    connections_.erase(id);
    return false;
  }
  return true;
}

void Server::HandleConnection(Connection& connection) {
  const SessionContext context{
      .registry = registry_,
      .limits = &limits_,
      .access = &access_,
      .pending = &pending_,
      .stopping = &stopping_,
      .wait_unless_stopping =
          [this](std::chrono::steady_clock::time_point until) { return WaitUnlessStopping(until); },
  };
  if (connection.refused) {
    RefuseSession(context, connection.peer, TooManyConnections(limits_.max_connections));
  } else {
    ServeSession(context, connection.peer);
  }

  {
    // Once unregistered nobody else touches the descriptor, so it can be closed.
    MutexLock lock(mutex_);
    connection.fd = -1;
    connection.done = true;
    if (connection.refused) {
      --refusing_;
    } else {
      --served_;
    }
  }
  DrainInput(connection.socket.native_handle());
  asio::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
  connection.socket.close(ignored);
}

bool Server::WaitUnlessStopping(std::chrono::steady_clock::time_point until) {
  MutexLock lock(mutex_);
  lock.WaitUntil(stopped_, until, [this] { return stopping_.load(); });
  return !stopping_.load();
}

void Server::ReapFinished() {
  std::vector<std::unique_ptr<Connection>> finished;
  {
    MutexLock lock(mutex_);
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
    MutexLock lock(mutex_);
    stopping_.store(true);
    stopped_.notify_all();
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

bool Start(std::int64_t port, storage::Registry* registry, int stop_fd, Limits limits,
           Access access, const std::string& host) {
  Server server(registry, stop_fd, limits, std::move(access));
  if (!server.Listen(port, host)) return false;
  server.Serve();
  return true;
}

}  // namespace kelvane::server
