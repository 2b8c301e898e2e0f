// RwLock: a reader-writer lock that gives waiting writers precedence.
//
// Once a writer waits, new readers wait behind it, so a steady stream of readers cannot starve
// writers. The price is that a thread must never take a read lock it already holds: a writer
// arriving between the two acquisitions would wait for the first, and the second for the writer.
// (glibc's default rwlock and std::shared_mutex prefer readers, hence this wrapper.)
//
// Meets the Lockable and SharedLockable requirements: hold it through std::unique_lock and
// std::shared_lock, never by calling the members directly.

#ifndef KELVANE_STORAGE_RW_LOCK_H_
#define KELVANE_STORAGE_RW_LOCK_H_

#include <pthread.h>

namespace kelvane::storage {

class RwLock {
 public:
  RwLock();
  ~RwLock();

  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  pthread_rwlock_t rwlock_;
};

}  // namespace kelvane::storage

#endif  // KELVANE_STORAGE_RW_LOCK_H_
