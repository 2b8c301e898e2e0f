/*
 * Routes log calls to the process-wide logger and maps levels to and from their names. Debug,
 * Info, Warn and Error each load the current default from one atomic slot and call Log, which asks
 * the handler about the level before it builds the record.
 */
#include "log/logger.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace kelvane::log {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  // Reached by a value outside the enumerators, such as a Level cast from 2.
  return "INFO";
}

std::optional<Level> ParseLevel(std::string_view name) {
  for (const Level level : {Level::kDebug, Level::kInfo, Level::kWarn, Level::kError}) {
    const std::string_view known = LevelName(level);
    // Sizes are compared first because std::equal takes no end for `known` and would read past it
    // for a longer name.
    if (name.size() == known.size() &&
        std::equal(name.begin(), name.end(), known.begin(), [](char a, char b) {
          return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
        })) {
      return level;
    }
  }
  return std::nullopt;
}

namespace {

class DiscardHandler final : public Handler {
 public:
  bool Enabled(Level) const override { return false; }
  Status Handle(const Record&) override { return Ok(); }
};

// Built on first use, so logging during static initialisation already finds a logger.
std::atomic<std::shared_ptr<const Logger>>& DefaultSlot() {
  static std::atomic<std::shared_ptr<const Logger>> slot(
      std::make_shared<const Logger>(std::make_shared<DiscardHandler>()));
  return slot;
}

}  // namespace

void Logger::Log(Level level, std::string_view message, std::initializer_list<Attr> attrs,
                 std::source_location source) const {
  // A refused level returns before the message and attributes are copied.
  if (!handler_->Enabled(level)) return;
  Record record;
  record.time = std::chrono::system_clock::now();
  record.level = level;
  record.message = std::string(message);
  record.source = source;
  record.attrs.assign(attrs.begin(), attrs.end());
  (void)handler_->Handle(record);
}

void SetDefault(std::shared_ptr<const Logger> logger) { DefaultSlot().store(std::move(logger)); }

std::shared_ptr<const Logger> Default() { return DefaultSlot().load(); }

// The shared_ptr from Default lives until the full expression ends, so a concurrent SetDefault
// cannot destroy the logger mid-call; the functions below rely on this too.
bool Enabled(Level level) { return Default()->handler()->Enabled(level); }

// `source` is handed on because current() evaluated here would name this function.
void Debug(std::string_view message, std::initializer_list<Attr> attrs,
           std::source_location source) {
  Default()->Log(Level::kDebug, message, attrs, source);
}
void Info(std::string_view message, std::initializer_list<Attr> attrs,
          std::source_location source) {
  Default()->Log(Level::kInfo, message, attrs, source);
}
void Warn(std::string_view message, std::initializer_list<Attr> attrs,
          std::source_location source) {
  Default()->Log(Level::kWarn, message, attrs, source);
}
void Error(std::string_view message, std::initializer_list<Attr> attrs,
           std::source_location source) {
  Default()->Log(Level::kError, message, attrs, source);
}

}  // namespace kelvane::log
