// The client mode (-connect host:port): the interactive shell against a running query server.
//
// Not thread-safe: runs on the main thread.

#ifndef KELVANE_CLIENT_CLIENT_H_
#define KELVANE_CLIENT_CLIENT_H_

#include "client/address.h"
#include "shell/shell.h"

namespace kelvane::client {

// Connects to `address` and runs the shell over the connection until the shell ends. Returns the
// exit status: 0 after exit, \q, the end of input or a stop; 1 when the server cannot be reached
// (after "Error: connect <host:port>: <reason>" on the error stream) or the connection is lost
// during the session.
int Run(const Address& address, const shell::ShellIo& io);

}  // namespace kelvane::client

#endif  // KELVANE_CLIENT_CLIENT_H_
