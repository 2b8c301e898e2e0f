// Interrupts: how the shell on a terminal learns that Ctrl-C was pressed while a statement ran or
// its result printed, and the writing of a result that such a Ctrl-C cuts short.
//
// Between lines the terminal turns Ctrl-C into SIGINT; the program's signal watcher counts each
// one on a descriptor (see ShellIo::claim_interrupts). The shell forgets the count before it runs
// a statement and looks at it before each block of the result it prints.
//
// Not thread-safe: the shell's thread uses it; the descriptor is written by the signal watcher.

#ifndef KELVANE_SHELL_INTERRUPTS_H_
#define KELVANE_SHELL_INTERRUPTS_H_

#include <cstdio>
#include <string>
#include <string_view>

namespace kelvane::shell {

// The line the shell prints instead of the rest of a result that Ctrl-C cancelled.
inline constexpr std::string_view kOutputCancelled = "-- output cancelled";

class Interrupts {
 public:
  // Over `fd`, a non-blocking descriptor that becomes readable at each Ctrl-C and is emptied by
  // reading 8 bytes (an eventfd), which must outlive this object; -1 for none (nothing is ever
  // pending).
  explicit Interrupts(int fd = -1) : fd_(fd) {}

  // Whether Ctrl-C is watched at all.
  bool watched() const { return fd_ >= 0; }

  // Whether a Ctrl-C came since the last Clear; does not wait.
  bool Pending() const;

  // Forgets every Ctrl-C so far.
  void Clear();

 private:
  const int fd_;
};

// Writes `text` to `out` a block of whole lines at a time, flushing each, and stops before a
// block when `interrupts` has a Ctrl-C pending. Returns whether all of `text` was written. Write
// failures are ignored.
bool WriteUnlessInterrupted(std::FILE* out, std::string_view text, const Interrupts& interrupts);

// What the shell writes to the terminal when Ctrl-C cancelled a statement's output:
// kOutputCancelled on a line of its own. It starts at the left edge, over whatever the current line
// holds: the
// "^C" that the terminal may have echoed, or the start of a row that the terminal's flush on
// Ctrl-C cut short.
std::string CancelledNotice();

}  // namespace kelvane::shell

#endif  // KELVANE_SHELL_INTERRUPTS_H_
