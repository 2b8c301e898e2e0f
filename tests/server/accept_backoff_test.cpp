/*
 * Feeds errno values straight to AcceptBackoff, with no sockets and no real waiting, and checks
 * the pause and the log flag of each decision. The first test follows one run of exhaustion up to
 * its one-second cap and past a success; the second checks other errors, alone and in the middle
 * of such a run.
 */
#include "server/accept_backoff.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace kelvane::server {
namespace {

using std::chrono::milliseconds;

TEST(AcceptBackoffTest, ExhaustionPausesDoublingUpToOneSecondAndLogsOncePerEpisode) {
  for (const int exhaustion : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
    SCOPED_TRACE(exhaustion);
    // A new object for each errno, so that every sequence starts from 5 ms.
    AcceptBackoff backoff;
    const std::vector<milliseconds> pauses = {
        milliseconds(5),    milliseconds(10),   milliseconds(20),  milliseconds(40),
        milliseconds(80),   milliseconds(160),  milliseconds(320), milliseconds(640),
        milliseconds(1000), milliseconds(1000), milliseconds(1000)};
    for (std::size_t i = 0; i < pauses.size(); ++i) {
      const AcceptBackoff::Decision decision = backoff.OnFailure(exhaustion);
      EXPECT_EQ(decision.pause, pauses[i]) << i;
      EXPECT_EQ(decision.log, i == 0) << i;
    }
    // A success ends the episode: the next exhaustion is logged again and pauses briefly.
    backoff.OnSuccess();
    const AcceptBackoff::Decision again = backoff.OnFailure(exhaustion);
    EXPECT_EQ(again.pause, milliseconds(5));
    EXPECT_TRUE(again.log);
  }
}

TEST(AcceptBackoffTest, OtherFailuresAreLoggedEachTimeWithoutAPause) {
  AcceptBackoff backoff;
  for (const int other : {EPERM, EPROTO, EINVAL, 0}) {
    SCOPED_TRACE(other);
    for (int i = 0; i < 3; ++i) {
      const AcceptBackoff::Decision decision = backoff.OnFailure(other);
      EXPECT_EQ(decision.pause, milliseconds::zero());
      EXPECT_TRUE(decision.log);
    }
  }
  // They neither start nor end an exhaustion episode.
  ASSERT_TRUE(backoff.OnFailure(EMFILE).log);
  EXPECT_FALSE(backoff.OnFailure(EPROTO).pause.count() > 0);
  const AcceptBackoff::Decision still = backoff.OnFailure(EMFILE);
  EXPECT_FALSE(still.log);
  // The first EMFILE took 5 ms, so 10 ms here shows that the EPROTO between them did not restart
  // the doubling.
  EXPECT_EQ(still.pause, milliseconds(10));
}

}  // namespace
}  // namespace kelvane::server
