#include "base/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <thread>
#include <vector>

namespace kelvane {
namespace {

using namespace std::chrono_literals;

TEST(MutexTest, MutexLockKeepsCountsExactUnderContention) {
  Mutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        MutexLock lock(mutex);
        // Read and written apart, so that an unguarded pair of threads loses updates.
        const long seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 20000);
}

// Unlock lets another thread in; Lock takes the mutex back; the guard's end releases it once,
// whichever way it was left.
TEST(MutexTest, MutexLockReleasesEarlyAndRelocks) {
  Mutex mutex;
  int value = 0;
  {
    MutexLock lock(mutex);
    lock.Unlock();
    std::thread other([&] {
      MutexLock inner(mutex);
      value = 1;
    });
    other.join();
    lock.Lock();
    EXPECT_EQ(value, 1);
    value = 2;
  }
  {
    MutexLock left_unlocked(mutex);
    left_unlocked.Unlock();
  }
  std::thread after([&] {
    MutexLock inner(mutex);
    value = 3;
  });
  after.join();
  EXPECT_EQ(value, 3);
}

TEST(MutexTest, WaitReturnsOnceThePredicateHolds) {
  Mutex mutex;
  std::condition_variable changed;
  int stage = 0;
  std::thread producer([&] {
    for (int next = 1; next <= 3; ++next) {
      {
        MutexLock lock(mutex);
        stage = next;
      }
      changed.notify_all();
    }
  });
  {
    MutexLock lock(mutex);
    lock.Wait(changed, [&] { return stage == 3; });
    EXPECT_EQ(stage, 3);
  }
  producer.join();
}

// The timed and stoppable waits return what the predicate says when they end, whether it held
// from the start, came to hold, or never did (the wait then ends by its deadline or its stop).
TEST(MutexTest, TimedAndStoppableWaitsReturnThePredicate) {
  struct Case {
    const char* name;
    bool ready_at_start;
    bool made_ready;  // by another thread, during the wait
  };
  const Case cases[] = {
      {"ready from the start", true, false},
      {"made ready", false, true},
      {"never ready", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool expected = c.ready_at_start || c.made_ready;
    Mutex mutex;
    std::condition_variable changed;
    std::condition_variable_any changed_any;
    bool ready = c.ready_at_start;
    std::stop_source stop;
    std::thread helper([&] {
      if (c.made_ready) {
        {
          MutexLock lock(mutex);
          ready = true;
        }
        changed.notify_all();
        changed_any.notify_all();
      } else {
        // A stop ends the stoppable wait that nothing else would.
        stop.request_stop();
      }
    });
    const auto is_ready = [&] { return ready; };
    bool for_result = false;
    bool until_result = false;
    bool stoppable_result = false;
    bool stoppable_for_result = false;
    {
      MutexLock lock(mutex);
      // Long enough for the helper when it makes the predicate hold; with nothing to wait for,
      // the deadline passes.
      const auto timeout = expected ? std::chrono::milliseconds(60000) : 20ms;
      for_result = lock.WaitFor(changed, timeout, is_ready);
      until_result = lock.WaitUntil(changed, std::chrono::steady_clock::now() + timeout, is_ready);
      stoppable_result = lock.Wait(changed_any, stop.get_token(), is_ready);
      stoppable_for_result = lock.WaitFor(changed_any, stop.get_token(), timeout, is_ready);
    }
    helper.join();
    EXPECT_EQ(for_result, expected);
    EXPECT_EQ(until_result, expected);
    EXPECT_EQ(stoppable_result, expected);
    EXPECT_EQ(stoppable_for_result, expected);
  }
}

}  // namespace
}  // namespace kelvane
