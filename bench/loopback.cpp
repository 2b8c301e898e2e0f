#include "bench/loopback.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>

#include "bench/sqlite.h"
#include "query/result.h"
#include "value/cell.h"
#include "value/row.h"
#include "wire/reply.h"
#include "wire/request.h"
#include "wire/stream.h"

namespace kelvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Owns a socket descriptor.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Leaves -1 in the source, so the descriptor is closed by exactly one owner however often the
  // Socket is moved.
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The Socket owns the descriptor from the first line, so the early returns close it. The port and
// address are converted to network byte order, as sockaddr_in needs.
Expected<Socket> ConnectLoopback(int port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return Fail(SystemError("socket", "tcp", errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return Fail(SystemError("connect", fmt::format("127.0.0.1:{}", port), errno));
  }
  // Requests are small and each waits for its reply: do not let Nagle hold them back.
  const int one = 1;
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return socket;
}

// send may accept only part of the text, so the loop drops what went out and offers the rest: 100
// bytes with 60 accepted leaves 40 for the next turn. MSG_NOSIGNAL makes a closed peer an EPIPE
// error here instead of a SIGPIPE that would end the process.
Status SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("send", "socket", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return Ok();
}

// What arrived on `fd`, at most `size` bytes; 0 at the end of input.
Expected<std::size_t> ReceiveSome(int fd, char* into, std::size_t size) {
  while (true) {
    const ssize_t got = ::recv(fd, into, size, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    // An interrupted call received nothing, so it is simply repeated; other errors go to the
    // caller.
    if (errno != EINTR) return Fail(SystemError("recv", "socket", errno));
  }
}

// Reads through the next line feed from `receive` (called as ReceiveSome is). `buffer` keeps
// what arrived after it for the next call. Returns false at a clean end of input before any byte
// of a new line.
template <typename Receive>
Expected<bool> ReadLineFrom(Receive&& receive, std::string* buffer, std::string* line) {
  // Marks how much of the buffer is known to hold no line feed, so a long line arriving in many
  // chunks is not searched again from its start. It begins at 0 because the buffer may already
  // hold a whole line from the previous call.
  std::size_t scanned = 0;
  while (true) {
    if (const std::size_t end = buffer->find('\n', scanned); end != std::string::npos) {
      // The line feed is dropped from the line and from the buffer: "ab\ncd" gives the line "ab"
      // and leaves "cd" for the next call.
      line->assign(*buffer, 0, end);
      buffer->erase(0, end + 1);
      return true;
    }
    scanned = buffer->size();
    char chunk[16384];
    Expected<std::size_t> got = receive(chunk, sizeof(chunk));
    if (!got) return Fail(std::move(got.error()));
    // End of input is normal only between lines. Leftover text means the peer stopped halfway
    // through a reply or request, which is reported as a failure.
    if (*got == 0) {
      if (buffer->empty()) return false;
      return Fail("recv socket: connection closed inside a line");
    }
    buffer->append(chunk, *got);
  }
}

Expected<bool> ReadLine(int fd, std::string* buffer, std::string* line) {
  return ReadLineFrom([fd](char* into, std::size_t size) { return ReceiveSome(fd, into, size); },
                      buffer, line);
}

// One client's connection to the server: the socket, and over it a TLS stream when the client
// speaks TLS. A plain connection uses the socket directly, in blocking calls.
class Channel {
 public:
  static Expected<Channel> Open(const LoadOptions& options) {
    Expected<Socket> socket = ConnectLoopback(options.port);
    if (!socket) return Fail(std::move(socket.error()));
    // The channel takes the socket before the handshake, so a failed handshake closes it on
    // return. Moving the channel out afterwards keeps the same descriptor number, which the TLS
    // stream was given.
    Channel channel(std::move(*socket));
    if (options.tls != nullptr) {
      Expected<std::unique_ptr<wire::Stream>> stream =
          options.tls->Connect(channel.socket_.get(), "127.0.0.1", wire::kNoDeadline);
      if (!stream) return Fail(std::move(stream.error()).Wrap("tls handshake: "));
      channel.tls_ = std::move(*stream);
    }
    return channel;
  }
  // A moved-from channel has a null stream and a descriptor of -1, so its destructor neither ends
  // TLS nor closes the socket under the new owner.
  Channel(Channel&&) = default;
  Channel& operator=(Channel&&) = delete;
  // Ends TLS with its close_notify, so that the server reads a clean end of the connection.
  ~Channel() {
    if (tls_ != nullptr) tls_->Close();
  }

  Status Send(std::string_view bytes) {
    if (tls_ != nullptr) return tls_->Write(bytes, wire::kNoDeadline);
    return SendAll(socket_.get(), bytes);
  }

  Expected<bool> ReadLine(std::string* buffer, std::string* line) {
    if (tls_ == nullptr) return bench::ReadLine(socket_.get(), buffer, line);
    return ReadLineFrom(
        [this](char* into, std::size_t size) {
          return tls_->Read(std::span<char>(into, size), wire::kNoDeadline);
        },
        buffer, line);
  }

 private:
  explicit Channel(Socket socket) : socket_(std::move(socket)) {}

  Socket socket_;
  // Declared after the socket, so that it goes first: it uses the descriptor.
  std::unique_ptr<wire::Stream> tls_;
};

// Looks only at the end of the reply, which is cheap enough for the request loop. It relies on the
// compact encoding with Error as the last member; a reply with any other ending counts as an
// error.
bool ReplyHasError(std::string_view reply) { return !reply.ends_with("\"Error\":\"\"}"); }

// Connects and sends the setup query; the connected channel, or why not.
Expected<Channel> SetUpClient(const LoadOptions& options, std::string* buffer) {
  Expected<Channel> channel = Channel::Open(options);
  // A failed connection is passed back as it is, and without a setup query there is nothing to
  // exchange.
  if (!channel || options.setup_query.empty()) return channel;
  if (Status sent = channel->Send(wire::EncodeRequest(options.setup_query)); !sent) {
    return Fail(std::move(sent.error()));
  }
  std::string line;
  // The setup reply is consumed here so that the first timed request cannot read it as its own
  // answer.
  Expected<bool> got = channel->ReadLine(buffer, &line);
  if (!got) return Fail(std::move(got.error()));
  if (!*got || ReplyHasError(line)) return Failf("setup query failed: {}", line);
  return channel;
}

// Sends requests one at a time until the deadline or the request limit.
void RunClient(const LoadOptions& options, int client, Channel& channel, std::string buffer,
               Clock::time_point deadline, ClientOutcome* outcome) {
  std::string line;
  outcome->latencies.reserve(1024);
  for (std::int64_t i = 0; i < options.max_requests; ++i) {
    // The request text is built before the clock is read, so making and encoding it is not part of
    // the latency.
    const std::string request =
        options.params ? wire::EncodeRequest(options.query(client, i), options.params(client, i))
                       : wire::EncodeRequest(options.query(client, i));
    const Clock::time_point sent = Clock::now();
    // The deadline is checked only before sending. A request sent just in time is still waited for
    // and counted, so a run can last slightly longer than asked.
    if (sent >= deadline) break;
    if (Status ok = channel.Send(request); !ok) {
      outcome->status = std::move(ok);
      break;
    }
    Expected<bool> got = channel.ReadLine(&buffer, &line);
    // The server ending the connection during the run is a failure too, not an early finish; the
    // counts gathered so far stay in the outcome.
    if (!got || !*got) {
      outcome->status = got ? Fail("server closed the connection") : Fail(std::move(got.error()));
      break;
    }
    outcome->latencies.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
    ++outcome->requests;
    if (ReplyHasError(line)) ++outcome->errors;
    if (options.count_rows) {
      // Read after the reply is timed: the check costs the client, not the server's latency.
      Expected<query::Result> reply = wire::DecodeReply(line);
      if (!reply) {
        outcome->status = Fail(std::move(reply.error()));
        break;
      }
      if (reply->rows) outcome->rows += static_cast<std::int64_t>(reply->rows->size());
    }
  }
}

}  // namespace

Expected<LoadResult> RunClientThreads(int threads, double seconds, const ClientBody& body) {
  const auto count = static_cast<std::size_t>(threads);
  std::vector<ClientOutcome> outcomes(count);
  Clock::time_point start;
  // Timing starts for all clients at once, when the last one has connected and set up.
  auto stamp = [&start]() noexcept { start = Clock::now(); };
  // The barrier runs stamp on one thread before it releases the others, so they all read a
  // finished start without a lock. It expects one arrival from each client: a body that never
  // called start_together would leave the rest waiting.
  std::barrier ready(threads, stamp);
  const auto duration =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const std::function<Clock::time_point()> start_together = [&] {
    ready.arrive_and_wait();
    return start + duration;
  };

  std::vector<std::thread> workers;
  workers.reserve(count);
  for (std::size_t client = 0; client < count; ++client) {
    // The outcomes were sized before the first thread started, so the references stay valid, and
    // each thread writes only its own element.
    workers.emplace_back([&, client] {
      body(static_cast<int>(client), start_together, outcomes[client]);
      outcomes[client].finished = Clock::now();
    });
  }
  for (std::thread& worker : workers) worker.join();

  LoadResult result;
  Clock::time_point last = start;
  for (ClientOutcome& outcome : outcomes) {
    // Outcomes are examined in client order, and one failure discards the counts of the whole run.
    if (!outcome.status) return Fail(std::move(outcome.status.error()));
    result.requests += outcome.requests;
    result.errors += outcome.errors;
    result.rows += outcome.rows;
    // The run ends with the slowest client: two clients finishing 3.0 s and 3.2 s after the start
    // give 3.2 s, which is what rates are divided by.
    last = std::max(last, outcome.finished);
    result.latencies.insert(result.latencies.end(), outcome.latencies.begin(),
                            outcome.latencies.end());
  }
  result.seconds = std::chrono::duration<double>(last - start).count();
  return result;
}

Expected<LoadResult> RunClients(const LoadOptions& options) {
  return RunClientThreads(
      options.threads, options.seconds,
      [&options](int client, const auto& start_together, ClientOutcome& outcome) {
        std::string buffer;
        Expected<Channel> channel = SetUpClient(options, &buffer);
        // Called before the channel is examined, because a client that failed to connect must
        // still arrive at the barrier.
        const Clock::time_point deadline = start_together();
        if (!channel) {
          outcome.status = Fail(std::move(channel.error()));
          return;
        }
        RunClient(options, client, *channel, std::move(buffer), deadline, &outcome);
      });
}

namespace {

// Runs one statement on `db` and shapes the outcome as the query server's result.
query::Result Answer(sqlite3* db, const std::string& sql) {
  query::Result result;
  // The prefix is matched in upper case with one space; the name is whatever follows those four
  // characters.
  if (sql.starts_with("USE ")) {
    result.message = fmt::format("Switched to database '{}'", sql.substr(4));
    return result;
  }
  Expected<Statement> statement = Statement::Prepare(db, sql);
  if (!statement) {
    result.error = statement.error().message();
    return result;
  }
  sqlite3_stmt* stmt = statement->get();
  // Zero columns marks a statement that returns no rows, such as an INSERT. Columns, metadata and
  // rows then stay unset and the reply carries the change count instead.
  const int columns = sqlite3_column_count(stmt);
  if (columns > 0) {
    result.columns.emplace();
    result.metadata.emplace();
    result.rows.emplace(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      // SQLite has no declared type for an expression such as COUNT(*), so those columns are
      // announced as TEXT.
      const char* type = sqlite3_column_decltype(stmt, i);
      result.columns->emplace_back(sqlite3_column_name(stmt, i));
      result.metadata->push_back({result.columns->back(), type != nullptr ? type : "TEXT"});
    }
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const std::span<value::Cell> row = result.rows->AddRow();
    for (int i = 0; i < columns; ++i) {
      value::Cell v;
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
          v = value::Cell::Int(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
          break;
        case SQLITE_FLOAT:
          v = value::Cell::Float(sqlite3_column_double(stmt, i));
          break;
        case SQLITE_TEXT:
          v = value::Cell::Text(
              std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
          break;
        // NULL and blob values leave the cell as it was default-constructed.
        default:
          break;
      }
      row[static_cast<std::size_t>(i)] = std::move(v);
    }
  }
  // A failure partway through drops the rows already gathered, so the reply holds the error alone.
  if (rc != SQLITE_DONE) {
    query::Result failed;
    failed.error = sqlite3_errmsg(db);
    return failed;
  }
  if (columns > 0) {
    result.message = fmt::format("Returned {} rows", result.rows->size());
  } else {
    result.rows_affected = sqlite3_changes64(db);
  }
  return result;
}

}  // namespace

SqliteServer::~SqliteServer() { Stop(); }

Expected<int> SqliteServer::Start(std::string uri) {
  uri_ = std::move(uri);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return Fail(SystemError("socket", "tcp", errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free port; getsockname below writes the chosen one back into
  // address.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(std::exchange(listen_fd_, -1));
    return Fail(SystemError("listen", "127.0.0.1:0", error));
  }
  // Started only once the socket is listening, so a client that connects right after Start returns
  // is queued rather than refused.
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return static_cast<int>(ntohs(address.sin_port));
}

void SqliteServer::Stop() {
  // A second call, or one without a successful Start, finds -1 and does nothing, so the destructor
  // can follow an explicit Stop.
  if (listen_fd_ < 0) return;
  // Set before the shutdown, so that the accept loop, once woken, sees it and returns.
  stopping_ = true;
  // Wakes the blocked accept.
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(std::exchange(listen_fd_, -1));
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are taken out under the lock but joined after it is released: Serve takes the
    // same mutex as it ends, so joining inside the block would deadlock.
    connections = std::move(connections_);
  }
  for (std::thread& thread : connections) thread.join();
}

void SqliteServer::AcceptLoop() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // Held across both insertions, so a connection that ends at once cannot erase its descriptor
    // before it has been listed.
    std::lock_guard lock(mutex_);
    client_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void SqliteServer::Serve(int fd) {
  Socket socket(fd);
  // Each connection is used by this thread alone, so SQLite's own per-connection mutex is switched
  // off.
  Expected<Connection> db =
      Connection::Open(uri_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!db) return;
  std::string buffer;
  std::string line;
  while (true) {
    Expected<bool> got = ReadLine(socket.get(), &buffer, &line);
    if (!got || !*got) break;
    Expected<wire::StatementRequest> request = wire::DecodeRequest(line);
    query::Result result;
    if (!request) {
      // A malformed request is answered with an error and the connection stays open for the next
      // line.
      result.error = fmt::format("Invalid request format: {}", request.error().message());
    } else {
      result = Answer(db->get(), request->query);
    }
    Expected<std::string> reply = wire::EncodeReply(result);
    if (!reply || !SendAll(socket.get(), *reply)) break;
  }
  // The descriptor closes with `socket`; forget it first so Stop does not shut a reused number.
  std::lock_guard lock(mutex_);
  std::erase(client_fds_, fd);
}

}  // namespace kelvane::bench
