// Dump mode: the program run for -dump, instead of the shell or the server. It writes the SQL
// script of one database under the catalogue directory to standard output and nothing else
// there: no banner, no log lines (the logger is never set up), and nothing written under the
// catalogue directory.
//
// Not thread-safe: runs once, on the main thread, before any other thread exists.

#ifndef KELVANE_APP_DUMP_MODE_H_
#define KELVANE_APP_DUMP_MODE_H_

#include "app/options.h"

namespace kelvane::app {

// Dumps database *options.dump in options.dialect. Returns the exit status: 0, or 1 when the
// database cannot be dumped (the reason, such as its load error, goes to standard error as one
// line). What the script says in its comments about changed or left-out data also goes to
// standard error, one line each.
int RunDump(const Options& options);

}  // namespace kelvane::app

#endif  // KELVANE_APP_DUMP_MODE_H_
