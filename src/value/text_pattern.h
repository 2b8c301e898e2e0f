// LIKE patterns: `%` stands for any run of characters (none included), `_` for exactly one
// character (a UTF-8 code point; a byte that starts none counts as one), every other character
// for itself, letter case included. There is no escape character.
//
// Pure functions, safe from any thread.

#ifndef KELVANE_VALUE_TEXT_PATTERN_H_
#define KELVANE_VALUE_TEXT_PATTERN_H_

#include <string_view>

namespace kelvane::value {

// Whether `text` as a whole matches `pattern`. Time proportional to the product of the lengths
// at worst, without recursion.
bool MatchesLikePattern(std::string_view text, std::string_view pattern);

}  // namespace kelvane::value

#endif  // KELVANE_VALUE_TEXT_PATTERN_H_
