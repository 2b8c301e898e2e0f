// Ending the program on SIGINT and SIGTERM without an asynchronous signal handler.
//
// BlockStopSignals, called first thing in main, blocks both signals in the main thread, so every
// thread started later inherits the mask and none of them is ever interrupted. A SignalWatcher
// then waits for them on a thread of its own (sigwait) and, on the first one, makes its stop
// descriptor readable; the front ends poll that descriptor beside their input, finish the
// statement they are running and return, and the program's ordinary shutdown follows.
//
// Thread-safety: BlockStopSignals runs once, before any other thread exists. A SignalWatcher is
// created and destroyed by one thread; its stop descriptor may be polled from any thread.

#ifndef KELVANE_APP_STOP_SIGNALS_H_
#define KELVANE_APP_STOP_SIGNALS_H_

#include <atomic>
#include <memory>
#include <thread>

#include "base/error.h"

namespace kelvane::app {

// Blocks SIGINT and SIGTERM in the calling thread and sets SIGPIPE to be ignored (a client that
// goes away must not end the server). Must run before any thread is started.
Status BlockStopSignals();

// Undoes BlockStopSignals for a run without a front end to stop (the dump): SIGINT and SIGTERM
// end the process again, and so does SIGPIPE, as for any program writing into a pipe. Must run
// before any thread is started.
Status RestoreDefaultSignals();

class SignalWatcher {
 public:
  // Starts the watching thread. Requires BlockStopSignals to have run. Fails when the stop
  // descriptor or the thread cannot be made.
  static Expected<std::unique_ptr<SignalWatcher>> Start();

  // Ends the watching thread. Signals that arrive afterwards stay blocked and pending, so the
  // rest of the shutdown is not interrupted.
  ~SignalWatcher();

  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Readable once SIGINT or SIGTERM has arrived; stays readable. Owned by the watcher.
  int stop_fd() const { return stop_fd_; }

  // Whether a stop signal has arrived.
  bool stopped() const { return stopped_.load(); }

 private:
  struct Passkey {};

 public:
  SignalWatcher(Passkey, int stop_fd);

 private:
  void Watch();

  const int stop_fd_;
  std::atomic<bool> stopped_ = false;
  std::atomic<bool> closing_ = false;
  std::thread thread_;
};

}  // namespace kelvane::app

#endif  // KELVANE_APP_STOP_SIGNALS_H_
