/*
 * Turns a record into a single key=value line and writes it to a C stream. Handle finds the local
 * UTC offset for the record's own time, lets FormatTextLine assemble the whole line from pairs,
 * and only then takes the lock to write and flush. Message, source and text attributes pass
 * through TextValue, which adds quotes when NeedsQuoting finds something that would blur where a
 * pair ends.
 */
#include "log/console_handler.h"

#include <fmt/format.h>

#include <cerrno>
#include <ctime>

#include "value/quote.h"

namespace kelvane::log {

namespace {

bool NeedsQuoting(std::string_view text) {
  if (text.empty()) return true;
  bool ascii = true;
  for (const char c : text) {
    // Unsigned, because a char holding 0x80 or more may be negative and would then pass the <=
    // 0x20 test, quoting all non-ASCII text.
    const auto byte = static_cast<unsigned char>(c);
    // A backslash alone is unambiguous and stays as it is.
    if (byte <= 0x20 || byte == '=' || byte == '"' || byte == 0x7F) return true;
    ascii = ascii && byte < 0x80;
  }
  if (ascii) return false;
  // U+FFFD is the trace of an earlier decoding failure: show it in quotes too.
  if (text.find("\xEF\xBF\xBD") != std::string_view::npos) return true;
  // Beyond ASCII, whatever Quote would escape (bytes that are not UTF-8, non-ASCII spaces and
  // other non-printing characters) needs the quotes. Backslashes are the only other escapes.
  std::string expected = "\"";
  for (const char c : text) {
    if (c == '\\') expected += '\\';
    expected += c;
  }
  expected += '"';
  // A difference means Quote escaped something besides backslashes. For é\b both sides are "é\\b",
  // so the text stays bare.
  return value::Quote(text) != expected;
}

// Quotes only the key; the caller must pass `value_text` in its final form, through TextValue when
// it may need quotes.
void AppendPair(std::string& line, std::string_view key, std::string_view value_text) {
  if (!line.empty()) line += ' ';
  line += TextValue(key);
  line += '=';
  line += value_text;
}

}  // namespace

std::string TextValue(std::string_view text) {
  return NeedsQuoting(text) ? value::Quote(text) : std::string(text);
}

std::string FormatRfc3339Millis(std::chrono::system_clock::time_point time,
                                std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  const auto local = floor<milliseconds>(time) + utc_offset;
  // floor, unlike a truncating cast, keeps the time of day non-negative before 1970: -1 ms falls
  // on 1969-12-31 at 23:59:59.999.
  const auto day = floor<days>(local);
  const year_month_day date(day);
  const hh_mm_ss clock(local - day);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), clock.hours().count(),
                  clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
  const auto offset_minutes = duration_cast<minutes>(utc_offset).count();
  if (offset_minutes == 0) {
    text += 'Z';
  } else {
    // Division and remainder keep the sign, so -330 minutes would give -5 and -30; printing the
    // sign once before the magnitude gives "-05:30".
    const auto magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    text += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                        magnitude % 60);
  }
  return text;
}

std::chrono::seconds LocalUtcOffset(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  // With a zero offset the time is written in UTC and marked "Z", which still names the right
  // instant.
  if (localtime_r(&seconds, &parts) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(parts.tm_gmtoff);
}

std::string FormatTextLine(const Record& record, bool add_source, std::chrono::seconds utc_offset) {
  std::string line;
  AppendPair(line, "time", FormatRfc3339Millis(record.time, utc_offset));
  AppendPair(line, "level", LevelName(record.level));
  if (add_source) {
    AppendPair(line, "source",
               TextValue(fmt::format("{}:{}", record.source.file_name(), record.source.line())));
  }
  AppendPair(line, "msg", TextValue(record.message));
  for (const Attr& attr : record.attrs) {
    switch (attr.value.kind()) {
      case AttrValue::Kind::kText:
      case AttrValue::Kind::kError:
        AppendPair(line, attr.key, TextValue(attr.value.text()));
        break;
      case AttrValue::Kind::kInt:
        AppendPair(line, attr.key, fmt::format("{}", attr.value.number()));
        break;
      case AttrValue::Kind::kBool:
        AppendPair(line, attr.key, attr.value.flag() ? "true" : "false");
        break;
    }
  }
  line += '\n';
  return line;
}

ConsoleHandler::ConsoleHandler(std::FILE* out, ConsoleOptions options)
    : out_(out), options_(options) {}

bool ConsoleHandler::Enabled(Level level) const {
  return static_cast<int>(level) >= static_cast<int>(options_.min_level);
}

Status ConsoleHandler::Handle(const Record& record) {
  // Built outside the lock: only the write itself needs to be exclusive.
  const std::string line = FormatTextLine(record, options_.add_source, LocalUtcOffset(record.time));
  MutexLock lock(mutex_);
  // A short write skips the flush, so errno still describes the call that failed.
  if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0) {
    return Fail(SystemError("write", "console", errno));
  }
  return Ok();
}

}  // namespace kelvane::log
