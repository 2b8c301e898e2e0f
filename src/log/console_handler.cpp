#include "log/console_handler.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "value/quote.h"

namespace kelvane::log {

namespace {

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when the bytes are not valid
// UTF-8 (overlong forms and surrogates included).
std::size_t DecodeRune(std::string_view text, std::size_t pos, char32_t& rune) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char first = byte(0);
  std::size_t length = 0;
  char32_t min = 0;
  if (first < 0x80) {
    rune = first;
    return 1;
  } else if ((first & 0xE0) == 0xC0) {
    length = 2, rune = first & 0x1F, min = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, rune = first & 0x0F, min = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, rune = first & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return length;
}

// Characters beyond ASCII that a reader could not see or could mistake for a separator: the
// Unicode spaces and line separators, the C1 controls, format characters and private use.
bool IsHiddenRune(char32_t rune) {
  if (rune >= 0x80 && rune <= 0xA0) return true;  // C1 controls and no-break space
  switch (rune) {
    case 0xAD:    // soft hyphen
    case 0x061C:  // Arabic letter mark
    case 0x1680:  // Ogham space mark
    case 0x180E:  // Mongolian vowel separator
    case 0x202F:  // narrow no-break space
    case 0x205F:  // medium mathematical space
    case 0x3000:  // ideographic space
    case 0xFEFF:  // byte order mark
    case 0xFFFD:  // replacement character: the trace of an earlier decoding failure
      return true;
    default:
      break;
  }
  return (rune >= 0x2000 && rune <= 0x200F) ||  // spaces, zero-width and direction marks
         (rune >= 0x2028 && rune <= 0x202E) ||  // separators and embeddings
         (rune >= 0x2060 && rune <= 0x206F) ||  // invisible operators and controls
         (rune >= 0xFFF9 && rune <= 0xFFFB) ||  // interlinear annotation
         (rune >= 0xE000 && rune <= 0xF8FF) ||  // private use
         rune >= 0xF0000;                       // supplementary private use
}

bool NeedsQuoting(std::string_view text) {
  if (text.empty()) return true;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      // A backslash alone is unambiguous and stays as it is.
      if (byte <= 0x20 || byte == '=' || byte == '"' || byte == 0x7F) return true;
      ++pos;
      continue;
    }
    char32_t rune = 0;
    const std::size_t length = DecodeRune(text, pos, rune);
    if (length == 0 || IsHiddenRune(rune)) return true;
    pos += length;
  }
  return false;
}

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
    const auto magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    text += fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                        magnitude % 60);
  }
  return text;
}

std::chrono::seconds LocalUtcOffset(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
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
  std::lock_guard lock(mutex_);
  if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0) {
    return Fail(SystemError("write", "console", errno));
  }
  return Ok();
}

}  // namespace kelvane::log
