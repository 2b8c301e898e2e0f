// Runs a program on a pseudo-terminal for end-to-end tests of what a person at a terminal sees:
// the test types keys into the terminal and reads back everything the program writes to it,
// echo and cursor movements included.
//
// Not synchronised: one thread drives a TerminalProgram.

#ifndef KELVANE_TESTS_E2E_TERMINAL_PROGRAM_H_
#define KELVANE_TESTS_E2E_TERMINAL_PROGRAM_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/program.h"

namespace kelvane::testing {

class TerminalProgram {
  struct Passkey {};

 public:
  // Starts `binary` with `args` in `cwd` as the only program on a new 80x24 terminal, its
  // standard input, output and error all on it, with `environment` (NAME, value) set on top of
  // the test's own. Returns null when the terminal or the process cannot be made.
  static std::unique_ptr<TerminalProgram> Start(
      const std::string& binary, const std::vector<std::string>& args,
      const std::filesystem::path& cwd,
      const std::vector<std::pair<std::string, std::string>>& environment);

  TerminalProgram(Passkey, pid_t pid, int terminal);
  // Kills the program if it still runs and reaps it.
  ~TerminalProgram();

  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  // Types `keys` (written to the terminal as they are).
  void Type(std::string_view keys);

  // Sends `signal` to the program.
  void Signal(int signal);

  // Waits until what the program wrote after the previous match holds `text`, the program ends,
  // or `limit` passes. On a match, later waits look only after it. Returns whether it matched.
  bool WaitFor(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Waits for the program to end, killing it when `limit` passes; `out` holds everything it
  // wrote to the terminal.
  ProgramRun Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Everything the program has written so far.
  const std::string& output() const { return output_; }

 private:
  // Reads what is there until `done` holds, the terminal closes, or `deadline` passes.
  template <typename Done>
  void Read(std::chrono::steady_clock::time_point deadline, Done done);

  pid_t pid_;
  int terminal_;
  bool closed_ = false;
  bool reaped_ = false;
  int status_ = 0;
  std::string output_;
  std::size_t matched_ = 0;  // where the next WaitFor starts looking
};

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_E2E_TERMINAL_PROGRAM_H_
