#include "value/text_pattern.h"

#include <cstddef>

#include "base/utf8.h"

namespace kelvane::value {

namespace {

// The length of the character that starts `text` (one byte for a byte that starts none).
std::size_t CharacterLength(std::string_view text) {
  const std::size_t length = DecodeCharacter(text).length;
  return length == 0 ? 1 : length;
}

}  // namespace

bool MatchesLikePattern(std::string_view text, std::string_view pattern) {
  std::size_t t = 0;
  std::size_t p = 0;
  // Where the last `%` was seen, and the text position its run is tried up to: on a mismatch the
  // run takes one more character and matching resumes after the `%`.
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      star = ++p;
      resume = t;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '_') {
      t += CharacterLength(text.substr(t));
      ++p;
      continue;
    }
    if (p < pattern.size()) {
      const std::size_t length = CharacterLength(pattern.substr(p));
      if (text.substr(t, length) == pattern.substr(p, length)) {
        t += length;
        p += length;
        continue;
      }
    }
    if (star == std::string_view::npos) return false;
    resume += CharacterLength(text.substr(resume));
    t = resume;
    p = star;
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

}  // namespace kelvane::value
