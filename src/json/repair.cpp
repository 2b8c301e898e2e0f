#include "json/repair.h"

#include <cstddef>

#include "base/utf8.h"

namespace kelvane::json::internal {
namespace {

// Integers of this many digits may exceed 64 bits; shorter ones never do.
constexpr std::size_t kLongIntegerDigits = 20;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

struct NumberToken {
  std::size_t end;     // one past the token's last byte
  bool well_formed;    // follows the JSON number grammar
  bool short_integer;  // an integer of fewer than kLongIntegerDigits digits
};

// Scans the number token that starts at text[start] (a '-' or a digit): the bytes that may
// belong to a number, checked against -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?.
NumberToken ScanNumber(std::string_view text, std::size_t start) {
  const auto at = [&](std::size_t i) -> unsigned char {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  auto digits_from = [&](std::size_t i) {
    while (IsDigit(at(i))) ++i;
    return i;
  };
  std::size_t i = start;
  if (at(i) == '-') ++i;
  const std::size_t integer_start = i;
  i = digits_from(i);
  const std::size_t integer_digits = i - integer_start;
  bool well_formed = integer_digits > 0 && (at(integer_start) != '0' || integer_digits == 1);
  bool integer = true;
  if (at(i) == '.') {
    integer = false;
    const std::size_t fraction_start = i + 1;
    i = digits_from(fraction_start);
    well_formed = well_formed && i > fraction_start;
  }
  if (at(i) == 'e' || at(i) == 'E') {
    integer = false;
    ++i;
    if (at(i) == '+' || at(i) == '-') ++i;
    const std::size_t exponent_start = i;
    i = digits_from(exponent_start);
    well_formed = well_formed && i > exponent_start;
  }
  // Anything else that could continue a number makes the token malformed; take it along.
  while (IsDigit(at(i)) || at(i) == '.' || at(i) == 'e' || at(i) == 'E' || at(i) == '+' ||
         at(i) == '-') {
    well_formed = false;
    ++i;
  }
  return {i, well_formed, integer && integer_digits < kLongIntegerDigits};
}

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

std::optional<std::string> RepairInput(std::string_view text, NumberRepair numbers) {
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
          const DecodedCharacter decoded = DecodeCharacter(text.substr(i));
          if (decoded.code_point == kInvalidCharacter) {
            out.append(kReplacementCharacter);
            changed = true;
          } else {
            out.append(text, i, decoded.length);
          }
          i += decoded.length;
          continue;
        }
        out.push_back(static_cast<char>(s));
        ++i;
      }
      continue;
    }
    if (c == '-' || IsDigit(c)) {
      const NumberToken token = ScanNumber(text, i);
      if (numbers == NumberRepair::kBlankNonIntegers && token.well_formed && !token.short_integer) {
        out.append("0.0");
        changed = true;
      } else {
        out.append(text, i, token.end - i);
      }
      i = token.end;
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++i;
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace kelvane::json::internal
