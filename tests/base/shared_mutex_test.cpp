/*
 * Runs two tests over both SharedMutex and storage::RwLock, so the ReaderLock and WriterLock
 * guards must behave alike on either. The first test holds a guard on its own thread while a
 * second thread probes what it could still take. The second lets four threads mix writes and reads
 * of two plain counters, which nothing but the guards protects.
 */
#include "base/shared_mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "storage/rw_lock.h"

namespace kelvane {
namespace {

// The guards over both reader-writer locks they serve.
template <typename Lock>
class ReaderWriterGuardTest : public testing::Test {};

using Locks = testing::Types<SharedMutex, storage::RwLock>;
TYPED_TEST_SUITE(ReaderWriterGuardTest, Locks);

// What another thread can take of `lock` right now, without waiting: (shared, exclusive).
template <typename Lock>
std::pair<bool, bool> WhatAnotherThreadGets(Lock& lock) {
  bool shared = false;
  bool exclusive = false;
  // Asking from the thread that holds the guard would test re-entry, not exclusion.
  std::thread other([&] {
    if (lock.try_lock_shared()) {
      shared = true;
      // Given back first, or this thread's own shared hold would block the exclusive try.
      lock.unlock_shared();
    }
    if (lock.try_lock()) {
      exclusive = true;
      lock.unlock();
    }
  });
  other.join();
  return {shared, exclusive};
}

TYPED_TEST(ReaderWriterGuardTest, ReaderLockSharesAndWriterLockExcludes) {
  TypeParam lock;
  {
    ReaderLock reader(lock);
    EXPECT_EQ(WhatAnotherThreadGets(lock), std::make_pair(true, false));
  }
  EXPECT_EQ(WhatAnotherThreadGets(lock), std::make_pair(true, true));
  {
    WriterLock writer(lock);
    EXPECT_EQ(WhatAnotherThreadGets(lock), std::make_pair(false, false));
  }
  EXPECT_EQ(WhatAnotherThreadGets(lock), std::make_pair(true, true));
}

// Writers change two numbers one after the other; readers must never see them differ.
TYPED_TEST(ReaderWriterGuardTest, ReadersNeverSeeAWriteHalfDone) {
  TypeParam lock;
  long first = 0;
  long second = 0;
  std::vector<std::thread> threads;
  std::vector<int> torn(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread writes in half of its 2000 rounds, so each counter ends at 4 * 1000 = 4000.
        if (i % 2 == t % 2) {
          WriterLock writer(lock);
          ++first;
          std::this_thread::yield();
          ++second;
        } else {
          ReaderLock reader(lock);
          if (first != second) ++torn[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(first, 4000);
  EXPECT_EQ(second, 4000);
  EXPECT_EQ(torn, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace kelvane
