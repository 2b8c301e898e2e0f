// Mutex and MutexLock: an exclusive lock that clang's thread-safety analysis can follow, and the
// scoped guard that holds it (waits on condition variables included).
//
// The data a mutex guards is declared ABSL_GUARDED_BY(mutex_), and a function that expects the
// caller to hold it ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_); `make thread-safety` then refuses any
// read, write or call made without the lock (see scripts/check-thread-safety.sh). The analysis
// follows locks only through annotated types, and std::mutex, std::lock_guard and
// std::unique_lock carry no annotations: hold a Mutex through a MutexLock. A predicate given to
// a wait that reads guarded data says so ([&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {...}); the
// wait calls it with the lock held. The annotations cost nothing at run time, and g++ ignores
// them.
//
// Thread-safe: a Mutex is what threads synchronize on. A MutexLock belongs to the thread that
// made it.

#ifndef KELVANE_BASE_MUTEX_H_
#define KELVANE_BASE_MUTEX_H_

#include <absl/base/thread_annotations.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace kelvane {

// std::mutex, annotated. Meets the BasicLockable requirements, but hold it through MutexLock:
// the analysis cannot see a std::lock_guard or std::unique_lock take it.
class ABSL_LOCKABLE Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the calling thread holds the mutex; it must not hold it already.
  void lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  // Releases the mutex, which the calling thread holds.
  void unlock() ABSL_UNLOCK_FUNCTION() { mutex_.unlock(); }

 private:
  friend class MutexLock;

  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction, unless released early with Unlock (and taken
// again with Lock). The waits below release the mutex while they block and hold it again when
// they return, as std::condition_variable's do.
class ABSL_SCOPED_LOCKABLE MutexLock {
 public:
  // Blocks until `mutex` is held. `mutex` must outlive the guard.
  explicit MutexLock(Mutex& mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex) : lock_(mutex.mutex_) {}
  // Releases the mutex if it is still held.
  ~MutexLock() ABSL_UNLOCK_FUNCTION() = default;

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Releases the mutex before the guard ends; Lock takes it again.
  void Unlock() ABSL_UNLOCK_FUNCTION() { lock_.unlock(); }
  void Lock() ABSL_EXCLUSIVE_LOCK_FUNCTION() { lock_.lock(); }

  // Waits for a notification of `changed` (or a spurious wake-up).
  void Wait(std::condition_variable& changed) { changed.wait(lock_); }

  // Waits on `changed` until `ready()` holds.
  template <typename Predicate>
  void Wait(std::condition_variable& changed, Predicate ready) {
    changed.wait(lock_, std::move(ready));
  }

  // Waits on `changed` until `ready()` holds or `deadline` passes; returns `ready()`.
  template <typename Clock, typename Duration, typename Predicate>
  bool WaitUntil(std::condition_variable& changed,
                 const std::chrono::time_point<Clock, Duration>& deadline, Predicate ready) {
    return changed.wait_until(lock_, deadline, std::move(ready));
  }

  // Waits on `changed` until `ready()` holds or `timeout` has passed; returns `ready()`.
  template <typename Rep, typename Period, typename Predicate>
  bool WaitFor(std::condition_variable& changed, const std::chrono::duration<Rep, Period>& timeout,
               Predicate ready) {
    return changed.wait_for(lock_, timeout, std::move(ready));
  }

  // Waits on `changed` until `ready()` holds or a stop is requested through `stop`; returns
  // `ready()`.
  template <typename Predicate>
  bool Wait(std::condition_variable_any& changed, std::stop_token stop, Predicate ready) {
    return changed.wait(lock_, std::move(stop), std::move(ready));
  }

  // As above, giving up once `timeout` has passed.
  template <typename Rep, typename Period, typename Predicate>
  bool WaitFor(std::condition_variable_any& changed, std::stop_token stop,
               const std::chrono::duration<Rep, Period>& timeout, Predicate ready) {
    return changed.wait_for(lock_, std::move(stop), timeout, std::move(ready));
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace kelvane

#endif  // KELVANE_BASE_MUTEX_H_
