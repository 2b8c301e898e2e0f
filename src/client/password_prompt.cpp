/*
 * Gets a password from the environment, a terminal or another descriptor and returns it as a
 * Secret whose bytes have been checked to be UTF-8. ClientPassword tries the environment first and
 * otherwise hands the open terminal to ReadPassword, which puts the prompt and the echo handling
 * around ReadLine when its descriptor is a terminal. A failed read travels back as the Expected's
 * error, which Checked passes through unchanged.
 */
#include "client/password_prompt.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/utf8.h"

namespace kelvane::client {

namespace {

// Turns a terminal's echo off for its lifetime.
class EchoOff {
 public:
  // TCSAFLUSH drops what was typed before echo went off. If either call fails, active_ stays
  // false, so the destructor does not write back settings that were never replaced.
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  const int fd_;
  termios saved_{};
  bool active_ = false;
};

void WriteText(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

Expected<wire::Secret> ReadLine(int fd, int cancel_fd) {
  // One byte beyond the limit tells a line that is too long.
  wire::Secret line(kMaxPasswordBytes + 1);
  bool any = false;
  while (true) {
    if (cancel_fd >= 0) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return Fail(SystemErrorText(errno));
      }
      // Tested before the password's descriptor is read, so cancelling wins when both are ready.
      if ((fds[1].revents & POLLIN) != 0) return Fail("interrupted");
    }
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(fmt::format("read password: {}", SystemErrorText(errno)));
    }
    // The end of input also ends a line: "abc" without a line feed is accepted. Only input without
    // a single byte fails below, while a lone line feed gives an empty password.
    if (got == 0) break;
    any = true;
    if (c == '\n') break;
    // A "\r" before the line end may take the spare byte.
    if (!line.Append(c)) return Fail("password longer than 1024 bytes");
  }
  if (!any) return Fail("no password given");
  std::string_view text = line.view();
  if (text.ends_with('\r')) text.remove_suffix(1);
  // With 1024 characters and a "\r" the buffer holds 1025 bytes, of which 1024 remain, and that
  // passes; 1025 other bytes fit the buffer but fail here.
  if (text.size() > kMaxPasswordBytes) return Fail("password longer than 1024 bytes");
  if (text.size() == line.size()) return line;
  wire::Secret trimmed(text.size());
  trimmed.Append(text);
  return trimmed;
}

// Passwords travel as JSON text, which holds nothing but UTF-8: other bytes could never match.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedCharacter character = DecodeCharacter(text.substr(i));
    if (character.code_point == kInvalidCharacter) return false;
    i += character.length;
  }
  return true;
}

Expected<wire::Secret> Checked(Expected<wire::Secret> password) {
  if (password && !IsUtf8(password->view())) return Fail("the password is not valid UTF-8");
  return password;
}

}  // namespace

Expected<wire::Secret> ReadPassword(int fd, std::string_view prompt, int cancel_fd) {
  if (::isatty(fd) != 1) return Checked(ReadLine(fd, cancel_fd));
  WriteText(fd, prompt);
  Expected<wire::Secret> password = [&] {
    // The lambda's scope ends before the line feed below is written, so the saved settings are put
    // back by then, also after a failure or a cancel.
    const EchoOff quiet(fd);
    return ReadLine(fd, cancel_fd);
  }();
  // The line end the user typed was not echoed.
  WriteText(fd, "\n");
  return Checked(std::move(password));
}

Expected<wire::Secret> ClientPassword(std::string_view user, int cancel_fd) {
  if (char* value = std::getenv(kPasswordVariable); value != nullptr) {
    const std::size_t length = std::strlen(value);
    if (length > kMaxPasswordBytes) return Fail("password longer than 1024 bytes");
    // getenv points into the environment itself, so the Secret has to be made before those bytes
    // are wiped.
    wire::Secret password = wire::Secret::Of(std::string_view(value, length));
    // The environment of a process can be read by others of its user (/proc/<pid>/environ).
    wire::Cleanse(std::span<char>(value, length));
    ::unsetenv(kPasswordVariable);
    return Checked(std::move(password));
  }
  const int terminal = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (terminal < 0) return Fail("no password: set KELVANE_PASSWORD or run on a terminal");
  auto password = ReadPassword(terminal, fmt::format("Password for {}: ", user), cancel_fd);
  ::close(terminal);
  return password;
}

}  // namespace kelvane::client
