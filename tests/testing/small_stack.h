// Test support for code that must not recurse without bound: runs work on a thread with a
// deliberately small stack, so that deep recursion crashes the test instead of passing unseen.

#ifndef KELVANE_TESTS_TESTING_SMALL_STACK_H_
#define KELVANE_TESTS_TESTING_SMALL_STACK_H_

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace kelvane::testing {

// Runs `work` on a thread whose stack is only `stack_bytes` large, and waits for it.
inline void RunOnSmallStack(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  const auto run = [](void* argument) -> void* {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_TESTING_SMALL_STACK_H_
