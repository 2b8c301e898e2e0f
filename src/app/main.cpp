// The program entry: reads the command line and runs the application.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/dump_mode.h"
#include "app/hash_password_mode.h"
#include "app/options.h"
#include "app/stop_signals.h"
#include "app/version.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and only the application's
  // signal watcher ever receives SIGINT, SIGTERM or SIGHUP.
  if (const kelvane::Status blocked = kelvane::app::BlockStopSignals(); !blocked) {
    std::fprintf(stderr, "%s\n", blocked.error().message().c_str());
  }
  // A file size limit (ulimit -f) then fails the write that passes it (EFBIG), which the journal
  // reports as a failed statement, instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string_view program = argc > 0 ? argv[0] : "kelvane";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  const auto options = kelvane::app::ParseOptions(program, args);
  if (!options) {
    std::fputs(options.error().message.c_str(), stderr);
    return options.error().status;
  }
  if (options->version) {
    std::printf("kelvane %.*s\n", static_cast<int>(kelvane::app::kVersion.size()),
                kelvane::app::kVersion.data());
    return 0;
  }
  if (options->hash_password) return kelvane::app::RunHashPassword(STDIN_FILENO, stdout, stderr);
  if (options->dump) return kelvane::app::RunDump(*options);
  return kelvane::app::Application(*options).Run();
}
