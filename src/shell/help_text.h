// The text of the shell's help command: every shell command and statement form, each with an
// example.

#ifndef KELVANE_SHELL_HELP_TEXT_H_
#define KELVANE_SHELL_HELP_TEXT_H_

#include <string>

namespace kelvane::shell {

// The help text, ending with a line feed. `catalogue` tells whether the shell can see the
// databases itself (false for a shell connected to a server, which then says which commands it
// lacks).
std::string HelpText(bool catalogue);

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_HELP_TEXT_H_
