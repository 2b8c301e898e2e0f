#include "dump/dump_command.h"

#include <fmt/format.h>

#include <memory>
#include <string_view>

#include "base/file_io.h"
#include "dump/name_check.h"
#include "storage/database.h"
#include "storage/recovery.h"

namespace kelvane::dump {

namespace {

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

Status DumpDatabase(const std::string& base_path, const std::string& name, Dialect dialect,
                    int out_fd, const std::string& out_name, std::vector<Note>* notes) {
  if (!IsPlainName(name)) return Failf("invalid database name '{}'", name);
  const std::string path = JoinPath(base_path, name);

  // The same lock a server takes when it loads the database: held, it keeps any other process
  // from loading (and then saving) the database while it is read here. The changes its journal
  // holds beyond its files are replayed in memory; nothing on disk changes.
  Expected<storage::RecoveredDatabase> recovered =
      storage::LoadWithJournal(path, /*lock_held=*/false, storage::RecoveryMode::kReadOnly);
  if (!recovered) return Fail(std::move(recovered.error()));
  const storage::Database& database = *recovered->owned.database;

  if (Status names = CheckNames(database, dialect); !names) {
    return Fail(
        std::move(names.error()).Wrap(fmt::format("cannot dump for {}: ", EngineName(dialect))));
  }
  return WriteScript(
      database, dialect, [&](std::string_view piece) { return WriteAll(out_fd, piece, out_name); },
      notes);
}

}  // namespace kelvane::dump
