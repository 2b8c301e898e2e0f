// Double-quoted text with escapes, as messages print names that may hold any byte
// ("unknown column type \"VAR CHAR\"").

#ifndef KELVANE_VALUE_QUOTE_H_
#define KELVANE_VALUE_QUOTE_H_

#include <string>
#include <string_view>

namespace kelvane::value {

// `text` in double quotes: backslash and double quote escaped, the control characters as \a \b
// \f \n \r \t \v or \xNN, other non-printing characters (C1 controls, spaces other than U+0020
// such as U+00A0, format characters, private use, noncharacters) as \uXXXX or \UXXXXXXXX, and
// bytes that are not valid UTF-8 as \xNN. Printable characters, non-ASCII ones included, stay as
// they are. Code points that are merely unassigned inside the populated planes are kept too.
std::string Quote(std::string_view text);

}  // namespace kelvane::value

#endif  // KELVANE_VALUE_QUOTE_H_
