// Reading JSON text into values and rows.
//
// Numbers follow the rules of data files: every JSON number becomes a float, integers beyond
// 2^53 (and beyond 64 bits) rounded to the nearest double, "-0" to negative zero. Strings may
// hold any UTF-8; as in Go's encoding/json, bytes that are not valid UTF-8 and \u escapes of
// unpaired surrogates read as U+FFFD. Objects become value::Object (members sorted by key bytes,
// the last of duplicated keys kept). Anything after the one top-level value, other than white
// space, is an error. Errors read "invalid JSON: <parser's reason>" or, for a well-formed text of
// the wrong shape, "cannot read <JSON kind> into <target>".
//
// The functions keep no state between calls and are safe to call from any number of threads.

#ifndef KELVANE_JSON_READER_H_
#define KELVANE_JSON_READER_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "value/row.h"
#include "value/value.h"

namespace kelvane::json {

// The number of spare bytes the parser reads past the end of its input. A std::string whose
// capacity exceeds its size by at least this much is parsed where it lies instead of being
// copied first (reserve size + kInputPadding before filling it).
inline constexpr std::size_t kInputPadding = 64;

// Parses `text`, which must hold exactly one JSON value of any kind, and returns it as a Value.
// Nothing of `text` is referenced by the result.
Expected<value::Value> ParseValue(std::string_view text);

// Parses the rows of a table's data file: a JSON array whose elements are objects, one row
// each, their members the row's entries (same number rules as ParseValue; nested arrays and
// objects carried as values; of duplicated keys the last one wins). A top-level `null` means no
// rows; a `null` element is a row without entries. An empty text, a top-level value that is
// neither an array nor null, or an element that is neither an object nor null is an error.
// Members under one of `exact_integer_keys` holding a number written as an integer (no fraction,
// no exponent) that fits in 64 bits read as that exact integer instead.
Expected<std::vector<value::Row>> ParseRows(std::string_view text,
                                            std::span<const std::string> exact_integer_keys = {});
// Same, parsing `text` in place when its spare capacity is at least kInputPadding.
Expected<std::vector<value::Row>> ParseRows(const std::string& text,
                                            std::span<const std::string> exact_integer_keys = {});
Expected<std::vector<value::Row>> ParseRows(const char* text);

}  // namespace kelvane::json

#endif  // KELVANE_JSON_READER_H_
