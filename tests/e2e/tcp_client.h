// A blocking TCP client for talking to the query server in end-to-end tests, with a time limit
// on every wait so that a server that never answers fails the test instead of hanging it.
//
// Not synchronised: one thread uses a client.

#ifndef KELVANE_TESTS_E2E_TCP_CLIENT_H_
#define KELVANE_TESTS_E2E_TCP_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::testing {

class TcpClient {
 public:
  // Connects to 127.0.0.1:`port`; connected() tells whether that worked.
  explicit TcpClient(int port);
  // Connects likewise with a receive buffer of about `receive_buffer_bytes`, set before the
  // connection so that the system does not grow it: with it, a client that does not read stops
  // the server's sends after a few kilobytes more.
  TcpClient(int port, int receive_buffer_bytes);
  ~TcpClient();

  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends all of `text`; false when the connection refuses it.
  bool Send(std::string_view text);

  // Ends the sending side; the server sees the end of input.
  void CloseSending();

  // The next line the server sends, with its line feed; nullopt when the connection ends first
  // or `limit` passes.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Everything the server sends until it closes the connection; nullopt when `limit` passes
  // first.
  std::optional<std::string> ReadToEnd(std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Sends `request` and returns the reply line.
  std::optional<std::string> Ask(std::string_view request);

  // Waits until at least `bytes` bytes have arrived unread in the system's receive buffer;
  // false when `limit` passes first or the connection fails.
  bool WaitUntilUnread(std::size_t bytes,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  // Reads more into pending_; false at the end of the connection, on a failure or at `deadline`.
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  bool ended_ = false;
  std::string pending_;
};

// A TCP port on which nothing listens right now (the system's choice of a free port).
int FreePort();

}  // namespace kelvane::testing

#endif  // KELVANE_TESTS_E2E_TCP_CLIENT_H_
