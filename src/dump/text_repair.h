// Text repair: makes stored text bytes acceptable to a SQL engine.
//
// Texts and names are written as UTF-8. Bytes that do not form valid UTF-8 become U+FFFD, as the
// JSON writer does when it saves them, and so does a NUL byte wherever the engine cannot hold
// one (PostgreSQL text, and identifiers in both engines).
//
// Stateless; safe from any thread.

#ifndef KELVANE_DUMP_TEXT_REPAIR_H_
#define KELVANE_DUMP_TEXT_REPAIR_H_

#include <string>
#include <string_view>

namespace kelvane::dump {

enum class NulBytes { kKeep, kReplace };

// Whether `text` is valid UTF-8 and, with kReplace, free of NUL bytes: whether it goes out as
// it is.
bool IsClean(std::string_view text, NulBytes nul);

// Appends `text` with every byte that is not part of a valid UTF-8 sequence, and with kReplace
// every NUL byte, replaced by U+FFFD.
void AppendRepaired(std::string* out, std::string_view text, NulBytes nul);

}  // namespace kelvane::dump

#endif  // KELVANE_DUMP_TEXT_REPAIR_H_
