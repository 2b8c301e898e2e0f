#include "app/application.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "base/file_io.h"
#include "app/seed_tree.h"
#include "app/seeding.h"
#include "log/logger.h"
#include "log/setup.h"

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

}  // namespace

Application::Application(Options options) : options_(options) {}

int Application::Run() {
  log::LoggerSetup logging = log::SetupLogger();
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

  // Declared after close_sink, so it runs first on the way out and its records still reach the
  // sink.
  const ScopeExit shutdown([this] {
    log::Info("Shutting down - saving databases...");
    SaveAll();
  });

  if (Status seeded = EnsureDatabaseSeeded(kBasePath, SeedFiles(), kSeedDatabase); !seeded) {
    log::Error("Failed to seed main database", {{"error", seeded.error()}});
  }
  log::Info("Application ready!", {{"base_path", kBasePath}});

  RunFrontEnd();
  return 0;
}

void Application::OpenCatalogue() {
  // The catalogue of loaded databases is not part of the program yet.
}

void Application::RunFrontEnd() {
  // Neither the shell nor the query server is part of the program yet: start-up ends here.
}

void Application::SaveAll() {
  // Nothing is loaded before there is a catalogue, so there is nothing to save.
}

}  // namespace kelvane::app
