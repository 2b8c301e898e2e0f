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
  sigaddset(&set, SIGHUP);
  return set;
}

// Adds one to the eventfd `fd`.
void Notify(int fd) {
  const std::uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(fd, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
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

Expected<std::unique_ptr<SignalWatcher>> SignalWatcher::Start(bool hangups_reload) {
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd < 0) return Fail(SystemError("create", "stop event", errno));
  const int interrupt_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (interrupt_fd < 0) {
    const int error = errno;
    ::close(stop_fd);
    return Fail(SystemError("create", "interrupt event", error));
  }
  const int reload_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (reload_fd < 0) {
    const int error = errno;
    ::close(interrupt_fd);
    ::close(stop_fd);
    return Fail(SystemError("create", "reload event", error));
  }
  auto watcher = std::make_unique<SignalWatcher>(Passkey{}, stop_fd, interrupt_fd, reload_fd,
                                                 hangups_reload);
  try {
    watcher->thread_ = std::thread([w = watcher.get()] { w->Watch(); });
  } catch (const std::system_error& e) {
    return Failf("start signal thread: {}", e.what());
  }
  return watcher;
}

SignalWatcher::SignalWatcher(Passkey, int stop_fd, int interrupt_fd, int reload_fd,
                             bool hangups_reload)
    : stop_fd_(stop_fd),
      interrupt_fd_(interrupt_fd),
      reload_fd_(reload_fd),
      hangups_reload_(hangups_reload) {}

SignalWatcher::~SignalWatcher() {
  if (thread_.joinable()) {
    closing_.store(true);
    // The signal is blocked everywhere, so it stays pending for the watching thread until its
    // sigwait takes it.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  ::close(reload_fd_);
  ::close(interrupt_fd_);
  ::close(stop_fd_);
}

int SignalWatcher::DivertInterrupts() {
  interrupts_diverted_.store(true);
  return interrupt_fd_;
}

SignalWatcher::Reaction SignalWatcher::ReactionTo(int signal_number) const {
  // Each signal's meaning in one place: a signal that comes to mean something else (such as
  // re-reading a file) gets a reaction of its own here.
  switch (signal_number) {
    case SIGINT:
      return interrupts_diverted_.load() ? Reaction::kInterrupt : Reaction::kStop;
    case SIGHUP:  // the terminal closed; for the server, the users file changed
      return hangups_reload_ ? Reaction::kReload : Reaction::kStop;
    case SIGTERM:
    default:
      return Reaction::kStop;
  }
}

void SignalWatcher::Watch() {
  const sigset_t set = StopSignalSet();
  while (true) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    if (closing_.load()) return;
    switch (ReactionTo(signal_number)) {
      case Reaction::kStop:
        stopped_.store(true);
        Notify(stop_fd_);
        break;
      case Reaction::kInterrupt:
        Notify(interrupt_fd_);
        break;
      case Reaction::kReload:
        Notify(reload_fd_);
        break;
    }
  }
}

}  // namespace kelvane::app
