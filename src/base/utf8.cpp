/*
 * Builds a repaired copy of a string, taking ASCII bytes directly and sending the rest through
 * DecodeCharacter.
 */
#include "base/utf8.h"

namespace kelvane {

std::string RepairUtf8(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  while (!text.empty()) {
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      repaired.push_back(text.front());
      text.remove_prefix(1);
      continue;
    }
    const DecodedCharacter decoded = DecodeCharacter(text);
    if (decoded.code_point == kInvalidCharacter) {
      repaired.append(kReplacementCharacter);
    } else {
      repaired.append(text.substr(0, decoded.length));
    }
    // An invalid byte has length 1, so a truncated "\xE2\x82" becomes two replacement characters.
    text.remove_prefix(decoded.length);
  }
  return repaired;
}

}  // namespace kelvane
