// Input repair: rewrites JSON text that simdjson refuses but that our readers accept.
//
// Our readers follow Go's encoding/json, which is more lenient than simdjson in three places:
// bytes that are not valid UTF-8 inside strings become U+FFFD, \u escapes of UTF-16 surrogates
// that do not form a pair become U+FFFD, and integer literals too long for 64 bits are numbers
// like any other. The readers parse the text as it is first and come here only when simdjson
// reports an error that one of these could explain, so valid input never pays for the pass.
//
// Stateless; safe from any thread.

#ifndef KELVANE_JSON_REPAIR_H_
#define KELVANE_JSON_REPAIR_H_

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::json::internal {

// Returns `text` rewritten so that simdjson reads it as Go would: inside string literals every
// byte that does not belong to a valid UTF-8 sequence becomes the bytes of U+FFFD and every \u
// escape of a surrogate without its partner becomes \ufffd; outside them every integer literal
// of 20 digits or more gets a ".0" appended, which keeps its value but lets the tape-building
// parser read it as a float. Returns nullopt when nothing needed rewriting. Text that is not
// valid JSON for other reasons stays invalid.
std::optional<std::string> RepairInput(std::string_view text);

}  // namespace kelvane::json::internal

#endif  // KELVANE_JSON_REPAIR_H_
