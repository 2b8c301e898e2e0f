#include "app/application.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "app/seed_tree.h"
#include "app/seeding.h"
#include "app/stop_signals.h"
#include "base/file_io.h"
#include "client/client.h"
#include "log/logger.h"
#include "log/setup.h"
#include "server/authenticator.h"
#include "server/server.h"
#include "shell/shell.h"
#include "wire/tls.h"

namespace kelvane::app {

namespace {

constexpr mode_t kDirectoryMode = 0755;

// Runs an action when the scope is left, however it is left.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> action) : action_(std::move(action)) {}
  ~ScopeExit() {
    if (action_) action_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> action_;
};

// Ends the process with `status` at once: no destructors, no exit handlers, and the log sink's
// worker is abandoned with whatever it still holds. Console output is flushed first.
[[noreturn]] void ExitNow(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// The shell on standard input and output, stopped by `watcher` (null: never) and given SIGINT
// for its Ctrl-C when it reads from a terminal.
shell::ShellIo ShellIoOver(SignalWatcher* watcher) {
  shell::ShellIo io{.input_fd = STDIN_FILENO, .output = stdout};
  if (watcher != nullptr) {
    io.stop_fd = watcher->stop_fd();
    io.claim_interrupts = [watcher] { return watcher->DivertInterrupts(); };
  }
  return io;
}

}  // namespace

Application::Application(Options options) : options_(options) {}

int Application::Run() {
  if (!options_.connect.empty()) return RunClient();
  log::LoggerSetup logging =
      log::SetupLogger({.min_level = options_.log_level, .seq_url = options_.seq_url});
  const ScopeExit close_sink(std::move(logging.close));
  log::SetDefault(std::move(logging.logger));

  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::fputs("Starting Kelvane application...\n", stdout);
  std::fflush(stdout);

  if (Status made = MakeDirectories(std::string(kBasePath), kDirectoryMode); !made) {
    log::Error("failed to create databases directory", {{"error", made.error()}});
    ExitNow(1);
  }
  OpenCatalogue();

  bool front_end_ok = false;
  bool saved = false;
  {
    // Inside close_sink's scope, so it runs first on the way out and its records still reach the
    // sink.
    const ScopeExit shutdown([this, &saved] {
      log::Info("Shutting down - saving databases...");
      saved = SaveAll();
    });

    if (Status seeded = EnsureDatabaseSeeded(kBasePath, SeedFiles(), kSeedDatabase); !seeded) {
      log::Error("Failed to seed main database", {{"error", seeded.error()}});
    }
    log::Info("Application ready!", {{"base_path", kBasePath}});

    front_end_ok = RunFrontEnd();
  }
  // A service manager or a script learns of a failure only from the status.
  return front_end_ok && saved ? 0 : 1;
}

void Application::OpenCatalogue() {
  registry_ = std::make_unique<storage::Registry>(
      std::string(kBasePath),
      storage::DurabilityOptions{
          .sync = options_.sync,
          .journal_max_bytes = static_cast<std::uint64_t>(options_.journal_max_bytes)});
}

bool Application::RunFrontEnd() {
  // SIGINT, SIGTERM and SIGHUP (blocked since main began) end the front end through this watcher:
  // the statement being run finishes, the front end returns, and the shutdown step saves. A
  // signal that came earlier is still pending and ends the front end as soon as it starts. The
  // shell on a terminal takes SIGINT over for its Ctrl-C; the server takes SIGHUP as a request to
  // read its users file again.
  auto watcher = SignalWatcher::Start(/*hangups_reload=*/options_.server);
  if (!watcher) log::Error("failed to watch for stop signals", {{"error", watcher.error()}});
  const int stop_fd = watcher ? (*watcher)->stop_fd() : -1;
  if (options_.server) {
    log::Info("Starting Server mode...");
    return RunServer(stop_fd, watcher ? (*watcher)->reload_fd() : -1);
  }
  log::Info("Starting REPL mode...");
  return shell::Start(registry_.get(), ShellIoOver(watcher ? watcher->get() : nullptr));
}

bool Application::RunServer(int stop_fd, int reload_fd) {
  server::Access access;
  access.allow_remote = options_.insecure_allow_remote;
  access.reload_fd = reload_fd;
  if (!options_.users_file.empty()) {
    auto users = server::Authenticator::Load(options_.users_file);
    if (!users) {
      log::Error("failed to load users file", {{"error", users.error()}});
      return false;
    }
    log::Info("users file loaded", {{"path", options_.users_file},
                                    {"users", static_cast<std::int64_t>((*users)->size())}});
    access.users = *std::move(users);
  }
  if (!options_.tls_cert.empty()) {
    auto tls = wire::TlsServerContext::Load(options_.tls_cert, options_.tls_key);
    if (!tls) {
      log::Error("failed to load TLS certificate", {{"error", tls.error()}});
      return false;
    }
    access.tls = *std::move(tls);
  }
  const server::Limits limits{
      .max_request_bytes = static_cast<std::size_t>(options_.max_request_bytes),
      .request_timeout = std::chrono::seconds(options_.request_timeout),
      .max_connections = static_cast<std::size_t>(options_.max_connections),
      .max_pending_bytes = static_cast<std::size_t>(options_.max_pending_bytes),
  };
  return server::Start(options_.port, registry_.get(), stop_fd, limits, std::move(access),
                       options_.listen);
}

int Application::RunClient() {
  const auto address = client::ParseAddress(options_.connect);
  if (!address) {
    std::fprintf(stderr, "Error: %s\n", address.error().message().c_str());
    return 2;
  }
  auto watcher = SignalWatcher::Start();
  client::Security security{.tls = options_.tls, .ca_file = std::nullopt, .user = options_.user};
  if (!options_.tls_ca.empty()) security.ca_file = options_.tls_ca;
  return client::Run(*address, security, ShellIoOver(watcher ? watcher->get() : nullptr));
}

bool Application::SaveAll() { return registry_ == nullptr || registry_->SaveAll(); }

}  // namespace kelvane::app
