// Seeding: writes the sample database from the tree compiled into the program when its directory
// is missing, so that a first start has something to query.
//
// Not synchronised: run it once, before anything else uses the base directory.

#ifndef KELVANE_APP_SEEDING_H_
#define KELVANE_APP_SEEDING_H_

#include <span>
#include <string_view>

#include "app/seed_tree.h"
#include "base/error.h"

namespace kelvane::app {

// When `base_path`/`db_name` does not exist, logs INFO "Seeding database..." and copies the whole
// of `files` below `base_path`: each directory (0755) before its contents, the entries of a
// directory in byte order of their names, each file (0644) created or truncated. Anything else at
// that path, or a status query that fails for another reason than absence, means nothing is done.
// The first failure stops the copy and is returned ("mkdir <path>: <reason>",
// "open <path>: <reason>", ...); what was written stays.
Status EnsureDatabaseSeeded(std::string_view base_path, std::span<const SeedFile> files,
                            std::string_view db_name);

}  // namespace kelvane::app

#endif  // KELVANE_APP_SEEDING_H_
