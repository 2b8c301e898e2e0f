// DirectoryLock: an exclusive advisory lock (flock) on a database directory, so that one folder
// has one owner: two processes never hold the same database in memory, where the last to save
// would silently overwrite the other's changes.
//
// The lock belongs to an open descriptor of the directory, not to its path: it holds while the
// directory is renamed, and it goes when the descriptor is closed (the object's destruction or
// the process's end, a crash included). Nothing is written into the directory. flock locks
// conflict between descriptors even inside one process, so a process takes each directory's lock
// once and keeps that object (the Registry does).
//
// Not synchronised: a DirectoryLock is owned and used by one thread at a time (the Registry's
// callers, under its lock).

#ifndef KELVANE_STORAGE_DIRECTORY_LOCK_H_
#define KELVANE_STORAGE_DIRECTORY_LOCK_H_

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace kelvane::storage {

// The detail record of the error that Acquire returns when another descriptor holds the lock.
struct DirectoryInUse {};

class DirectoryLock {
 public:
  // Opens the directory at `path` and locks it without waiting. Fails with
  // "database is in use by another process" (carrying DirectoryInUse) when the lock is held
  // elsewhere, or with "open <path>: <reason>" / "lock <path>: <reason>" when the directory
  // cannot be opened or locked.
  static Expected<DirectoryLock> Acquire(const std::string& path);

  DirectoryLock(DirectoryLock&& other) noexcept;
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // Releases the lock.
  ~DirectoryLock();

  // Whether `path` names the locked directory now, wherever it has moved. The locked directory
  // stays open, so its identity cannot pass to another directory while this lock lives.
  bool Guards(const std::string& path) const;

 private:
  DirectoryLock(int fd, dev_t device, ino_t inode);

  int fd_;
  dev_t device_;
  ino_t inode_;
};

// Whether `error` says that another process holds the database.
bool IsDirectoryInUse(const Error& error);

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_DIRECTORY_LOCK_H_
