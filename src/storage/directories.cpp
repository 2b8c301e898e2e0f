/*
 * Manages database directories directly on disk, where holding an entry named meta.json is what
 * makes a directory count as a database. The functions that change something check the paths
 * first, then act, and prefix a failed step's error with what was being done. Check and act are
 * separate calls, so the caller must keep other changes out in between. Nothing is rolled back: a
 * failure partway leaves the results of the earlier steps.
 */
#include "storage/directories.h"

#include <fmt/format.h>

#include <utility>

#include "base/file_io.h"
#include "storage/metadata.h"

namespace kelvane::storage {

namespace {

constexpr std::string_view kMetaFile = "meta.json";

}  // namespace

Status CreateDatabase(const std::string& name, const std::string& base_path) {
  const std::string path = JoinPath(base_path, name);
  if (PathExists(path)) return Failf("database '{}' already exists", name);
  if (Status made = MakeDirectories(path); !made) {
    return Fail(std::move(made.error()).Wrap("failed to create database directory: "));
  }
  const std::string content = EncodeDatabaseMeta(DatabaseMeta{name, 1, {}});
  Status written = WriteWholeFile(JoinPath(path, kMetaFile), content, /*sync=*/true);
  // The directory is synced after the file because a new file's entry survives a crash only once
  // its directory has reached the disk too.
  if (written) written = SyncDirectory(path);
  if (!written) return Fail(std::move(written.error()).Wrap("failed to write meta.json: "));
  return Ok();
}

Status DropDatabase(const std::string& name, const std::string& base_path) {
  const std::string path = JoinPath(base_path, name);
  if (!PathExists(path)) return Failf("database '{}' does not exist", name);
  if (Status removed = RemoveTree(path); !removed) {
    return Fail(std::move(removed.error()).Wrap("failed to remove database directory: "));
  }
  return Ok();
}

Status RenameDatabase(const std::string& old_name, const std::string& new_name,
                      const std::string& base_path) {
  const std::string old_path = JoinPath(base_path, old_name);
  const std::string new_path = JoinPath(base_path, new_name);
  if (!PathExists(old_path)) return Failf("database '{}' does not exist", old_name);
  if (PathExists(new_path)) return Failf("database '{}' already exists", new_name);
  Status moved = RenamePath(old_path, new_path);
  // A rename changes entries of the base directory, so that is the one to sync; an empty base path
  // means the current directory, spelled ".".
  if (moved) moved = SyncDirectory(base_path.empty() ? "." : base_path);
  if (!moved) return Fail(std::move(moved.error()).Wrap("failed to rename database directory: "));

  // Read through the new path, as the old one is gone. Until the replacement below succeeds,
  // meta.json still carries the old name.
  const std::string meta_path = JoinPath(new_path, kMetaFile);
  Expected<std::string> content = ReadWholeFile(meta_path);
  if (!content) return Fail(std::move(content.error()).Wrap("failed to read meta.json: "));
  Expected<DatabaseMeta> meta = DecodeDatabaseMeta(*content);
  if (!meta) return Fail(std::move(meta.error()).Wrap("failed to parse meta.json: "));
  meta->name = new_name;
  if (Status replaced = ReplaceFileDurably(new_path, meta_path, EncodeDatabaseMeta(*meta));
      !replaced) {
    return Fail(std::move(replaced.error()).Wrap("failed to write meta.json: "));
  }
  return Ok();
}

Expected<std::vector<std::string>> ListDatabases(const std::string& base_path) {
  Expected<std::vector<DirectoryEntry>> entries = ListDirectory(base_path);
  if (!entries) {
    return Fail(std::move(entries.error()).Wrap("failed to read databases directory: "));
  }
  // Names keep the order ListDirectory gives, since nothing sorts them here. An entry whose check
  // fails is left out rather than failing the whole listing.
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : *entries) {
    if (!entry.is_directory) continue;
    // Any kind of entry named meta.json will do; its content is not read.
    if (CheckExists(JoinPath(JoinPath(base_path, entry.name), kMetaFile)).value_or(false)) {
      names.push_back(entry.name);
    }
  }
  return names;
}

}  // namespace kelvane::storage
