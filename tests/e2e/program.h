// Runs a program as a child process for end-to-end tests: in a chosen working directory, with
// its standard input fed from the test and its standard output and error captured.
//
// RunProgram covers a whole run; ChildProcess lets a test talk to a program that keeps running
// (write input, wait for output, then end it).
//
// Not synchronised: one thread drives a ChildProcess.

#ifndef KELVANE_TESTS_E2E_PROGRAM_H_
#define KELVANE_TESTS_E2E_PROGRAM_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::testing {

// The milliseconds a poll may wait on the way to `deadline`: at most a second, so that a waiting
// loop looks again now and then, and 0 once the deadline has passed.
int PollTimeoutMs(std::chrono::steady_clock::time_point deadline);

struct ProgramRun {
  // The exit status, or 128 + the signal number when a signal ended the program.
  int exit_status = -1;
  bool signaled = false;
  // The program was still running at the time limit and was killed.
  bool timed_out = false;
  std::string out;
  std::string err;
};

class ChildProcess {
  struct Passkey {};

 public:
  // Starts `binary` with `args` (not including the program name, which is `binary`) in `cwd`.
  // Returns null when the process cannot be started.
  static std::unique_ptr<ChildProcess> Start(const std::string& binary,
                                             const std::vector<std::string>& args,
                                             const std::filesystem::path& cwd);
  ChildProcess(Passkey, pid_t pid, int in, int out, int err);
  // Kills the program if it still runs and reaps it.
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Queues `text` for the program's standard input; it is written while the test waits below.
  void Write(std::string_view text);
  // Closes the standard input once everything queued has been written.
  void CloseInput();

  // Waits until the standard output holds `text` (anywhere in what was written so far), the
  // output ends, or `limit` passes. Returns whether the text is there.
  bool WaitForOutput(std::string_view text,
                     std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Sends `signal` to the program.
  void Signal(int signal);

  // Waits for the program to end, killing it when `limit` passes, and returns everything.
  ProgramRun Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  // Moves data between the pipes until `done` holds, both outputs end, or `deadline` passes.
  template <typename Done>
  void Pump(std::chrono::steady_clock::time_point deadline, Done done);
  void CloseFd(int& fd);

  pid_t pid_;
  int in_;
  int out_fd_;
  int err_fd_;
  std::string pending_input_;
  bool close_input_ = false;
  bool reaped_ = false;
  std::string out_;
  std::string err_;
};

// Runs `binary` with `args` in `cwd` to its end, with `input` (or nothing) on its standard
// input. A program still running after `limit` is killed (timed_out is set).
ProgramRun RunProgram(const std::string& binary, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, std::optional<std::string> input = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

// RunProgram for the program under test (KELVANE_BINARY).
ProgramRun RunKelvane(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      std::optional<std::string> input = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

// The path of the program under test.
std::string KelvaneBinary();

// Starts the program under test as a server on `port` in `cwd` ("-server -port N" and then
// `extra_args`) and waits until it listens; nullptr, with a test failure that shows its output,
// when it does not.
std::unique_ptr<ChildProcess> StartServer(int port, const std::filesystem::path& cwd,
                                          const std::vector<std::string>& extra_args = {});

// `text` split at line feeds, without them; a final line without a line feed counts too.
std::vector<std::string> Lines(std::string_view text);

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_E2E_PROGRAM_H_
