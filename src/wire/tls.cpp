#include "wire/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kelvane::wire {

namespace {

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextFree>;

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

// The reason of the oldest error in this thread's OpenSSL queue, which is then emptied.
std::string QueuedReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  if (const char* reason = ERR_reason_error_string(code); reason != nullptr) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// A file that cannot be opened is reported as the platform reports it, before OpenSSL's own
// less telling words.
Status CheckReadable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  ::close(fd);
  return Ok();
}

// Settings both ends share: TLS 1.2 at least, no renegotiation (a cheap way to make a server
// work), and a peer that closes without a close_notify read as the end of the input, since
// requests and replies delimit themselves.
ContextPtr NewContext(const SSL_METHOD* method) {
  ContextPtr context(SSL_CTX_new(method));
  if (context == nullptr) return context;
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Read ahead: a record comes off the socket in one read() instead of its header and then its
  // body. Safe because every read asks OpenSSL first and waits on the socket only when it wants
  // more.
  SSL_CTX_set_read_ahead(context.get(), 1);
  SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE |
                                      SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                      SSL_MODE_RELEASE_BUFFERS);
  return context;
}

// OpenSSL's socket BIO writes with write(), which raises SIGPIPE on a connection the peer has
// closed. Sockets here are written through a copy of that BIO whose writes are send() with
// MSG_NOSIGNAL instead, so that such a write fails with EPIPE whatever the process does with
// SIGPIPE, at no cost per call.
int SendWithoutSignal(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  const int fd = static_cast<int>(BIO_get_fd(bio, nullptr));
  while (true) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent >= 0) {
      *written = static_cast<std::size_t>(sent);
      return 1;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return 0;
  }
}

// The method is made once and lives as long as the process: connections may still be closing
// in other threads while it exits.
const BIO_METHOD* SocketMethod() {
  static const BIO_METHOD* const method = []() -> const BIO_METHOD* {
    const BIO_METHOD* socket = BIO_s_socket();
    BIO_METHOD* copy = BIO_meth_new(
        BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "socket without SIGPIPE");
    if (copy == nullptr) return nullptr;
    BIO_meth_set_write_ex(copy, SendWithoutSignal);
    BIO_meth_set_read(copy, BIO_meth_get_read(socket));
    BIO_meth_set_puts(copy, BIO_meth_get_puts(socket));
    BIO_meth_set_ctrl(copy, BIO_meth_get_ctrl(socket));
    BIO_meth_set_create(copy, BIO_meth_get_create(socket));
    BIO_meth_set_destroy(copy, BIO_meth_get_destroy(socket));
    return copy;
  }();
  return method;
}

// A new connection on `fd` (which it does not close) for `context`; null on failure, with the
// reason in OpenSSL's error queue.
SslPtr NewConnection(SSL_CTX* context, int fd) {
  SslPtr ssl(SSL_new(context));
  if (ssl == nullptr || SocketMethod() == nullptr) return nullptr;
  BIO* bio = BIO_new(SocketMethod());
  if (bio == nullptr) return nullptr;
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  SSL_set_bio(ssl.get(), bio, bio);  // the connection owns the one reference
  return ssl;
}

// The reason a call on `ssl` failed with `result`; the error queue is emptied.
std::string FailureReason(SSL* ssl, int result, int saved_errno) {
  const int kind = SSL_get_error(ssl, result);
  if (kind == SSL_ERROR_SYSCALL) {
    ERR_clear_error();
    return saved_errno == 0 ? "EOF" : SystemErrorText(saved_errno);
  }
  if (kind == SSL_ERROR_ZERO_RETURN) {
    ERR_clear_error();
    return "EOF";
  }
  if (const long verified = SSL_get_verify_result(ssl); verified != X509_V_OK) {
    ERR_clear_error();
    return std::string("tls: certificate verify failed: ") +
           X509_verify_cert_error_string(verified);
  }
  return "tls: " + QueuedReason();
}

class TlsStream final : public Stream {
 public:
  TlsStream(int fd, int cancel_fd, SslPtr ssl) : Stream(fd, cancel_fd), ssl_(std::move(ssl)) {}

  ~TlsStream() override = default;

  // Runs the handshake (`accept`: as the server) until it is done or `deadline` passes.
  Status Handshake(bool accept, Deadline deadline) {
    while (true) {
      ERR_clear_error();
      errno = 0;
      const int result = accept ? SSL_accept(ssl_.get()) : SSL_connect(ssl_.get());
      if (result == 1) return Ok();
      const int saved_errno = errno;
      const int kind = SSL_get_error(ssl_.get(), result);
      if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
        if (Status ready = WaitFor(kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
            !ready) {
          return ready;
        }
        continue;
      }
      return Fail(FailureReason(ssl_.get(), result, saved_errno));
    }
  }

  Expected<std::size_t> Read(std::span<char> into, Deadline deadline) override {
    interrupted_ = false;
    while (true) {
      ERR_clear_error();
      errno = 0;
      std::size_t got = 0;
      const int result = SSL_read_ex(ssl_.get(), into.data(), into.size(), &got);
      if (result == 1) return got;
      const int saved_errno = errno;
      const int kind = SSL_get_error(ssl_.get(), result);
      if (kind == SSL_ERROR_ZERO_RETURN) return 0;
      if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
        if (Status ready = WaitFor(kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
            !ready) {
          return Fail(ready.error());
        }
        continue;
      }
      if (kind == SSL_ERROR_SYSCALL && saved_errno == 0) return 0;
      return Fail(FailureReason(ssl_.get(), result, saved_errno));
    }
  }

  Status Write(std::string_view bytes, Deadline deadline) override {
    while (!bytes.empty()) {
      ERR_clear_error();
      errno = 0;
      std::size_t written = 0;
      const int result = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written);
      if (result == 1) {
        bytes.remove_prefix(written);
        continue;
      }
      const int saved_errno = errno;
      const int kind = SSL_get_error(ssl_.get(), result);
      if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
        if (Status ready = WaitFor(kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
            !ready) {
          return ready;
        }
        continue;
      }
      return Fail(FailureReason(ssl_.get(), result, saved_errno));
    }
    return Ok();
  }

  void Close() override {
    // One attempt, without waiting for the peer's answer: the connection closes next anyway.
    ERR_clear_error();
    if (SSL_shutdown(ssl_.get()) < 0) ERR_clear_error();
  }

 private:
  SslPtr ssl_;
};

bool IsIpAddress(const std::string& host) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

struct TlsServerContext::Handle {
  ContextPtr context;
};

struct TlsClientContext::Handle {
  ContextPtr context;
};

Expected<std::shared_ptr<const TlsServerContext>> TlsServerContext::Load(
    const std::string& cert_file, const std::string& key_file) {
  if (Status readable = CheckReadable(cert_file); !readable) {
    return Fail(std::move(readable.error()).Wrap("tls certificate: "));
  }
  if (Status readable = CheckReadable(key_file); !readable) {
    return Fail(std::move(readable.error()).Wrap("tls key: "));
  }
  ERR_clear_error();
  ContextPtr context = NewContext(TLS_server_method());
  if (context == nullptr) return Failf("tls: {}", QueuedReason());
  if (SSL_CTX_use_certificate_chain_file(context.get(), cert_file.c_str()) != 1) {
    return Failf("tls certificate {}: {}", cert_file, QueuedReason());
  }
  if (SSL_CTX_use_PrivateKey_file(context.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return Failf("tls key {}: {}", key_file, QueuedReason());
  }
  if (SSL_CTX_check_private_key(context.get()) != 1) {
    ERR_clear_error();
    return Failf("tls key {} does not match the certificate {}", key_file, cert_file);
  }
  return std::make_shared<const TlsServerContext>(Passkey{},
                                                  std::make_unique<Handle>(std::move(context)));
}

TlsServerContext::TlsServerContext(Passkey, std::unique_ptr<Handle> handle)
    : handle_(std::move(handle)) {}

TlsServerContext::~TlsServerContext() = default;

Expected<std::unique_ptr<Stream>> TlsServerContext::Accept(int fd, Deadline deadline) const {
  ERR_clear_error();
  SslPtr ssl = NewConnection(handle_->context.get(), fd);
  if (ssl == nullptr) return Failf("tls: {}", QueuedReason());
  auto stream = std::make_unique<TlsStream>(fd, -1, std::move(ssl));
  if (Status done = stream->Handshake(true, deadline); !done) return Fail(done.error());
  return std::unique_ptr<Stream>(std::move(stream));
}

Expected<std::shared_ptr<const TlsClientContext>> TlsClientContext::Make(
    const std::optional<std::string>& ca_file) {
  if (ca_file) {
    if (Status readable = CheckReadable(*ca_file); !readable) {
      return Fail(std::move(readable.error()).Wrap("tls ca file: "));
    }
  }
  ERR_clear_error();
  ContextPtr context = NewContext(TLS_client_method());
  if (context == nullptr) return Failf("tls: {}", QueuedReason());
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  if (ca_file) {
    if (SSL_CTX_load_verify_locations(context.get(), ca_file->c_str(), nullptr) != 1) {
      return Failf("tls ca file {}: {}", *ca_file, QueuedReason());
    }
  } else if (SSL_CTX_set_default_verify_paths(context.get()) != 1) {
    return Failf("tls: {}", QueuedReason());
  }
  return std::make_shared<const TlsClientContext>(Passkey{},
                                                  std::make_unique<Handle>(std::move(context)));
}

TlsClientContext::TlsClientContext(Passkey, std::unique_ptr<Handle> handle)
    : handle_(std::move(handle)) {}

TlsClientContext::~TlsClientContext() = default;

Expected<std::unique_ptr<Stream>> TlsClientContext::Connect(int fd, std::string_view host,
                                                            Deadline deadline,
                                                            int cancel_fd) const {
  ERR_clear_error();
  SslPtr ssl = NewConnection(handle_->context.get(), fd);
  if (ssl == nullptr) return Failf("tls: {}", QueuedReason());
  const std::string name(host);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (IsIpAddress(name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
      return Failf("tls: {}", QueuedReason());
    }
  } else if (SSL_set1_host(ssl.get(), name.c_str()) != 1 ||
             SSL_set_tlsext_host_name(ssl.get(), name.c_str()) != 1) {
    return Failf("tls: {}", QueuedReason());
  }
  auto stream = std::make_unique<TlsStream>(fd, cancel_fd, std::move(ssl));
  if (Status done = stream->Handshake(false, deadline); !done) return Fail(done.error());
  return std::unique_ptr<Stream>(std::move(stream));
}

}  // namespace kelvane::wire
