// The few file-system operations that start-up needs: directories with their parents and whole
// files, with failures in the form "<operation> <path>: <reason>".
//
// Stateless; safe from any thread (concurrent calls on the same paths race as the system does).

#ifndef KELVANE_APP_FILES_H_
#define KELVANE_APP_FILES_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace kelvane::app {

// Creates `path` and every missing parent with `mode` (less the umask). Succeeds when `path` is
// already a directory; fails with "mkdir <path>: not a directory" when it is something else, or
// with "mkdir <dir>: <reason>" naming the directory that could not be made.
Status MakeDirectories(const std::string& path, mode_t mode);

// Writes `content` to `path`, creating it with `mode` (less the umask) or truncating it. Fails
// with "open <path>: <reason>", "write <path>: <reason>" or "close <path>: <reason>".
Status WriteFile(const std::string& path, std::string_view content, mode_t mode);

// `base` and the "/"-separated `relative` joined and made lexically clean ("databases" and
// "main/users" give "databases/main/users"; "./databases/" and "main" give "databases/main").
std::string JoinPath(std::string_view base, std::string_view relative);

}  // namespace kelvane::app

#endif  // KELVANE_APP_FILES_H_
