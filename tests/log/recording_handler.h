// Test support for code that logs: a handler that keeps every record, and a guard that installs
// it as the default logger for one scope.
//
// Thread-safe: records may arrive from any thread.

#ifndef KELVANE_TESTS_LOG_RECORDING_HANDLER_H_
#define KELVANE_TESTS_LOG_RECORDING_HANDLER_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/handler.h"
#include "log/logger.h"
#include "log/record.h"

namespace kelvane::testing {

class RecordingHandler final : public log::Handler {
 public:
  bool Enabled(log::Level) const override { return true; }
  Status Handle(const log::Record& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
    return Ok();
  }

  std::vector<log::Record> Records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

  // The records whose message is `message`.
  std::vector<log::Record> WithMessage(std::string_view message) const {
    std::vector<log::Record> found;
    for (log::Record& record : Records()) {
      if (record.message == message) found.push_back(std::move(record));
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<log::Record> records_;
};

// Routes the default logger to a RecordingHandler until the guard goes, then restores the
// previous default.
class ScopedLogCapture {
 public:
  ScopedLogCapture() : handler_(std::make_shared<RecordingHandler>()), previous_(log::Default()) {
    log::SetDefault(std::make_shared<const log::Logger>(handler_));
  }
  ~ScopedLogCapture() { log::SetDefault(previous_); }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  const RecordingHandler& handler() const { return *handler_; }

 private:
  std::shared_ptr<RecordingHandler> handler_;
  std::shared_ptr<const log::Logger> previous_;
};

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_LOG_RECORDING_HANDLER_H_
