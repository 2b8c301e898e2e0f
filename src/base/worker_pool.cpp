/*
 * Runs queued tasks on threads that loop in Work. Submit, Wait and the workers share one mutex and
 * one condition variable, so each change wakes every waiter to recheck its own condition. A task
 * counts in unfinished_ from Submit until it has run, so a task must not call Wait on its own
 * pool.
 */
#include "base/worker_pool.h"

#include <algorithm>
#include <utility>

namespace kelvane {

WorkerPool::WorkerPool(std::size_t threads, std::size_t max_pending)
    : max_pending_(std::max<std::size_t>(max_pending, 1)) {
  threads = std::max<std::size_t>(threads, 1);
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  Wait();
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  workers_.clear();  // joins
}

void WorkerPool::Submit(std::function<void()> task) {
  MutexLock lock(mutex_);
  lock.Wait(changed_,
            [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return unfinished_ < max_pending_; });
  ++unfinished_;
  queue_.push_back(std::move(task));
  lock.Unlock();
  changed_.notify_all();
}

void WorkerPool::Wait() {
  MutexLock lock(mutex_);
  lock.Wait(changed_, [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return unfinished_ == 0; });
}

std::size_t WorkerPool::DefaultThreads() {
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

void WorkerPool::Work() {
  MutexLock lock(mutex_);
  while (true) {
    lock.Wait(changed_,
              [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return stopping_ || !queue_.empty(); });
    // An empty queue here means stopping_ is set; queued tasks are run first.
    if (queue_.empty()) return;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.Unlock();
    task();
    // Destroys the task's captures outside the lock and before Wait can see it as finished.
    task = nullptr;
    lock.Lock();
    --unfinished_;
    changed_.notify_all();
  }
}

}  // namespace kelvane
