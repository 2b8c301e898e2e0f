// Decoding UTF-8 one character at a time: for quoting, JSON escaping and input repair, and the
// shell's column widths; and repairing text that is not valid UTF-8.
//
// Validity is that of RFC 3629: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF. Stateless; safe from any thread.

#ifndef KELVANE_BASE_UTF8_H_
#define KELVANE_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane {

struct DecodedCharacter {
  char32_t code_point;  // kInvalidCharacter when the bytes are not valid UTF-8
  std::size_t length;   // bytes taken: the sequence's length, or 1 for an invalid byte
};

inline constexpr char32_t kInvalidCharacter = 0xFFFFFFFF;

// U+FFFD in UTF-8, what an invalid byte is replaced with.
inline constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// The character at the start of `text`, which must not be empty.
inline DecodedCharacter DecodeCharacter(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i, unsigned char low, unsigned char high) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  constexpr DecodedCharacter kInvalid = {kInvalidCharacter, 1};
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xC2) return kInvalid;
  if (lead < 0xE0) {
    if (!continuation(1, 0x80, 0xBF)) return kInvalid;
    return {static_cast<char32_t>((lead & 0x1Fu) << 6 | (byte(1) & 0x3Fu)), 2};
  }
  if (lead < 0xF0) {
    // E0 needs A0.. to avoid overlong forms; ED stops at 9F to keep out the surrogates.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    if (!continuation(1, low, high) || !continuation(2, 0x80, 0xBF)) return kInvalid;
    return {
        static_cast<char32_t>((lead & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu)),
        3};
  }
  if (lead < 0xF5) {
    // F0 needs 90.. to avoid overlong forms; F4 stops at 8F to stay within U+10FFFF.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    if (!continuation(1, low, high) || !continuation(2, 0x80, 0xBF) ||
        !continuation(3, 0x80, 0xBF)) {
      return kInvalid;
    }
    return {static_cast<char32_t>((lead & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 |
                                  (byte(2) & 0x3Fu) << 6 | (byte(3) & 0x3Fu)),
            4};
  }
  return kInvalid;
}

// `text` with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD, byte by
// byte, exactly as the JSON writer stores such a byte: text repaired here before it is kept in
// memory reads back from disk unchanged. Valid text comes back as it is.
std::string RepairUtf8(std::string_view text);

}  // namespace kelvane

#endif  // KELVANE_BASE_UTF8_H_
