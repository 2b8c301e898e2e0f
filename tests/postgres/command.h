// Runs a program to its end as a child process, without a shell: in a chosen working directory,
// with nothing on its standard input and its standard output and error captured together, killed
// when it outlives a time limit. For the support code that drives server programs (initdb,
// pg_ctl, psql, openssl) from tests and from the benchmark alike.
//
// Stateless; safe from any thread (the child is started with posix_spawn, so a process with
// other threads running may call it).

#ifndef KELVANE_TESTS_POSTGRES_COMMAND_H_
#define KELVANE_TESTS_POSTGRES_COMMAND_H_

#include <chrono>
#include <string>
#include <vector>

namespace kelvane::testing {

struct CommandRun {
  // The exit status, 128 + the signal number when a signal ended the program, or -1 when it
  // could not be started.
  int exit_status = -1;
  // The program was still running at the time limit and was killed.
  bool timed_out = false;
  // Standard output and standard error as written, interleaved.
  std::string output;

  bool ok() const { return exit_status == 0 && !timed_out; }
};

// Runs `binary` (a path) with `args` (not including the program name) in `cwd` to its end, or
// kills it once `limit` passes. A program that cannot be started gives exit status -1 and the
// reason in `output`.
CommandRun RunCommand(const std::string& binary, const std::vector<std::string>& args,
                      const std::string& cwd, std::chrono::milliseconds limit);

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_POSTGRES_COMMAND_H_
