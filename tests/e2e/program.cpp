/*
 * Runs a child program with its three standard streams on pipes and collects what it prints. One
 * poll loop, Pump, does all the reading and writing on the caller's thread, so neither side blocks
 * forever on a full pipe; Write, CloseInput, WaitForOutput and Wait differ only in what they queue
 * and when they stop it. RunProgram chains these calls for a complete run, while StartServer
 * leaves the child running once it listens.
 */
#include "e2e/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kelvane::testing {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// Rounds up, so that 0.3 ms left becomes 1 and not 0, which would make the loop spin. A single
// wait is capped at one second; with 2500 ms left, Pump simply polls again.
int PollTimeoutMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& binary,
                                                  const std::vector<std::string>& args,
                                                  const std::filesystem::path& cwd) {
  // Writing to a program that has ended must fail with EPIPE, not end the test program.
  static const bool sigpipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)sigpipe_ignored;

  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these descriptors out of other children, where a stray copy of a write end
  // would hold back end of file. dup2 clears the flag on the copies at 0, 1 and 2.
  if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]);
    return nullptr;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return nullptr;
  }
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> argv_strings = {binary};
  // argv will point into these strings, so the vector must be complete before the pointers are
  // taken: growing it later could move them.
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string directory = cwd.string();

  const pid_t pid = ::fork();
  if (pid == 0) {
    // A missing directory or binary is not reported by Start, which still returns an object; it
    // shows up as exit status 127.
    if (::chdir(directory.c_str()) != 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 ||
        ::dup2(err[1], 2) < 0) {
      ::_exit(127);
    }
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]), ::close(out[1]), ::close(err[1]);
  // The parent has already closed the child's ends. Had it kept the write ends of out and err,
  // reading them would never reach end of file.
  if (pid < 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return nullptr;
  }
  // Input is written only as far as the pipe takes it, so that output keeps being read.
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  return std::make_unique<ChildProcess>(Passkey{}, pid, in[1], out[0], err[0]);
}

ChildProcess::ChildProcess(Passkey, pid_t pid, int in, int out, int err)
    : pid_(pid), in_(in), out_fd_(out), err_fd_(err) {}

// A child that was never waited for is killed and reaped here, so a test that stops early leaves
// no process behind.
ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  CloseFd(in_);
  CloseFd(out_fd_);
  CloseFd(err_fd_);
}

// Setting the caller's descriptor to -1 marks it closed, so closing twice is harmless and Pump
// skips it.
void ChildProcess::CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// With a deadline of now, Pump does not wait for the pipe; text that does not fit stays queued for
// later calls.
void ChildProcess::Write(std::string_view text) {
  pending_input_ += text;
  Pump(Clock::now(), [] { return false; });
}

// Only records the request: Pump closes the pipe once the queued input is written.
void ChildProcess::CloseInput() {
  close_input_ = true;
  Pump(Clock::now(), [] { return false; });
}

template <typename Done>
void ChildProcess::Pump(Clock::time_point deadline, Done done) {
  while (true) {
    if (close_input_ && pending_input_.empty()) CloseFd(in_);
    if (done()) return;
    pollfd fds[3];
    nfds_t count = 0;
    if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
    // Polled only with input queued, because an idle pipe is nearly always writable and would wake
    // poll at once each time.
    if (in_ >= 0 && !pending_input_.empty()) fds[count++] = {in_, POLLOUT, 0};
    if (out_fd_ < 0 && err_fd_ < 0) return;
    const int ready = ::poll(fds, count, PollTimeoutMs(deadline));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      if (Clock::now() >= deadline) return;
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_) {
        const ssize_t n = ::write(in_, pending_input_.data(), pending_input_.size());
        if (n > 0) {
          pending_input_.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          pending_input_.clear();  // The program no longer reads.
          CloseFd(in_);
        }
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      const bool is_out = fds[i].fd == out_fd_;
      // Zero is end of file: every copy of the write end is closed.
      if (n <= 0) {
        CloseFd(is_out ? out_fd_ : err_fd_);
        continue;
      }
      (is_out ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
    }
  }
}

bool ChildProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds limit) {
  Pump(Clock::now() + limit, [&] { return out_.find(text) != std::string::npos; });
  // Searched again because Pump also returns at the deadline or when the output ends. The search
  // covers everything since the start, so text printed earlier counts.
  return out_.find(text) != std::string::npos;
}

void ChildProcess::Signal(int signal) {
  // After reaping, the pid may belong to another process.
  if (!reaped_) ::kill(pid_, signal);
}

ProgramRun ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  ProgramRun run;
  // Output is drained before reaping, since a child blocked on a full pipe could not exit.
  Pump(deadline, [] { return false; });
  int status = 0;
  // A program can close its output and keep running, so its end is polled for separately.
  while (!reaped_) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
      reaped_ = true;
    } else if (Clock::now() >= deadline) {
      run.timed_out = true;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Output written after the pipes were last read, up to the end of the program.
  Pump(Clock::now() + std::chrono::seconds(1), [] { return false; });
  if (WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signaled = true;
    // The shell's convention: SIGKILL, 9, becomes 137.
    run.exit_status = 128 + WTERMSIG(status);
  }
  run.out = out_;
  run.err = err_;
  return run;
}

ProgramRun RunProgram(const std::string& binary, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd, std::optional<std::string> input,
                      std::chrono::milliseconds limit) {
  auto child = ChildProcess::Start(binary, args, cwd);
  // No child means a default ProgramRun.
  if (child == nullptr) return ProgramRun{};
  if (input) child->Write(*input);
  // Without input the program sees an empty standard input, not the test's own.
  child->CloseInput();
  return child->Wait(limit);
}

std::string KelvaneBinary() { return KELVANE_BINARY; }

ProgramRun RunKelvane(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                      std::optional<std::string> input, std::chrono::milliseconds limit) {
  return RunProgram(KelvaneBinary(), args, cwd, std::move(input), limit);
}

// "a\n\nb\n" gives "a", "" and "b": empty lines are kept, but a final newline adds none.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::unique_ptr<ChildProcess> StartServer(int port, const std::filesystem::path& cwd,
                                          const std::vector<std::string>& extra_args) {
  std::vector<std::string> args = {"-server", "-port", std::to_string(port)};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::unique_ptr<ChildProcess> server = ChildProcess::Start(KelvaneBinary(), args, cwd);
  if (server == nullptr) {
    ADD_FAILURE() << "cannot start the server";
    return nullptr;
  }
  // The closing newline makes the port match whole, so 80 is not found in 8080.
  const std::string listening = "msg=\"Running on port\" port=" + std::to_string(port) + "\n";
  if (!server->WaitForOutput(listening)) {
    ADD_FAILURE() << "the server does not listen:\n" << server->out();
    // Returning destroys the child object, which kills the server.
    return nullptr;
  }
  return server;
}

}  // namespace kelvane::testing
