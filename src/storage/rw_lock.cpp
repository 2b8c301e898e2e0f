#include "storage/rw_lock.h"

#include <cstdlib>

namespace kelvane::storage {

namespace {

// Lock operations fail only on programming errors (deadlock detection, corrupted lock); there is
// no sensible way to continue after one.
void Check(int result) {
  if (result != 0) std::abort();
}

}  // namespace

RwLock::RwLock() {
  pthread_rwlockattr_t attributes;
  Check(pthread_rwlockattr_init(&attributes));
  Check(pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP));
  Check(pthread_rwlock_init(&rwlock_, &attributes));
  pthread_rwlockattr_destroy(&attributes);
}

RwLock::~RwLock() { pthread_rwlock_destroy(&rwlock_); }

void RwLock::lock() { Check(pthread_rwlock_wrlock(&rwlock_)); }
bool RwLock::try_lock() { return pthread_rwlock_trywrlock(&rwlock_) == 0; }
void RwLock::unlock() { Check(pthread_rwlock_unlock(&rwlock_)); }

void RwLock::lock_shared() { Check(pthread_rwlock_rdlock(&rwlock_)); }
bool RwLock::try_lock_shared() { return pthread_rwlock_tryrdlock(&rwlock_) == 0; }
void RwLock::unlock_shared() { Check(pthread_rwlock_unlock(&rwlock_)); }

}  // namespace kelvane::storage
