// Input repair: rewrites JSON text that simdjson refuses but that our readers accept.
//
// Our readers follow Go's encoding/json, which is more lenient than simdjson in places: bytes
// that are not valid UTF-8 inside strings become U+FFFD, \u escapes of UTF-16 surrogates that do
// not form a pair become U+FFFD, and a record reader skips members it does not know without
// looking at their numbers, however large. The readers parse the text as it is first and come
// here only when simdjson reports an error that one of these could explain, so valid input never
// pays for the pass.
//
// Stateless; safe from any thread.

#ifndef KELVANE_JSON_REPAIR_H_
#define KELVANE_JSON_REPAIR_H_

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::json::internal {

enum class NumberRepair {
  // Numbers stay as they are.
  kNone,
  // Every well-formed number literal other than an integer of at most 19 digits becomes 0.0.
  // For records, which have no float fields, only the kind of such a number matters, and this
  // keeps literals beyond the range of double or of 64 bits from stopping the parser.
  kBlankNonIntegers,
};

// Returns `text` rewritten so that simdjson reads it as Go would: inside string literals every
// byte that does not belong to a valid UTF-8 sequence becomes the bytes of U+FFFD and every \u
// escape of a surrogate without its partner becomes \ufffd; outside them numbers change as
// `numbers` says. Returns nullopt when nothing needed rewriting. Text that is not valid JSON for
// other reasons stays invalid.
std::optional<std::string> RepairInput(std::string_view text, NumberRepair numbers);

}  // namespace kelvane::json::internal

#endif  // KELVANE_JSON_REPAIR_H_
