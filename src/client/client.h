// The client mode (-connect host:port): the interactive shell against a running query server,
// over plain TCP or TLS, signed in as a user when one is given.
//
// Not thread-safe: runs on the main thread.

#ifndef KELVANE_CLIENT_CLIENT_H_
#define KELVANE_CLIENT_CLIENT_H_

#include <optional>
#include <string>

#include "client/address.h"
#include "shell/shell.h"

namespace kelvane::client {

struct Security {
  // Connect with TLS, verifying the server's certificate and host name.
  bool tls = false;
  // The CA certificates (PEM) to verify with; without, the system's trusted ones.
  std::optional<std::string> ca_file;
  // Sign in as this user (the password from KELVANE_PASSWORD or the terminal); empty: no login.
  std::string user;
};

// Connects to `address` and runs the shell over the connection until the shell ends. Returns the
// exit status: 0 after exit, \q, the end of input or a stop; 1 when the server cannot be reached
// (after "Error: connect <host:port>: <reason>" on the error stream), the login fails (after
// "Error: <reason>"), or the connection is lost during the session.
int Run(const Address& address, const Security& security, const shell::ShellIo& io);

}  // namespace kelvane::client

#endif  // KELVANE_CLIENT_CLIENT_H_
