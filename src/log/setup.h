// SetupLogger: the program's logger, writing every record from a chosen level up to the console
// and, unless turned off, to a Seq log server.

#ifndef KELVANE_LOG_SETUP_H_
#define KELVANE_LOG_SETUP_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "log/logger.h"
#include "log/record.h"

namespace kelvane::log {

// The address of the Seq log server that the program sends its records to by default.
inline constexpr const char* kSeqUrl = "http://localhost:5341";

struct LogSettings {
  // Records below this level are neither written nor sent.
  Level min_level = Level::kDebug;
  // The Seq server's base address; empty sends nothing and sets up no sink.
  std::string seq_url = kSeqUrl;
  // Where log lines go.
  std::FILE* console = stdout;
  // Where the close function reports events the sink had to drop, in one line.
  std::FILE* report = stderr;
};

struct LoggerSetup {
  std::shared_ptr<const Logger> logger;
  // Sends what the log sink still holds, stops its worker and, when the sink dropped events and
  // the level admits warnings, writes one line saying how many; runs last on the way out.
  std::function<void()> close;
};

// Builds the console (+ Seq) logger. Never fails; the caller makes it the default logger.
LoggerSetup SetupLogger(const LogSettings& settings = {});

// The line that reports `dropped` undelivered events for the server at `seq_url`.
std::string DroppedEventsReport(std::string_view seq_url, std::uint64_t dropped);

}  // namespace kelvane::log

#endif  // KELVANE_LOG_SETUP_H_
