#include "server/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kelvane::server {
namespace {

using std::chrono::milliseconds;
using Clock = LoginThrottle::Clock;

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

TEST(LoginThrottleTest, PausesDoubleUpToTheLongest) {
  EXPECT_EQ(LoginThrottle::PauseAfter(0), milliseconds(0));
  EXPECT_EQ(LoginThrottle::PauseAfter(1), milliseconds(250));
  EXPECT_EQ(LoginThrottle::PauseAfter(2), milliseconds(500));
  EXPECT_EQ(LoginThrottle::PauseAfter(3), milliseconds(1000));
  EXPECT_EQ(LoginThrottle::PauseAfter(6), milliseconds(8000));
  EXPECT_EQ(LoginThrottle::PauseAfter(7), milliseconds(10000));
  EXPECT_EQ(LoginThrottle::PauseAfter(1000), milliseconds(10000));
}

TEST(LoginThrottleTest, FailuresDelayTheNextAttemptsOfThatAddressOnly) {
  LoginThrottle throttle;
  EXPECT_EQ(throttle.Admit("10.0.0.1", kStart), kStart);
  throttle.Failed("10.0.0.1", kStart);
  EXPECT_EQ(throttle.FailuresOf("10.0.0.1", kStart), 1);
  // Another address is not held up.
  EXPECT_EQ(throttle.Admit("10.0.0.2", kStart), kStart);

  // The next attempt waits a pause after the failure; attempts that come at once take turns.
  const Clock::time_point now = kStart + milliseconds(10);
  EXPECT_EQ(throttle.Admit("10.0.0.1", now), kStart + milliseconds(250));
  EXPECT_EQ(throttle.Admit("10.0.0.1", now), kStart + milliseconds(500));
  EXPECT_EQ(throttle.Admit("10.0.0.1", now), kStart + milliseconds(750));

  // A second failure doubles the pause.
  const Clock::time_point later = kStart + milliseconds(5000);
  throttle.Failed("10.0.0.1", later);
  EXPECT_EQ(throttle.FailuresOf("10.0.0.1", later), 2);
  EXPECT_EQ(throttle.Admit("10.0.0.1", later), later + milliseconds(500));
  EXPECT_EQ(throttle.Admit("10.0.0.1", later), later + milliseconds(1000));
}

TEST(LoginThrottleTest, ASuccessOrAQuarterHourForgetsTheFailures) {
  LoginThrottle throttle;
  throttle.Failed("a", kStart);
  throttle.Failed("a", kStart);
  throttle.Succeeded("a");
  EXPECT_EQ(throttle.FailuresOf("a", kStart), 0);
  EXPECT_EQ(throttle.Admit("a", kStart), kStart);

  throttle.Failed("b", kStart);
  const Clock::time_point later = kStart + LoginThrottle::kForgetAfter;
  EXPECT_EQ(throttle.FailuresOf("b", later - milliseconds(1)), 1);
  EXPECT_EQ(throttle.FailuresOf("b", later), 0);
  EXPECT_EQ(throttle.Admit("b", later), later);
}

TEST(LoginThrottleTest, RemembersABoundedNumberOfAddressesOldestFirstOut) {
  LoginThrottle throttle;
  for (std::size_t i = 0; i < LoginThrottle::kMaxAddresses; ++i) {
    throttle.Failed("addr" + std::to_string(i), kStart + milliseconds(i));
  }
  const Clock::time_point now = kStart + milliseconds(LoginThrottle::kMaxAddresses);
  throttle.Failed("newcomer", now);
  EXPECT_EQ(throttle.FailuresOf("newcomer", now), 1);
  EXPECT_EQ(throttle.FailuresOf("addr0", now), 0);
  EXPECT_EQ(throttle.FailuresOf("addr1", now), 1);
}

}  // namespace
}  // namespace kelvane::server
