// WorkerPool: a fixed set of threads running submitted tasks, with a bound on the tasks waiting
// or running so that a producer cannot run far ahead of its consumers (and of memory).
//
// Thread-safe. Tasks must not throw; they run in no particular order relative to each other.

#ifndef KELVANE_BASE_WORKER_POOL_H_
#define KELVANE_BASE_WORKER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace kelvane {

class WorkerPool {
 public:
  // `threads` workers (at least one); Submit blocks while `max_pending` tasks are queued or
  // running.
  WorkerPool(std::size_t threads, std::size_t max_pending);
  // Waits for every task, then ends the workers.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The number of worker threads.
  std::size_t size() const { return workers_.size(); }

  // Queues `task`, first waiting while the pool holds `max_pending` unfinished tasks.
  void Submit(std::function<void()> task) ABSL_LOCKS_EXCLUDED(mutex_);

  // Blocks until every task submitted so far has finished.
  void Wait() ABSL_LOCKS_EXCLUDED(mutex_);

  // The number of threads worth starting for work that keeps every core busy.
  static std::size_t DefaultThreads();

 private:
  void Work() ABSL_LOCKS_EXCLUDED(mutex_);

  Mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_ ABSL_GUARDED_BY(mutex_);
  std::size_t unfinished_ ABSL_GUARDED_BY(mutex_) = 0;
  const std::size_t max_pending_;
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
  std::vector<std::jthread> workers_;
};

}  // namespace kelvane

#endif  // KELVANE_BASE_WORKER_POOL_H_
