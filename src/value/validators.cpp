/*
 * Checks dates, times and e-mail addresses by scanning the text once from left to right. Small
 * parsers share a position passed by reference: on success they move it past what they read, and
 * the whole-text checks chain them and then require the position to equal the text's size, which
 * refuses trailing bytes. After a failure the position may stand partway, so callers give up or
 * start again from 0. The Validate functions turn a refusal into a message, while the stored-row
 * checks answer with a plain bool.
 */
#include "value/validators.h"

#include <cstddef>
#include <string>

namespace kelvane::value {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` digits at `pos` into `out`; advances `pos`.
bool ReadFixedDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  // Checking the whole run first lets the loop index without further bounds checks.
  if (pos + count > text.size()) return false;
  int number = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (!IsDigit(c)) return false;
    number = number * 10 + (c - '0');
  }
  // `pos` and `out` change only once all digits are read, so a failed read leaves both as they
  // were.
  pos += count;
  out = number;
  return true;
}

// The end of the text counts as a mismatch.
bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// 2000 and 2024 are leap years, 1900 is not; year 0 passes the 400 rule, so 0000-02-29 is a real
// day here.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must lie in 1 to 12, since it indexes the table directly.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

// Parses YYYY-MM-DD at `pos`.
bool ParseDate(std::string_view text, std::size_t& pos) {
  int year = 0, month = 0, day = 0;
  if (!ReadFixedDigits(text, pos, 4, year) || !Expect(text, pos, '-') ||
      !ReadFixedDigits(text, pos, 2, month) || !Expect(text, pos, '-') ||
      !ReadFixedDigits(text, pos, 2, day)) {
    return false;
  }
  // Must come before DaysInMonth, which would read outside its table for month 00 or 13.
  if (month < 1 || month > 12) return false;
  return day >= 1 && day <= DaysInMonth(year, month);
}

// Parses one or two hour digits (0 to 23) at `pos`.
bool ParseFlexibleHour(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || !IsDigit(text[pos])) return false;
  int hour = text[pos++] - '0';
  // Takes a second digit whenever there is one: "9:05" gives 9 and stops at the colon, while "123"
  // gives 12 and leaves the 3 for the caller's Expect to refuse.
  if (pos < text.size() && IsDigit(text[pos])) hour = hour * 10 + (text[pos++] - '0');
  return hour <= 23;
}

// Two digits are required, and 60 is refused, so a leap second does not pass.
bool ParseSixty(std::string_view text, std::size_t& pos) {
  int number = 0;
  return ReadFixedDigits(text, pos, 2, number) && number <= 59;
}

// A "." or "," followed by one or more digits.
bool ParseFraction(std::string_view text, std::size_t& pos, bool allow_comma) {
  // A mark needs a digit after it, so both must fit in the text; "12:30:00." fails here.
  if (pos + 1 >= text.size()) return false;
  const char mark = text[pos];
  if (mark != '.' && !(allow_comma && mark == ',')) return false;
  if (!IsDigit(text[pos + 1])) return false;
  pos += 1;
  while (pos < text.size() && IsDigit(text[pos])) ++pos;
  return true;
}

bool TimeWithSeconds(std::string_view text) {
  std::size_t pos = 0;
  if (!ParseFlexibleHour(text, pos) || !Expect(text, pos, ':') || !ParseSixty(text, pos) ||
      !Expect(text, pos, ':') || !ParseSixty(text, pos)) {
    return false;
  }
  // Whatever follows the seconds must be a fraction: "9:05:07,25" passes, "09:05:07Z" does not.
  if (pos < text.size() && !ParseFraction(text, pos, /*allow_comma=*/true)) return false;
  return pos == text.size();
}

// No fraction is read here, so "14:30.5" is refused.
bool TimeWithoutSeconds(std::string_view text) {
  std::size_t pos = 0;
  return ParseFlexibleHour(text, pos) && Expect(text, pos, ':') && ParseSixty(text, pos) &&
         pos == text.size();
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Explicit ASCII ranges keep the answer independent of the locale and shut out the bytes of
// multi-byte UTF-8 characters.
bool IsLocalPartChar(char c) {
  return IsAsciiLetter(c) || IsDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}

bool IsDomainChar(char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '.' || c == '-'; }

}  // namespace

bool IsDate(std::string_view text) {
  std::size_t pos = 0;
  return ParseDate(text, pos) && pos == text.size();
}

bool IsTimeOfDay(std::string_view text) {
  return TimeWithSeconds(text) || TimeWithoutSeconds(text);
}

bool IsDateTime(std::string_view text) {
  std::size_t pos = 0;
  int hour = 0;
  // Unlike a time of day, the hour takes exactly two digits: "2024-01-13T9:05:00Z" is refused.
  if (!ParseDate(text, pos) || !Expect(text, pos, 'T') || !ReadFixedDigits(text, pos, 2, hour) ||
      hour > 23 || !Expect(text, pos, ':') || !ParseSixty(text, pos) || !Expect(text, pos, ':') ||
      !ParseSixty(text, pos)) {
    return false;
  }
  // A comma is not tried as a fraction mark; it falls through to the final refusal.
  if (pos < text.size() && text[pos] == '.' && !ParseFraction(text, pos, /*allow_comma=*/false)) {
    return false;
  }
  if (pos < text.size() && text[pos] == 'Z') return pos + 1 == text.size();
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    ++pos;
    int offset_hours = 0;
    return ReadFixedDigits(text, pos, 2, offset_hours) && offset_hours <= 23 &&
           Expect(text, pos, ':') && ParseSixty(text, pos) && pos == text.size();
  }
  // Reached when no zone follows, so a date-time without "Z" or an offset does not pass.
  return false;
}

Status ValidateDate(std::string_view text) {
  if (IsDate(text)) return Ok();
  return Fail("invalid date format, expected YYYY-MM-DD (e.g., '2024-01-13')");
}

Status ValidateTime(std::string_view text) {
  if (IsTimeOfDay(text)) return Ok();
  return Fail("invalid time format, expected HH:MM:SS or HH:MM (e.g., '14:30:00' or '14:30')");
}

Status ValidateEmail(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return Fail("email must contain @ symbol");
  if (text.find('@', at + 1) != std::string_view::npos) {
    return Fail("email must have exactly one @ symbol");
  }
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  if (local.empty()) return Fail("email local part (before @) cannot be empty");
  if (domain.empty()) return Fail("email domain (after @) cannot be empty");
  if (domain.find('.') == std::string_view::npos) {
    return Fail("email domain must contain a dot (e.g., '" + std::string(kExampleDomain) + "')");
  }
  // front() and back() need a non-empty domain, which the checks above ensure. Inner dots are not
  // compared with each other, so "a@b..c" passes this looser check.
  if (domain.front() == '.' || domain.back() == '.') {
    return Fail("email domain cannot start or end with a dot");
  }
  return Ok();
}

bool IsStoredTime(std::string_view text) {
  return IsDate(text) || IsDateTime(text) || IsTimeOfDay(text);
}

bool MatchesStoredEmailPattern(std::string_view text) {
  // Neither character class holds "@", so the address splits at its only "@".
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  // A first "@" at position 0 has already been refused, so this part holds at least one character.
  for (char c : text.substr(0, at)) {
    if (!IsLocalPartChar(c)) return false;
  }
  const std::string_view domain = text.substr(at + 1);
  // A second "@" would land in the domain and fail here, which is why no separate count is needed.
  for (char c : domain) {
    if (!IsDomainChar(c)) return false;
  }
  // The final label holds letters only, so the dot before it can only be the last dot; it needs
  // at least one character before it.
  const std::size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view label = domain.substr(dot + 1);
  if (label.size() < 2) return false;
  for (char c : label) {
    if (!IsAsciiLetter(c)) return false;
  }
  return true;
}

}  // namespace kelvane::value
