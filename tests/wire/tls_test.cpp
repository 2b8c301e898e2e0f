/*
 * Runs TLS handshakes between a server and a client over a local socket pair and checks what gets
 * through, what is refused and with which message. The fixture gives each test a fresh directory,
 * certificate and server context; Trusting makes a client context, and Handshake joins the two
 * sides into a pair of streams or errors. One side of a handshake waits for the other, so the
 * server's part runs on a second thread. Deadlines of a minute keep a stuck exchange from hanging
 * the run.
 */
#include "wire/tls.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "testing/temp_dir.h"
#include "wire/test_certificate.h"

namespace kelvane::wire {
namespace {

using testing::MakeTestCertificate;
using testing::TestCertificate;

// Owns both descriptors and closes them in its destructor, so it is passed by reference. Tests
// declare it before the streams that use it, which are then destroyed first.
class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  ~SocketPair() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int server() const { return fds_[0]; }
  int client() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

Deadline InAMinute() { return Clock::now() + std::chrono::minutes(1); }

// GoogleTest builds a new fixture for each test, so certificates and contexts are not shared
// between tests.
class TlsTest : public ::testing::Test {
 protected:
  TlsTest() : certificate_(MakeTestCertificate(dir_.path(), "server")) {
    auto server = TlsServerContext::Load(certificate_.cert_file, certificate_.key_file);
    EXPECT_TRUE(server.has_value()) << server.error().message();
    if (server) server_ = *std::move(server);
  }

  // Without a `ca_file` the client relies on the system's trusted certificates. A failure to make
  // the context is recorded as a test failure and gives a null pointer.
  std::shared_ptr<const TlsClientContext> Trusting(const std::optional<std::string>& ca_file) {
    auto client = TlsClientContext::Make(ca_file);
    EXPECT_TRUE(client.has_value()) << client.error().message();
    return client.value_or(nullptr);
  }

  // Runs the server's handshake on one thread and the client's (to `host`) on this one.
  struct Outcome {
    Expected<std::unique_ptr<Stream>> server;
    Expected<std::unique_ptr<Stream>> client;
  };
  // Both results are returned even when one side fails. If the client gives up, its socket is shut
  // down so that the server's Accept sees the end of the connection instead of waiting out its
  // minute; accepted.get() then blocks until the server's side is done.
  Outcome Handshake(const SocketPair& pair, const TlsClientContext& client,
                    const std::string& host) {
    auto accepted =
        std::async(std::launch::async, [&] { return server_->Accept(pair.server(), InAMinute()); });
    auto connected = client.Connect(pair.client(), host, InAMinute());
    if (!connected) ::shutdown(pair.client(), SHUT_RDWR);
    return Outcome{accepted.get(), std::move(connected)};
  }

  // Members are initialised in the order declared, and certificate_ is written into dir_, so dir_
  // has to come first.
  testing::TempDir dir_;
  TestCertificate certificate_;
  std::shared_ptr<const TlsServerContext> server_;
};

TEST_F(TlsTest, ATrustedServerCarriesBytesBothWays) {
  for (const std::string host : {"localhost", "127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    const SocketPair pair;
    // The temporary pointer from Trusting lives until the end of this statement, so it covers the
    // handshake but not the reads and writes that follow.
    Outcome outcome = Handshake(pair, *Trusting(certificate_.cert_file.string()), host);
    ASSERT_TRUE(outcome.server.has_value()) << outcome.server.error().message();
    ASSERT_TRUE(outcome.client.has_value()) << outcome.client.error().message();
    Stream& server = **outcome.server;
    Stream& client = **outcome.client;

    // Larger than one TLS record, which holds at most 16,384 bytes, so the request spans at least
    // 7 records; with a 4,096-byte buffer it takes at least 25 reads. The write runs on its own
    // thread so that it cannot block on a full socket while nobody reads.
    const std::string request(100'000, 'q');
    auto sending =
        std::async(std::launch::async, [&] { return client.Write(request, InAMinute()); });
    std::string received;
    char buffer[4096];
    while (received.size() < request.size()) {
      auto got = server.Read(buffer, InAMinute());
      ASSERT_TRUE(got.has_value()) << got.error().message();
      // Zero means the end of the input; without this check an early end would keep the loop
      // running forever.
      ASSERT_GT(*got, 0u);
      received.append(buffer, *got);
    }
    ASSERT_TRUE(sending.get().has_value());
    EXPECT_EQ(received, request);

    ASSERT_TRUE(server.Write("reply\n", InAMinute()).has_value());
    auto got = client.Read(buffer, InAMinute());
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(std::string(buffer, *got), "reply\n");

    // A polite close reads as the end of the input.
    server.Close();
    got = client.Read(buffer, InAMinute());
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, 0u);
  }
}

TEST_F(TlsTest, WritingToAPeerThatHasGoneFailsWithoutSigpipe) {
  // SIGPIPE at its default action: a write that raised it would end the test program.
  struct sigaction previous = {};
  struct sigaction default_action = {};
  // The disposition belongs to the whole process, so the old one is kept in `previous` and put
  // back at the end.
  default_action.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &default_action, &previous), 0);
  {
    const SocketPair pair;
    Outcome outcome = Handshake(pair, *Trusting(certificate_.cert_file.string()), "localhost");
    ASSERT_TRUE(outcome.server.has_value()) << outcome.server.error().message();
    ASSERT_TRUE(outcome.client.has_value()) << outcome.client.error().message();
    ::shutdown(pair.client(), SHUT_RDWR);
    // The socket is already shut down, so nothing the stream may send while being destroyed can
    // reach the server.
    outcome.client->reset();
    Status written = Ok();
    // The first writes may still land in the socket buffer before the peer's end is seen.
    for (int i = 0; i < 100 && written; ++i) {
      written = (*outcome.server)->Write(std::string(64 * 1024, 'r'), InAMinute());
    }
    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().message().find("pipe"), std::string::npos)
        << written.error().message();
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(TlsTest, ClientsRefuseServersTheyCannotVerify) {
  // Has the same names as the server's certificate but a different key, so a client that went by
  // the name alone would wrongly accept the server.
  const TestCertificate stranger = MakeTestCertificate(dir_.path(), "stranger");
  const struct {
    std::optional<std::string> ca_file;
    std::string host;
    std::string error;
  } cases[] = {
      // The system's trusted certificates do not include one the test just made.
      {std::nullopt, "localhost", "tls: certificate verify failed: self-signed certificate"},
      {stranger.cert_file.string(), "localhost",
       "tls: certificate verify failed: self-signed certificate"},
      {certificate_.cert_file.string(), "example.org",
       "tls: certificate verify failed: hostname mismatch"},
      {certificate_.cert_file.string(), "127.0.0.2",
       "tls: certificate verify failed: IP address mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " " + c.ca_file.value_or("(system)"));
    const SocketPair pair;
    const Outcome outcome = Handshake(pair, *Trusting(c.ca_file), c.host);
    ASSERT_FALSE(outcome.client.has_value());
    EXPECT_EQ(outcome.client.error().message(), c.error);
    // The server must not be left with a usable stream when the client has refused it.
    EXPECT_FALSE(outcome.server.has_value());
  }
}

TEST_F(TlsTest, TheServerRefusesTlsOlderThanOnePointTwo) {
  const SocketPair pair;
  auto accepted =
      std::async(std::launch::async, [&] { return server_->Accept(pair.server(), InAMinute()); });
  // A client of our own that speaks TLS 1.1 only, whatever the system's defaults say.
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  // At higher security levels OpenSSL 3 does not offer TLS 1.1, and the client would fail before
  // the server had anything to refuse.
  SSL_CTX_set_security_level(context, 0);
  SSL_CTX_set_min_proto_version(context, TLS1_1_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_1_VERSION);
  SSL* ssl = SSL_new(context);
  // SSL_set_fd does not hand over the descriptor, so SSL_free leaves it open for `pair` to close.
  SSL_set_fd(ssl, pair.client());
  EXPECT_NE(SSL_connect(ssl), 1);
  SSL_free(ssl);
  SSL_CTX_free(context);
  ::shutdown(pair.client(), SHUT_RDWR);
  const auto server = accepted.get();
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().message(), "tls: unsupported protocol");
}

TEST_F(TlsTest, AHandshakeThatNeverComesEndsAtItsDeadline) {
  const SocketPair pair;
  // The client's end stays open but silent, so neither data nor an end of input can finish the
  // wait before the 200 ms are up.
  const auto server = server_->Accept(pair.server(), Clock::now() + std::chrono::milliseconds(200));
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error().message(), "i/o timeout");
}

TEST_F(TlsTest, LoadingReportsMissingAndMismatchedFiles) {
  const TestCertificate other = MakeTestCertificate(dir_.path(), "other");
  const std::string missing = (dir_ / "missing.pem").string();
  testing::WriteFileOrDie(dir_ / "garbage.pem", "not a certificate\n");
  const std::string garbage = (dir_ / "garbage.pem").string();
  const std::string cert = certificate_.cert_file.string();
  const std::string key = certificate_.key_file.string();

  EXPECT_EQ(TlsServerContext::Load(missing, key).error().message(),
            "tls certificate: open " + missing + ": no such file or directory");
  EXPECT_EQ(TlsServerContext::Load(cert, missing).error().message(),
            "tls key: open " + missing + ": no such file or directory");
  // Both files are valid by themselves; the error comes from the key not belonging to the
  // certificate.
  EXPECT_EQ(TlsServerContext::Load(cert, other.key_file.string()).error().message(),
            "tls key " + other.key_file.string() + ": key values mismatch");
  // Only the start is compared, because the rest is the reason why parsing failed.
  EXPECT_TRUE(TlsServerContext::Load(garbage, key)
                  .error()
                  .message()
                  .starts_with("tls certificate " + garbage + ": "));
  EXPECT_EQ(TlsClientContext::Make(missing).error().message(),
            "tls ca file: open " + missing + ": no such file or directory");
}

}  // namespace
}  // namespace kelvane::wire
