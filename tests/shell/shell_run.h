// Runs the shell to its end over a catalogue, with its input in memory and its output captured:
// the harness of the shell's tests.

#ifndef KELVANE_TESTS_SHELL_SHELL_RUN_H_
#define KELVANE_TESTS_SHELL_SHELL_RUN_H_

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "shell/shell.h"
#include "storage/registry.h"

namespace kelvane::shell {

// What the shell prints first on a pipe.
inline constexpr const char* kGreeting = "Welcome to Ravlin\nType 'exit' or '\\q' to quit.\n";

struct ShellRun {
  std::string printed;
  bool ended_well = false;  // what Start returned
};

// Runs the shell over `registry` with `input` (on a pipe: no line editing).
inline ShellRun RunShellToEnd(storage::Registry& registry, const std::string& input,
                              int stop_fd = -1) {
  const int in = memfd_create("shell-input", 0);
  EXPECT_GE(in, 0);
  EXPECT_EQ(::write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::lseek(in, 0, SEEK_SET);
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  const bool ended_well =
      Start(&registry, ShellIo{.input_fd = in, .output = out, .stop_fd = stop_fd});
  std::fclose(out);
  ::close(in);
  std::string printed(buffer, size);
  std::free(buffer);
  return {std::move(printed), ended_well};
}

// Runs the shell over `registry` with `input` and returns everything it printed.
inline std::string RunShell(storage::Registry& registry, const std::string& input,
                            int stop_fd = -1) {
  return RunShellToEnd(registry, input, stop_fd).printed;
}

}  // namespace kelvane::shell

#endif  // KELVANE_TESTS_SHELL_SHELL_RUN_H_
