// Application: the process from logger set-up to shutdown.
//
// Start-up prepares logging and the catalogue directory, seeds the sample database, runs the
// front end chosen on the command line until it returns, and then saves and closes the log sink.
// The steps that belong to the catalogue and the front ends are the private hooks below.
//
// Not thread-safe: one Application runs once, on the main thread.

#ifndef KELVANE_APP_APPLICATION_H_
#define KELVANE_APP_APPLICATION_H_

#include <memory>
#include <string_view>

#include "app/options.h"
#include "storage/registry.h"

namespace kelvane::app {

// The catalogue directory, relative to the working directory.
inline constexpr std::string_view kBasePath = "databases";
// The sample database written on first start.
inline constexpr std::string_view kSeedDatabase = "main";

class Application {
 public:
  explicit Application(Options options);

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the program and returns its exit status. With -connect, runs the shell against that
  // server and nothing else (no logging, no catalogue): see client::Run. Otherwise 0, or 1 when
  // the front end failed (the server could not open its port, the shell stopped at an over-long
  // line) or a database failed to save at shutdown; either way the shutdown step runs in full.
  // Makes the program's logger the default logger for the rest of the process. When the catalogue
  // directory cannot be created the process ends inside with status 1, without the shutdown step
  // and without closing the sink.
  int Run();

 private:
  // Opens the catalogue over kBasePath. Runs after the directory exists, before seeding.
  void OpenCatalogue();
  // The shell, or with -server the query server; returns when that front end ends, false when it
  // failed.
  bool RunFrontEnd();
  // The client mode: the shell over a connection, with the stop signals watched.
  int RunClient();
  // Saves every loaded database; failures are logged by the catalogue. Returns whether all were
  // saved.
  bool SaveAll();

  // The query server with the access options of the command line, stopped by `stop_fd` and
  // reading its users file again when `reload_fd` becomes readable; false when it cannot start.
  bool RunServer(int stop_fd, int reload_fd);

  const Options options_;
  std::unique_ptr<storage::Registry> registry_;
};

}  // namespace kelvane::app

#endif  // KELVANE_APP_APPLICATION_H_
