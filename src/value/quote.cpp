#include "value/quote.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "base/utf8.h"

namespace kelvane::value {

namespace {

// Code points above the ASCII controls that are not printable: the C1 controls, spaces other
// than U+0020, line and paragraph separators, format characters, private use, noncharacters and
// the planes that hold no characters at all. Sorted, disjoint, inclusive ranges.
constexpr std::pair<char32_t, char32_t> kNotPrintable[] = {
    {0x80, 0xA0},        {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
    {0x6DD, 0x6DD},      {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},
    {0x1680, 0x1680},    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
    {0x205F, 0x206F},    {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},
    {0xFEFF, 0xFEFF},    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0x40000, 0xE00FF},
    {0xE01F0, 0x10FFFF},
};

// Whether `rune` (a valid code point of at least U+0080) prints as itself.
bool IsPrintable(char32_t rune) {
  if ((rune & 0xFFFE) == 0xFFFE) return false;  // U+FFFE, U+FFFF and their kin in every plane
  const auto* range = std::upper_bound(
      std::begin(kNotPrintable), std::end(kNotPrintable), rune,
      [](char32_t r, const std::pair<char32_t, char32_t>& entry) { return r < entry.first; });
  return range == std::begin(kNotPrintable) || rune > std::prev(range)->second;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [rune, length] = DecodeCharacter(text.substr(pos));
    if (rune == kInvalidCharacter) {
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
        } else if (rune >= 0x80 && !IsPrintable(rune)) {
          out += rune < 0x10000 ? fmt::format("\\u{:04x}", static_cast<std::uint32_t>(rune))
                                : fmt::format("\\U{:08x}", static_cast<std::uint32_t>(rune));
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
