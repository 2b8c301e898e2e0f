// The interactive shell: reads statements, answers a few commands itself, runs every statement
// through its own statement engine and prints each result as an aligned table.
//
// Commands (the line exactly as typed, without its line end): "exit" and "\q" leave the shell,
// "ls" and "list" list the databases on disk, "ls tables" lists the tables of the selected
// database; "help" and the backslash commands are in commands.h. Blank lines are skipped.
//
// On pipes and files every other line is one statement, byte for byte as the shell has always
// read them. When standard input and output are both terminals, lines are read through the line
// editor (history in ~/.kelvane_history, completion), and a statement runs once a line ends with
// ';': until then the shell prompts "-> " and gathers lines (statement_gatherer.h), so that a
// statement pasted over several lines runs whole. Commands act at once on a line of their own at
// the start of a statement, and backslash commands also while one is gathered; Ctrl-C discards
// what was gathered; the history keeps each statement as one entry. On a terminal Ctrl-C while a
// statement runs or its result prints stops the printing with the line "-- output cancelled" (the
// statement itself runs to its end and its effect stands), when the program lets the shell have
// SIGINT (ShellIo::claim_interrupts).
//
// The shell leaves silently at the end of its input, on a read failure, and once its stop
// descriptor becomes readable (the program's way of ending the shell on a signal; the statement
// being run finishes first). A line longer than the line limit ends the session too, after one
// error line: nothing after it runs.
//
// Not thread-safe: the shell runs on one thread. Its registry is shared and guards itself.

#ifndef KELVANE_SHELL_SHELL_H_
#define KELVANE_SHELL_SHELL_H_

#include <cstdio>
#include <functional>

#include "shell/backend.h"
#include "storage/registry.h"

namespace kelvane::shell {

struct ShellIo {
  int input_fd = 0;            // statements come from here
  std::FILE* output = stdout;  // greeting, prompts and results go here
  int stop_fd = -1;            // readable once the shell must stop; -1 for none
  // Called once, when the shell reads from a terminal, to have Ctrl-C (SIGINT) cancel a
  // statement's output from then on rather than end the program. Returns a non-blocking
  // descriptor that becomes readable at each SIGINT and is emptied by an 8-byte read (an eventfd),
  // which must outlive the shell; -1 when SIGINT cannot be had. Null: Ctrl-C between lines keeps
  // whatever meaning the program gives SIGINT.
  std::function<int()> claim_interrupts = nullptr;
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
