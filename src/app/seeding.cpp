#include "app/seeding.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "log/logger.h"

namespace kelvane::app {

namespace {

constexpr mode_t kDirectoryMode = 0755;

struct TreeEntry {
  std::string_view path;
  // The names along the path; comparing these orders the tree as a walk visits it.
  std::vector<std::string_view> names;
  const SeedFile* file;  // null for a directory
};

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> names;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty()) names.push_back(name);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

// Every file of the tree and every directory above one, in walk order: a directory before its
// contents, the entries of each directory by name.
std::vector<TreeEntry> WalkOrder(std::span<const SeedFile> files) {
  std::set<std::string_view> directories;
  std::vector<TreeEntry> entries;
  for (const SeedFile& file : files) {
    for (auto slash = file.path.find('/'); slash != std::string_view::npos;
         slash = file.path.find('/', slash + 1)) {
      const std::string_view directory = file.path.substr(0, slash);
      if (directories.insert(directory).second) {
        entries.push_back({directory, SplitPath(directory), nullptr});
      }
    }
    entries.push_back({file.path, SplitPath(file.path), &file});
  }
  std::ranges::stable_sort(entries, {}, &TreeEntry::names);
  return entries;
}

}  // namespace

Status EnsureDatabaseSeeded(std::string_view base_path, std::span<const SeedFile> files,
                            std::string_view db_name) {
  const std::string database_path = JoinPath(base_path, db_name);
  if (PathExists(database_path)) return Ok();

  log::Info("Seeding database...", {{"database", db_name}});
  for (const TreeEntry& entry : WalkOrder(files)) {
    if (entry.names.empty()) continue;  // the root itself
    const std::string target = JoinPath(base_path, entry.path);
    const Status written = entry.file == nullptr
                               ? MakeDirectories(target, kDirectoryMode)
                               : WriteWholeFile(target, entry.file->content, /*sync=*/false);
    if (!written) return written;
  }
  return Ok();
}

}  // namespace kelvane::app
