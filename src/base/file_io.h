// File-system primitives: whole-file reads, durable writes, renames,
// directory listings and existence tests, with failures in the conventional form
// "<operation> <path>: <reason>".
//
// Stateless; safe from any thread (the file system itself is the only shared state).

#ifndef KELVANE_BASE_FILE_IO_H_
#define KELVANE_BASE_FILE_IO_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvane {

// `base` and `name` joined with "/".
std::string JoinPath(std::string_view base, std::string_view name);

// The whole content of the regular file at `path` (a symbolic link to one will do), in a string
// with at least `spare_capacity` bytes of capacity beyond its size. Never waits for a writer and
// never reads from anything but a regular file. Fails with "open <path>: ...", "<path>: not a
// regular file" (a FIFO, a device, a directory, ...), or "read <path>: ..." ("read <path>:
// cannot allocate memory" when the content does not fit in memory).
Expected<std::string> ReadWholeFile(const std::string& path, std::size_t spare_capacity = 0);

// Creates or truncates `path` (mode 0644 less the umask for a new file) and writes `content`. With
// `sync`, the data reaches the disk (fsync) before this returns. Fails with
// "open|write|sync|close <path>: ...".
Status WriteWholeFile(const std::string& path, std::string_view content, bool sync);

// Writes all of `data` to the open descriptor `fd`, retrying short and interrupted writes.
// Fails with "write <name>: ...".
Status WriteAll(int fd, std::string_view data, const std::string& name);

// Renames `from` to `to`, replacing `to`. Fails with "rename <from> <to>: ...".
Status RenamePath(const std::string& from, const std::string& to);

// Flushes the directory's entries (names created, renamed or removed in it) to disk. Fails with
// "open <path>: ..." or "sync <path>: ...".
Status SyncDirectory(const std::string& path);

// Replaces the file `path` in `directory` so that a crash leaves the old or the new content: writes
// a synced temporary file (`path` + `temp_suffix`), renames it over `path`, then syncs the
// directory. A temporary file that could not be moved into place is removed. Writers that may
// replace one file at the same time use different suffixes.
Status ReplaceFileDurably(const std::string& directory, const std::string& path,
                          std::string_view content, std::string_view temp_suffix = ".tmp");

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;  // a symbolic link is not a directory here
};

// The entries of `path` other than "." and "..", sorted by name bytes. Fails with
// "open <path>: ..." or "readdir <path>: ...".
Expected<std::vector<DirectoryEntry>> ListDirectory(const std::string& path);

// False only when asking for the status of `path` fails because it does not exist or its name is
// too long to exist; a file, a directory, or any other failure (access denied, say) counts as
// existing.
bool PathExists(const std::string& path);

// Whether `path` exists: false when it does not, an error ("stat <path>: ...") when its status
// cannot be learnt for another reason.
Expected<bool> CheckExists(const std::string& path);

// Creates `path` and every missing parent with `mode` (less the umask). Succeeds when `path` is
// already a directory; fails with "mkdir <path>: not a directory" when it is something else, or
// with "mkdir <dir>: <reason>" naming the directory that could not be made.
Status MakeDirectories(const std::string& path, mode_t mode = 0755);

// Removes `path` and everything below it; a missing path is no failure. Fails with
// "remove <path>: ...".
Status RemoveTree(const std::string& path);

}  // namespace kelvane

#endif  // KELVANE_BASE_FILE_IO_H_
