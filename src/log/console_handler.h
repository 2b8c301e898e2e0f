// ConsoleHandler: writes each record as one line of key=value pairs, the text form that people
// read on the terminal and that tools can still split:
//
//   time=2026-12-15T12:05:56.123Z level=INFO source=src/storage/loader.cpp:42 msg="table loaded"
//   table=users rows=20
//
// Thread-safe: a lock of the handler's own serialises the writes, so lines from different
// threads never mix; each line goes out in one write and is flushed at once, since the stream is
// shared with the shell's own output.

#ifndef KELVANE_LOG_CONSOLE_HANDLER_H_
#define KELVANE_LOG_CONSOLE_HANDLER_H_

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/mutex.h"
#include "log/handler.h"
#include "log/record.h"

namespace kelvane::log {

struct ConsoleOptions {
  // Records below this level are not taken.
  Level min_level = Level::kInfo;
  // Whether the line names the call site (source=file:line).
  bool add_source = false;
};

class ConsoleHandler final : public Handler {
 public:
  // Writes to `out`, which must outlive the handler; the handler never closes it.
  ConsoleHandler(std::FILE* out, ConsoleOptions options);

  ConsoleHandler(const ConsoleHandler&) = delete;
  ConsoleHandler& operator=(const ConsoleHandler&) = delete;

  bool Enabled(Level level) const override;

  // Writes the record's line and flushes. Fails with "write console: <reason>" when the stream
  // refuses the line.
  Status Handle(const Record& record) override ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  std::FILE* const out_;
  const ConsoleOptions options_;
  Mutex mutex_;  // held for each write to out_ (the stream guards nothing else)
};

// The line for `record` including its final line feed. `utc_offset` is the local zone's offset
// from UTC at the record's time; the time is written in that zone.
std::string FormatTextLine(const Record& record, bool add_source, std::chrono::seconds utc_offset);

// `time` shifted by `utc_offset`, as RFC 3339 with exactly three fraction digits (truncated, not
// rounded) and the offset as "Z" when it is zero, else "+hh:mm" / "-hh:mm".
std::string FormatRfc3339Millis(std::chrono::system_clock::time_point time,
                                std::chrono::seconds utc_offset);

// The offset of the local time zone from UTC at `time` (daylight saving applied).
std::chrono::seconds LocalUtcOffset(std::chrono::system_clock::time_point time);

// `text` as it appears after "key=": unchanged, or quoted with escapes when it is empty or holds
// a space, "=", a double quote, a non-printing character or bytes that are not valid UTF-8.
std::string TextValue(std::string_view text);

}  // namespace kelvane::log

#endif  // KELVANE_LOG_CONSOLE_HANDLER_H_
