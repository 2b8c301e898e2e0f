// Test support for code that logs: a handler that keeps every record, a guard that installs it
// as the default logger for one scope, and a flattened text view of records for comparing whole
// events in one assertion.
//
// Thread-safe: records may arrive from any thread while a test reads them.

#ifndef KELVANE_TESTS_TESTING_LOG_CAPTURE_H_
#define KELVANE_TESTS_TESTING_LOG_CAPTURE_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/handler.h"
#include "log/logger.h"
#include "log/record.h"

namespace kelvane::testing {

// A log record reduced to text. Attribute values keep their kind visible: integers read "#42"
// so that they never compare equal to the text "42"; booleans read "true" or "false"; text and
// errors read as their text.
struct LoggedEvent {
  log::Level level = log::Level::kInfo;
  std::string message;
  std::vector<std::pair<std::string, std::string>> attrs;  // in the order they were logged

  // The text of the first attribute named `key`, or "<absent>" when there is none.
  std::string Attr(std::string_view key) const;
  // The attributes as "key=value" words joined by single spaces.
  std::string AttrsText() const;
};

// The text of one attribute value, as LoggedEvent holds it.
std::string AttrText(const log::AttrValue& value);

// `record` reduced to a LoggedEvent; the time and call site are dropped.
LoggedEvent Flatten(const log::Record& record);

// Keeps a copy of every record it is handed, at every level.
class RecordingHandler final : public log::Handler {
 public:
  bool Enabled(log::Level) const override { return true; }
  Status Handle(const log::Record& record) override;

  // Every record so far, in arrival order.
  std::vector<log::Record> Records() const;

  // The records whose message is `message`, in arrival order.
  std::vector<log::Record> WithMessage(std::string_view message) const;

 private:
  mutable std::mutex mutex_;
  std::vector<log::Record> records_;
};

// Routes the default logger to a fresh RecordingHandler until the guard goes, then restores the
// previous default. Guards nest; they must end in reverse order of their start.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  // The handler that records for this guard; valid for the guard's lifetime.
  const RecordingHandler& handler() const { return *handler_; }

  // Every record so far, flattened, in arrival order.
  std::vector<LoggedEvent> Events() const;

  // The flattened records whose message is `message`, in arrival order.
  std::vector<LoggedEvent> EventsWithMessage(std::string_view message) const;

 private:
  std::shared_ptr<RecordingHandler> handler_;
  std::shared_ptr<const log::Logger> previous_;
};

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_TESTING_LOG_CAPTURE_H_
