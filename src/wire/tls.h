// TLS for the query server and its clients (OpenSSL 3): the configurations of both ends and the
// handshakes that turn a connected socket into an encrypted Stream.
//
// Both ends speak TLS 1.2 or later only. The server presents a certificate chain and key read
// from PEM files once at start; the client verifies the server's chain against a CA file (or
// the system's trusted certificates) and checks that the certificate names the host it dialled
// (a DNS name, or an IP address given as such).
//
// Thread-safety: a context is immutable once made and may be shared by any number of threads,
// each handshaking connections of its own. A stream belongs to one thread (see stream.h).

#ifndef KELVANE_WIRE_TLS_H_
#define KELVANE_WIRE_TLS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "wire/stream.h"

namespace kelvane::wire {

// The first byte of every TLS connection (a handshake record): anything else is a plain client.
inline constexpr unsigned char kTlsHandshakeByte = 0x16;

class TlsServerContext {
  struct Passkey {};

 public:
  // Reads the certificate chain and the private key (PEM) and checks that they belong together.
  // Fails with "tls certificate: open <file>: <reason>", "tls certificate <file>: <reason>",
  // "tls key: open <file>: <reason>" or "tls key <file>: <reason>" ("key values mismatch" for a
  // key of another certificate).
  static Expected<std::shared_ptr<const TlsServerContext>> Load(const std::string& cert_file,
                                                                const std::string& key_file);

  struct Handle;
  TlsServerContext(Passkey, std::unique_ptr<Handle> handle);
  ~TlsServerContext();

  // The server's side of the handshake on the connected socket `fd`, finished by `deadline`.
  // The stream does not own `fd`. Fails with the reason ("tls: ...", "i/o timeout", "EOF").
  Expected<std::unique_ptr<Stream>> Accept(int fd, Deadline deadline) const;

 private:
  const std::unique_ptr<Handle> handle_;
};

class TlsClientContext {
  struct Passkey {};

 public:
  // A client that trusts the certificates in `ca_file` (PEM), or without one the system's
  // trusted certificates. Fails with "tls ca file <file>: <reason>".
  static Expected<std::shared_ptr<const TlsClientContext>> Make(
      const std::optional<std::string>& ca_file);

  struct Handle;
  TlsClientContext(Passkey, std::unique_ptr<Handle> handle);
  ~TlsClientContext();

  // The client's side of the handshake on the connected socket `fd` to `host` (a name or an IP
  // address, without brackets), finished by `deadline`; `cancel_fd` as for Stream::Read. Fails
  // with the reason, such as "tls: certificate verify failed: self-signed certificate" or "tls:
  // certificate verify failed: hostname mismatch".
  Expected<std::unique_ptr<Stream>> Connect(int fd, std::string_view host, Deadline deadline,
                                            int cancel_fd = -1) const;

 private:
  const std::unique_ptr<Handle> handle_;
};

}  // namespace kelvane::wire

#endif  // KELVANE_WIRE_TLS_H_
