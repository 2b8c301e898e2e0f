// SetupLogger: the program's logger, writing every record to the console and to the Seq log
// server on this machine.

#ifndef KELVANE_LOG_SETUP_H_
#define KELVANE_LOG_SETUP_H_

#include <functional>
#include <memory>

#include "log/logger.h"

namespace kelvane::log {

// The address of the Seq log server that the program sends its records to.
inline constexpr const char* kSeqUrl = "http://localhost:5341";

struct LoggerSetup {
  std::shared_ptr<const Logger> logger;
  // Sends what the log sink still holds and stops its worker; runs last on the way out.
  std::function<void()> close;
};

// Builds the console + Seq logger. Never fails; the caller makes it the default logger.
LoggerSetup SetupLogger();

}  // namespace kelvane::log

#endif  // KELVANE_LOG_SETUP_H_
