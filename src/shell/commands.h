// The commands the shell answers itself beyond exit, ls and ls tables: "help" and the backslash
// commands \?, \d, \d TABLE, \dt, \l, \timing, \bind and \q. A backslash command is its name and
// its arguments separated by white space; semicolons that end it are ignored, so that "\d users;"
// reads as "\d users". An unknown one gets a one-line error that points to help.
//
// Not thread-safe: the shell's thread runs them.

#ifndef KELVANE_SHELL_COMMANDS_H_
#define KELVANE_SHELL_COMMANDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.h"
#include "value/value.h"

namespace kelvane::shell {

// What the shell keeps between lines besides its backend.
struct ShellState {
  // Whether the time each statement takes is printed after it.
  bool timing = false;
  // The values \bind gave for the `?` placeholders of the next statement.
  std::vector<value::Value> params;
};

enum class CommandAction { kContinue, kQuit };

// Whether RunCommand answers `line`, the line as typed: "help", or a line whose first character
// is a backslash.
bool IsShellCommand(std::string_view line);

// Runs the command `line` (IsShellCommand holds) against `backend` and appends what it prints to
// *out. Returns kQuit for \q.
CommandAction RunCommand(std::string_view line, const Backend& backend, ShellState* state,
                         std::string* out);

// Appends what "ls" prints to *out: "Available databases:" and a line "  - <name>" per database,
// or "Error listing databases: <reason>".
void ListDatabases(const Backend& backend, std::string* out);

// Appends what "ls tables" prints to *out: "Available tables:" and a line "  - <name>" per table
// of the selected database, "No tables found in current database." when it has none, or
// "Error listing tables: <reason>".
void ListTables(const Backend& backend, std::string* out);

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_COMMANDS_H_
