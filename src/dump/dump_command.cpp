#include "dump/dump_command.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string_view>

#include "base/file_io.h"
#include "dump/name_check.h"
#include "storage/database.h"
#include "storage/directory_lock.h"
#include "storage/loader.h"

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
  // from loading (and then saving) the database while it is read here.
  std::optional<storage::DirectoryLock> lock;
  std::optional<Error> lock_failed;
  if (Expected<storage::DirectoryLock> acquired = storage::DirectoryLock::Acquire(path)) {
    lock = std::move(*acquired);
  } else if (storage::IsDirectoryInUse(acquired.error())) {
    return Fail(std::move(acquired.error()));
  } else {
    // A directory that cannot be opened: the loader tells why in its own words.
    lock_failed = std::move(acquired.error());
  }
  Expected<std::unique_ptr<storage::Database>> database = storage::LoadDatabase(path);
  if (!database) return Fail(std::move(database.error()));
  if (lock_failed) return Fail(std::move(*lock_failed));

  if (Status names = CheckNames(**database, dialect); !names) {
    return Fail(
        std::move(names.error()).Wrap(fmt::format("cannot dump for {}: ", EngineName(dialect))));
  }
  return WriteScript(
      **database, dialect,
      [&](std::string_view piece) { return WriteAll(out_fd, piece, out_name); }, notes);
}

}  // namespace kelvane::dump
