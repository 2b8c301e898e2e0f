// SharedMutex, ReaderLock and WriterLock: a reader-writer lock that clang's thread-safety
// analysis can follow, and the scoped guards that hold any such lock (this one, or storage's
// writer-first RwLock) shared or exclusively.
//
// Data such a lock guards is declared ABSL_GUARDED_BY(mutex_): reading it needs the lock held
// shared or exclusively, writing it exclusively. A function that only reads under the caller's
// lock is declared ABSL_SHARED_LOCKS_REQUIRED(mutex_), one that writes
// ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_). As with Mutex (base/mutex.h), the analysis sees the lock
// taken only through ReaderLock and WriterLock, never through std::shared_lock or
// std::unique_lock.
//
// Thread-safe: a SharedMutex is what threads synchronize on. A guard belongs to the thread that
// made it.

#ifndef KELVANE_BASE_SHARED_MUTEX_H_
#define KELVANE_BASE_SHARED_MUTEX_H_

#include <absl/base/thread_annotations.h>

#include <shared_mutex>

namespace kelvane {

// std::shared_mutex, annotated: readers are let in while a writer waits. Meets the Lockable and
// SharedLockable requirements, but hold it through ReaderLock and WriterLock.
class ABSL_LOCKABLE SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  // Blocks until the calling thread holds the lock exclusively; it must not hold it already.
  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  // Takes the lock exclusively unless that would block; returns whether it did.
  bool try_lock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true) { return mutex_.try_lock(); }
  void unlock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }

  // Blocks until the calling thread holds the lock shared; it must not hold it already.
  void lock_shared() ABSL_SHARED_LOCK_FUNCTION() { mutex_.lock_shared(); }
  // Takes the lock shared unless that would block; returns whether it did.
  bool try_lock_shared() ABSL_SHARED_TRYLOCK_FUNCTION(true) { return mutex_.try_lock_shared(); }
  void unlock_shared() ABSL_UNLOCK_FUNCTION() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds `Lock` (SharedMutex, storage::RwLock) shared from construction to destruction.
template <typename Lock>
class ABSL_SCOPED_LOCKABLE ReaderLock {
 public:
  // Blocks until `lock` is held shared. `lock` must outlive the guard.
  explicit ReaderLock(Lock& lock) ABSL_SHARED_LOCK_FUNCTION(lock) : lock_(lock) {
    lock_.lock_shared();
  }
  ~ReaderLock() ABSL_UNLOCK_FUNCTION() { lock_.unlock_shared(); }

  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  Lock& lock_;
};

// Holds `Lock` (SharedMutex, storage::RwLock) exclusively from construction to destruction.
template <typename Lock>
class ABSL_SCOPED_LOCKABLE WriterLock {
 public:
  // Blocks until `lock` is held exclusively. `lock` must outlive the guard.
  explicit WriterLock(Lock& lock) ABSL_EXCLUSIVE_LOCK_FUNCTION(lock) : lock_(lock) { lock_.lock(); }
  ~WriterLock() ABSL_UNLOCK_FUNCTION() { lock_.unlock(); }

  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  Lock& lock_;
};

}  // namespace kelvane

#endif  // KELVANE_BASE_SHARED_MUTEX_H_
