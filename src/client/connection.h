// Connection: one connection to a query server, plain or TLS, carrying one request line and its
// reply line at a time.
//
// Not thread-safe: one thread talks over a connection. The stop descriptor may be signalled from
// any thread.

#ifndef KELVANE_CLIENT_CONNECTION_H_
#define KELVANE_CLIENT_CONNECTION_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/address.h"
#include "wire/stream.h"

namespace kelvane::client {

struct ConnectOptions {
  // Speak TLS, verifying the server's certificate chain and that it names the host dialled.
  bool tls = false;
  // The CA certificates (PEM) to verify with; without, the system's trusted ones.
  std::optional<std::string> ca_file;
};

class Connection {
  struct Passkey {};

 public:
  // Connects to `address`, trying each of its host's addresses in turn, and with TLS runs the
  // handshake. `stop_fd` (-1 for none) cuts a wait for a reply short once readable. Fails with
  // "connect <host:port>: <reason>" (the reason of a refused certificate reads "tls: certificate
  // verify failed: ...").
  static Expected<std::unique_ptr<Connection>> Open(const Address& address, int stop_fd,
                                                    const ConnectOptions& options = {});

  struct Socket;
  Connection(Passkey, std::unique_ptr<Socket> socket, std::string peer, int stop_fd);
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends `request` (one whole line) and returns the next reply line without its line feed.
  // Fails when the connection breaks or the server closes it ("connection to <host:port> closed
  // by the server", after which broken() holds), or when the stop or the interrupt descriptor
  // becomes readable while waiting ("interrupted while waiting for the server"). After an
  // interrupt the reply still to come is read and dropped by a later RoundTrip, before the reply
  // to its own request, so that every reply stays matched with its request.
  Expected<std::string> RoundTrip(std::string_view request);

  // From now on a wait for a reply also ends once `interrupt_fd` is readable (Ctrl-C on the
  // terminal); -1 for never. The descriptor is not read or closed here.
  void WatchInterrupts(int interrupt_fd) { interrupt_fd_ = interrupt_fd; }

  // Whether the connection can carry no more requests.
  bool broken() const { return broken_; }

 private:
  // Marks the connection broken and returns the failure `reason`.
  std::unexpected<Error> Broken(std::string reason);

  const std::unique_ptr<Socket> socket_;
  const std::string peer_;  // "host:port", for messages
  const int stop_fd_;
  int interrupt_fd_ = -1;
  std::string pending_;              // bytes after the last reply line
  std::size_t replies_to_drop_ = 0;  // replies to requests whose wait was interrupted
  bool broken_ = false;
};

}  // namespace kelvane::client

#endif  // KELVANE_CLIENT_CONNECTION_H_
