#include "value/quote.h"

#include <cstdint>

#include <fmt/format.h>

namespace kelvane::value {

namespace {

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when the bytes are not valid.
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& rune) {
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

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t rune = 0;
    const std::size_t length = DecodeUtf8(text, pos, rune);
    if (length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
      ++pos;
      continue;
    }
    switch (rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (rune < 0x20 || rune == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<std::uint32_t>(rune));
        } else if ((rune >= 0x80 && rune < 0xA0) || rune == 0xAD || rune == 0xFEFF ||
                   (rune >= 0x2028 && rune <= 0x2029)) {
          out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(rune));
        } else {
          out.append(text, pos, length);
        }
    }
    pos += length;
  }
  out += '"';
  return out;
}

}  // namespace kelvane::value
