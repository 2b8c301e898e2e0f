#include "json/repair.h"

#include <cstddef>

#include "json/utf8.h"

namespace kelvane::json::internal {
namespace {

// Integers of this many digits may exceed 64 bits; shorter ones never do.
constexpr std::size_t kLongIntegerDigits = 20;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The value of the four hex digits at text[pos], or -1 when they are not four hex digits.
int Hex4(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return -1;
  int unit = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHighSurrogate(int unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool IsLowSurrogate(int unit) { return unit >= 0xDC00 && unit < 0xE000; }

}  // namespace

std::optional<std::string> RepairInput(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::string out;
  out.reserve(n + 16);
  bool changed = false;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = bytes[i];
    if (c == '"') {
      out.push_back('"');
      ++i;
      while (i < n) {
        const unsigned char s = bytes[i];
        if (s == '"') {
          out.push_back('"');
          ++i;
          break;
        }
        if (s == '\\') {
          const int unit = i + 1 < n && bytes[i + 1] == 'u' ? Hex4(text, i + 2) : -1;
          if (unit >= 0xD800 && unit < 0xE000) {
            // A high surrogate directly followed by an escaped low one is a valid pair; any
            // other surrogate escape stands alone, and the one after it is judged on its own.
            if (IsHighSurrogate(unit) && i + 12 <= n && bytes[i + 6] == '\\' &&
                bytes[i + 7] == 'u' && IsLowSurrogate(Hex4(text, i + 8))) {
              out.append(text, i, 12);
              i += 12;
            } else {
              out.append("\\ufffd");
              i += 6;
              changed = true;
            }
            continue;
          }
          // Copy the escaped byte with its backslash so that \" does not end the string.
          out.append(text, i, i + 1 < n ? 2 : 1);
          i += 2;
          continue;
        }
        if (s >= 0x80) {
          const std::size_t length = Utf8SequenceLength(bytes + i, n - i);
          if (length == 0) {
            out.append(kReplacementCharacter);
            ++i;
            changed = true;
          } else {
            out.append(text, i, length);
            i += length;
          }
          continue;
        }
        out.push_back(static_cast<char>(s));
        ++i;
      }
      continue;
    }
    if (c == '-' || IsDigit(c)) {
      std::size_t end = c == '-' ? i + 1 : i;
      const std::size_t digits_start = end;
      while (end < n && IsDigit(bytes[end])) ++end;
      const std::size_t digits = end - digits_start;
      const bool integer =
          end >= n || (bytes[end] != '.' && bytes[end] != 'e' && bytes[end] != 'E');
      if (!integer) {
        while (end < n && (IsDigit(bytes[end]) || bytes[end] == '.' || bytes[end] == 'e' ||
                           bytes[end] == 'E' || bytes[end] == '+' || bytes[end] == '-')) {
          ++end;
        }
      }
      out.append(text, i, end - i);
      if (integer && digits >= kLongIntegerDigits) {
        out.append(".0");
        changed = true;
      }
      i = end;
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace kelvane::json::internal
