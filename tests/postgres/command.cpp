/*
 * Starts a program with posix_spawn, checks every few milliseconds whether it has ended or
 * outlived its limit, and returns its status and output. Both output streams of the child go into
 * one anonymous file, which is read once the child has been waited for. Fd and SpawnActions
 * release their resources on every return path.
 */
#include "postgres/command.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace kelvane::testing {

namespace {

// Owns a descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

// Owns the file actions of one spawn.
class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Everything written to `fd` from its start.
std::string ReadFromStart(int fd) {
  std::string text;
  // The child's descriptors share this one's file offset, which stands at the end after its
  // writes; without the rewind the read would find nothing.
  if (::lseek(fd, 0, SEEK_SET) != 0) return text;
  char chunk[8192];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  // The convention of shells: a program ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

CommandRun RunCommand(const std::string& binary, const std::vector<std::string>& args,
                      const std::string& cwd, std::chrono::milliseconds limit) {
  CommandRun run;
  // The output goes to an anonymous file rather than a pipe: a server that a program leaves
  // running may keep its descriptors, and nothing here waits for their end.
  const Fd output(::memfd_create("command-output", MFD_CLOEXEC));
  if (output.get() < 0) {
    run.output = std::string("memfd_create: ") + std::strerror(errno);
    return run;
  }
  // The duplicates made for 1 and 2 do not inherit the close-on-exec flag, so they survive into
  // the program while the original descriptor does not.
  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), output.get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), output.get(), 2);
  ::posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str());

  std::vector<std::string> argv_strings = {binary};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_strings, which must not change from here until the spawn.
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (const int error =
          ::posix_spawn(&pid, binary.c_str(), actions.get(), nullptr, argv.data(), environ);
      error != 0) {
    run.output = "spawn " + binary + ": " + std::strerror(error);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int wait_status = 0;
  while (true) {
    // Does not block, so that the loop can compare the time with the limit between checks.
    const pid_t done = ::waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      run.output = ReadFromStart(output.get());
      return run;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // Waits for the killed child so that it does not stay behind as a zombie, and so that
      // wait_status holds the signal.
      while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
      }
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.exit_status = StatusOf(wait_status);
  run.output = ReadFromStart(output.get());
  return run;
}

}  // namespace kelvane::testing
