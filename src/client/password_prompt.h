// Reading a password: from a terminal without echo, from a pipe as a line, or for client mode
// from the environment variable KELVANE_PASSWORD.
//
// Passwords are read into Secret buffers, byte by byte (so that nothing after the line is taken
// from the input), and never written anywhere.
//
// Not thread-safe: changes the terminal's settings while it reads; run on the main thread.

#ifndef KELVANE_CLIENT_PASSWORD_PROMPT_H_
#define KELVANE_CLIENT_PASSWORD_PROMPT_H_

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "wire/secret.h"

namespace kelvane::client {

inline constexpr std::size_t kMaxPasswordBytes = 1024;
inline constexpr const char* kPasswordVariable = "KELVANE_PASSWORD";

// Reads one line from `fd`, without its "\n" or "\r\n". When `fd` is a terminal, writes `prompt`
// to it first, turns echo off while reading and ends the line after. `cancel_fd` (-1: none) ends
// the wait once readable ("interrupted"). Fails with "no password given" at an empty input,
// "password longer than 1024 bytes", "the password is not valid UTF-8", or the read's failure.
Expected<wire::Secret> ReadPassword(int fd, std::string_view prompt, int cancel_fd = -1);

// The password of `user` for client mode: the value of KELVANE_PASSWORD, which is then wiped
// from the environment, else read from the terminal (/dev/tty) after "Password for <user>: ".
// Fails with "no password: set KELVANE_PASSWORD or run on a terminal" when neither is there.
Expected<wire::Secret> ClientPassword(std::string_view user, int cancel_fd = -1);

}  // namespace kelvane::client

#endif  // KELVANE_CLIENT_PASSWORD_PROMPT_H_
