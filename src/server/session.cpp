#include "server/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "log/logger.h"
#include "server/request_framer.h"
#include "server/role.h"
#include "wire/reply.h"
#include "wire/request.h"
#include "wire/secret.h"
#include "wire/stream.h"
#include "wire/tls.h"

namespace kelvane::server {

namespace {

using Clock = std::chrono::steady_clock;

// How many bytes one read takes from a connection.
constexpr std::size_t kReadChunk = 64 * 1024;

constexpr std::string_view kTlsRequired =
    "this server takes TLS connections only: connect with TLS (in client mode: -tls)";
constexpr std::string_view kLocalOnly =
    "this server serves only clients on its own machine: start it with -users FILE to let "
    "remote clients sign in, or with -insecure-allow-remote to serve them without a login";
constexpr std::string_view kLoginRequired =
    "login required: the first request must be {\"user\": \"...\", \"password\": \"...\"}";
constexpr std::string_view kNoLogins =
    "this server checks no logins (it runs without -users): send statements without one";

// How a request was looked for.
enum class Next {
  kValue,   // a whole request value was taken
  kEnd,     // the client ended its side between requests, or the server stops
  kFailed,  // the connection failed; whatever there was to say has been said
};

class Session {
 public:
  Session(const SessionContext& context, const Peer& peer)
      : context_(context),
        peer_(peer),
        framer_(users() != nullptr ? kMaxLoginBytes : context.limits->max_request_bytes),
        chunk_(kReadChunk),
        share_(context.pending),
        engine_(nullptr, context.registry) {}

  ~Session() {
    if (stream_ != nullptr) stream_->Close();
  }

  void Serve() {
    if (!OpenStream()) return;
    if (users() == nullptr && !context_.access->allow_remote && !peer_.loopback) {
      log::Warn("remote client refused", {{"remote", peer_.remote}});
      (void)Reply(wire::ErrorReply(std::string(kLocalOnly)));
      return;
    }
    if (!SignIn()) return;
    Loop();
  }

  void Refuse(std::string_view message) {
    if (!OpenStream()) return;
    (void)Reply(wire::ErrorReply(std::string(message)));
  }

 private:
  Authenticator* users() const { return context_.access->users.get(); }
  bool stopping() const { return context_.stopping->load(); }
  // The deadline for what a connection does before it may run statements.
  Clock::time_point SetUpDeadline() const {
    return peer_.accepted_at + context_.limits->request_timeout;
  }

  // Sets up the stream: plain, or TLS after telling a TLS client from a plain one.
  bool OpenStream() {
    const wire::TlsServerContext* tls = context_.access->tls.get();
    if (tls == nullptr) {
      stream_ = std::make_unique<wire::PlainStream>(peer_.fd);
      return true;
    }
    auto first = wire::PeekByte(peer_.fd, SetUpDeadline());
    if (!first || !*first) return false;  // gone, or silent until the deadline
    if (**first != wire::kTlsHandshakeByte) {
      log::Info("plain client refused", {{"remote", peer_.remote}});
      stream_ = std::make_unique<wire::PlainStream>(peer_.fd);
      (void)Reply(wire::ErrorReply(std::string(kTlsRequired)));
      stream_.reset();
      return false;
    }
    auto stream = tls->Accept(peer_.fd, SetUpDeadline());
    if (!stream) {
      if (!stopping()) {
        log::Info("tls handshake failed",
                  {{"remote", peer_.remote}, {"error", std::move(stream.error())}});
      }
      return false;
    }
    stream_ = *std::move(stream);
    return true;
  }

  Status Reply(const query::Result& result) {
    const Clock::time_point deadline = Clock::now() + context_.limits->write_timeout;
    return wire::WriteReply(result, wire::kReplyBlockBytes, [&](std::string_view block) -> Status {
      if (Status sent = stream_->Write(block, deadline); !sent) {
        return Fail(std::move(sent.error()).Wrap(fmt::format("write tcp {}: ", peer_.addresses)));
      }
      return Ok();
    });
  }

  // A request that cannot be taken: logged, answered once (a client that cannot take the answer
  // loses nothing more), and the connection closes.
  void RefuseRequest(const Error& error) {
    log::Error("decode error", {{"error", error}});
    (void)Reply(wire::ErrorReply(fmt::format("Invalid request format: {}", error.message())));
  }

  // Takes the next request value into *text, reading as much as it needs. `deadline` bounds the
  // whole wait (the login's); without one, a request that has started must be complete within
  // the request deadline.
  Next NextRequest(std::string* text, std::optional<Clock::time_point> deadline = std::nullopt) {
    while (true) {
      auto step = framer_.Take(text);
      if (!step) {
        // A value cut short by our own shutdown is not the client's mistake.
        if (!stopping()) RefuseRequest(step.error());
        return Next::kFailed;
      }
      if (*step == RequestFramer::Step::kEnd) return Next::kEnd;
      if (*step == RequestFramer::Step::kValue) {
        request_started_.reset();
        // The bytes of later requests may still be held; the share follows what is left.
        (void)share_.Cover(framer_.buffered());
        return Next::kValue;
      }
      if (framer_.in_value() && !request_started_) request_started_ = Clock::now();
      Clock::time_point until = wire::kNoDeadline;
      if (deadline) {
        until = *deadline;
      } else if (request_started_) {
        until = *request_started_ + context_.limits->request_timeout;
      }
      // Never more than the framer takes: a value beyond the bound is not buffered.
      const std::size_t want = std::min(chunk_.size(), framer_.room());
      auto got = stream_->Read(std::span<char>(chunk_.data(), want), until);
      if (!got) {
        if (!stopping()) {
          RefuseRequest(
              Error(fmt::format("read tcp {}: {}", peer_.addresses, got.error().message())));
        }
        return Next::kFailed;
      }
      if (*got == 0) {
        framer_.CloseInput();
        continue;
      }
      framer_.Append(std::string_view(chunk_.data(), *got));
      // What a connection holds beyond its free bytes comes from the shared budget; one read
      // more than that is all it can hold before it is refused.
      if (!share_.Cover(framer_.buffered())) {
        // Given back at once, so that others need not wait for this refusal to be written.
        (void)share_.Cover(0);
        RefuseRequest(Error(fmt::format(
            "server busy: unfinished requests hold its limit of {} bytes; send again later",
            context_.pending->limit())));
        return Next::kFailed;
      }
    }
  }

  // The login of a server with users, or the answer to one sent to a server without. Returns
  // whether the connection goes on to statements.
  bool SignIn() {
    if (users() == nullptr) return true;
    std::string text;
    const Next next = NextRequest(&text, SetUpDeadline());
    Expected<wire::FirstRequest> request = Fail("no request");
    if (next == Next::kValue) request = wire::DecodeFirstRequest(text);
    // Whatever the request held, none of its bytes stay behind.
    wire::Cleanse(&text);
    framer_.WipeTaken();
    wire::Cleanse(std::span<char>(chunk_.data(), chunk_.size()));
    if (next != Next::kValue) return false;
    if (!request) {
      RefuseRequest(request.error());
      return false;
    }
    auto* login = std::get_if<wire::LoginRequest>(&*request);
    if (login == nullptr) {
      log::Info("login required", {{"remote", peer_.remote}});
      (void)Reply(wire::ErrorReply(std::string(kLoginRequired)));
      return false;
    }
    const Clock::time_point turn = users()->Admit(peer_.remote);
    if (turn > Clock::now() && !context_.wait_unless_stopping(turn)) return false;
    auto role = users()->Check(login->user, login->password.view(), peer_.remote);
    login->password.Clear();
    if (!role) {
      log::Warn("login failed", {{"user", login->user}, {"remote", peer_.remote}});
      (void)Reply(wire::ErrorReply(role.error().message()));
      return false;
    }
    user_ = login->user;
    log::Info("signed in", {{"user", user_}, {"role", RoleName(*role)}, {"remote", peer_.remote}});
    query::Result welcome;
    welcome.message = fmt::format("Signed in as '{}' with role '{}'", user_, RoleName(*role));
    if (Status sent = Reply(welcome); !sent) {
      if (!stopping()) log::Error("encode error", {{"error", sent.error()}});
      return false;
    }
    framer_.set_max_value_bytes(context_.limits->max_request_bytes);
    engine_.set_statement_check(
        [this](const sql::Statement& statement) { return Permit(statement); });
    return true;
  }

  Status Permit(const sql::Statement& statement) const {
    const StatementNeed need = RequiredRole(statement);
    if (Allows(role_, need.role)) return Ok();
    return Failf("permission denied: {} needs role '{}', and user '{}' has role '{}'", need.name,
                 RoleName(need.role), user_, RoleName(role_));
  }

  void Loop() {
    bool first = users() == nullptr;
    while (true) {
      std::string text;
      const Next next = NextRequest(&text);
      if (next != Next::kValue) return;
      std::string query;
      if (first) {
        // A login sent to a server without users is answered, and the connection goes on.
        first = false;
        auto request = wire::DecodeFirstRequest(text);
        wire::Cleanse(&text);
        framer_.WipeTaken();
        if (!request) {
          RefuseRequest(request.error());
          return;
        }
        if (std::holds_alternative<wire::LoginRequest>(*request)) {
          if (stopping()) return;
          if (!ReplyOrEnd(wire::ErrorReply(std::string(kNoLogins)))) return;
          continue;
        }
        query = std::move(std::get<wire::StatementRequest>(*request).query);
      } else {
        auto request = wire::DecodeRequest(text);
        if (!request) {
          RefuseRequest(request.error());
          return;
        }
        query = std::move(request->query);
      }
      // Requests that arrive while the server stops are not started.
      if (stopping()) return;
      if (query == "exit" || query == "\\q") return;

      if (users() != nullptr) {
        // The users file may have been read again since the login.
        const std::optional<Role> role = users()->RoleOf(user_);
        if (!role) {
          log::Info("signed-in user removed", {{"user", user_}, {"remote", peer_.remote}});
          (void)Reply(
              wire::ErrorReply(fmt::format("user '{}' is no longer in the users file", user_)));
          return;
        }
        role_ = *role;
      }
      const auto result = engine_.Execute(query);
      const bool sent =
          result ? ReplyOrEnd(*result) : ReplyOrEnd(wire::ErrorReply(result.error().message()));
      if (!sent) return;
    }
  }

  // Sends `result`; on failure logs it (unless the server stops) and returns false.
  bool ReplyOrEnd(const query::Result& result) {
    if (Status sent = Reply(result); !sent) {
      // A reply cut off by our own shutdown is no failure worth a record.
      if (!stopping()) log::Error("encode error", {{"error", sent.error()}});
      return false;
    }
    return true;
  }

  const SessionContext& context_;
  const Peer& peer_;
  std::unique_ptr<wire::Stream> stream_;
  RequestFramer framer_;
  std::vector<char> chunk_;
  PendingShare share_;
  engine::Engine engine_;
  // When the request under way began to arrive.
  std::optional<Clock::time_point> request_started_;
  std::string user_;
  Role role_ = Role::kRead;
};

}  // namespace

void ServeSession(const SessionContext& context, const Peer& peer) {
  Session(context, peer).Serve();
}

void RefuseSession(const SessionContext& context, const Peer& peer, std::string_view message) {
  Session(context, peer).Refuse(message);
}

}  // namespace kelvane::server
