// The logger and the process-wide default logger.
//
// Calls read
//   log::Info("table loaded", {{"table", name}, {"rows", n}, {"path", path}});
// and name their call site through std::source_location. The default logger is shared by every
// thread; handlers serialise their own output. Until the program installs one with SetDefault,
// the default logger discards every record (unit tests stay quiet).

#ifndef KELVANE_LOG_LOGGER_H_
#define KELVANE_LOG_LOGGER_H_

#include <initializer_list>
#include <memory>
#include <source_location>
#include <string_view>

#include "log/handler.h"
#include "log/record.h"

namespace kelvane::log {

class Logger {
 public:
  explicit Logger(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

  // Builds a record stamped with the current time and hands it to the handler when the handler
  // takes `level`. A handler's failure is dropped: logging never fails the caller.
  void Log(Level level, std::string_view message, std::initializer_list<Attr> attrs,
           std::source_location source) const;

  const std::shared_ptr<Handler>& handler() const { return handler_; }

 private:
  std::shared_ptr<Handler> handler_;
};

// Installs `logger` as the process-wide default. Thread-safe; records already being written
// through the previous logger finish there.
void SetDefault(std::shared_ptr<const Logger> logger);

// The process-wide default logger (never null).
std::shared_ptr<const Logger> Default();

// Whether the default logger takes records of `level`: work done only to fill a record can be
// skipped when it does not.
bool Enabled(Level level);

void Debug(std::string_view message, std::initializer_list<Attr> attrs = {},
           std::source_location source = std::source_location::current());
void Info(std::string_view message, std::initializer_list<Attr> attrs = {},
          std::source_location source = std::source_location::current());
void Warn(std::string_view message, std::initializer_list<Attr> attrs = {},
          std::source_location source = std::source_location::current());
void Error(std::string_view message, std::initializer_list<Attr> attrs = {},
           std::source_location source = std::source_location::current());

}  // namespace kelvane::log

#endif  // KELVANE_LOG_LOGGER_H_
