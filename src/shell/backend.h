// Backend: what the shell runs its lines against. The local backend holds a statement engine over
// the databases of this process; a client backend sends each statement to a running query server.
// Only the local one can see the catalogue (database and table lists, table schemas).
//
// Not thread-safe: a backend belongs to the shell's thread.

#ifndef KELVANE_SHELL_BACKEND_H_
#define KELVANE_SHELL_BACKEND_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "query/result.h"
#include "storage/database.h"
#include "value/value.h"

namespace kelvane::shell {

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs one statement, its `?` placeholders taking `params` in order. A failure is printed as
  // "Error: <text>".
  virtual Expected<query::Result> Execute(std::string_view statement,
                                          std::span<const value::Value> params) = 0;

  // Called once when the shell on a terminal takes Ctrl-C for itself: `interrupt_fd` becomes
  // readable at each Ctrl-C from then on (see Interrupts). A backend that waits for a statement
  // to finish elsewhere may stop waiting then and fail the statement, whose output the shell
  // cancels anyway; by default a statement runs to its end.
  virtual void WatchInterrupts(int /*interrupt_fd*/) {}

  // False once the backend can run nothing more (the server went away); the shell then ends.
  virtual bool alive() const { return true; }

  // Whether the catalogue functions below can answer; false over a connection.
  virtual bool has_catalogue() const = 0;

  // The databases on disk, sorted by name.
  virtual Expected<std::vector<std::string>> ListDatabases() const = 0;

  // The tables of the selected database; fails with "no database selected" when there is none.
  virtual Expected<std::vector<std::string>> ListTables() const = 0;

  // The selected database, shared with the catalogue (its table map never changes; each table
  // guards its rows); null when none is selected or the backend has no catalogue.
  virtual std::shared_ptr<const storage::Database> SelectedDatabase() const = 0;
};

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_BACKEND_H_
