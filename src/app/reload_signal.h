// ReloadSignal: SIGHUP for a running server, which reads its users file again instead of
// stopping.
//
// Open blocks SIGHUP in the calling thread before any other thread exists, so that every thread
// inherits the mask and SIGHUP never ends the process; the signal then waits, pending, until the
// server takes it from the descriptor (a signalfd), which is readable while one is pending.
//
// Thread-safety: Open runs once, on the main thread, before any other thread is started. The
// descriptor is read by the server's accept loop alone.

#ifndef KELVANE_APP_RELOAD_SIGNAL_H_
#define KELVANE_APP_RELOAD_SIGNAL_H_

#include <memory>

#include "base/error.h"

namespace kelvane::app {

class ReloadSignal {
  struct Passkey {};

 public:
  // Blocks SIGHUP and opens the descriptor. Must run before any thread is started. Fails when
  // the signal cannot be blocked or the descriptor made.
  static Expected<std::unique_ptr<ReloadSignal>> Open();

  ReloadSignal(Passkey, int fd);
  // Closes the descriptor; SIGHUP stays blocked, so that one arriving during the shutdown that
  // follows is ignored.
  ~ReloadSignal();

  ReloadSignal(const ReloadSignal&) = delete;
  ReloadSignal& operator=(const ReloadSignal&) = delete;

  // Readable while a SIGHUP is pending; a read takes it. Owned by this object.
  int fd() const { return fd_; }

 private:
  const int fd_;
};

}  // namespace kelvane::app

#endif  // KELVANE_APP_RELOAD_SIGNAL_H_
