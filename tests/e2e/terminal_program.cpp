/*
 * Runs a program on a pseudo-terminal and drives it through the near side, which is set
 * non-blocking. Output is collected by Read, which appends it to output_ and sets closed_ once the
 * other side has gone; Type, WaitFor and Wait all call it, so output is drained while the test
 * waits. matched_ marks how far WaitFor has consumed that output. reaped_ records that waitpid has
 * collected the process, after which pid_ must not be signalled.
 */
#include "e2e/terminal_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "e2e/program.h"

namespace kelvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::unique_ptr<TerminalProgram> TerminalProgram::Start(
    const std::string& binary, const std::vector<std::string>& args,
    const std::filesystem::path& cwd,
    const std::vector<std::pair<std::string, std::string>>& environment) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> argv_strings = {binary};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv holds pointers into argv_strings, so that vector must not grow from here on.
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  // An inherited variable that the caller also sets is left out, so the child sees one value: with
  // HOME given, the inherited HOME entry is skipped and the caller's is appended below.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : environment) replaced = replaced || key == name;
    if (!replaced) env_strings.emplace_back(text);
  }
  for (const auto& [key, value] : environment) env_strings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string directory = cwd.string();

  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, &size);
  if (pid == 0) {
    // _exit skips the exit handlers and buffered output copied from the test process. A failed
    // chdir or execve shows up as exit status 127.
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) return nullptr;
  ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
  ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
  return std::make_unique<TerminalProgram>(Passkey{}, pid, terminal);
}

// Public because make_unique has to call it; the private Passkey type marks Start as the way in.
TerminalProgram::TerminalProgram(Passkey, pid_t pid, int terminal)
    : pid_(pid), terminal_(terminal) {}

TerminalProgram::~TerminalProgram() {
  // Once reaped, the pid may already belong to another process, so it is not killed again.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  ::close(terminal_);
}

void TerminalProgram::Type(std::string_view keys) {
  while (!keys.empty() && !closed_) {
    const ssize_t written = ::write(terminal_, keys.data(), keys.size());
    if (written > 0) {
      keys.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno != EAGAIN && errno != EINTR) return;
    // The terminal's input queue is full: let the program read while we wait.
    Read(Clock::now() + std::chrono::milliseconds(10), [] { return false; });
  }
}

void TerminalProgram::Signal(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

// done is tested before each poll, so text already read needs no waiting. A done that returns
// false makes this a plain drain until the deadline or the close.
template <typename Done>
void TerminalProgram::Read(Clock::time_point deadline, Done done) {
  char chunk[4096];
  while (!done() && !closed_) {
    pollfd entry{terminal_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, PollTimeoutMs(deadline));
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) {
      const ssize_t got = ::read(terminal_, chunk, sizeof chunk);
      if (got > 0) {
        output_.append(chunk, static_cast<std::size_t>(got));
        continue;
      }
      // EIO: every process holding the terminal's other side has gone.
      if (got == 0 || (errno != EAGAIN && errno != EINTR)) closed_ = true;
      continue;
    }
    if (Clock::now() >= deadline) return;
  }
}

bool TerminalProgram::WaitFor(std::string_view text, std::chrono::milliseconds limit) {
  std::size_t found = std::string::npos;
  Read(Clock::now() + limit, [&] {
    // Searching output_ from matched_, not just the newest chunk, finds a text split between two
    // reads.
    found = output_.find(text, matched_);
    return found != std::string::npos;
  });
  if (found == std::string::npos) found = output_.find(text, matched_);
  if (found == std::string::npos) return false;
  matched_ = found + text.size();
  return true;
}

ProgramRun TerminalProgram::Wait(std::chrono::milliseconds limit) {
  ProgramRun run;
  const auto deadline = Clock::now() + limit;
  while (!reaped_) {
    // Reading in slices of at most 50 ms keeps the program from blocking on a full terminal while
    // its exit is polled for.
    Read(std::min(deadline, Clock::now() + std::chrono::milliseconds(50)), [] { return false; });
    const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      break;
    }
    if (Clock::now() >= deadline) {
      run.timed_out = true;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
  }
  // What the program wrote just before it ended.
  Read(Clock::now() + std::chrono::milliseconds(200), [] { return false; });
  if (WIFEXITED(status_)) {
    run.exit_status = WEXITSTATUS(status_);
  } else if (WIFSIGNALED(status_)) {
    run.signaled = true;
    // The shell convention: death by SIGKILL, signal 9, gives 137.
    run.exit_status = 128 + WTERMSIG(status_);
  }
  run.out = output_;
  return run;
}

}  // namespace kelvane::testing
