/*
 * Holds an flock on a directory through an open descriptor and remembers the directory's device
 * and inode. Acquire opens, locks and then reads that identity, closing the descriptor if a later
 * step fails. The resulting object owns the descriptor, passes it on when moved and closes it at
 * the end.
 */
#include "storage/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kelvane::storage {

Expected<DirectoryLock> DirectoryLock::Acquire(const std::string& path) {
  int fd;
  do {
    // Close-on-exec: a program started from this one must not inherit, and so keep, the lock.
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(SystemError("open", path, errno));

  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Saved first, because close may overwrite errno.
    const int error_number = errno;
    ::close(fd);
    if (error_number == EWOULDBLOCK) {
      return Fail(Error("database is in use by another process", DirectoryInUse{}));
    }
    return Fail(SystemError("lock", path, error_number));
  }

  struct stat status;
  if (::fstat(fd, &status) != 0) {
    const int error_number = errno;
    ::close(fd);
    return Fail(SystemError("stat", path, error_number));
  }
  return DirectoryLock(fd, status.st_dev, status.st_ino);
}

DirectoryLock::DirectoryLock(int fd, dev_t device, ino_t inode)
    : fd_(fd), device_(device), inode_(inode) {}

// The source is left with -1, so its destructor closes nothing and its Guards returns false.
DirectoryLock::DirectoryLock(DirectoryLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_) {}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  // Without this test, self-assignment would close the very descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

DirectoryLock::~DirectoryLock() {
  // Closing the only descriptor of the open directory releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

// Compares identity, not spelling, and stat follows symbolic links, so a link to the directory
// matches too. A path that cannot be examined gives false.
bool DirectoryLock::Guards(const std::string& path) const {
  struct stat status;
  if (fd_ < 0 || ::stat(path.c_str(), &status) != 0) return false;
  return status.st_dev == device_ && status.st_ino == inode_;
}

bool IsDirectoryInUse(const Error& error) { return error.Detail<DirectoryInUse>() != nullptr; }

}  // namespace kelvane::storage
