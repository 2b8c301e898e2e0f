// UTF-8 sequence checks shared by the JSON reader's input repair and the writer's escaping.
//
// Validity follows RFC 3629 as Go's unicode/utf8 decodes it: no overlong forms, no encoded
// UTF-16 surrogates, nothing above U+10FFFF. Stateless; safe from any thread.

#ifndef KELVANE_JSON_UTF8_H_
#define KELVANE_JSON_UTF8_H_

#include <cstddef>
#include <cstdint>

namespace kelvane::json::internal {

// The length (2 to 4) of the valid multi-byte UTF-8 sequence that starts at `p`, or 0 when the
// bytes there do not form one. `p` points at a byte >= 0x80; `available` counts the bytes that
// may be read from `p` on.
inline std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t available) {
  const unsigned char lead = p[0];
  auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < available && p[i] >= low && p[i] <= high;
  };
  if (lead < 0xC2) return 0;  // a continuation byte, or an overlong two-byte lead
  if (lead < 0xE0) return continuation(1) ? 2 : 0;
  if (lead < 0xF0) {
    // E0 needs A0.. to avoid overlong forms; ED stops at 9F to keep out the surrogates.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead < 0xF5) {
    // F0 needs 90.. to avoid overlong forms; F4 stops at 8F to stay within U+10FFFF.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

// U+FFFD in UTF-8, what every invalid byte becomes.
inline constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

}  // namespace kelvane::json::internal

#endif  // KELVANE_JSON_UTF8_H_
