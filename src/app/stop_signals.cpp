#include "app/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kelvane::app {

namespace {

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

Status BlockStopSignals() {
  const sigset_t set = StopSignalSet();
  if (const int failed = pthread_sigmask(SIG_BLOCK, &set, nullptr); failed != 0) {
    return Fail(SystemError("block", "signals", failed));
  }
  // A write to a connection the client has closed then fails with EPIPE instead of ending the
  // process.
  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) return Fail(SystemError("ignore", "SIGPIPE", errno));
  return Ok();
}

Status RestoreDefaultSignals() {
  if (::signal(SIGPIPE, SIG_DFL) == SIG_ERR) return Fail(SystemError("restore", "SIGPIPE", errno));
  const sigset_t set = StopSignalSet();
  if (const int failed = pthread_sigmask(SIG_UNBLOCK, &set, nullptr); failed != 0) {
    return Fail(SystemError("unblock", "signals", failed));
  }
  return Ok();
}

Expected<std::unique_ptr<SignalWatcher>> SignalWatcher::Start() {
  const int fd = ::eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return Fail(SystemError("create", "stop event", errno));
  auto watcher = std::make_unique<SignalWatcher>(Passkey{}, fd);
  try {
    watcher->thread_ = std::thread([w = watcher.get()] { w->Watch(); });
  } catch (const std::system_error& e) {
    return Failf("start signal thread: {}", e.what());
  }
  return watcher;
}

SignalWatcher::SignalWatcher(Passkey, int stop_fd) : stop_fd_(stop_fd) {}

SignalWatcher::~SignalWatcher() {
  if (thread_.joinable()) {
    closing_.store(true);
    // The signal is blocked everywhere, so it stays pending for the watching thread until its
    // sigwait takes it.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  ::close(stop_fd_);
}

void SignalWatcher::Watch() {
  const sigset_t set = StopSignalSet();
  while (true) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    if (closing_.load()) return;
    stopped_.store(true);
    const std::uint64_t one = 1;
    ssize_t written;
    do {
      written = ::write(stop_fd_, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
  }
}

}  // namespace kelvane::app
