/*
 * Counts small tasks through a WorkerPool to show that Wait and the destructor return only once
 * the submitted tasks have run, and that Submit holds the caller back at the bound.
 */
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace kelvane {
namespace {

TEST(WorkerPoolTest, RunsEveryTaskAndWaitSeesThemDone) {
  WorkerPool pool(3, 8);
  EXPECT_EQ(pool.size(), 3u);
  std::atomic<int> done = 0;
  for (int i = 0; i < 500; ++i) pool.Submit([&] { ++done; });
  pool.Wait();
  EXPECT_EQ(done, 500);
  // The pool is used again after a Wait.
  for (int i = 0; i < 10; ++i) pool.Submit([&] { ++done; });
  pool.Wait();
  EXPECT_EQ(done, 510);
}

TEST(WorkerPoolTest, NeverHoldsMoreThanItsBoundOfTasks) {
  constexpr std::size_t kBound = 4;
  WorkerPool pool(2, kBound);
  std::mutex mutex;
  int unfinished = 0;
  int most = 0;
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(mutex);
      // Counted up before Submit and down inside the task, so the peak covers tasks queued and
      // running.
      most = std::max(most, ++unfinished);
    }
    pool.Submit([&] {
      std::lock_guard lock(mutex);
      --unfinished;
    });
  }
  pool.Wait();
  // Counted before each Submit returns, so one more than the bound may show.
  EXPECT_LE(most, static_cast<int>(kBound) + 1);
  EXPECT_EQ(unfinished, 0);
}

TEST(WorkerPoolTest, DestructionWaitsForTheTasks) {
  std::atomic<int> done = 0;
  {
    // The bound exceeds the 50 tasks, so tasks can still be pending when the scope ends.
    WorkerPool pool(2, 100);
    for (int i = 0; i < 50; ++i) pool.Submit([&] { ++done; });
  }
  EXPECT_EQ(done, 50);
  EXPECT_GE(WorkerPool::DefaultThreads(), 1u);
}

}  // namespace
}  // namespace kelvane
