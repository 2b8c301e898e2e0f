// The interactive shell: reads statements line by line, answers a few commands itself, runs every
// other line through its own statement engine and prints each result as an aligned table.
//
// Commands (the line exactly as typed, without its line end): "exit" and "\q" leave the shell,
// "ls" and "list" list the databases on disk, "ls tables" lists the tables of the selected
// database; "help" and the backslash commands are in commands.h. Blank lines are skipped. When
// standard input and output are both terminals, lines are read through the line editor (history
// in ~/.kelvane_history, completion); otherwise the shell reads and prints exactly as on a pipe.
// The shell leaves silently at the end of its input, on a read failure, and once its stop
// descriptor becomes readable (the program's way of ending the shell on a signal; the statement
// being run finishes first). A line longer than the line limit ends the session too, after one
// error line: nothing after it runs.
//
// Not thread-safe: the shell runs on one thread. Its registry is shared and guards itself.

#ifndef KELVANE_SHELL_SHELL_H_
#define KELVANE_SHELL_SHELL_H_

#include <cstdio>

#include "shell/backend.h"
#include "storage/registry.h"

namespace kelvane::shell {

struct ShellIo {
  int input_fd = 0;            // statements come from here
  std::FILE* output = stdout;  // greeting, prompts and results go here
  int stop_fd = -1;            // readable once the shell must stop; -1 for none
};

// Runs the shell over `registry`, which must outlive the call, and returns when the shell ends.
// Returns false when the session ended on a line over the limit (after printing
// "Error: line exceeds 65536 bytes; session ended"), true for every other ending. Neither
// descriptor is closed.
bool Start(storage::Registry* registry, const ShellIo& io = {});

// Runs the shell against `backend`, as Start does for the local one. Also returns false when the
// backend stops being alive (a connection that went away), after the error line of the statement
// that found out.
bool Run(Backend& backend, const ShellIo& io = {});

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_SHELL_H_
