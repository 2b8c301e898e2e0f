// Dump command: what `kelvane -dump DB` does. It takes the database directory's lock (so that a
// database that another process holds, and may be changing, is refused), loads the database with
// the loader, checks its names for the target engine and streams the script to a descriptor.
// Nothing is written under the base directory: no seeding, no save, no file of any kind (the
// lock is an flock on the open directory).
//
// Not synchronised: one dump per call; the loaded database is private to the call.

#ifndef KELVANE_DUMP_DUMP_COMMAND_H_
#define KELVANE_DUMP_DUMP_COMMAND_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "dump/dialect.h"
#include "dump/script_writer.h"

namespace kelvane::dump {

// Writes the script for database `name` under `base_path` to descriptor `out_fd`, and the
// remarks that the script carries as comments to `notes` (when given). Fails, before writing
// anything, with "invalid database name '<name>'" for a name that is not a plain directory name,
// with "database is in use by another process", with the loader's error, or with the name
// check's; and, while writing, with "write <out_name>: <reason>".
Status DumpDatabase(const std::string& base_path, const std::string& name, Dialect dialect,
                    int out_fd, const std::string& out_name, std::vector<Note>* notes = nullptr);

}  // namespace kelvane::dump

#endif  // KELVANE_DUMP_DUMP_COMMAND_H_
