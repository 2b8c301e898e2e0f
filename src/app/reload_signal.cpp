/*
 * Sets up SIGHUP to be read from a descriptor in place of its default action.
 */
#include "app/reload_signal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace kelvane::app {

Expected<std::unique_ptr<ReloadSignal>> ReloadSignal::Open() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  // Returns the error number itself and does not set errno, hence `failed` in the message.
  if (const int failed = pthread_sigmask(SIG_BLOCK, &set, nullptr); failed != 0) {
    return Fail(SystemError("block", "SIGHUP", failed));
  }
  // Non-blocking, so a read with no signal pending returns at once.
  const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) return Fail(SystemError("create", "SIGHUP descriptor", errno));
  return std::make_unique<ReloadSignal>(Passkey{}, fd);
}

ReloadSignal::ReloadSignal(Passkey, int fd) : fd_(fd) {}

ReloadSignal::~ReloadSignal() { ::close(fd_); }

}  // namespace kelvane::app
