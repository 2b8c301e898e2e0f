#include "app/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace kelvane::app {
namespace {

// Runs in a child process of its own (a death test), where the blocked mask cannot disturb the
// rest of the test program. Exits 0 when `signal_number`, sent to the whole process, makes the
// stop descriptor readable and marks the watcher stopped, and only then.
[[noreturn]] void ExpectStopOn(int signal_number) {
  if (!BlockStopSignals()) std::_Exit(10);
  auto watcher = SignalWatcher::Start();
  if (!watcher) std::_Exit(11);
  pollfd fd = {(*watcher)->stop_fd(), POLLIN, 0};
  // Nothing has arrived yet.
  if (::poll(&fd, 1, 0) != 0 || (*watcher)->stopped()) std::_Exit(12);
  ::kill(::getpid(), signal_number);
  // Blocks until the watcher reacts; a watcher that never does hangs the test until the test
  // runner's time limit.
  if (::poll(&fd, 1, -1) != 1 || (fd.revents & POLLIN) == 0) std::_Exit(13);
  if (!(*watcher)->stopped()) std::_Exit(14);
  // Tearing the watcher down must end its thread even though no further signal comes.
  watcher->reset();
  std::_Exit(0);
}

TEST(StopSignalsDeathTest, SigtermSigintAndSighupMakeTheStopDescriptorReadable) {
  EXPECT_EXIT(ExpectStopOn(SIGTERM), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExpectStopOn(SIGINT), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExpectStopOn(SIGHUP), ::testing::ExitedWithCode(0), "");
}

// Whether `fd` is readable, without waiting.
bool Readable(int fd) {
  pollfd entry = {fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

// Once SIGINT is diverted, each one adds to the interrupt descriptor and stops nothing, while
// `stop_signal` still stops. Exits 0 when all of that holds.
[[noreturn]] void ExpectDivertedInterrupts(int stop_signal) {
  if (!BlockStopSignals()) std::_Exit(10);
  auto watcher = SignalWatcher::Start();
  if (!watcher) std::_Exit(11);
  const int interrupts = (*watcher)->DivertInterrupts();
  if (interrupts < 0 || Readable(interrupts)) std::_Exit(12);
  ::kill(::getpid(), SIGINT);
  pollfd fd = {interrupts, POLLIN, 0};
  if (::poll(&fd, 1, -1) != 1) std::_Exit(13);
  std::uint64_t count = 0;
  if (::read(interrupts, &count, sizeof count) != sizeof count || count != 1) std::_Exit(14);
  // Drained, and the descriptor does not block a reader that finds nothing.
  if (Readable(interrupts) || ::read(interrupts, &count, sizeof count) >= 0) std::_Exit(15);
  if (Readable((*watcher)->stop_fd()) || (*watcher)->stopped()) std::_Exit(16);
  ::kill(::getpid(), stop_signal);
  fd = {(*watcher)->stop_fd(), POLLIN, 0};
  if (::poll(&fd, 1, -1) != 1 || !(*watcher)->stopped()) std::_Exit(17);
  // The SIGINT before the stop signal was the only interrupt.
  if (Readable(interrupts)) std::_Exit(18);
  watcher->reset();
  std::_Exit(0);
}

TEST(StopSignalsDeathTest, DivertedSigintsAreCountedAndTheOtherSignalsStillStop) {
  EXPECT_EXIT(ExpectDivertedInterrupts(SIGTERM), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExpectDivertedInterrupts(SIGHUP), ::testing::ExitedWithCode(0), "");
}

TEST(StopSignalsDeathTest, AWatcherWithoutSignalsEndsCleanly) {
  EXPECT_EXIT(
      {
        if (!BlockStopSignals()) std::_Exit(10);
        auto watcher = SignalWatcher::Start();
        if (!watcher || (*watcher)->stopped()) std::_Exit(11);
        watcher->reset();
        // The watcher's own wake-up signal must not linger for anyone else to see.
        sigset_t pending;
        sigpending(&pending);
        std::_Exit(sigismember(&pending, SIGTERM) ? 12 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvane::app
