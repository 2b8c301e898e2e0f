/*
 * Creates directory trees, writes whole files and joins paths with POSIX calls and
 * std::filesystem. MakeDirectories calls itself on the parent before making the directory itself,
 * and WriteFile holds its descriptor in a FileDescriptor so that early returns close it too.
 * Failures carry the operation, the path and the errno value of the call that failed.
 */
#include "app/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace kelvane::app {

namespace {

// Owns one descriptor; a negative value, as from a failed open, means there is nothing to close.
// Copying is deleted because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Closes now and reports the outcome; the destructor then has nothing left to do.
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace

Status MakeDirectories(const std::string& path, mode_t mode) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return Ok();
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  // The parent first: the path without its last element and trailing separators.
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // For "a/b/c/", end stops at 5 and start at 4, so the parent is "a/b". A start of 0 (a bare
  // name) or 1 (directly under the root) leaves no parent to make.
  std::size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  if (start > 1) {
    if (Status parent = MakeDirectories(path.substr(0, start - 1), mode); !parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Kept because the lstat below may overwrite errno.
    const int mkdir_errno = errno;
    // Paths like "x/." or a directory made meanwhile by someone else are fine.
    if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return Ok();
    return Fail(SystemError("mkdir", path, mkdir_errno));
  }
  return Ok();
}

Status WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (file.get() < 0) return Fail(SystemError("open", path, errno));
  // A write may take fewer bytes than asked, so the loop drops what was written and goes on with
  // the rest.
  while (!content.empty()) {
    const ssize_t written = ::write(file.get(), content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("write", path, errno));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  // Closed by hand because a file system may report a failed write as late as close, and the
  // destructor would drop that result.
  if (file.Close() != 0) return Fail(SystemError("close", path, errno));
  return Ok();
}

std::string JoinPath(std::string_view base, std::string_view relative) {
  // An absolute `relative` replaces `base`, as the path operator defines. Normalizing keeps a
  // trailing separator, which the loop below strips, except from the root "/".
  std::string joined = (std::filesystem::path(base) / relative).lexically_normal().string();
  while (joined.size() > 1 && joined.ends_with('/')) joined.pop_back();
  return joined;
}

}  // namespace kelvane::app
