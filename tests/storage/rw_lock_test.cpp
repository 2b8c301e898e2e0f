#include "storage/rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace kelvane::storage {
namespace {

TEST(RwLockTest, ReadersShareAndAWriterExcludesAll) {
  RwLock lock;
  {
    std::shared_lock first(lock);
    std::shared_lock second(lock, std::try_to_lock);
    EXPECT_TRUE(second.owns_lock());
    std::unique_lock writer(lock, std::try_to_lock);
    EXPECT_FALSE(writer.owns_lock());
  }
  std::unique_lock writer(lock);
  std::shared_lock reader(lock, std::try_to_lock);
  EXPECT_FALSE(reader.owns_lock());
}

// Once a writer waits, a new reader waits behind it: readers coming one after another cannot
// keep the writer out.
TEST(RwLockTest, AWaitingWriterGoesBeforeNewReaders) {
  RwLock lock;
  std::shared_lock held(lock);
  std::atomic<bool> writer_done = false;
  std::thread writer([&] {
    std::unique_lock exclusive(lock);
    writer_done = true;
  });
  // Give the writer time to start waiting; the check below holds however long that takes,
  // since a reader that got in first could only make try_lock_shared succeed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  bool reader_got_in = false;
  if (!writer_done) {
    std::shared_lock late(lock, std::try_to_lock);
    reader_got_in = late.owns_lock();
  }
  EXPECT_FALSE(reader_got_in);
  held.unlock();
  writer.join();
  EXPECT_TRUE(writer_done);
}

TEST(RwLockTest, CountsStayExactUnderContention) {
  RwLock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        {
          std::unique_lock exclusive(lock);
          ++counter;
        }
        std::shared_lock shared(lock);
        EXPECT_GE(counter, 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 8000);
}

}  // namespace
}  // namespace kelvane::storage
