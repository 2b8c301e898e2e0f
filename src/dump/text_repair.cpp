/*
 * Decides whether text can go out unchanged and, for text that cannot, builds a repaired copy by
 * decoding one character at a time.
 */
#include "dump/text_repair.h"

#include <simdjson.h>

#include "base/utf8.h"

namespace kelvane::dump {

bool IsClean(std::string_view text, NulBytes nul) {
  if (nul == NulBytes::kReplace && text.find('\0') != std::string_view::npos) {
    return false;
  }
  return simdjson::validate_utf8(text.data(), text.size());
}

void AppendRepaired(std::string* out, std::string_view text, NulBytes nul) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [code_point, length] = DecodeCharacter(text.substr(i));
    if (code_point == kInvalidCharacter || (code_point == 0 && nul == NulBytes::kReplace)) {
      out->append(kReplacementCharacter);
    } else {
      out->append(text.substr(i, length));
    }
    // Replaced input advances by its decoded length too, so the loop ends only if that length is
    // never zero.
    i += length;
  }
}

}  // namespace kelvane::dump
