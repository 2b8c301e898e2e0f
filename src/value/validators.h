// Text checks for the typed literals DATE '...', TIME '...' and EMAIL '...', for plain strings
// converted to DATE, TIME and EMAIL columns, and for the texts that stored rows of those columns
// may hold. Pure functions, safe from any thread.

#ifndef KELVANE_VALUE_VALIDATORS_H_
#define KELVANE_VALUE_VALIDATORS_H_

#include <string_view>

#include "base/error.h"

namespace kelvane::value {

// The example domain named in the e-mail dot message.
inline constexpr std::string_view kExampleDomain = "example.com";

// Succeeds for a calendar date written YYYY-MM-DD (years 0000 to 9999, real days only).
// Fails with "invalid date format, expected YYYY-MM-DD (e.g., '2024-01-13')".
Status ValidateDate(std::string_view text);

// Succeeds for a 24-hour time HH:MM:SS (optionally with a fraction after the seconds) or HH:MM;
// hours take one or two digits. Fails with
// "invalid time format, expected HH:MM:SS or HH:MM (e.g., '14:30:00' or '14:30')".
Status ValidateTime(std::string_view text);

// Succeeds for text holding exactly one "@" with a non-empty local part and a domain that holds
// a dot neither first nor last. Fails with the message of the first check that does not hold.
Status ValidateEmail(std::string_view text);

// Whether `text` is an RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS, an optional fraction of a
// second, then "Z" or a numeric offset +hh:mm / -hh:mm.
bool IsDateTime(std::string_view text);

// Whether `text` is a calendar date YYYY-MM-DD (the rule of ValidateDate).
bool IsDate(std::string_view text);

// Whether `text` is a time of day (the rule of ValidateTime).
bool IsTimeOfDay(std::string_view text);

// Whether `text` is a form a TIME column may hold in a stored row: a date, an RFC 3339 date-time
// or a time of day.
bool IsStoredTime(std::string_view text);

// Whether `text` as a whole matches ^[a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,}$ (ASCII
// only; a trailing line break does not match): the form of an e-mail address in a stored row.
// Linear time, no recursion.
bool MatchesStoredEmailPattern(std::string_view text);

}  // namespace kelvane::value

#endif  // KELVANE_VALUE_VALIDATORS_H_
