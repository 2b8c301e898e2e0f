// Ending the program on SIGINT, SIGTERM and SIGHUP without an asynchronous signal handler.
//
// BlockStopSignals, called first thing in main, blocks these signals in the main thread, so every
// thread started later inherits the mask and none of them is ever interrupted. A SignalWatcher
// then waits for them on a thread of its own (sigwait) and, on the first one, makes its stop
// descriptor readable; the front ends poll that descriptor beside their input, finish the
// statement they are running and return, and the program's ordinary shutdown follows. SIGHUP (a
// terminal that closed) stops as SIGTERM does.
//
// Two exceptions: once the shell on a terminal has claimed SIGINT (DivertInterrupts), Ctrl-C
// means "cancel the current input or output" there, so SIGINT no longer stops the program but
// makes the interrupt descriptor readable instead; and a watcher started for the server takes
// SIGHUP as "read the users file again", making its reload descriptor readable. SIGTERM always
// stops.
//
// Thread-safety: BlockStopSignals runs once, before any other thread exists. A SignalWatcher is
// created and destroyed by one thread; DivertInterrupts may be called from any thread, and both
// descriptors may be polled and read from any thread.

#ifndef KELVANE_APP_STOP_SIGNALS_H_
#define KELVANE_APP_STOP_SIGNALS_H_

#include <atomic>
#include <memory>
#include <thread>

#include "base/error.h"

namespace kelvane::app {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and sets SIGPIPE to be ignored (a
// client that goes away must not end the server). Must run before any thread is started.
Status BlockStopSignals();

// Undoes BlockStopSignals for a run without a front end to stop (the dump): SIGINT, SIGTERM and
// SIGHUP end the process again, and so does SIGPIPE, as for any program writing into a pipe.
// Must run before any thread is started.
Status RestoreDefaultSignals();

class SignalWatcher {
 public:
  // Starts the watching thread; with `hangups_reload`, SIGHUP makes reload_fd() readable
  // instead of stopping. Requires BlockStopSignals to have run. Fails when a descriptor or the
  // thread cannot be made.
  static Expected<std::unique_ptr<SignalWatcher>> Start(bool hangups_reload = false);

  // Ends the watching thread. Signals that arrive afterwards stay blocked and pending, so the
  // rest of the shutdown is not interrupted.
  ~SignalWatcher();

  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Readable once a stop signal has arrived; stays readable. Owned by the watcher.
  int stop_fd() const { return stop_fd_; }

  // Whether a stop signal has arrived.
  bool stopped() const { return stopped_.load(); }

  // Readable once a SIGHUP has arrived at a watcher started with `hangups_reload`, until it is
  // drained (read 8 bytes); a non-blocking eventfd owned by the watcher.
  int reload_fd() const { return reload_fd_; }

  // From now on SIGINT does not stop: each one adds one to the interrupt descriptor, a
  // non-blocking eventfd that the caller polls and drains (read 8 bytes) as it sees fit. A SIGINT
  // the watcher took before this call has stopped already. Returns that descriptor, owned by the
  // watcher.
  int DivertInterrupts();

 private:
  struct Passkey {};

  // What a signal does.
  enum class Reaction { kStop, kInterrupt, kReload };

 public:
  SignalWatcher(Passkey, int stop_fd, int interrupt_fd, int reload_fd, bool hangups_reload);

 private:
  void Watch();
  Reaction ReactionTo(int signal_number) const;

  const int stop_fd_;
  const int interrupt_fd_;
  const int reload_fd_;
  const bool hangups_reload_;
  std::atomic<bool> stopped_ = false;
  std::atomic<bool> interrupts_diverted_ = false;
  std::atomic<bool> closing_ = false;
  std::thread thread_;
};

}  // namespace kelvane::app

#endif  // KELVANE_APP_STOP_SIGNALS_H_
