// RwLock: a reader-writer lock that gives waiting writers precedence.
//
// Once a writer waits, new readers wait behind it, so a steady stream of readers cannot starve
// writers. The price is that a thread must never take a read lock it already holds: a writer
// arriving between the two acquisitions would wait for the first, and the second for the writer.
// (glibc's default rwlock and std::shared_mutex prefer readers, hence this wrapper.)
//
// Annotated for clang's thread-safety analysis (see base/shared_mutex.h): hold it through
// ReaderLock and WriterLock, which the analysis follows. It also meets the Lockable and
// SharedLockable requirements, so std::shared_lock and std::unique_lock work, unseen by the
// analysis; never call the members directly.
//
// Thread-safe: it is what threads synchronize on.

#ifndef KELVANE_STORAGE_RW_LOCK_H_
#define KELVANE_STORAGE_RW_LOCK_H_

#include <absl/base/thread_annotations.h>
#include <pthread.h>

#include "base/shared_mutex.h"

namespace kelvane::storage {

class ABSL_LOCKABLE RwLock {
 public:
  RwLock();
  ~RwLock();

  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION();
  bool try_lock() ABSL_EXCLUSIVE_TRYLOCK_FUNCTION(true);
  void unlock() ABSL_UNLOCK_FUNCTION();

  void lock_shared() ABSL_SHARED_LOCK_FUNCTION();
  bool try_lock_shared() ABSL_SHARED_TRYLOCK_FUNCTION(true);
  void unlock_shared() ABSL_UNLOCK_FUNCTION();

 private:
  pthread_rwlock_t rwlock_;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_RW_LOCK_H_
